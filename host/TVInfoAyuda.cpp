/*
 * Turns labels into help links. enlaces_ holds one entry per label with its path, field and key;
 * AsignarEventosMouseDown and CrearLlavesInformacion fill separate parts of it, in either order.
 * Creating an entry installs this object as the label's event filter, so a left click reaches
 * eventFilter, then AbrirAyuda and AbrirRuta, where UrlDeRuta works out the location and OnAbrir
 * opens it. An entry without a path opens nothing, even if it has a key.
 */
#include "TVInfoAyuda.h"

#include "platform/ui/Application.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

using namespace platform;

TVInfoAyuda::TVInfoAyuda(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("VInfoAyuda"));
    setVisible(false);
    OnAbrir = [](const QUrl &url, QLabel *) { return QDesktopServices::openUrl(url); };
}

TVInfoAyuda::~TVInfoAyuda()
{
    // A label destroyed earlier reads as null through its QPointer and is skipped.
    for (const Enlace &e : enlaces_)
        if (e.label)
            e.label->removeEventFilter(this);
}

// Finds the label's entry or creates it, installing the filter only on creation. The label must
// not be null, and the reference holds only until the next append to enlaces_.
TVInfoAyuda::Enlace &TVInfoAyuda::enlaceDe(QLabel *label)
{
    for (Enlace &e : enlaces_)
        if (e.label == label)
            return e;
    label->installEventFilter(this);
    enlaces_.append(Enlace{label, {}, {}, {}});
    return enlaces_.back();
}

const TVInfoAyuda::Enlace *TVInfoAyuda::buscar(const QLabel *label) const
{
    for (const Enlace &e : enlaces_)
        if (label && e.label == label)
            return &e;
    return nullptr;
}

void TVInfoAyuda::AsignarEventosMouseDown(const QList<QLabel *> &labels, const Variant &valores)
{
    for (int i = 0; i < labels.size(); ++i) {
        QLabel *label = labels[i];
        if (!label)
            continue;
        QString ruta;
        if (valores.isArray()) {
            // Labels count from 0 and the array from its own lower bound: with bounds 1 to 2,
            // label 0 takes element 1, label 1 takes element 2 and label 2 gets no path. A null
            // label still uses up its position.
            const int32_t at = valores.lowBound() + i;
            if (at <= valores.highBound() && !valores[at].isNull() && !valores[at].isEmpty())
                ruta = valores[at].toString().trimmed();
        } else if (i == 0 && !valores.isNull() && !valores.isEmpty()) {
            ruta = valores.toString().trimmed();
        }
        // An empty path is stored too, which removes the link a label had before; its field and
        // key remain.
        enlaceDe(label).ruta = ruta;
        label->setCursor(ruta.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
}

void TVInfoAyuda::CrearLlavesInformacion(const QString &campo, const QString &llave, QLabel *label)
{
    if (!label)
        return;
    Enlace &e = enlaceDe(label);
    e.campo = campo;
    e.llave = llave;
    // The accelerator mark is removed from a copy of the text: "&Ciudad" gives "Ayuda de Ciudad"
    // and the label keeps its own.
    label->setToolTip(QStringLiteral("Ayuda de %1").arg(label->text().remove(u'&')));
}

QString TVInfoAyuda::RutaDe(const QLabel *label) const
{
    const Enlace *e = buscar(label);
    return e ? e->ruta : QString();
}

QString TVInfoAyuda::LlaveDe(const QLabel *label) const
{
    const Enlace *e = buscar(label);
    return e ? e->llave : QString();
}

QString TVInfoAyuda::CampoDe(const QLabel *label) const
{
    const Enlace *e = buscar(label);
    return e ? e->campo : QString();
}

QString TVInfoAyuda::DestinoDe(const QLabel *label) const
{
    const Enlace *e = buscar(label);
    if (!e || e->ruta.isEmpty())
        return QString();
    // An anchor already in the path wins over the key: "p.htm" with key K gives "p.htm#K", while
    // "p.htm#A" stays as it is.
    if (e->llave.isEmpty() || e->ruta.contains(u'#'))
        return e->ruta;
    return e->ruta + u'#' + e->llave;
}

QString TVInfoAyuda::CarpetaAyuda()
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        const QString dada = app->property(kCarpetaAyuda).toString();
        // A blank property counts as not given. For a program in /opt/app/bin the fallback is
        // /opt/app.
        if (!dada.trimmed().isEmpty())
            return QDir::cleanPath(dada.trimmed());
    }
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

QUrl TVInfoAyuda::UrlDe(const QLabel *label) const
{
    const Enlace *e = buscar(label);
    if (!e || e->ruta.isEmpty())
        return QUrl();
    return UrlDeRuta(e->ruta, e->llave);
}

QUrl TVInfoAyuda::UrlDeRuta(const QString &pStRuta, const QString &pStLlave)
{
    if (pStRuta.isEmpty())
        return QUrl();
    QString ruta = pStRuta;
    QString ancla = pStLlave;
    // The anchor is split off first, because fromLocalFile would take "#" as part of the file
    // name. With help folder /opt/app, "guia/p.htm#A" and key K become the file
    // /opt/app/guia/p.htm with fragment A.
    const qsizetype lInAncla = ruta.indexOf(u'#');
    if (lInAncla >= 0) {
        ancla = ruta.mid(lInAncla + 1);
        ruta.truncate(lInAncla);
    }
    QUrl url;
    // A scheme has two letters or more: "C:" is a drive of a path.
    const qsizetype lInEsquema = ruta.indexOf(u':');
    if (lInEsquema > 1 && QUrl(ruta).isValid() && !QUrl(ruta).scheme().isEmpty())
        url = QUrl(ruta);
    else if (QDir::isAbsolutePath(ruta))
        url = QUrl::fromLocalFile(QDir::cleanPath(ruta));
    else
        url = QUrl::fromLocalFile(QDir::cleanPath(CarpetaAyuda() + u'/' + ruta));
    if (!ancla.isEmpty())
        url.setFragment(ancla);
    return url;
}

bool TVInfoAyuda::AbrirAyuda(QLabel *label)
{
    const Enlace *e = buscar(label);
    if (!e || e->ruta.isEmpty())
        return false;
    return AbrirRuta(e->ruta, e->llave, label);
}

bool TVInfoAyuda::AbrirRuta(const QString &ruta, const QString &llave, QLabel *label)
{
    const QUrl url = UrlDeRuta(ruta, llave);
    if (url.isEmpty())
        return false;
    // Only local files can be checked beforehand; a folder fails the test as well. toLocalFile
    // leaves the fragment out, so the anchor does not disturb the lookup.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile()) {
        Application().MessageBox(QStringLiteral("No se encontró la página de ayuda %1 en la carpeta de ayuda %2.")
                                     .arg(url.toLocalFile(), CarpetaAyuda()),
                                 QStringLiteral("Ayuda"), MB_OK | MB_ICONWARNING);
        return false;
    }
    // OnAbrir is public and can be replaced or emptied; an empty one is reported like a failed
    // opening.
    if (!OnAbrir || !OnAbrir(url, label)) {
        Application().MessageBox(QStringLiteral("No se pudo abrir la ayuda: ") + url.toDisplayString(), QStringLiteral("Ayuda"),
                                 MB_OK | MB_ICONWARNING);
        return false;
    }
    return true;
}

bool TVInfoAyuda::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(event);
        auto *label = qobject_cast<QLabel *>(watched);
        // The click is consumed only when the label leads somewhere; otherwise it goes on to the
        // label as usual. The guard keeps an exception from escaping into Qt's event dispatch.
        if (label && me->button() == Qt::LeftButton && !UrlDe(label).isEmpty()) {
            Application().guard([&] { AbrirAyuda(label); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

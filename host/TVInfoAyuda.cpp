#include "TVInfoAyuda.h"

#include "platform/ui/Application.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

using namespace platform;

TVInfoAyuda::TVInfoAyuda(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("VInfoAyuda"));
    setVisible(false);
    OnAbrir = [](const QString &destino, QLabel *) { return QDesktopServices::openUrl(QUrl::fromUserInput(destino)); };
}

TVInfoAyuda::~TVInfoAyuda()
{
    for (const Enlace &e : enlaces_)
        if (e.label)
            e.label->removeEventFilter(this);
}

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
            const int32_t at = valores.lowBound() + i;
            if (at <= valores.highBound() && !valores[at].isNull() && !valores[at].isEmpty())
                ruta = valores[at].toString().trimmed();
        } else if (i == 0 && !valores.isNull() && !valores.isEmpty()) {
            ruta = valores.toString().trimmed();
        }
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
    if (e->llave.isEmpty() || e->ruta.contains(u'#'))
        return e->ruta;
    return e->ruta + u'#' + e->llave;
}

bool TVInfoAyuda::AbrirAyuda(QLabel *label)
{
    const QString destino = DestinoDe(label);
    if (destino.isEmpty())
        return false;
    if (!OnAbrir || !OnAbrir(destino, label)) {
        Application().MessageBox(QStringLiteral("No se pudo abrir la ayuda: ") + destino, QStringLiteral("Ayuda"),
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
        if (label && me->button() == Qt::LeftButton && !DestinoDe(label).isEmpty()) {
            Application().guard([&] { AbrirAyuda(label); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

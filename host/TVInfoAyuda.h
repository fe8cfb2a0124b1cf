#pragma once
// Help links of labels: each label gets a help path (from the server's list
// of program paths) and, optionally, the key of the information it stands
// for; a click on the label opens that help.

#include "platform/core/Variant.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

class TVInfoAyuda : public QWidget {
    Q_OBJECT
public:
    explicit TVInfoAyuda(QWidget *parent = nullptr);
    ~TVInfoAyuda() override;

    // Label i gets the help path in element i of the variant array (or the
    // single value when it is not an array); labels without a value get none.
    // A label given again takes its new path.
    void AsignarEventosMouseDown(const QList<QLabel *> &labels, const platform::Variant &valores);
    // Names the information behind a label: its field and the key under which
    // the help keeps it. The label shows it can be clicked.
    void CrearLlavesInformacion(const QString &campo, const QString &llave, QLabel *label);

    QString RutaDe(const QLabel *label) const;
    QString LlaveDe(const QLabel *label) const;
    QString CampoDe(const QLabel *label) const;
    // The location a click on the label opens: its path with the key as the
    // fragment (path#KEY) when it has one; empty without a path.
    QString DestinoDe(const QLabel *label) const;

    // Where that location is: a relative path is a page of the help folder,
    // an absolute path a file, a text with a scheme (http:, file:) a URL as it
    // stands; the key, or the path's own anchor, is the fragment.
    QUrl UrlDe(const QLabel *label) const;
    // The same for a help path given directly (a page of a form, not of a
    // label), with an optional key.
    static QUrl UrlDeRuta(const QString &ruta, const QString &llave = QString());

    // The folder that relative help paths start from: the one the host
    // names in the application object's property kCarpetaAyuda, else the
    // folder above the program's own (where the installed help lives).
    static QString CarpetaAyuda();
    static constexpr const char *kCarpetaAyuda = "carpetaAyuda";

    // Opens the help of a label as a click does; false when it has none, when
    // its page is not in the help folder, or when it could not be opened
    // (the last two are told to the user).
    bool AbrirAyuda(QLabel *label);
    // Opens a help path as AbrirAyuda opens a label's (F1 and the Ayuda
    // buttons use it); label is the one clicked, if any.
    bool AbrirRuta(const QString &ruta, const QString &llave = QString(), QLabel *label = nullptr);

    // Opens a help location; the default hands it to the desktop (a file, a
    // page). Returns whether it could.
    std::function<bool(const QUrl &url, QLabel *label)> OnAbrir;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Enlace {
        QPointer<QLabel> label;
        QString ruta;
        QString campo;
        QString llave;
    };
    Enlace &enlaceDe(QLabel *label);
    const Enlace *buscar(const QLabel *label) const;

    QList<Enlace> enlaces_;
};

#pragma once
// Help links of labels: each label gets a help path (from the server's list
// of program paths) and, optionally, the key of the information it stands
// for; a click on the label opens that help.

#include "platform/core/Variant.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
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

    // Opens the help of a label as a click does; false when it has none.
    bool AbrirAyuda(QLabel *label);

    // Opens a help location; the default hands it to the desktop (a file, a
    // page). Returns whether it could.
    std::function<bool(const QString &destino, QLabel *label)> OnAbrir;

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

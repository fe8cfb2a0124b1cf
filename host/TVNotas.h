#pragma once
// The notes component of a process form: names the form and the title under
// which the process's notes are kept and shown. It draws nothing on the form.

#include <QString>
#include <QWidget>

class TVNotas : public QWidget {
    Q_OBJECT
public:
    explicit TVNotas(QWidget *parent = nullptr);

    // Title of the process the notes belong to.
    QString TituloForma() const { return tituloForma_; }
    void SetTituloForma(const QString &title) { tituloForma_ = title; }
    // Component name of the form ("FrmGnPmtab").
    QString Forma() const { return forma_; }
    void SetForma(const QString &name) { forma_ = name; }

    // The notes themselves, as the process keeps them.
    QString Notas() const { return notas_; }
    void SetNotas(const QString &text) { notas_ = text; }

    // Shows the notes in a message box captioned with the process title.
    void Mostrar() const;

private:
    QString tituloForma_;
    QString forma_;
    QString notas_;
};

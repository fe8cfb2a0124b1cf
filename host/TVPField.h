#pragma once
// The picker button: carries what a picker dialog needs to list the rows of a
// statement and hand the chosen row's values back to its form: the statement,
// the server that runs it, the columns to take, the values taken, the column
// headings and the window caption. The form's click handler prepares the
// statement and runs the dialog.

#include <QString>
#include <QStringList>
#include <QToolButton>

#include <functional>

class RDCOMConnection;

class TVPField : public QToolButton {
    Q_OBJECT
public:
    explicit TVPField(QWidget *parent = nullptr);

    // 0: the dialog lists every row at once; otherwise it asks for criteria first.
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // The statement, one line per entry.
    QStringList &Sentencia() { return sentencia_; }
    const QStringList &Sentencia() const { return sentencia_; }
    void SetSentencia(const QStringList &lines) { sentencia_ = lines; }

    // The connection whose server runs the statement; not owned.
    RDCOMConnection *ServidorRemoto() const { return servidor_; }
    void SetServidorRemoto(RDCOMConnection *server) { servidor_ = server; }

    // Columns to take from the chosen row, and their values, line by line.
    QStringList &Variables() { return variables_; }
    const QStringList &Variables() const { return variables_; }
    void SetVariables(const QStringList &names) { variables_ = names; }
    QStringList &Valores() { return valores_; }
    const QStringList &Valores() const { return valores_; }
    void SetValores(const QStringList &values) { valores_ = values; }

    // Window caption and column headings (one per column of the statement).
    QString Titulo() const { return titulo_; }
    void SetTitulo(const QString &caption) { titulo_ = caption; }
    QStringList &Titulos() { return titulos_; }
    const QStringList &Titulos() const { return titulos_; }
    void SetTitulos(const QStringList &titles) { titulos_ = titles; }

    bool Flat() const { return autoRaise(); }
    void SetFlat(bool flat) { setAutoRaise(flat); }

    // Runs on every click, inside the application's error guard.
    std::function<void(QObject *sender)> OnClick;

private:
    int tag_ = 0;
    QStringList sentencia_;
    RDCOMConnection *servidor_ = nullptr;
    QStringList variables_;
    QStringList valores_;
    QString titulo_;
    QStringList titulos_;
};

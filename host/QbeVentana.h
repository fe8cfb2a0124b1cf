#pragma once
// The criteria window of the query-by-example button: one column per field
// (its heading, what its values look like, and a box per row), a row of
// criteria and rows "o", and below them the condition in words as it will
// be applied. Aceptar reads every criterion first and stays open on the
// first one that cannot be read, with the box focused at the trouble.

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <vector>

namespace platform {
class TField;
}
namespace Ui {
class TFrmCriteriosQbe;
}
class QLabel;
class QLineEdit;
class TVSDBQbe;

class TFrmCriteriosQbe : public QDialog {
    Q_OBJECT
public:
    // Rows offered besides the criteria row, before the operator asks for more.
    static constexpr int FilasO = 2;

    TFrmCriteriosQbe(const TVSDBQbe &qbe, const QList<platform::TField *> &campos, const QList<QMap<QString, QString>> &previos,
                     bool ofrecerFiltro, const QString &formatoFecha, QWidget *parent = nullptr);
    ~TFrmCriteriosQbe() override;

    static QString Titulo();
    // The criteria typed, row by row (field name -> criterion), up to the
    // last row that holds one.
    QList<QMap<QString, QString>> Filas() const;
    bool Filtrar() const;
    int FilaCount() const { return static_cast<int>(edits_.size()); }

private:
    void agregarFila();
    void actualizar();
    void validarYAceptar();

    std::unique_ptr<Ui::TFrmCriteriosQbe> ui_;
    const TVSDBQbe &qbe_;
    QList<platform::TField *> campos_;
    std::vector<std::vector<QLineEdit *>> edits_; // [row][field]
    std::vector<QLabel *> tipos_;                 // what each field's values look like
    QStringList pistas_;
};

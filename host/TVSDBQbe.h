#pragma once
// The query-by-example button. It works on a dataset whose rows come from a
// statement: it keeps the statement the dataset had when it was given, adds
// the company condition and a condition tail to fetch a layout or a first
// list (Vquery), and on a click asks the user for criteria per field, turns
// them into conditions with every literal written for its type, and opens the
// dataset on the resulting statement.
//
// Criteria, one per field, in the field's own terms:
//   value            equal (texts with * or ? compare by pattern)
//   = <> > >= < <=   followed by a value
//   a..b  a..  ..b   a range (either end may be left open)
//   a,b,c            any of the values of the list (a;b;c for decimal
//                    numbers where the comma is the decimal separator)
//   NULL, NOT NULL   empty or not
//   'text' "text"    taken literally: no operators, lists or wildcards inside
// Dates are typed in the button's date format; a date without a time on a
// date-time column means the whole day.

#include "platform/core/FormatSettings.h"
#include "platform/data/DataSet.h"

#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <memory>

class TVSDBQbe : public QPushButton {
    Q_OBJECT
public:
    explicit TVSDBQbe(QWidget *parent = nullptr);
    ~TVSDBQbe() override;

    // How the button reads and writes the statement of its dataset.
    struct TComandoDataset {
        std::function<QString()> Leer;
        std::function<void(const QString &)> Escribir;
    };

    // A dataset whose statement is a command text (the client datasets) ...
    template <class T>
        requires std::derived_from<T, platform::TDataSet> && requires(T &d, const QString &s) {
            { d.CommandText() } -> std::convertible_to<QString>;
            d.SetCommandText(s);
        }
    void SetDataset(T *dataset)
    {
        QPointer<T> guard(dataset);
        SetDataset(dataset, TComandoDataset{[guard] { return guard ? QString(guard->CommandText()) : QString(); },
                                            [guard](const QString &s) {
                                                if (guard)
                                                    guard->SetCommandText(s);
                                            }});
    }
    // ... or a list of lines (the direct query).
    template <class T>
        requires std::derived_from<T, platform::TDataSet> && requires(T &d) {
            { d.SQL() } -> std::same_as<QStringList &>;
        }
    void SetDataset(T *dataset)
    {
        QPointer<T> guard(dataset);
        SetDataset(dataset, TComandoDataset{[guard] { return guard ? guard->SQL().join(QLatin1Char('\n')) : QString(); },
                                            [guard](const QString &s) {
                                                if (guard)
                                                    guard->SQL() = QStringList{s};
                                            }});
    }
    // The dataset and its statement accessors; the statement it holds now
    // becomes the button's base statement.
    void SetDataset(platform::TDataSet *dataset, TComandoDataset comando);
    platform::TDataSet *Dataset() const { return dataset_; }
    QString SentenciaBase() const { return base_; }

    // Starts a new selection: forgets the criteria typed before and any
    // client-side filter. pBoAuditoria offers the audit columns (ACT_USUA,
    // ACT_HORA, ACT_ESTA) as criteria too.
    void Inicializar(bool pBoAuditoria);
    bool Auditoria() const { return auditoria_; }

    // Opens the dataset on the base statement with the company condition and
    // pStCola added. The tail may start with WHERE, AND or OR, or be a bare
    // condition; an empty tail runs the statement as it is (with the company).
    void Vquery(const QString &pStCola);

    // 1 when the statement carries its own WHERE, else 0. The button checks the
    // statement itself as well (outside texts, names and sub-selects), so a
    // tag that does not match still gives a valid statement.
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // Company code as decimal text; empty: no company condition.
    QString CodEmpresa() const { return codEmpresa_; }
    void SetCodEmpresa(const QString &code) { codEmpresa_ = code; }
    // Column the company condition is written on.
    QString CampoEmpresa() const { return campoEmpresa_; }
    void SetCampoEmpresa(const QString &name) { campoEmpresa_ = name; }

    // Offers, in the criteria window, to filter the rows already read instead
    // of querying again (off by default: a filter opens nothing, so whoever
    // acts on the dataset's opening is not told).
    bool PermiteFiltro() const { return permiteFiltro_; }
    void SetPermiteFiltro(bool on) { permiteFiltro_ = on; }
    // Reopens the dataset even when the statement did not change.
    bool Refrescar() const { return refrescar_; }
    void SetRefrescar(bool on) { refrescar_ = on; }
    // Compares texts without regard to letter case (both sides upper-cased).
    bool SQLUpperCase() const { return sqlUpperCase_; }
    void SetSQLUpperCase(bool on) { sqlUpperCase_ = on; }
    // Picture in which dates are typed ("dd/mm/yyyy"); empty: the regional
    // short date format.
    QString FormatoFecha() const { return formatoFecha_; }
    void SetFormatoFecha(const QString &format) { formatoFecha_ = format; }
    // The criteria window opens with the criteria typed last (until the next
    // Inicializar).
    bool ConservarCriterios() const { return conservarCriterios_; }
    void SetConservarCriterios(bool on) { conservarCriterios_ = on; }

    // The condition a criterion gives for a field; empty for an empty
    // criterion. EConvertError with a message for the user when the criterion
    // does not fit the field.
    QString CondicionCampo(const platform::TField &field, const QString &criterio) const;
    // The base statement with the company condition, the given conditions and
    // a tail (as for Vquery).
    QString ComponerSentencia(const QStringList &condiciones, const QString &cola = QString()) const;
    // Applies criteria (field name -> criterion): all are checked first, and
    // nothing runs when one is wrong. filtrar: a client-side filter on the
    // rows already read (PermiteFiltro) instead of a new query.
    void AplicarCriterios(const QMap<QString, QString> &criterios, bool filtrar = false);
    QMap<QString, QString> Criterios() const { return criterios_; }
    // Fields offered in the criteria window, in field order.
    QList<platform::TField *> CamposConsulta() const;
    // The statement of the latest run.
    QString UltimaSentencia() const { return ultima_; }

    // What a click does: OnClick first, then the criteria window.
    void Click();
    std::function<void(QObject *sender)> OnClick;

private:
    struct Filtro;
    void abrir(const QString &sentencia);
    void quitarFiltro();
    platform::FormatSettings formatoEntrada() const;

    QPointer<platform::TDataSet> dataset_;
    TComandoDataset comando_;
    QString base_;
    QString ultima_;
    int tag_ = 0;
    QString codEmpresa_;
    QString campoEmpresa_ = QStringLiteral("COD_EMPR");
    bool permiteFiltro_ = false;
    bool refrescar_ = false;
    bool sqlUpperCase_ = false;
    QString formatoFecha_;
    bool conservarCriterios_ = false;
    bool auditoria_ = false;
    QMap<QString, QString> criterios_;
    std::shared_ptr<Filtro> filtro_;
};

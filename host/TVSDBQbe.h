#pragma once
// The query-by-example button. It works on a dataset whose rows come from a
// statement: it keeps the statement the dataset had when it was given, adds
// the company condition and a condition tail to fetch a layout or a first
// list (Vquery), and on a click asks the user for criteria per field in the
// criteria window, turns them into conditions (QbeCriterios.h says what a
// criterion may hold) and opens the dataset on the resulting statement.
//
// The window has a row of criteria and rows headed "o": the conditions of a
// row all hold together, and a record is selected when one of the rows holds.
// The button remembers, for the rest of the session, the criteria last
// applied to each statement, and the window opens with them.

#include "QbeCriterios.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/DataSet.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>

class TVSDBQbe : public QPushButton {
    Q_OBJECT
public:
    explicit TVSDBQbe(QWidget *parent = nullptr);
    ~TVSDBQbe() override;

    // How the button reads and writes the statement of its dataset.
    struct TComandoDataset {
        std::function<QString()> Leer;
        std::function<void(const QString &)> Escribir;
        // The dialect of the dataset's connection, when the dataset knows it.
        std::function<TDialectoQbe()> Dialecto = {};
    };

    // A dataset whose statement is a command text (the client datasets) ...
    template <class T>
    requires std::derived_from<T, platform::TDataSet> && requires(T &d, const QString &s)
    {
        {
            d.CommandText()
            } -> std::convertible_to<QString>;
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
    requires std::derived_from<T, platform::TDataSet> && requires(T &d)
    {
        {
            d.SQL()
            } -> std::same_as<QStringList &>;
    }
    void SetDataset(T *dataset)
    {
        QPointer<T> guard(dataset);
        TComandoDataset comando{[guard] { return guard ? guard->SQL().join(QLatin1Char('\n')) : QString(); },
                                [guard](const QString &s) {
                                    if (guard)
                                        guard->SQL() = QStringList{s};
                                }};
        if constexpr (requires(T & d) { d.Database()->DriverName(); })
            comando.Dialecto = [guard] {
                return guard && guard->Database() ? DialectoQbeDeDriver(guard->Database()->DriverName()) : TDialectoQbe::Comun;
            };
        SetDataset(dataset, std::move(comando));
    }
    // The dataset and its statement accessors; the statement it holds now
    // becomes the button's base statement.
    void SetDataset(platform::TDataSet *dataset, TComandoDataset comando);
    platform::TDataSet *Dataset() const { return dataset_; }
    QString SentenciaBase() const { return base_; }

    // Starts a new selection: forgets the criteria applied before (the
    // window still offers the ones remembered for the statement) and any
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
    // The criteria window opens with the criteria last applied to the same
    // statement in this session (on by default).
    bool ConservarCriterios() const { return conservarCriterios_; }
    void SetConservarCriterios(bool on) { conservarCriterios_ = on; }
    // The dialect the conditions are written for; unset: the dataset's own
    // when it knows it (a direct query), else the text the application
    // server's databases all read.
    TDialectoQbe Dialecto() const;
    void SetDialecto(TDialectoQbe dialecto) { dialecto_ = dialecto; }

    // A criterion read for a field; ECriterioQbe (an EConvertError) with a
    // message for the user and the place when it does not fit the field.
    TCriterioQbe CriterioCampo(const platform::TField &field, const QString &criterio) const;
    // The condition a criterion gives for a field; empty for an empty
    // criterion.
    QString CondicionCampo(const platform::TField &field, const QString &criterio) const;
    // The base statement with the company condition, the given conditions and
    // a tail (as for Vquery).
    QString ComponerSentencia(const QStringList &condiciones, const QString &cola = QString()) const;
    // Applies criteria (field name -> criterion): all are checked first, and
    // nothing runs when one is wrong. filtrar: a client-side filter on the
    // rows already read (PermiteFiltro) instead of a new query.
    void AplicarCriterios(const QMap<QString, QString> &criterios, bool filtrar = false);
    // The same for rows of criteria, joined as the window joins them.
    void AplicarCriterios(const QList<QMap<QString, QString>> &filas, bool filtrar = false);
    // The first row of the criteria applied since the last Inicializar, and all rows.
    QMap<QString, QString> Criterios() const { return filas_.value(0); }
    QList<QMap<QString, QString>> CriteriosFilas() const { return filas_; }
    // The criteria the window offers for the current statement.
    QList<QMap<QString, QString>> CriteriosRecordados() const { return recordados_.value(base_); }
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
    bool conservarCriterios_ = true;
    std::optional<TDialectoQbe> dialecto_;
    bool auditoria_ = false;
    QList<QMap<QString, QString>> filas_;
    QHash<QString, QList<QMap<QString, QString>>> recordados_;
    std::shared_ptr<Filtro> filtro_;
};

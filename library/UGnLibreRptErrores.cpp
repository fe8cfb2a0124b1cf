// The error report of a process: the client-side list of the module and the
// log rows the application server keeps for a company and log number, under
// the caller's company header, shown in the preview window.

#include "UGnLibre.h"
#include "UGnLibreReporte.h"

#include "platform/core/Exceptions.h"
#include "platform/data/Fields.h"

using namespace platform;

TDtmGnLibre::TInicioRptErrores::TInicioRptErrores(TDtmGnLibre &m)
{
    RClientDataSet &log = m.QryGnDloge;
    log.SetName(QStringLiteral("QryGnDloge"));
    log.SetProviderName(QStringLiteral("DtsPGnDloge"));
    log.SetRAuditFields(false);
    log.Params().CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    log.Params().CreateParam(ftInteger, QStringLiteral("PIN_RMT_LOGP"));
    log.Params().CreateParam(ftString, QStringLiteral("PST_COD_PROG"));
    struct Def {
        const char *nombre;
        TFieldType tipo;
        int largo;
        bool requerido;
    };
    static constexpr Def campos[] = {
        {"COD_EMPR", ftSmallint, 0, true},  {"RMT_LOGP", ftInteger, 0, true},  {"COD_USUA", ftFixedChar, 8, true},
        {"COD_PROG", ftFixedChar, 8, true}, {"FEC_PROC", ftDateTime, 0, true}, {"RMT_ERRO", ftInteger, 0, true},
        {"TXT_ERRO", ftMemo, 0, false},
    };
    for (const Def &d : campos) {
        TField *f = CreateField(d.tipo, &log);
        f->SetFieldName(QString::fromLatin1(d.nombre));
        if (d.largo > 0)
            f->SetSize(d.largo);
        f->SetRequired(d.requerido);
        f->SetDataSet(&log);
    }

    m.frxDtsErrorres.DataSet = &m.CdsRptErrores;
    m.frxDtsGnDloge.DataSet = &log;
    DefinirRptErrores(m.RptErrores, m.frxDtsErrorres, m.frxDtsGnDloge, m.frxDtsGnEmpre);
    m.RptErrores.OnGetValue = [&m](const QString &VarName, Variant &Value) { m.RptErroresGetValue(VarName, Value); };
}

void TDtmGnLibre::GenerarRptError(int32_t pInSessionID, RClientDataSet *pQryGnEmpre, bool)
{
    if (!pQryGnEmpre)
        throw Exception(QStringLiteral("GenerarRptError: no se recibió el conjunto de datos de la empresa."));
    frxDtsGnEmpre.DataSet = pQryGnEmpre;

    // The log rows travel through the caller's connection and session: the
    // server hands a session's log to its own user only. The rows of the
    // previous report go first, since an open dataset keeps its connection.
    QryGnDloge.Close();
    QryGnDloge.SetRemoteServer(pQryGnEmpre->RemoteServer());
    QryGnDloge.Params().ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(gSmCodigoEmpresa);
    QryGnDloge.Params().ParamByName(QStringLiteral("PIN_RMT_LOGP"))->SetAsInteger(pInSessionID);
    QryGnDloge.Open();

    const QString lStTitulo = RptErrores.variableValue(QStringLiteral("gStTituloReporte")).toString();
    RptErrores.Title = lStTitulo.trimmed().isEmpty() ? QStringLiteral("Reporte Errores") : lStTitulo;
    RptErrores.ShowReport();
}

void TDtmGnLibre::RptErroresGetValue(const QString &VarName, Variant &Value)
{
    ValorRptErrores({gStCodUsua, gStCodProg, gStTituloRpt, gStRptDefinicion}, VarName, Value);
}

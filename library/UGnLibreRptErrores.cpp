// The error report of a process: the client-side list of the module and the
// log rows the application server keeps for a company and log number, under
// the caller's company header, shown in the preview window.

#include "UGnLibre.h"
#include "UGnLibreReporte.h"

#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Formatting.h"
#include "platform/data/Fields.h"

#include <QRegularExpression>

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

QString TDtmGnLibre::PresentarLineaRpt(const QString &pStLinea, const QMap<QString, QString> &pMpTitulos)
{
    const FormatSettings &fs = formatSettings();
    QString lSt = pStLinea;
    auto reemplazar = [&lSt](const QRegularExpression &patron,
                             const std::function<QString(const QRegularExpressionMatch &)> &por) {
        QString lStNueva;
        qsizetype lInDesde = 0;
        for (auto it = patron.globalMatch(lSt); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            lStNueva += lSt.mid(lInDesde, m.capturedStart() - lInDesde) + por(m);
            lInDesde = m.capturedEnd();
        }
        lSt = lStNueva + lSt.mid(lInDesde);
    };

    // The server writes dates as ISO text (2025-01-14T00:00:00.000): the
    // operator reads them in the regional short date, with the time only
    // when there is one.
    static const QRegularExpression lReFecha(
        QStringLiteral(R"((?<![\d-])(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?(?![\d-]))"));
    reemplazar(lReFecha, [&fs](const QRegularExpressionMatch &m) {
        TDateTime lDtFecha;
        if (!TryEncodeDate(uint16_t(m.captured(1).toUInt()), uint16_t(m.captured(2).toUInt()), uint16_t(m.captured(3).toUInt()),
                           lDtFecha))
            return m.captured(0);
        QString lStTexto = FormatDateTime(fs.ShortDateFormat, lDtFecha, fs);
        const uint16_t h = uint16_t(m.captured(4).toUInt()), n = uint16_t(m.captured(5).toUInt()),
                       sg = uint16_t(m.captured(6).toUInt());
        TDateTime lDtHora;
        if ((h || n || sg) && TryEncodeTime(h, n, sg, 0, lDtHora))
            lStTexto += u' ' + FormatDateTime(fs.LongTimeFormat, lDtHora, fs);
        return lStTexto;
    });
    // A value with decimals (VAL_NOVE=1500.75) takes the regional decimal
    // separator; codes and keys keep their digits as they are.
    static const QRegularExpression lReDecimal(QStringLiteral(R"((?<==)(-?\d+)\.(\d+)(?![\d.]))"));
    reemplazar(lReDecimal,
               [&fs](const QRegularExpressionMatch &m) { return m.captured(1) + fs.DecimalSeparator + m.captured(2); });
    // Counts read with the thousands separator.
    static const QRegularExpression lReOtros(QStringLiteral(R"(\bOtros (\d+) registros\b)"));
    reemplazar(lReOtros, [&fs](const QRegularExpressionMatch &m) {
        return QStringLiteral("Otros ") + FormatFloat(QStringLiteral("#,##0"), m.captured(1).toLongLong(), fs)
               + QStringLiteral(" registros");
    });
    // Column names by the titles the definition gives them.
    for (auto it = pMpTitulos.cbegin(); it != pMpTitulos.cend(); ++it) {
        const QString lStTitulo = it.value().trimmed();
        if (it.key().isEmpty() || lStTitulo.isEmpty())
            continue;
        const QRegularExpression lReColumna(QStringLiteral("(?<![A-Za-z0-9_])") + QRegularExpression::escape(it.key())
                                            + QStringLiteral("(?![A-Za-z0-9_])"));
        reemplazar(lReColumna, [&lStTitulo](const QRegularExpressionMatch &) { return lStTitulo; });
    }
    return lSt;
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
    // The rows as fetched are the server's; what the report prints of them is
    // their presentation, changed in the client's copy only (never applied).
    if (TField *lCampo = QryGnDloge.FindField(QStringLiteral("TXT_ERRO"))) {
        for (QryGnDloge.First(); !QryGnDloge.Eof(); QryGnDloge.Next()) {
            const QString lStLinea = lCampo->AsString();
            const QString lStPresentada = PresentarLineaRpt(lStLinea, gMpTitulosRpt);
            if (lStPresentada == lStLinea)
                continue;
            QryGnDloge.Edit();
            lCampo->SetAsString(lStPresentada);
            QryGnDloge.Post();
        }
        QryGnDloge.First();
    }

    // The caller's note heads the client-side band, for this report only: a
    // list the process never started stays unstarted afterwards.
    const bool lBoNota = !gStNotaRpt.trimmed().isEmpty();
    const bool lBoListaActiva = CdsRptErrores.Active();
    if (lBoNota) {
        if (!lBoListaActiva)
            CdsRptErrores.CreateDataSet();
        CdsRptErrores.First();
        CdsRptErrores.InsertRecord({Variant(gStNotaRpt)});
        CdsRptErrores.First();
    }
    struct QuitarNota {
        TClientDataSet &lista;
        bool nota, activa;
        ~QuitarNota()
        {
            if (!nota)
                return;
            try {
                if (!activa) {
                    lista.Close();
                } else {
                    lista.First();
                    lista.Delete();
                }
            } catch (...) {
                // The note only ever lives in memory.
            }
        }
    } lQuitar{CdsRptErrores, lBoNota, lBoListaActiva};

    const QString lStTitulo = RptErrores.variableValue(QStringLiteral("gStTituloReporte")).toString();
    RptErrores.Title = lStTitulo.trimmed().isEmpty() ? QStringLiteral("Reporte Errores") : lStTitulo;
    RptErrores.ShowReport();
}

void TDtmGnLibre::RptErroresGetValue(const QString &VarName, Variant &Value)
{
    ValorRptErrores({gStCodUsua, gStCodProg, gStTituloRpt, gStRptDefinicion}, VarName, Value);
}

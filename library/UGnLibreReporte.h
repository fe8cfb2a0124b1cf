#pragma once
// The error report of the general library (RptErrores): the page, its bands
// and texts, the report variables, and the values those variables take from
// the module's fields. TDtmGnLibre holds the report and its three data links;
// it lays the report out once when it is created and answers the report's
// value requests through ValorRptErrores.

#include "platform/core/Variant.h"
#include "platform/ui/Report.h"

#include <QString>

// The module fields the report prints.
struct TRptErroresCampos {
    QString gStCodUsua;
    QString gStCodProg;
    QString gStTituloRpt;
    QString gStRptDefinicion;
};

// User names under which the report reads its datasets.
inline const QString kRptErroresCliente = QStringLiteral("CdsRptErrores");
inline const QString kRptErroresLog = QStringLiteral("QryGnDloge");
inline const QString kRptErroresEmpresa = QStringLiteral("QryGnEmpre");

// Lays out RptErrores from scratch and binds it to the three data links
// (their user names are set here; their datasets are the caller's).
void DefinirRptErrores(platform::TReport &RptErrores, platform::TReportDataLink &frxDtsErrorres,
                       platform::TReportDataLink &frxDtsGnDloge, platform::TReportDataLink &frxDtsGnEmpre);

// The report's value request for a variable (names compared exactly); any
// other name leaves Value as it came.
void ValorRptErrores(const TRptErroresCampos &campos, const QString &VarName, platform::Variant &Value);

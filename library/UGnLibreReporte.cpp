#include "UGnLibreReporte.h"

using platform::TReport;
using platform::TReportBand;
using platform::TReportBandType;
using platform::TReportDataLink;
using platform::TReportObject;
using platform::TReportShift;
using platform::Variant;

namespace {

// Colours are kept as the report designer writes them: blue, green, red from
// the high byte down.
QColor colorBgr(unsigned value)
{
    // The low byte is red: 0xFF0000 gives (0, 0, 255), which is blue.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

TReportObject texto(const QString &name, double left, double top, double width, double height, const QString &text, double size,
                    bool bold)
{
    TReportObject o = TReportObject::memo(name, left, top, width, height, text);
    o.Font.Family = QStringLiteral("Arial");
    o.Font.Size = size;
    o.Font.Bold = bold;
    return o;
}

void bandaErrores(TReport &rpt, const QString &name, const QString &link)
{
    // The link name is used three times: CdsRptErrores becomes the band's data link, names the
    // memo MemCdsRptErrores and gives the text [CdsRptErrores."TXT_ERRO"]. Any dataset printed
    // this way therefore needs a TXT_ERRO field.
    TReportBand &band = rpt.addBand(TReportBandType::MasterData, name, 6);
    band.DataLink = link;
    // A long message makes the band grow, and a split lets it run on to the next page.
    band.Stretch = true;
    band.AllowSplit = true;
    TReportObject &memo = band.add(texto(QStringLiteral("Mem") + link, 0, 1, rpt.PageSetup.printableWidth(), 5,
                                         QStringLiteral("[%1.\"TXT_ERRO\"]").arg(link), 10, false));
    memo.AllowHtml = true;
    memo.Stretch = true;
    memo.Highlight.Condition = QStringLiteral("(<LINE> MOD 2)<>0");
    memo.Highlight.Fill = colorBgr(15329769);
}

} // namespace

void DefinirRptErrores(TReport &RptErrores, TReportDataLink &frxDtsErrorres, TReportDataLink &frxDtsGnDloge,
                       TReportDataLink &frxDtsGnEmpre)
{
    TReport &rpt = RptErrores;
    rpt.Name = QStringLiteral("RptErrores");
    rpt.Bands.clear();
    rpt.Variables.clear();

    frxDtsErrorres.UserName = kRptErroresCliente;
    frxDtsGnDloge.UserName = kRptErroresLog;
    frxDtsGnEmpre.UserName = kRptErroresEmpresa;
    rpt.addDataLink(&frxDtsErrorres);
    rpt.addDataLink(&frxDtsGnDloge);
    rpt.addDataLink(&frxDtsGnEmpre);

    // Letter, portrait, 10 mm all round.
    rpt.PageSetup = platform::TReportPageSetup();
    rpt.PageSetup.PaperWidth = 215.9;
    rpt.PageSetup.PaperHeight = 279.4;
    rpt.PageSetup.Landscape = false;
    rpt.PageSetup.LeftMargin = rpt.PageSetup.TopMargin = rpt.PageSetup.RightMargin = rpt.PageSetup.BottomMargin = 10;

    const QString globales = QStringLiteral(" Globales");
    rpt.addVariable(globales, QStringLiteral("gStCodUsua"));
    rpt.addVariable(globales, QStringLiteral("gStDateFormat"));
    rpt.addVariable(globales, QStringLiteral("gStNomProg"));
    rpt.addVariable(globales, QStringLiteral("gStRptDefinicion"));
    rpt.addVariable(globales, QStringLiteral("gStTituloReporte"));
    rpt.addVariable(QStringLiteral(" Reporte"), QStringLiteral("gSmCodEmpr"));

    TReportBand &header = rpt.addBand(TReportBandType::PageHeader, QStringLiteral("PageHeader1"), 25);
    header.Stretch = true;
    TReportObject logo = TReportObject::picture(QStringLiteral("PicLogo"), 0, 0, 40, 25);
    logo.DataLink = kRptErroresEmpresa;
    logo.DataField = QStringLiteral("BMP_REPO");
    logo.Center = true;
    header.add(logo);
    header.add(texto(QStringLiteral("MemNomEmpr"), 40, 3, 120, 5, QStringLiteral("[QryGnEmpre.\"NOM_EMPR\"]"), 10, true))
        .Stretch = true;
    header.add(texto(QStringLiteral("MemNitEmpr"), 110, 8, 50, 4, QStringLiteral("NIT: [QryGnEmpre.\"NIT_EMPR\"]"), 8, true));
    header.add(texto(QStringLiteral("MemTitulo"), 40, 11.97, 120, 4, QStringLiteral("[gStTituloReporte]"), 8, true)).Stretch =
        true;
    header.add(texto(QStringLiteral("MemDefinicion"), 40, 15.97, 120, 4, QStringLiteral("[gStRptDefinicion]"), 8, true)).Stretch =
        true;
    const struct {
        const char *name;
        double top;
        const char16_t *text;
    } sello[] = {
        {"MemPagina", 8, u"Página: [PAGE#] de [TOTALPAGES#]"},
        {"MemFecha", 12, u"Fecha: [DATE]"},
        {"MemHora", 16, u"Hora: [TIME]"},
    };
    for (const auto &s : sello) {
        TReportObject &o = header.add(texto(QString::fromLatin1(s.name), 170, s.top, 26, 4, QString::fromUtf16(s.text), 6, true));
        o.Alignment = Qt::AlignLeft | Qt::AlignVCenter;
        o.Shift = TReportShift::None;
    }

    bandaErrores(rpt, QStringLiteral("MasterData1"), kRptErroresCliente);
    bandaErrores(rpt, QStringLiteral("MasterData2"), kRptErroresLog);

    TReportBand &footer = rpt.addBand(TReportBandType::PageFooter, QStringLiteral("PageFooter1"), 4);
    footer.add(texto(QStringLiteral("MemPrograma"), 0, 0, 40, 4, QStringLiteral("VelmO: [gStNomProg]"), 8, false)).Alignment =
        Qt::AlignRight | Qt::AlignTop;
    footer.add(texto(QStringLiteral("MemUsuario"), 60, 0, 50, 4, QStringLiteral("Usuario: [gStCodUsua]"), 8, false));
    footer.add(texto(QStringLiteral("MemLinea"), 110, 0, 50, 4, QStringLiteral("Velmo by Cendra"), 8, false));
    footer.add(texto(QStringLiteral("MemFabricante"), 160, 0, 36, 4, QStringLiteral("Nordalia"), 8, false)).Font.Italic = true;
}

// A title of exactly one space becomes "Reporte Errores"; any other title, even an empty one,
// passes unchanged. gStNomProg is answered with the program code.
void ValorRptErrores(const TRptErroresCampos &campos, const QString &VarName, Variant &Value)
{
    if (VarName == u"gStCodUsua")
        Value = Variant(campos.gStCodUsua);
    else if (VarName == u"gStNomProg")
        Value = Variant(campos.gStCodProg);
    else if (VarName == u"gStTituloReporte")
        Value = Variant(campos.gStTituloRpt == u" " ? QStringLiteral("Reporte Errores") : campos.gStTituloRpt);
    else if (VarName == u"gStRptDefinicion")
        Value = Variant(campos.gStRptDefinicion);
}

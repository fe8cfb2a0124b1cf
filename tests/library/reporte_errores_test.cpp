// The error report of the general library, rendered to PDF and read back
// with poppler: header texts and positions, bold error codes, the two data
// bands and their shading, page splitting, page numbers and the footer.

#include "../platform/ui/report_test_support.h"
#include "test_support.h"

#include "library/UGnLibreReporte.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formatting.h"
#include "platform/ui/ReportRender.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace platform;
using namespace report_test;

namespace {

constexpr double kTol = 1.0; // millimetres between the layout and what poppler reads

struct RptErroresFixture : ::testing::Test {
    TReport RptErrores;
    TReportDataLink frxDtsErrorres;
    TReportDataLink frxDtsGnDloge;
    TReportDataLink frxDtsGnEmpre;
    TClientDataSet CdsRptErrores;
    TClientDataSet QryGnDloge;
    TClientDataSet QryGnEmpre;
    TRptErroresCampos campos{QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"),
                             QStringLiteral("Proceso Mantenimiento de Tablas"),
                             QStringLiteral("Inconsistencias de Proceso Mantenimiento de Tablas")};
    vgn::test::TempDir dir;

    RptErroresFixture()
    {
        DefinirRptErrores(RptErrores, frxDtsErrorres, frxDtsGnDloge, frxDtsGnEmpre);
        RptErrores.OnGetValue = [this](const QString &name, Variant &value) { ValorRptErrores(campos, name, value); };

        CdsRptErrores.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, 1024);
        CdsRptErrores.CreateDataSet();
        frxDtsErrorres.DataSet = &CdsRptErrores;

        QryGnDloge.FieldDefs().Add(QStringLiteral("COD_EMPR"), ftSmallint, 0, true);
        QryGnDloge.FieldDefs().Add(QStringLiteral("RMT_LOGP"), ftInteger, 0, true);
        QryGnDloge.FieldDefs().Add(QStringLiteral("COD_USUA"), ftFixedChar, 8, true);
        QryGnDloge.FieldDefs().Add(QStringLiteral("COD_PROG"), ftFixedChar, 8, true);
        QryGnDloge.FieldDefs().Add(QStringLiteral("FEC_PROC"), ftDateTime, 0, true);
        QryGnDloge.FieldDefs().Add(QStringLiteral("RMT_ERRO"), ftInteger, 0, true);
        QryGnDloge.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftMemo);
        QryGnDloge.CreateDataSet();
        frxDtsGnDloge.DataSet = &QryGnDloge;

        QryGnEmpre.FieldDefs().Add(QStringLiteral("NOM_EMPR"), ftString, 120);
        QryGnEmpre.FieldDefs().Add(QStringLiteral("NIT_EMPR"), ftString, 20);
        QryGnEmpre.FieldDefs().Add(QStringLiteral("PAI_EMPR"), ftString, 3);
        QryGnEmpre.FieldDefs().Add(QStringLiteral("BMP_REPO"), ftBlob);
        QryGnEmpre.CreateDataSet();
        QryGnEmpre.Append();
        QryGnEmpre.FieldByName(QStringLiteral("NOM_EMPR"))->SetAsString(QStringLiteral("Industrias Andinas S.A."));
        QryGnEmpre.FieldByName(QStringLiteral("NIT_EMPR"))->SetAsString(QStringLiteral("900123456-7"));
        QryGnEmpre.FieldByName(QStringLiteral("PAI_EMPR"))->SetAsString(QStringLiteral("169"));
        static_cast<TBlobField *>(QryGnEmpre.FieldByName(QStringLiteral("BMP_REPO")))->SetAsBytes(logoPng());
        QryGnEmpre.Post();
        frxDtsGnEmpre.DataSet = &QryGnEmpre;
    }

    static QByteArray logoPng()
    {
        QImage logo(300, 150, QImage::Format_RGB32);
        logo.fill(QColor(20, 60, 140));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "PNG");
        return png;
    }

    void addClient(const QString &text) { CdsRptErrores.AppendRecord({Variant(text)}); }
    void addLog(const QString &text)
    {
        QryGnDloge.AppendRecord({Variant(int16_t(0)), Variant(int32_t(4711)), Variant(QStringLiteral("ADMIN")),
                                 Variant(QStringLiteral("VGnPmtab")), Variant(EncodeDate(2024, 3, 1)),
                                 Variant(int32_t(0)), Variant(text)});
    }

    QString renderPdf(const QString &name = QStringLiteral("rpt.pdf"))
    {
        RptErrores.Prepare();
        const QString file = dir.file(name);
        exportReportPdf(RptErrores.Prepared(), file);
        // For a look at what the tests print: VGN_REPORT_KEEP=<folder>.
        if (const QString keep = qEnvironmentVariable("VGN_REPORT_KEEP"); !keep.isEmpty()) {
            const QString name = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
            QFile::remove(keep + u'/' + name + QStringLiteral(".pdf"));
            QFile::copy(file, keep + u'/' + name + QStringLiteral(".pdf"));
        }
        return file;
    }

    std::vector<const TReportItem *> rows() const
    {
        std::vector<const TReportItem *> out;
        for (const TReportPage &p : RptErrores.Prepared().Pages)
            for (const TReportItem &i : p.Items)
                if (i.Band.startsWith(u"MasterData"))
                    out.push_back(&i);
        return out;
    }
};

TEST_F(RptErroresFixture, HeaderShowsCompanyTitleAndDefinitionAtTheirPlaces)
{
    const auto words = pdfWords(renderPdf());
    const PdfWord *title = findWord(words, QStringLiteral("Proceso"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(lineOf(words, *title), QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_NEAR(title->left, 10 + 40, kTol);
    EXPECT_NEAR(title->top, 10 + 11.97, kTol);

    const PdfWord *definition = findWord(words, QStringLiteral("Inconsistencias"));
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(lineOf(words, *definition), QStringLiteral("Inconsistencias de Proceso Mantenimiento de Tablas"));
    EXPECT_NEAR(definition->top, 10 + 15.97, kTol);

    const PdfWord *company = findWord(words, QStringLiteral("Industrias"));
    ASSERT_NE(company, nullptr);
    EXPECT_EQ(lineOf(words, *company), QStringLiteral("Industrias Andinas S.A."));
    EXPECT_NEAR(company->top, 10 + 3, kTol);
    const PdfWord *nit = findWord(words, QStringLiteral("NIT:"));
    ASSERT_NE(nit, nullptr);
    EXPECT_EQ(lineOf(words, *nit), QStringLiteral("NIT: 900123456-7"));
    EXPECT_NEAR(nit->left, 10 + 110, kTol);

    const TReportItem *logo = RptErrores.Prepared().Pages[0].findObject(QStringLiteral("PicLogo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->Image.isNull());
    EXPECT_EQ(logo->Rect, QRectF(10, 10, 40, 25));

    // Page, date and time of printing, in the right-hand column.
    const struct {
        const char *label;
        QString value;
        double top;
    } stamps[] = {
        {"Página:", QStringLiteral("1"), 8},
        {"Fecha:", DateToStr(Date()), 12},
        {"Hora:", QString(), 16},
    };
    for (const auto &s : stamps) {
        SCOPED_TRACE(s.label);
        const PdfWord *w = findWord(words, QString::fromUtf8(s.label));
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->left, 10 + 170, kTol);
        EXPECT_GT(w->top, 10 + s.top - 0.1);
        EXPECT_LT(w->bottom, 10 + s.top + 4 + 0.1);
        if (!s.value.isEmpty()) {
            EXPECT_EQ(lineOf(words, *w), QString::fromUtf8(s.label) + u' ' + s.value);
        }
    }
}

TEST_F(RptErroresFixture, TitleLineForEachKindOfTitle)
{
    const struct {
        const char *title;
        const char *printed;
    } cases[] = {
        {"Proceso Mantenimiento de Tablas", "Proceso Mantenimiento de Tablas"},
        {" ", "Reporte Errores"},
        {"", ""},
        {"  ", "  "}, // only a single blank stands for the default
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        campos.gStTituloRpt = QString::fromUtf8(c.title);
        const QString pdf = renderPdf();
        const TReportItem *title = RptErrores.Prepared().Pages[0].findObject(QStringLiteral("MemTitulo"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->PlainText, QString::fromUtf8(c.printed));
        // What poppler reads on the title line (between the company and the definition).
        QStringList onLine;
        for (const PdfWord &w : pdfWords(pdf))
            if (w.left > 45 && w.left < 170 && std::abs(w.top - (10 + 11.97)) < 0.8)
                onLine << w.text;
        EXPECT_EQ(onLine.join(u' '), QString::fromUtf8(c.printed).trimmed());
    }
}

TEST_F(RptErroresFixture, ErrorCodePrintsInBold)
{
    addLog(QStringLiteral("<b>15</b>  El registro no tiene código de ciudad"));
    const auto runs = pdfRuns(renderPdf());
    const PdfRun *code = nullptr;
    const PdfRun *message = nullptr;
    for (const PdfRun &r : runs) {
        if (r.text.trimmed() == u"15")
            code = &r;
        if (r.text.contains(u"El registro no tiene"))
            message = &r;
    }
    ASSERT_NE(code, nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(code->bold) << code->font.toStdString();
    EXPECT_FALSE(message->bold) << message->font.toStdString();
    // The markers themselves never print.
    for (const PdfRun &r : runs)
        EXPECT_FALSE(r.text.contains(u"<b>") || r.text.contains(u"</b>")) << r.text.toStdString();
}

TEST_F(RptErroresFixture, FiveDatabaseRowsShadeTheFirstThirdAndFifth)
{
    for (int i = 1; i <= 5; ++i)
        addLog(QStringLiteral("<b>%1</b>  error %1").arg(i));
    const QString pdf = renderPdf();
    const auto items = rows();
    ASSERT_EQ(items.size(), 5u);
    const QImage page = renderReportPage(RptErrores.Prepared().Pages[0], 100);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        const bool odd = i % 2 == 0;
        EXPECT_EQ(items[i]->Line, i + 1);
        EXPECT_EQ(items[i]->Fill.isValid(), odd);
        if (odd) {
            EXPECT_EQ(items[i]->Fill.rgb(), qRgb(233, 233, 233));
        }
        // The painted page: grey at the right end of the row, where no text is.
        const QRectF r = items[i]->Rect;
        const QPoint probe(static_cast<int>((r.right() - 3) / 25.4 * 100), static_cast<int>(r.center().y() / 25.4 * 100));
        EXPECT_EQ(page.pixel(probe), odd ? qRgb(233, 233, 233) : qRgb(255, 255, 255));
    }
    // In the PDF the rows read in order, 6 mm apart.
    const auto words = wordsBelow(pdfWords(pdf), 10 + 25);
    for (int i = 1; i <= 5; ++i) {
        const PdfWord *w = findWord(words, QString::number(i));
        ASSERT_NE(w, nullptr) << i;
        EXPECT_EQ(lineOf(words, *w), QStringLiteral("%1 error %1").arg(i));
        EXPECT_NEAR(w->top, items[i - 1]->Rect.top() + 0.3, kTol);
    }
}

TEST_F(RptErroresFixture, ClientRowsComeFirstAndEachBandShadesItsOwnLines)
{
    addClient(QStringLiteral("<b>1</b>  cliente uno"));
    addClient(QStringLiteral("<b>2</b>  cliente dos"));
    for (const char *t : {"base uno", "base dos", "base tres"})
        addLog(QString::fromUtf8(t));
    const auto words = pdfWords(renderPdf());
    const auto items = rows();
    ASSERT_EQ(items.size(), 5u);
    const struct {
        const char *word;
        int occurrence;
        int line;
        bool shaded;
    } expected[] = {{"uno", 0, 1, true}, {"dos", 0, 2, false}, {"uno", 1, 1, true}, {"dos", 1, 2, false},
                    {"tres", 0, 3, true}};
    const char *texts[] = {"1  cliente uno", "2  cliente dos", "base uno", "base dos", "base tres"};
    double lastTop = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(items[i]->PlainText, QString::fromUtf8(texts[i]));
        EXPECT_EQ(items[i]->Band, i < 2 ? QStringLiteral("MasterData1") : QStringLiteral("MasterData2"));
        EXPECT_EQ(items[i]->Line, expected[i].line);
        EXPECT_EQ(items[i]->Fill.isValid(), expected[i].shaded);
        const PdfWord *w = findWord(words, QString::fromUtf8(expected[i].word), 1, expected[i].occurrence);
        ASSERT_NE(w, nullptr);
        EXPECT_GT(w->top, lastTop);
        lastTop = w->top;
    }
}

TEST_F(RptErroresFixture, NeverCreatedClientListPrintsNoClientRows)
{
    TClientDataSet never; // as in a process that never started a log
    never.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, 1024);
    frxDtsErrorres.DataSet = &never;
    addLog(QStringLiteral("solo base"));
    renderPdf();
    const auto items = rows();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->PlainText, QStringLiteral("solo base"));
    EXPECT_FALSE(never.Active());
}

TEST_F(RptErroresFixture, LongLogMemoSplitsAcrossPagesWithPageNumbers)
{
    QStringList lines;
    for (int i = 1; i <= 90; ++i)
        lines << QStringLiteral("<b>%1</b>  Fila %1 del origen rechazada").arg(i);
    addLog(lines.join(QStringLiteral("\r\n")));
    const QString pdf = renderPdf();
    ASSERT_EQ(pdfPageCount(pdf), 2);
    const auto words = pdfWords(pdf);
    // Each line once, on the first page until it is full, then on the second.
    std::vector<PdfWord> rowWords; // the codes, at the start of each line
    for (const PdfWord &w : wordsBelow(words, 10 + 25))
        if (w.left < 10 + 5)
            rowWords.push_back(w);
    int lastPage = 1;
    for (int i = 1; i <= 90; ++i) {
        const PdfWord *w = findWord(rowWords, QString::number(i));
        ASSERT_NE(w, nullptr) << i;
        EXPECT_EQ(findWord(rowWords, QString::number(i), 0, 1), nullptr) << "line " << i << " printed twice";
        EXPECT_GE(w->page, lastPage);
        lastPage = w->page;
        EXPECT_LT(w->bottom, 279.4 - 10 - 4 + 0.1) << "line " << i << " runs into the footer";
    }
    EXPECT_EQ(lastPage, 2);
    // The continuation starts right below the second page's header (the
    // memo's own top padding, no band offset: the band goes on, it does not start again).
    const PdfWord *firstOnTwo = nullptr;
    for (const PdfWord &w : wordsOnPage(words, 2))
        if (w.top > 10 + 25 && (!firstOnTwo || w.top < firstOnTwo->top))
            firstOnTwo = &w;
    ASSERT_NE(firstOnTwo, nullptr);
    EXPECT_NEAR(firstOnTwo->top, 10 + 25 + 0.3, kTol);
    for (int page = 1; page <= 2; ++page) {
        const PdfWord *label = findWord(words, QStringLiteral("Página:"), page);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(lineOf(words, *label), QStringLiteral("Página: %1").arg(page));
    }
}

TEST_F(RptErroresFixture, FooterTextsAtTheirPositions)
{
    const auto words = pdfWords(renderPdf());
    const double footerTop = 279.4 - 10 - 4;
    const struct {
        const char *word;
        double left;  // expected left edge, or
        double right; // right edge for the right-aligned program
        const char *line;
    } cases[] = {
        {"VelmO:", -1, 10 + 40, "VelmO: VGnPmtab"},
        {"Usuario:", 10 + 60, -1, "Usuario: ADMIN"},
        {"Velmo", 10 + 110, -1, "Velmo by Cendra"},
        {"Nordalia", 10 + 160, -1, "Nordalia"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        const PdfWord *w = findWord(words, QString::fromUtf8(c.word));
        ASSERT_NE(w, nullptr);
        EXPECT_GT(w->top, footerTop - 0.1);
        EXPECT_LT(w->bottom, footerTop + 4 + 0.1);
        if (c.left >= 0) {
            EXPECT_NEAR(w->left, c.left, kTol);
        }
        const QString line = lineOf(words, *w);
        EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.line))) << line.toStdString();
        if (c.right >= 0) {
            const PdfWord *last = findWord(words, QStringLiteral("VGnPmtab"));
            ASSERT_NE(last, nullptr);
            EXPECT_NEAR(last->right, c.right, kTol);
        }
    }
    bool italic = false;
    for (const PdfRun &r : pdfRuns(dir.file(QStringLiteral("rpt.pdf"))))
        if (r.text.contains(u"Nordalia"))
            italic = r.italic;
    EXPECT_TRUE(italic);
}

TEST_F(RptErroresFixture, LongCompanyNamePushesDownWhatIsBelowItOnly)
{
    QryGnEmpre.Edit();
    QryGnEmpre.FieldByName(QStringLiteral("NOM_EMPR"))
        ->SetAsString(QStringLiteral("Cooperativa Multiactiva de Trabajadores de la Industria Manufacturera del Valle"));
    QryGnEmpre.Post();
    const TReportPage &page = RptErrores.Prepare().Pages[0];
    const double growth = page.findObject(QStringLiteral("MemNomEmpr"))->Rect.height() - 5;
    ASSERT_GT(growth, 2.0);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemNitEmpr"))->Rect.top(), 10 + 8 + growth, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemTitulo"))->Rect.top(), 10 + 11.97 + growth, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemDefinicion"))->Rect.top(), 10 + 15.97 + growth, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemPagina"))->Rect.top(), 10 + 8, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemFecha"))->Rect.top(), 10 + 12, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemHora"))->Rect.top(), 10 + 16, 1e-6);
}

TEST(ValorRptErrores, AnswersItsFourNamesExactly)
{
    const TRptErroresCampos campos{QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"), QStringLiteral(" "),
                                   QStringLiteral("Definición")};
    const struct {
        const char *name;
        const char *expected; // nullptr: left untouched
    } cases[] = {
        {"gStCodUsua", "ADMIN"},
        {"gStNomProg", "VGnPmtab"},
        {"gStTituloReporte", "Reporte Errores"},
        {"gStRptDefinicion", "Definición"},
        {"gstcodusua", nullptr},
        {"gStDateFormat", nullptr},
        {"gSmCodEmpr", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Variant value(QStringLiteral("sin cambio"));
        ValorRptErrores(campos, QString::fromUtf8(c.name), value);
        EXPECT_EQ(value.toString(), QString::fromUtf8(c.expected ? c.expected : "sin cambio"));
    }
}

TEST_F(RptErroresFixture, DeclaresItsVariablesInOrderAndCategory)
{
    const char *names[] = {"gStCodUsua", "gStDateFormat", "gStNomProg", "gStRptDefinicion", "gStTituloReporte",
                           "gSmCodEmpr"};
    ASSERT_EQ(RptErrores.Variables.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(RptErrores.Variables[i].Name, QString::fromLatin1(names[i]));
        EXPECT_EQ(RptErrores.Variables[i].Category, i < 5 ? QStringLiteral(" Globales") : QStringLiteral(" Reporte"));
    }
    EXPECT_EQ(RptErrores.PageSetup.printableWidth(), 215.9 - 20);
    EXPECT_EQ(RptErrores.findDataLink(QStringLiteral("QryGnEmpre")), &frxDtsGnEmpre);
}

} // namespace

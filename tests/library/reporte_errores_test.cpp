// The error report of the general library, rendered to PDF and read back
// with poppler: header texts and positions, bold error codes, the two data
// bands and their shading, page splitting, page numbers and the footer.

#include "../platform/ui/report_test_support.h"
#include "test_support.h"

#include "library/UGnLibre.h"
#include "library/UGnLibreReporte.h"
#include "platform/core/DateTime.h"
#include "platform/core/FormatSettings.h"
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

// Applies to positions read back from the PDF. Tests that read the prepared pages directly compare
// at 1e-6 or 1e-9, because nothing has been exported and parsed in between.
constexpr double kTol = 1.0; // millimetres between the layout and what poppler reads

// Builds the report through DefinirRptErrores over in-memory datasets, so layout and printing are
// tested without the module or a server. A test adds rows with addClient and addLog, then calls
// Prepare for the laid-out items or renderPdf for the printed file as well. The prepared pages
// stay in RptErrores after either call, which lets a test compare the layout with the PDF made
// from it.
struct RptErroresFixture : ::testing::Test {
    TReport RptErrores;
    TReportDataLink frxDtsErrorres;
    TReportDataLink frxDtsGnDloge;
    TReportDataLink frxDtsGnEmpre;
    TClientDataSet CdsRptErrores;
    TClientDataSet QryGnDloge;
    TClientDataSet QryGnEmpre;
    // Filled by position: user, program, title, definition. ValorRptErrores answers the report's
    // variables from these four.
    TRptErroresCampos campos{QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"),
                             QStringLiteral("Proceso Mantenimiento de Tablas"),
                             QStringLiteral("Inconsistencias de Proceso Mantenimiento de Tablas")};
    vgn::test::TempDir dir;

    RptErroresFixture()
    {
        DefinirRptErrores(RptErrores, frxDtsErrorres, frxDtsGnDloge, frxDtsGnEmpre);
        // The handler captures the fixture and reads campos when the report asks for a value, so a
        // test may change campos after construction and the next Prepare prints the new text.
        RptErrores.OnGetValue = [this](const QString &name, Variant &value) { ValorRptErrores(campos, name, value); };

        CdsRptErrores.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, 1024);
        // CreateDataSet opens the list with no rows. That is a different state from a list that
        // was never created, which has its own test below.
        CdsRptErrores.CreateDataSet();
        frxDtsErrorres.DataSet = &CdsRptErrores;

        // The same columns, types, sizes and required flags, in the same order, as the module's
        // own QryGnDloge, which RptErroresModulo checks. Keep them in step, and keep the order in
        // step with addLog, which passes its values by position.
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
        // One posted company row feeds the whole page header.
        // LongCompanyNamePushesDownWhatIsBelowItOnly edits this same row instead of adding
        // another.
        QryGnEmpre.Append();
        QryGnEmpre.FieldByName(QStringLiteral("NOM_EMPR"))->SetAsString(QStringLiteral("Industrias Andinas S.A."));
        QryGnEmpre.FieldByName(QStringLiteral("NIT_EMPR"))->SetAsString(QStringLiteral("900123456-7"));
        QryGnEmpre.FieldByName(QStringLiteral("PAI_EMPR"))->SetAsString(QStringLiteral("169"));
        // SetAsBytes is reached through TBlobField, hence the cast from the general field. It is
        // valid because BMP_REPO is defined as ftBlob above; another field type there would make
        // it undefined behaviour.
        static_cast<TBlobField *>(QryGnEmpre.FieldByName(QStringLiteral("BMP_REPO")))->SetAsBytes(logoBmp());
        QryGnEmpre.Post();
        frxDtsGnEmpre.DataSet = &QryGnEmpre;
    }

    // The company table keeps its logo as a Windows bitmap.
    static QByteArray logoBmp()
    {
        // The 300 x 150 pixel size is checked again in EveryElementAtItsPlaceWithItsFont, so
        // changing it here breaks that test.
        QImage logo(300, 150, QImage::Format_RGB32);
        logo.fill(QColor(20, 60, 140));
        QByteArray bmp;
        QBuffer buffer(&bmp);
        // The buffer writes straight into bmp and has to be open for writing before the image is
        // saved to it.
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "BMP");
        return bmp;
    }

    // The client list has a single column, so the record is just the text, bold markers included.
    void addClient(const QString &text) { CdsRptErrores.AppendRecord({Variant(text)}); }
    void addLog(const QString &text)
    {
        // All log rows carry the same key values and differ in their text alone. Tests tell them
        // apart by that text and by the order in which they were appended.
        QryGnDloge.AppendRecord({Variant(int16_t(0)), Variant(int32_t(4711)), Variant(QStringLiteral("ADMIN")),
                                 Variant(QStringLiteral("VGnPmtab")), Variant(EncodeDate(2024, 3, 1)), Variant(int32_t(0)),
                                 Variant(text)});
    }

    // Prepares the pages again and exports them, so changes to the data or to campos since the
    // last call take effect. With the default name a second call writes to the same path in the
    // temporary folder; FooterTextsAtTheirPositions relies on that name to read the file again.
    QString renderPdf(const QString &name = QStringLiteral("rpt.pdf"))
    {
        RptErrores.Prepare();
        const QString file = dir.file(name);
        exportReportPdf(RptErrores.Prepared(), file);
        // For a look at what the tests print: VGN_REPORT_KEEP=<folder>.
        if (const QString keep = qEnvironmentVariable("VGN_REPORT_KEEP"); !keep.isEmpty()) {
            const QString name = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
            // QFile::copy refuses to overwrite, so the copy of an earlier run is removed first. A
            // test that renders several times, such as TitleLineForEachKindOfTitle, leaves its
            // last PDF in the folder.
            QFile::remove(keep + u'/' + name + QStringLiteral(".pdf"));
            QFile::copy(file, keep + u'/' + name + QStringLiteral(".pdf"));
        }
        return file;
    }

    // Collects the items of both data bands in page order, as pointers into the prepared pages, so
    // use them before preparing again. A row split over two pages has a piece on each and would be
    // counted twice; the callers use rows that fit on one page.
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
    // Expected positions are written as the 10 mm page margin plus the offset in the layout, here
    // 10 + 40 = 50 mm from the paper's left edge.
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

    // A picture gives no words to read back, so the logo is checked on the prepared page instead
    // of in the PDF.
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
        {"Página:", QStringLiteral("1 de 1"), 8}, // with the number of pages
        {"Fecha:", DateToStr(Date()), 12},
        {"Hora:", QString(), 16},
    };
    for (const auto &s : stamps) {
        SCOPED_TRACE(s.label);
        const PdfWord *w = findWord(words, QString::fromUtf8(s.label));
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->left, 10 + 170, kTol);
        // The stamps are centred vertically in their boxes, so the exact top of the text is not
        // fixed. The word must lie inside its 4 mm line instead: for the page number between 17.9
        // and 22.1 mm, which is 18 to 22 with 0.1 to spare.
        EXPECT_GT(w->top, 10 + s.top - 0.1);
        EXPECT_LT(w->bottom, 10 + s.top + 4 + 0.1);
        // The printing time cannot be known beforehand, so its empty value means that only the
        // label and its place are checked.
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
        // Takes effect in the renderPdf below, since the value handler reads campos while the
        // report is being prepared.
        campos.gStTituloRpt = QString::fromUtf8(c.title);
        const QString pdf = renderPdf();
        const TReportItem *title = RptErrores.Prepared().Pages[0].findObject(QStringLiteral("MemTitulo"));
        ASSERT_NE(title, nullptr);
        // The prepared text keeps its blanks, so the two-blank title is told apart from the empty
        // one here. In the PDF both leave no words, which is why the comparison further down trims
        // the expected text.
        EXPECT_EQ(title->PlainText, QString::fromUtf8(c.printed));
        // What poppler reads on the title line (between the company and the definition).
        QStringList onLine;
        // Height alone would not isolate the title: the date stamp lies at 10 + 12 = 22 mm against
        // 21.97 for the title. The limit of 170 mm on the left edge keeps it out, as that column
        // starts at 180 mm, while the title box starts at 50.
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
    // A run is a stretch of text in one font, so the code and its message must come out as two
    // runs. The code is compared trimmed because the blanks between them may belong to either run.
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
    // QString::arg replaces both occurrences of %1, so row 3 reads "3  error 3" with the first 3
    // in bold.
    for (int i = 1; i <= 5; ++i)
        addLog(QStringLiteral("<b>%1</b>  error %1").arg(i));
    const QString pdf = renderPdf();
    const auto items = rows();
    ASSERT_EQ(items.size(), 5u);
    // Painted at 100 dots per inch, the figure that the conversion from millimetres to pixels
    // below has to use.
    const QImage page = renderReportPage(RptErrores.Prepared().Pages[0], 100);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        const bool odd = i % 2 == 0;
        EXPECT_EQ(items[i]->Line, i + 1);
        // An unshaded row has no fill at all, not a white one; the white seen in the painted page
        // is the paper.
        EXPECT_EQ(items[i]->Fill.isValid(), odd);
        if (odd) {
            EXPECT_EQ(items[i]->Fill.rgb(), qRgb(233, 233, 233));
        }
        // The painted page: grey at the right end of the row, where no text is.
        const QRectF r = items[i]->Rect;
        // Millimetres to pixels at 100 dots per inch. For the first row the right edge is 205.9
        // mm, so x is 202.9 / 25.4 * 100, cut to 798; its centre is at 38.5 mm, so y is 151.
        const QPoint probe(static_cast<int>((r.right() - 3) / 25.4 * 100), static_cast<int>(r.center().y() / 25.4 * 100));
        EXPECT_EQ(page.pixel(probe), odd ? qRgb(233, 233, 233) : qRgb(255, 255, 255));
    }
    // In the PDF the rows read in order, 6 mm apart.
    const auto words = wordsBelow(pdfWords(pdf), 10 + 25);
    // The words above 35 mm were dropped because the header has digits of its own: the 1 in
    // "Página: 1 de 1" would otherwise be found as the code of the first row.
    for (int i = 1; i <= 5; ++i) {
        const PdfWord *w = findWord(words, QString::number(i));
        ASSERT_NE(w, nullptr) << i;
        // The expected line has one blank after the code although the row was added with two,
        // because lineOf joins separate words and the width of the gap is lost.
        EXPECT_EQ(lineOf(words, *w), QStringLiteral("%1 error %1").arg(i));
        // The extra 0.3 mm is the memo's top padding, between the edge of its rectangle and the
        // text.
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
        // Counts from 0. "uno" and "dos" appear in both bands, so occurrence 1 picks the database
        // row, which must come after the client's.
        int occurrence;
        int line;
        bool shaded;
    } expected[] = {{"uno", 0, 1, true}, {"dos", 0, 2, false}, {"uno", 1, 1, true}, {"dos", 1, 2, false}, {"tres", 0, 3, true}};
    // The texts as laid out: the bold markers are gone, but the two blanks after the code remain.
    const char *texts[] = {"1  cliente uno", "2  cliente dos", "base uno", "base dos", "base tres"};
    double lastTop = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(items[i]->PlainText, QString::fromUtf8(texts[i]));
        EXPECT_EQ(items[i]->Band, i < 2 ? QStringLiteral("MasterData1") : QStringLiteral("MasterData2"));
        // The line number starts again at 1 in the second band, and the shading with it. The five
        // rows therefore count 1, 2, 1, 2, 3 and shade as yes, no, yes, no, yes.
        EXPECT_EQ(items[i]->Line, expected[i].line);
        EXPECT_EQ(items[i]->Fill.isValid(), expected[i].shaded);
        const PdfWord *w = findWord(words, QString::fromUtf8(expected[i].word), 1, expected[i].occurrence);
        ASSERT_NE(w, nullptr);
        // Strictly increasing tops show that the printed order matches the prepared order, client
        // rows above database rows.
        EXPECT_GT(w->top, lastTop);
        lastTop = w->top;
    }
}

TEST_F(RptErroresFixture, NeverCreatedClientListPrintsNoClientRows)
{
    TClientDataSet never; // as in a process that never started a log
    never.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, 1024);
    // Replaces the fixture's created list with one that has field definitions but no
    // CreateDataSet, so it is closed. Preparing must treat its band as having no rows instead of
    // failing.
    frxDtsErrorres.DataSet = &never;
    addLog(QStringLiteral("solo base"));
    renderPdf();
    const auto items = rows();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->PlainText, QStringLiteral("solo base"));
    // Preparing the report must not open the dataset as a side effect.
    EXPECT_FALSE(never.Active());
}

TEST_F(RptErroresFixture, LongLogMemoSplitsAcrossPagesWithPageNumbers)
{
    QStringList lines;
    for (int i = 1; i <= 90; ++i)
        lines << QStringLiteral("<b>%1</b>  Fila %1 del origen rechazada").arg(i);
    // All 90 lines go into one log row, so the page break has to fall inside a single memo and not
    // between rows. The data area of a page runs from 35 to 265.4 mm, 230.4 mm in all, which is
    // too little for them.
    addLog(lines.join(QStringLiteral("\r\n")));
    const QString pdf = renderPdf();
    ASSERT_EQ(pdfPageCount(pdf), 2);
    const auto words = pdfWords(pdf);
    // Each line once, on the first page until it is full, then on the second.
    std::vector<PdfWord> rowWords; // the codes, at the start of each line
    // Each number appears twice in its line, as the code and again after "Fila". Keeping the words
    // that start within 5 mm of the margin leaves the code alone, so a second match below really
    // means a line printed twice.
    for (const PdfWord &w : wordsBelow(words, 10 + 25))
        if (w.left < 10 + 5)
            rowWords.push_back(w);
    int lastPage = 1;
    for (int i = 1; i <= 90; ++i) {
        const PdfWord *w = findWord(rowWords, QString::number(i));
        ASSERT_NE(w, nullptr) << i;
        // Page 0 searches all pages and occurrence 1 asks for the second match, which must not
        // exist.
        EXPECT_EQ(findWord(rowWords, QString::number(i), 0, 1), nullptr) << "line " << i << " printed twice";
        // Pages may not go backwards as the codes rise: once a line is on the second page, the
        // ones after it must be there too.
        EXPECT_GE(w->page, lastPage);
        lastPage = w->page;
        // The footer starts at 279.4 - 10 - 4 = 265.4 mm, so text may reach 265.5 at most. A line
        // cut in half at the break would also show up here.
        EXPECT_LT(w->bottom, 279.4 - 10 - 4 + 0.1) << "line " << i << " runs into the footer";
    }
    EXPECT_EQ(lastPage, 2);
    // The continuation starts right below the second page's header (the
    // memo's own top padding, no band offset: the band goes on, it does not start again).
    const PdfWord *firstOnTwo = nullptr;
    const auto pageTwo = wordsOnPage(words, 2);
    // Looks for the highest word below the header. The pointer goes into pageTwo, which is why
    // that list is kept in a variable of its own.
    for (const PdfWord &w : pageTwo)
        if (w.top > 10 + 25 && (!firstOnTwo || w.top < firstOnTwo->top))
            firstOnTwo = &w;
    ASSERT_NE(firstOnTwo, nullptr);
    EXPECT_NEAR(firstOnTwo->top, 10 + 25 + 0.3, kTol);
    for (int page = 1; page <= 2; ++page) {
        const PdfWord *label = findWord(words, QStringLiteral("Página:"), page);
        ASSERT_NE(label, nullptr);
        // The first page must already say "de 2", so the total has to be filled in with the final
        // count, not with the pages made so far.
        EXPECT_EQ(lineOf(words, *label), QStringLiteral("Página: %1 de 2").arg(page));
    }
}

TEST_F(RptErroresFixture, FooterTextsAtTheirPositions)
{
    const auto words = pdfWords(renderPdf());
    const double footerTop = 279.4 - 10 - 4;
    const struct {
        const char *word;
        // A value of -1 means that this edge is not checked. The program is right-aligned, so its
        // left edge depends on the width of the text and its right edge is the fixed one, at 10 +
        // 40 = 50 mm.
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
        // The four footer texts stand at the same height, so only the beginning of the line that
        // lineOf returns is compared.
        EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.line))) << line.toStdString();
        if (c.right >= 0) {
            // The right edge belongs to the last word of the text, not to the label that was
            // searched for.
            const PdfWord *last = findWord(words, QStringLiteral("VGnPmtab"));
            ASSERT_NE(last, nullptr);
            EXPECT_NEAR(last->right, c.right, kTol);
        }
    }
    bool italic = false;
    // Reads the PDF written by renderPdf at the top of this test, under its default name. The flag
    // starts as false, so a text that is not found fails the check as well.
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
    // Only the layout matters here, so the pages are prepared without exporting a PDF, and
    // positions can be compared almost exactly.
    const TReportPage &page = RptErrores.Prepare().Pages[0];
    const double growth = page.findObject(QStringLiteral("MemNomEmpr"))->Rect.height() - 5;
    // The declared height is 5 mm; growing by more than 2 shows that the name wrapped. Without
    // this check a name that fits on one line would give a growth of 0 and the positions below
    // would prove nothing.
    ASSERT_GT(growth, 2.0);
    // The name's box ends at 3 + 5 = 8 mm, exactly where the NIT begins, so any growth overlaps
    // it. It and the lines below must move down by the full growth.
    EXPECT_NEAR(page.findObject(QStringLiteral("MemNitEmpr"))->Rect.top(), 10 + 8 + growth, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemTitulo"))->Rect.top(), 10 + 11.97 + growth, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemDefinicion"))->Rect.top(), 10 + 15.97 + growth, 1e-6);
    // The stamps start at 170 mm, to the right of the name's box, which ends at 40 + 120 = 160,
    // and they are declared with no shift. They stay where they were.
    EXPECT_NEAR(page.findObject(QStringLiteral("MemPagina"))->Rect.top(), 10 + 8, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemFecha"))->Rect.top(), 10 + 12, 1e-6);
    EXPECT_NEAR(page.findObject(QStringLiteral("MemHora"))->Rect.top(), 10 + 16, 1e-6);
}

TEST(ValorRptErrores, AnswersItsFourNamesExactly)
{
    // The single blank as title exercises the default: the answer is "Reporte Errores", not the
    // blank.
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
        // A recognisable starting value shows whether the function wrote anything. Names must
        // match in case too, so "gstcodusua" leaves it alone, as do the two variables that the
        // layout declares but this function does not answer.
        Variant value(QStringLiteral("sin cambio"));
        ValorRptErrores(campos, QString::fromUtf8(c.name), value);
        EXPECT_EQ(value.toString(), QString::fromUtf8(c.expected ? c.expected : "sin cambio"));
    }
}

TEST_F(RptErroresFixture, DeclaresItsVariablesInOrderAndCategory)
{
    const char *names[] = {"gStCodUsua", "gStDateFormat", "gStNomProg", "gStRptDefinicion", "gStTituloReporte", "gSmCodEmpr"};
    // An assertion and not an expectation, because the loop below indexes six entries.
    ASSERT_EQ(RptErrores.Variables.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(RptErrores.Variables[i].Name, QString::fromLatin1(names[i]));
        // The leading blank is part of the category name and is compared with it.
        EXPECT_EQ(RptErrores.Variables[i].Category, i < 5 ? QStringLiteral(" Globales") : QStringLiteral(" Reporte"));
    }
    EXPECT_EQ(RptErrores.PageSetup.printableWidth(), 215.9 - 20);
    // The link is found by the name used in the layout's expressions, and must be the fixture's
    // own object, not a copy, or binding a dataset to it would not reach the report.
    EXPECT_EQ(RptErrores.findDataLink(QStringLiteral("QryGnEmpre")), &frxDtsGnEmpre);
}

// Every element of the page where it prints, in millimetres from the paper's
// corner, with its font and alignment; one row in each data band.
TEST_F(RptErroresFixture, EveryElementAtItsPlaceWithItsFont)
{
    // One short row in each band keeps the positions simple: the client row takes 6 mm, so the
    // database memo lies at 25 + 6 + 1 = 32 mm below the top margin.
    addClient(QStringLiteral("cliente"));
    addLog(QStringLiteral("base"));
    const TPreparedReport &prepared = RptErrores.Prepare();
    EXPECT_EQ(prepared.PageSetup, (TReportPageSetup{215.9, 279.4, false, 10, 10, 10, 10, QString()}));
    ASSERT_EQ(prepared.pageCount(), 1);
    const TReportPage &page = prepared.Pages[0];
    EXPECT_EQ(page.Width, 215.9);
    EXPECT_EQ(page.Height, 279.4);

    const Qt::Alignment topLeft = Qt::AlignLeft | Qt::AlignTop;
    const Qt::Alignment centredLeft = Qt::AlignLeft | Qt::AlignVCenter;
    const double footer = 279.4 - 10 - 4;
    // Left and top are measured from the corner of the margins and get the 10 mm added in the
    // loop. The footer's position is measured from the paper's edge, so its rows subtract 10
    // first. A null text marks the date and the time, which are checked afterwards.
    const struct {
        const char *object;
        double left, top, width, height;
        double size;
        bool bold, italic;
        Qt::Alignment alignment;
        const char *text;
    } cases[] = {
        {"MemNomEmpr", 40, 3, 120, 5, 10, true, false, topLeft, "Industrias Andinas S.A."},
        {"MemNitEmpr", 110, 8, 50, 4, 8, true, false, topLeft, "NIT: 900123456-7"},
        {"MemTitulo", 40, 11.97, 120, 4, 8, true, false, topLeft, "Proceso Mantenimiento de Tablas"},
        {"MemDefinicion", 40, 15.97, 120, 4, 8, true, false, topLeft, "Inconsistencias de Proceso Mantenimiento de Tablas"},
        {"MemPagina", 170, 8, 26, 4, 6, true, false, centredLeft, "Página: 1 de 1"},
        {"MemFecha", 170, 12, 26, 4, 6, true, false, centredLeft, nullptr},
        {"MemHora", 170, 16, 26, 4, 6, true, false, centredLeft, nullptr},
        {"MemCdsRptErrores", 0, 25 + 1, 195.9, 5, 10, false, false, topLeft, "cliente"},
        {"MemQryGnDloge", 0, 25 + 6 + 1, 195.9, 5, 10, false, false, topLeft, "base"},
        {"MemPrograma", 0, footer - 10, 40, 4, 8, false, false, Qt::AlignRight | Qt::AlignTop, "VelmO: VGnPmtab"},
        {"MemUsuario", 60, footer - 10, 50, 4, 8, false, false, topLeft, "Usuario: ADMIN"},
        {"MemLinea", 110, footer - 10, 50, 4, 8, false, false, topLeft, "Velmo by Cendra"},
        {"MemFabricante", 160, footer - 10, 36, 4, 8, false, true, topLeft, "Nordalia"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.object);
        const TReportItem *item = page.findObject(QString::fromLatin1(c.object));
        ASSERT_NE(item, nullptr);
        // Prepared positions come from the layout's own arithmetic, so they are held to 1e-9 mm
        // and not to the tolerance used for the PDF.
        EXPECT_NEAR(item->Rect.left(), 10 + c.left, 1e-9);
        EXPECT_NEAR(item->Rect.top(), 10 + c.top, 1e-9);
        EXPECT_NEAR(item->Rect.width(), c.width, 1e-9);
        EXPECT_NEAR(item->Rect.height(), c.height, 1e-9);
        EXPECT_EQ(item->Font.Family, QStringLiteral("Arial"));
        EXPECT_EQ(item->Font.Size, c.size);
        EXPECT_EQ(item->Font.Bold, c.bold);
        EXPECT_EQ(item->Font.Italic, c.italic);
        EXPECT_FALSE(item->Font.Underline);
        EXPECT_EQ(item->Font.Color, QColor(Qt::black));
        EXPECT_EQ(item->Alignment, c.alignment);
        if (c.text) {
            EXPECT_EQ(item->PlainText, QString::fromUtf8(c.text));
        }
    }
    // Date and time of printing, as the regional settings write them.
    const QDateTime at = prepared.PrintedAt;
    // Date and time are compared with the moment stored in the prepared report, not with the
    // clock, so the time that passes between preparing and checking does not matter.
    EXPECT_EQ(page.findObject(QStringLiteral("MemFecha"))->PlainText,
              QStringLiteral("Fecha: ") + DateToStr(TDateTime::fromQDateTime(QDateTime(at.date(), QTime(0, 0)))));
    EXPECT_EQ(page.findObject(QStringLiteral("MemHora"))->PlainText,
              QStringLiteral("Hora: ") + TimeToStr(TDateTime::fromQDateTime(at)));

    const TReportItem *logo = page.findObject(QStringLiteral("PicLogo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->ItemKind, TReportItem::Kind::Picture);
    EXPECT_EQ(logo->Rect, QRectF(10, 10, 40, 25));
    EXPECT_TRUE(logo->Center);
    // The picture keeps its own 300 x 150 pixels; the 40 x 25 mm rectangle is just the space it is
    // drawn in.
    EXPECT_EQ(logo->Image.size(), QSize(300, 150));
}

// The bands as the layout declares them: heights, growth and splitting, the
// data links they run over and the odd-line shading of their texts.
TEST_F(RptErroresFixture, BandsGrowSplitAndShadeAsDeclared)
{
    const struct {
        const char *band;
        TReportBandType type;
        double height;
        bool stretch, split;
        const char *link;
    } cases[] = {
        {"PageHeader1", TReportBandType::PageHeader, 25, true, false, ""},
        {"MasterData1", TReportBandType::MasterData, 6, true, true, "CdsRptErrores"},
        {"MasterData2", TReportBandType::MasterData, 6, true, true, "QryGnDloge"},
        {"PageFooter1", TReportBandType::PageFooter, 4, false, false, ""},
    };
    // The order counts as well as the number: MasterData1 before MasterData2 is what prints the
    // client's rows above the database's.
    ASSERT_EQ(RptErrores.Bands.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.band);
        const TReportBand &band = RptErrores.Bands[i];
        EXPECT_EQ(band.Name, QString::fromLatin1(c.band));
        EXPECT_EQ(band.Type, c.type);
        EXPECT_EQ(band.Height, c.height);
        EXPECT_EQ(band.Stretch, c.stretch);
        EXPECT_EQ(band.AllowSplit, c.split);
        EXPECT_EQ(band.DataLink, QString::fromLatin1(c.link));
        // The checks that follow concern the data bands, which hold a single memo each; the
        // header's objects have their own table below.
        if (c.type != TReportBandType::MasterData)
            continue;
        ASSERT_EQ(band.Objects.size(), 1u);
        const TReportObject &memo = band.Objects[0];
        // The memo's text is an expression on the band's own link, for instance
        // [CdsRptErrores."TXT_ERRO"], so the name must match the link the band runs over.
        EXPECT_EQ(memo.Text, QStringLiteral("[%1.\"TXT_ERRO\"]").arg(QString::fromLatin1(c.link)));
        EXPECT_TRUE(memo.Stretch);
        EXPECT_TRUE(memo.AllowHtml);
        EXPECT_EQ(memo.Highlight.Condition, QStringLiteral("(<LINE> MOD 2)<>0"));
        EXPECT_EQ(memo.Highlight.Fill.rgb(), qRgb(233, 233, 233));
        // The highlight changes the background alone, so shaded rows keep the font of the others.
        EXPECT_FALSE(memo.Highlight.ApplyFont);
    }
    // What stays in place when the company name grows, and what may grow.
    const TReportBand &header = RptErrores.Bands[0];
    const struct {
        const char *object;
        bool stretch;
        // WhenOverlapped moves an object down when one above grows into it; None keeps it in
        // place. MemNitEmpr moves but does not stretch, while the title and the definition do
        // both.
        TReportShift shift;
    } header_cases[] = {
        {"MemNomEmpr", true, TReportShift::WhenOverlapped},
        {"MemNitEmpr", false, TReportShift::WhenOverlapped},
        {"MemTitulo", true, TReportShift::WhenOverlapped},
        {"MemDefinicion", true, TReportShift::WhenOverlapped},
        {"MemPagina", false, TReportShift::None},
        {"MemFecha", false, TReportShift::None},
        {"MemHora", false, TReportShift::None},
    };
    for (const auto &c : header_cases) {
        SCOPED_TRACE(c.object);
        // The cast removes a const that comes from the local reference. RptErrores itself is not
        // const and nothing is written through the pointer.
        const TReportObject *o = const_cast<TReportBand &>(header).findObject(QString::fromLatin1(c.object));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->Stretch, c.stretch);
        EXPECT_EQ(o->Shift, c.shift);
    }
}

// The module's own report: QryGnDloge on the server's provider, the three
// data links, and the variables answered from the module's fields.
TEST(RptErroresModulo, DatasetsLinksAndVariablesOfTheModule)
{
    // A freshly constructed module, with no connection and no report run: what is checked next
    // must already be in place after the constructor.
    TDtmGnLibre m;
    RClientDataSet &log = m.QryGnDloge;
    EXPECT_EQ(log.Name(), QStringLiteral("QryGnDloge"));
    EXPECT_EQ(log.ProviderName(), QStringLiteral("DtsPGnDloge"));
    EXPECT_FALSE(log.RAuditFields());
    EXPECT_FALSE(log.Active());
    const struct {
        const char *name;
        TFieldType type;
    } params[] = {{"PSM_COD_EMPR", ftSmallint}, {"PIN_RMT_LOGP", ftInteger}, {"PST_COD_PROG", ftString}};
    // The parameters are checked by position and by name, all of them as inputs. Their count comes
    // first so that the loop does not index past the end.
    ASSERT_EQ(log.Params().Count(), int(std::size(params)));
    for (int i = 0; i < int(std::size(params)); ++i) {
        SCOPED_TRACE(params[i].name);
        EXPECT_EQ(log.Params()[i]->Name(), QString::fromLatin1(params[i].name));
        EXPECT_EQ(log.Params()[i]->DataType(), params[i].type);
        EXPECT_EQ(log.Params()[i]->ParamType(), ptInput);
    }
    const struct {
        const char *name;
        TFieldType type;
        int size;
        bool required;
    } fields[] = {
        {"COD_EMPR", ftSmallint, 0, true},  {"RMT_LOGP", ftInteger, 0, true},  {"COD_USUA", ftFixedChar, 8, true},
        {"COD_PROG", ftFixedChar, 8, true}, {"FEC_PROC", ftDateTime, 0, true}, {"RMT_ERRO", ftInteger, 0, true},
        {"TXT_ERRO", ftMemo, 0, false},
    };
    // The fields exist while the dataset is still closed, so they are defined by the module and do
    // not wait for what the server sends.
    ASSERT_EQ(log.Fields().Count(), int(std::size(fields)));
    for (int i = 0; i < int(std::size(fields)); ++i) {
        SCOPED_TRACE(fields[i].name);
        const TField *f = log.Fields()[i];
        EXPECT_EQ(f->FieldName(), QString::fromLatin1(fields[i].name));
        EXPECT_EQ(f->DataType(), fields[i].type);
        EXPECT_EQ(f->Size(), fields[i].size);
        EXPECT_EQ(f->Required(), fields[i].required);
    }

    const struct {
        const char *user;
        TReportDataLink *link;
        TDataSet *dataset;
    } links[] = {
        {"CdsRptErrores", &m.frxDtsErrorres, &m.CdsRptErrores},
        {"QryGnDloge", &m.frxDtsGnDloge, &m.QryGnDloge},
        {"QryGnEmpre", &m.frxDtsGnEmpre, nullptr}, // bound by GenerarRptError
    };
    for (const auto &l : links) {
        SCOPED_TRACE(l.user);
        // The name in the layout and the name of the member differ, so each link is matched by
        // address; CdsRptErrores leads to frxDtsErrorres.
        EXPECT_EQ(m.RptErrores.findDataLink(QString::fromLatin1(l.user)), l.link);
        EXPECT_EQ(l.link->DataSet, l.dataset);
    }
    EXPECT_EQ(m.RptErrores.Name, QStringLiteral("RptErrores"));

    // Set after construction, so the answers below show that the module's handler reads its fields
    // when asked. Two names change on the way: gStCodProg answers gStNomProg, and gStTituloRpt
    // answers gStTituloReporte.
    m.gStCodUsua = QStringLiteral("ana");
    m.gStCodProg = QStringLiteral("VGnPmtab");
    m.gStTituloRpt = QStringLiteral(" ");
    m.gStRptDefinicion = QStringLiteral("Inconsistencias");
    const struct {
        const char *variable;
        const char *value;
    } variables[] = {
        {"gStCodUsua", "ana"},
        {"gStNomProg", "VGnPmtab"},
        {"gStTituloReporte", "Reporte Errores"},
        {"gStRptDefinicion", "Inconsistencias"},
        {"gStDateFormat", ""},
        {"gSmCodEmpr", ""},
    };
    for (const auto &v : variables) {
        SCOPED_TRACE(v.variable);
        // The two variables without an answer, gStDateFormat and gSmCodEmpr, must come out as
        // empty text and not as an error.
        EXPECT_EQ(m.RptErrores.variableValue(QString::fromLatin1(v.variable)).toString(), QString::fromUtf8(v.value));
    }
}

} // namespace

namespace {

// The lines the server writes, as the operator reads them: dates of the
// regional settings (Colombia), decimals with a comma, counts with a dot,
// columns by their titles; everything else as it came.
TEST(PresentarLineaRpt, RegionalDatesNumbersAndTitles)
{
    // The expected texts depend on these settings: day/month/year, a comma for decimals and a dot
    // for thousands.
    setFormatSettings(FormatSettings::spanishColombia());
    // Column names to titles. COD_EMPR is left out on purpose of the comparison: a column with no
    // entry keeps its name, just as one with a blank title does.
    const QMap<QString, QString> titulos{{QStringLiteral("COD_EMPL"), QStringLiteral("Código del Empleado")},
                                         {QStringLiteral("FEC_NOVE"), QStringLiteral("Fecha de la Novedad")},
                                         {QStringLiteral("VAL_NOVE"), QStringLiteral("  ")}}; // blank: its name stays
    // A time of midnight prints as the date alone, and 23:05:09.120 loses its milliseconds. Column
    // values get the decimal comma but no thousands dot, so 1500.75 becomes 1500,75, while the
    // count after "Otros" is grouped, 3500 as 3.500. The impossible date stays as written although
    // its column still gets its title.
    struct Caso {
        const char *linea;
        const char *impresa;
    } casos[] = {
        {"<b>NO_HNOVE</b>  Registro COD_EMPR=1, COD_EMPL=100001, FEC_NOVE=2025-01-14T00:00:00.000: ya existe en la "
         "tabla NO_HNOVE un registro con la misma llave (COD_EMPR, COD_EMPL, FEC_NOVE).",
         "<b>NO_HNOVE</b>  Registro COD_EMPR=1, Código del Empleado=100001, Fecha de la Novedad=14/01/2025: ya existe "
         "en la tabla NO_HNOVE un registro con la misma llave (COD_EMPR, Código del Empleado, Fecha de la Novedad)."},
        {"Registro ACT_HORA=2024-12-31T23:05:09.120: x", "Registro ACT_HORA=31/12/2024 23:05:09: x"},
        {"Registro FEC_NOVE=2025-02-30: x", "Registro Fecha de la Novedad=2025-02-30: x"}, // no such day: as it came
        {"Registro VAL_NOVE=1500.75, COD_EMPL=7: x", "Registro VAL_NOVE=1500,75, Código del Empleado=7: x"},
        {"<b>NO_HACUM</b>  Otros 3500 registros no se pudieron procesar; no se detallan uno por uno.",
         "<b>NO_HACUM</b>  Otros 3.500 registros no se pudieron procesar; no se detallan uno por uno."},
        {"<b>T</b>  Otros 1089360 registros no se pudieron procesar",
         "<b>T</b>  Otros 1.089.360 registros no se pudieron procesar"},
        {"Registro 2500: la tabla T no lo aceptó.", "Registro 2500: la tabla T no lo aceptó."}, // a row number
        {"COD_EMPLX=3 XCOD_EMPL=4", "COD_EMPLX=3 XCOD_EMPL=4"},                                 // only whole names
    };
    // Called on the class, with the titles passed in, so no module or open dataset is needed. A
    // failure prints the source line, since the cases have no names.
    for (const Caso &c : casos)
        EXPECT_EQ(TDtmGnLibre::PresentarLineaRpt(QString::fromUtf8(c.linea), titulos), QString::fromUtf8(c.impresa)) << c.linea;
}

} // namespace

// The report's layout, computed without painting: expressions, markup,
// growth, shifting, page breaks, splitting, shading and page numbers.

#include "report_test_support.h"

#include "platform/ui/Report.h"
#include "platform/ui/ReportExpression.h"
#include "platform/ui/ReportText.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace platform;
using report_test::memoRows;

namespace {

// ---------------------------------------------------------------- expressions

struct ExprFixture : ::testing::Test {
    // Read through the system callback at each evaluation, so a test can change it between calls
    // on the same expression object.
    int line = 1;
    TReportScope scope;
    // Gives the evaluator three sources of names. The system callback returns false for a name it
    // does not know, while the variable and field callbacks throw.
    ExprFixture()
    {
        scope.system = [this](const QString &name, Variant &v) {
            // The comparison is case-sensitive, so a test that writes <Line> relies on the
            // evaluator passing the name in upper case.
            if (name == u"LINE" || name == u"LINE#") {
                v = Variant(int32_t(line));
                return true;
            }
            return false;
        };
        scope.variable = [](const QString &name) -> Variant {
            if (name == u"gTitle")
                return Variant(QStringLiteral("Título [no expandido]"));
            if (name == u"gCount")
                return Variant(int32_t(7));
            throw EReportError(QStringLiteral("Unknown variable '%1'").arg(name));
        };
        // A field yields two things: the number 1234.5 for calculations and comparisons, and the
        // text "1.234,50" for printing.
        scope.field = [](const QString &link, const QString &field, QString &text) {
            if (link != u"Data" || field != u"AMOUNT")
                throw EReportError(QStringLiteral("no field"));
            text = QStringLiteral("1.234,50");
            return Variant(1234.5);
        };
    }
};

TEST_F(ExprFixture, OddLineConditionCountsFromOne)
{
    const TReportExpression expr(scope);
    const bool expected[] = {true, false, true, false, true};
    for (int i = 0; i < 5; ++i) {
        line = i + 1;
        EXPECT_EQ(expr.condition(QStringLiteral("(<LINE> MOD 2)<>0")), expected[i]) << "line " << line;
    }
    // 4 mod 2 is 0, so the test for even lines holds; it also shows that names and operators
    // ignore case.
    line = 4;
    EXPECT_TRUE(expr.condition(QStringLiteral("(<Line> mod 2) = 0")));
    // An empty condition counts as false, so an object with no condition set is not highlighted.
    EXPECT_FALSE(expr.condition(QString()));
}

// Checks binding order and result types. "1 + 2 * 3" gives 7, not 9. Whole numbers stay 64-bit
// integers, and DIV drops the remainder (7 DIV 2 is 3), but "/" gives a double even for whole
// operands. gCount is 7, so "gCount > 5 AND NOT (gCount = 8)" is true. A doubled quote inside a
// string stands for one quote.
TEST_F(ExprFixture, EvaluatesOperatorsWithPrecedence)
{
    const TReportExpression expr(scope);
    const struct {
        const char *expression;
        Variant expected;
    } cases[] = {
        {"1 + 2 * 3", Variant(int64_t{7})},
        {"(1 + 2) * 3", Variant(int64_t{9})},
        {"7 DIV 2", Variant(int64_t{3})},
        {"7 MOD 2", Variant(int64_t{1})},
        {"-3 + 5", Variant(int64_t{2})},
        {"1 / 4", Variant(0.25)},
        {"gCount > 5 AND NOT (gCount = 8)", Variant(true)},
        {"gCount < 5 OR FALSE", Variant(false)},
        {"'a' + 'b'", Variant(QStringLiteral("ab"))},
        {"'it''s'", Variant(QStringLiteral("it's"))},
        {"Data.\"AMOUNT\" >= 1000", Variant(true)},
        {"<LINE> <= 1", Variant(true)},
    };
    for (const auto &c : cases) {
        const Variant got = expr.evaluate(QString::fromUtf8(c.expression));
        EXPECT_TRUE(got == c.expected) << c.expression << " gave " << got.toString().toStdString();
    }
}

TEST_F(ExprFixture, ExpandsBracketsOnceAndPrintsFieldsByTheirText)
{
    const TReportExpression expr(scope);
    // The field prints by its formatted text, not as 1234.5, and parentheses outside the brackets
    // are plain text.
    EXPECT_EQ(expr.expand(QStringLiteral("Total: [Data.\"AMOUNT\"] ([gCount])")), QStringLiteral("Total: 1.234,50 (7)"));
    // A value holding brackets prints them; it is not an expression.
    EXPECT_EQ(expr.expand(QStringLiteral("[gTitle]")), QStringLiteral("Título [no expandido]"));
    // A bracket that is not closed is left as written instead of raising an error.
    EXPECT_EQ(expr.expand(QStringLiteral("sin cierre [gCount")), QStringLiteral("sin cierre [gCount"));
    // The closing bracket inside the quoted string does not end the expression, so the search for
    // it has to take quotes into account.
    EXPECT_EQ(expr.expand(QStringLiteral("[ 'x]y' ]")), QStringLiteral("x]y"));
}

TEST_F(ExprFixture, MalformedExpressionsAndUnknownNamesRaise)
{
    const TReportExpression expr(scope);
    // In order: a missing operand, an unclosed parenthesis, an unclosed string, a division by
    // zero, a leftover token, then an unknown variable, system name and data link. The last three
    // fail through the fixture's callbacks.
    for (const char *bad : {"1 +", "(1", "'open", "1 MOD 0", "1 2", "gMissing", "<NOPE>", "Other.\"X\""})
        EXPECT_THROW(expr.evaluate(QString::fromUtf8(bad)), EReportError) << bad;
}

// ---------------------------------------------------------------- markup

TEST(ReportMarkup, BoldMarkersAndLineEnds)
{
    // Splits into four runs: bold "15", plain text, "segunda", and bold "X". An unknown tag such
    // as <x> stays as text, markers work in either case, and \r\n counts as one line end.
    const auto runs = parseReportMarkup(QStringLiteral("<b>15</b>  Falta <x> dato\r\nsegunda<B>X</B>"), true);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].text, QStringLiteral("15"));
    EXPECT_TRUE(runs[0].bold);
    EXPECT_EQ(runs[1].text, QStringLiteral("  Falta <x> dato"));
    EXPECT_FALSE(runs[1].bold);
    // The break is a flag on the run that follows it, not a run of its own.
    EXPECT_TRUE(runs[2].lineBreak);
    EXPECT_EQ(runs[2].text, QStringLiteral("segunda"));
    EXPECT_TRUE(runs[3].bold);
    // <br> also ends a line, and in plain text both kinds of line end become \n.
    EXPECT_EQ(reportPlainText(QStringLiteral("<b>15</b>  uno<br>dos"), true), QStringLiteral("15  uno\ndos"));
    // Without markup the markers are text.
    EXPECT_EQ(reportPlainText(QStringLiteral("<b>15</b>"), false), QStringLiteral("<b>15</b>"));
}

// ---------------------------------------------------------------- layout

// A page header, a data band over a memo dataset and a page footer, on letter
// paper with 10 mm margins.
struct LayoutFixture : ::testing::Test {
    TReport report;
    // The links start without a dataset. The report is given their addresses, so a test can attach
    // data after the bands are built.
    TReportDataLink first{QStringLiteral("First")};
    TReportDataLink second{QStringLiteral("Second")};

    LayoutFixture()
    {
        report.addDataLink(&first);
        report.addDataLink(&second);
        report.addVariable(QStringLiteral("Globals"), QStringLiteral("gTitle"), Variant(QStringLiteral("Título")));
        TReportBand &header = report.addBand(TReportBandType::PageHeader, QStringLiteral("Header"), 20);
        // Both the band and the memo have to stretch for a long title to push the rest of the page
        // down.
        header.Stretch = true;
        header.add(TReportObject::memo(QStringLiteral("Title"), 40, 3, 120, 5, QStringLiteral("[gTitle]"))).Stretch = true;
        header.add(TReportObject::memo(QStringLiteral("Below"), 40, 8, 120, 4, QStringLiteral("debajo")));
        auto &side = header.add(TReportObject::memo(QStringLiteral("Side"), 170, 8, 26, 4, QStringLiteral("[PAGE#]")));
        // Side is at the same height as Below but to the right of the title, which ends at 160 mm.
        // Without this setting it would be a candidate for moving down with it.
        side.Shift = TReportShift::None;
        addDataBand(QStringLiteral("Band1"), QStringLiteral("First"));
        addDataBand(QStringLiteral("Band2"), QStringLiteral("Second"));
        TReportBand &footer = report.addBand(TReportBandType::PageFooter, QStringLiteral("Footer"), 4);
        // The total is not known until the last page is laid out, so the footer of page 1 depends
        // on work done later.
        footer.add(TReportObject::memo(QStringLiteral("Pages"), 0, 0, 60, 4, QStringLiteral("[PAGE#] / [TOTALPAGES#]")));
    }

    // Adds a 6 mm band with one memo 1 mm down and 5 mm high, so the bottoms of memo and band
    // coincide. The memo is called "Mem" plus the band name, for example MemBand1, and 195.9 mm is
    // the 215.9 mm of letter width less two 10 mm margins.
    void addDataBand(const QString &name, const QString &link)
    {
        TReportBand &band = report.addBand(TReportBandType::MasterData, name, 6);
        band.DataLink = link;
        band.Stretch = true;
        band.AllowSplit = true;
        TReportObject &memo =
            band.add(TReportObject::memo(QStringLiteral("Mem") + name, 0, 1, 195.9, 5, QStringLiteral("[%1.\"TXT\"]").arg(link)));
        memo.AllowHtml = true;
        memo.Stretch = true;
        // Shades odd lines, so the first row of a band is shaded.
        memo.Highlight.Condition = QStringLiteral("(<LINE> MOD 2)<>0");
        memo.Highlight.Fill = QColor(233, 233, 233);
    }

    // Collects the items of one object in page order. The pointers lead into the prepared report,
    // so they are good only until its pages change.
    static std::vector<const TReportItem *> itemsOf(const TPreparedReport &r, const QString &object)
    {
        std::vector<const TReportItem *> out;
        for (const TReportPage &p : r.Pages)
            for (const TReportItem &i : p.Items)
                if (i.Object == object)
                    out.push_back(&i);
        return out;
    }
};

TEST_F(LayoutFixture, ShadesOddLinesCountedWithinEachBand)
{
    auto client = memoRows(QStringLiteral("TXT"), {QStringLiteral("c1"), QStringLiteral("c2")});
    auto log = memoRows(QStringLiteral("TXT"), {QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"),
                                                QStringLiteral("d4"), QStringLiteral("d5")});
    first.DataSet = client.get();
    second.DataSet = log.get();
    const TPreparedReport &r = report.Prepare();
    ASSERT_EQ(r.pageCount(), 1);

    // The prefix picks the rows of Band1 and Band2 and leaves out the header and footer.
    std::vector<const TReportItem *> rows;
    for (const TReportItem &i : r.Pages[0].Items)
        if (i.Band.startsWith(u"Band"))
            rows.push_back(&i);
    ASSERT_EQ(rows.size(), 7u);
    const struct {
        const char *text;
        int line;
        bool shaded;
    } expected[] = {{"c1", 1, true}, {"c2", 2, false}, {"d1", 1, true}, {"d2", 2, false},
                    {"d3", 3, true}, {"d4", 4, false}, {"d5", 5, true}};
    double y = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(expected[k].text);
        EXPECT_EQ(rows[k]->PlainText, QString::fromLatin1(expected[k].text));
        EXPECT_EQ(rows[k]->Line, expected[k].line);
        // A row that is not highlighted has an invalid colour, not white.
        EXPECT_EQ(rows[k]->Fill.isValid(), expected[k].shaded);
        if (expected[k].shaded) {
            EXPECT_EQ(rows[k]->Fill, QColor(233, 233, 233));
        }
        // Rows follow one another, 6 mm apart, the memo 1 mm into its band.
        EXPECT_GT(rows[k]->Rect.top(), y);
        // This includes the step from c2 to d1, so no extra space appears between the two bands.
        if (k > 0) {
            EXPECT_NEAR(rows[k]->Rect.top() - rows[k - 1]->Rect.top(), 6.0, 1e-6);
        }
        y = rows[k]->Rect.top();
    }
    // The first row sits right below the 20 mm header.
    EXPECT_NEAR(rows[0]->Rect.top(), 10 + 20 + 1, 1e-6);
}

TEST_F(LayoutFixture, MultiLineRowsGrowTheirBand)
{
    auto log = memoRows(QStringLiteral("TXT"),
                        {QStringLiteral("<b>1</b>  uno\r\n<b>2</b>  dos\r\n<b>3</b>  tres"), QStringLiteral("siguiente")});
    // The other link has no dataset, so Band1 prints nothing and the rows below come from Band2.
    second.DataSet = log.get();
    const TPreparedReport &r = report.Prepare();
    const auto rows = itemsOf(r, QStringLiteral("MemBand2"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->PlainText, QStringLiteral("1  uno\n2  dos\n3  tres"));
    // Three 10 pt lines need more than the 5 mm the memo was drawn with.
    EXPECT_GT(rows[0]->Rect.height(), 3 * 10 * 25.4 / 72);
    // The next row starts where the grown band ends (band = memo bottom).
    EXPECT_NEAR(rows[1]->Rect.top(), rows[0]->Rect.bottom() + 1, 1e-6);
}

TEST_F(LayoutFixture, ObjectsBelowAGrowingTextMoveDownThoseBesideItStay)
{
    // gTitle is the only variable declared, hence index 0. Eight repetitions are too long for one
    // 120 mm line, so the title has to wrap.
    report.Variables[0].Value = Variant(QString(QStringLiteral("una razón social muy larga ")).repeated(8));
    const TPreparedReport &r = report.Prepare();
    const TReportPage &page = r.Pages[0];
    const TReportItem *title = page.findObject(QStringLiteral("Title"));
    const TReportItem *below = page.findObject(QStringLiteral("Below"));
    const TReportItem *side = page.findObject(QStringLiteral("Side"));
    ASSERT_TRUE(title && below && side);
    // 5 mm is the height the title was defined with; whatever exceeds it is the distance the
    // objects below must move.
    const double growth = title->Rect.height() - 5;
    EXPECT_GT(growth, 3.0);
    // The 10 mm margin plus the defined top of 8 mm plus the growth. Side, checked next, stays at
    // 18 mm.
    EXPECT_NEAR(below->Rect.top(), 10 + 8 + growth, 1e-6);
    EXPECT_NEAR(side->Rect.top(), 10 + 8, 1e-6);
    EXPECT_EQ(side->PlainText, QStringLiteral("1"));
}

TEST_F(LayoutFixture, LongMemoSplitsAcrossPagesAtLineEnds)
{
    // 120 lines of 10 pt need at least 423 mm, far more than the 235.4 mm between header and
    // footer, so the row must continue on another page.
    QStringList lines;
    for (int i = 1; i <= 120; ++i)
        lines << QStringLiteral("<b>%1</b>  línea del registro largo").arg(i);
    auto log =
        memoRows(QStringLiteral("TXT"), {QStringLiteral("antes"), lines.join(QStringLiteral("\r\n")), QStringLiteral("después")});
    second.DataSet = log.get();
    const TPreparedReport &r = report.Prepare();
    ASSERT_GE(r.pageCount(), 2);

    const auto pieces = itemsOf(r, QStringLiteral("MemBand2"));
    // The pieces of a split row share its line number, and the long text is the second row.
    std::vector<const TReportItem *> longOne;
    for (const TReportItem *p : pieces)
        if (p->Line == 2)
            longOne.push_back(p);
    ASSERT_GE(longOne.size(), 2u);
    // Letter height less the bottom margin and the 4 mm footer: 265.4 mm, the lowest point a row
    // may reach.
    const double footerTop = 279.4 - 10 - 4;
    QStringList seen;
    for (std::size_t k = 0; k < longOne.size(); ++k) {
        const TReportItem *p = longOne[k];
        EXPECT_LE(p->Rect.bottom(), footerTop + 1e-6);
        EXPECT_TRUE(p->Fill.isValid() == false) << "line 2 is even";
        if (k > 0) {
            // Each piece starts in the text exactly where the previous one stopped; a gap would
            // lose lines and an overlap would print them twice.
            EXPECT_NEAR(p->TextOffset, longOne[k - 1]->TextOffset + longOne[k - 1]->TextHeight, 1e-6);
        }
        seen << p->PlainText;
    }
    // Every line printed once, in order, none cut in half.
    const QStringList printed = seen.join(u'\n').split(u'\n');
    // The pieces are joined with line ends, so a line cut between pages, lost or repeated would
    // change the count or the text.
    ASSERT_EQ(printed.size(), 120);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(printed[i], QStringLiteral("%1  línea del registro largo").arg(i + 1));
    // The continuation starts below the header of its page; the next row follows it.
    const auto after = r.Pages.back().findObject(QStringLiteral("MemBand2"), 1);
    // Index 1 is the second occurrence on the last page, since the first is the tail of the long
    // row.
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->PlainText, QStringLiteral("después"));
    EXPECT_TRUE(after->Fill.isValid());
}

TEST_F(LayoutFixture, PageNumbersAndFootersOnEveryPage)
{
    QStringList rows;
    for (int i = 1; i <= 100; ++i)
        rows << QStringLiteral("fila %1").arg(i);
    auto log = memoRows(QStringLiteral("TXT"), rows);
    second.DataSet = log.get();
    const TPreparedReport &r = report.Prepare();
    // 279.4 less 20 of margins, 20 of header and 4 of footer leaves 235.4 mm. That holds 39 rows
    // of 6 mm, so the pages take 39, 39 and 22.
    ASSERT_EQ(r.pageCount(), 3); // 100 rows of 6 mm in 235.4 mm per page
    int rowsSeen = 0;
    for (int p = 0; p < r.pageCount(); ++p) {
        SCOPED_TRACE(p);
        const TReportPage &page = r.Pages[static_cast<std::size_t>(p)];
        const TReportItem *pages = page.findObject(QStringLiteral("Pages"));
        ASSERT_NE(pages, nullptr);
        // Page 1 must already say "1 / 3", so the total is filled in after all pages are known.
        EXPECT_EQ(pages->PlainText, QStringLiteral("%1 / 3").arg(p + 1));
        EXPECT_NEAR(pages->Rect.top(), 279.4 - 10 - 4, 1e-6);
        EXPECT_NEAR(pages->Rect.left(), 10, 1e-6);
        EXPECT_EQ(page.findObject(QStringLiteral("Side"))->PlainText, QString::number(p + 1));
        for (const TReportItem &i : page.Items)
            if (i.Band == u"Band2") {
                // Counted across pages and raised before the comparison, because the texts start
                // at "fila 1". A row lost or repeated at a page break shows up at once.
                ++rowsSeen;
                EXPECT_LE(i.Rect.bottom(), 279.4 - 10 - 4 + 1e-6);
                EXPECT_EQ(i.PlainText, QStringLiteral("fila %1").arg(rowsSeen));
            }
    }
    EXPECT_EQ(rowsSeen, 100);
}

TEST_F(LayoutFixture, ClosedOrMissingDatasetsPrintNoRowsAndCursorsComeBack)
{
    auto closed = memoRows(QStringLiteral("TXT"), {QStringLiteral("x")});
    // The closed dataset stays attached: its band prints nothing, and Prepare must not open it.
    closed->Close();
    first.DataSet = closed.get();
    auto log = memoRows(QStringLiteral("TXT"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Starts on the second record to show two things: printing begins at the first one regardless,
    // and the cursor is put back afterwards.
    log->SetRecNo(2);
    second.DataSet = log.get();
    const TPreparedReport &r = report.Prepare();
    EXPECT_TRUE(itemsOf(r, QStringLiteral("MemBand1")).empty());
    EXPECT_EQ(itemsOf(r, QStringLiteral("MemBand2")).size(), 3u);
    EXPECT_FALSE(closed->Active());
    EXPECT_TRUE(log->Active());
    EXPECT_EQ(log->RecNo(), 2);
    // Bound controls must be live again after Prepare, or the form behind the report would stop
    // following its data.
    EXPECT_FALSE(log->ControlsDisabled());
}

TEST_F(LayoutFixture, GetValueAnswersDeclaredAndUndeclaredVariables)
{
    std::vector<QString> asked;
    // Called with the name of a variable; setting value supplies the answer, and leaving it alone
    // passes the question on.
    report.OnGetValue = [&](const QString &name, Variant &value) {
        asked.push_back(name);
        if (name == u"gTitle")
            value = Variant(QStringLiteral("Desde el evento"));
    };
    EXPECT_EQ(report.Prepare().Pages[0].findObject(QStringLiteral("Title"))->PlainText, QStringLiteral("Desde el evento"));
    // gTitle is declared with a value of its own, yet the handler is asked and its answer wins.
    EXPECT_NE(std::find(asked.begin(), asked.end(), QStringLiteral("gTitle")), asked.end());

    // A name nobody declares or answers is a fault of the definition; nothing stays prepared.
    report.Bands[0].Objects[1].Text = QStringLiteral("[gNadie]");
    // Objects[1] is Below. The handler above ignores this name and no variable declares it, so
    // nothing can supply a value.
    EXPECT_THROW(report.Prepare(), EReportError);
    EXPECT_FALSE(report.IsPrepared());
    // The first Prepare succeeded, so these checks show that a failure also discards the earlier
    // result.
    EXPECT_TRUE(report.Prepared().Pages.empty());
}

TEST_F(LayoutFixture, UnknownLinksAndFieldsAreErrors)
{
    // Index 1 is Band1, because the page header was added first.
    report.Bands[1].DataLink = QStringLiteral("Nowhere");
    EXPECT_THROW(report.Prepare(), EReportError);
    // Restored so that the next failure can come only from the field: the dataset has OTHER, while
    // the memo asks for TXT. That one surfaces as a database error, not a report error.
    report.Bands[1].DataLink = QStringLiteral("First");
    auto ds = memoRows(QStringLiteral("OTHER"), {QStringLiteral("x")});
    first.DataSet = ds.get();
    EXPECT_THROW(report.Prepare(), EDatabaseError);
}

TEST(ReportPictures, LogoFromABlobFieldFitsItsFrame)
{
    // The image is 2:1 and the frame 40 by 25, so the two shapes differ and the test can tell the
    // picture's size from the frame's.
    QImage logo(200, 100, QImage::Format_RGB32);
    logo.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(logo.save(&buffer, "PNG"));

    TClientDataSet company;
    company.FieldDefs().Add(QStringLiteral("BMP_REPO"), ftBlob);
    company.CreateDataSet();
    company.Append();
    // The cast is valid because the field was defined as ftBlob above; FieldByName returns the
    // general field type.
    static_cast<TBlobField *>(company.FieldByName(QStringLiteral("BMP_REPO")))->SetAsBytes(png);
    company.Post();
    company.Append();
    static_cast<TBlobField *>(company.FieldByName(QStringLiteral("BMP_REPO")))->SetAsBytes("not a picture");
    company.Post();

    TReport report;
    TReportDataLink link(QStringLiteral("Company"), &company);
    report.addDataLink(&link);
    TReportBand &header = report.addBand(TReportBandType::PageHeader, QStringLiteral("Header"), 25);
    TReportObject pic = TReportObject::picture(QStringLiteral("Logo"), 0, 0, 40, 25);
    pic.DataLink = QStringLiteral("Company");
    pic.DataField = QStringLiteral("BMP_REPO");
    header.add(pic);

    // A page header has no rows of its own and reads the current record, so the cursor chooses the
    // logo.
    company.First();
    const TReportItem *item = report.Prepare().Pages[0].findObject(QStringLiteral("Logo"));
    ASSERT_NE(item, nullptr);
    // The item keeps the picture at its full pixel size and the frame separately; the frame is
    // only moved by the two 10 mm margins.
    EXPECT_EQ(item->Image.size(), QSize(200, 100));
    EXPECT_EQ(item->Rect, QRectF(10, 10, 40, 25));

    company.Last(); // bytes that are no picture print an empty frame
    // The item itself is still there, so a bad picture costs neither the frame nor the report.
    // This second Prepare replaces the pages, so item must not be used after it.
    EXPECT_TRUE(report.Prepare().Pages[0].findObject(QStringLiteral("Logo"))->Image.isNull());
}

} // namespace

// The preview window: zoom, navigation, find, thumbnails, and every command
// that opens a dialog, answered through the application object's responders.

#include "report_test_support.h"

#include "platform/ui/Application.h"
#include "platform/ui/ReportPreview.h"
#include "platform/ui/ReportRender.h"
#include "platform/ui/Responder.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QListWidget>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>

#include <QToolBar>
#include <QLabel>
#include <QSet>
#include <QDebug>
#include <QScreen>
#include <gtest/gtest.h>

using namespace platform;
using namespace report_test;

namespace {

// Receives what the preview asks the system viewer to open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    // Filled in the order requests arrive and read after the handler is removed, so the test
    // checks both how many there were and which URL was asked for.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name, so it has to stay a slot called open that takes one
    // QUrl.
    void open(const QUrl &url) { urls << url; }
};

// Three pages of numbered rows under a header and a footer.
struct PreviewFixture : ::testing::Test {
    // The link holds a raw pointer to the data set, and one test prepares the report again later,
    // so report, link and rows all live as long as the fixture does.
    TReport report;
    TReportDataLink link{QStringLiteral("Rows")};
    std::unique_ptr<TClientDataSet> rows;
    vgn::test::TempDir dir;

    PreviewFixture()
    {
        QStringList texts;
        // Rows read "fila 1" to "fila 100" except row 77, the only one with bold markers and the
        // word "aguja". The find, export and edit tests look it up by that word.
        for (int i = 1; i <= 100; ++i)
            texts << (i == 77 ? QStringLiteral("<b>77</b>  Registro con aguja") : QStringLiteral("fila %1").arg(i));
        rows = memoRows(QStringLiteral("TXT"), texts);
        link.DataSet = rows.get();
        report.addDataLink(&link);
        report.Name = QStringLiteral("prueba");
        // Because this band repeats on each page, "Encabezado" gives the find test one match per
        // page, and the page number in it differs from sheet to sheet.
        report.addBand(TReportBandType::PageHeader, QStringLiteral("Header"), 20)
            .add(TReportObject::memo(QStringLiteral("Title"), 0, 0, 100, 6, QStringLiteral("Encabezado [PAGE#]")));
        // Rows are 6 mm high. A 279.4 mm sheet less the 24 mm of header and footer holds at most
        // 42 of them even before margins, so 100 rows need three pages. Many tests count on that
        // figure; changing the row count or a band height shifts it.
        TReportBand &data = report.addBand(TReportBandType::MasterData, QStringLiteral("Data"), 6);
        data.DataLink = QStringLiteral("Rows");
        data.Stretch = true;
        data.add(TReportObject::memo(QStringLiteral("Row"), 0, 1, 195.9, 5, QStringLiteral("[Rows.\"TXT\"]"))).AllowHtml = true;
        // Prints the page's own number and the total, which lets the print test tell which sheets
        // came out.
        report.addBand(TReportBandType::PageFooter, QStringLiteral("Footer"), 4)
            .add(TReportObject::memo(QStringLiteral("Pages"), 0, 0, 60, 4, QStringLiteral("Página [PAGE#] de [TOTALPAGES#]")));
        // Done here so that a preview built on the report finds its pages ready. Later changes to
        // the rows do not show until the report is prepared again.
        report.Prepare();
    }

    // A responder that picks `file` in the next file dialog and accepts it;
    // other dialogs go to `other`.
    static DialogResponder choose(const QString &file, std::function<void(QDialog &)> other = {})
    {
        // Both arguments are captured by value because the returned responder runs after choose()
        // has returned.
        return [file, other](QDialog &dialog) {
            if (auto *fd = qobject_cast<QFileDialog *>(&dialog)) {
                // Typed as a person would: the dialog resolves what is in its name field.
                auto *name = fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                // A failed ASSERT leaves only this lambda, not the test, and the dialog is then
                // not accepted here.
                ASSERT_NE(name, nullptr);
                name->setText(file);
                dialog.accept();

            } else if (other) {
                // With no `other` given, a dialog that is not a file dialog gets no answer from
                // this responder.
                other(dialog);
            }
        };
    }
};

TEST_F(PreviewFixture, OpensAtFullSizeOnThePageOneAndNavigates)
{
    TReportPreview preview(report);
    ASSERT_EQ(preview.pageCount(), 3);
    EXPECT_EQ(preview.currentPage(), 0);
    EXPECT_DOUBLE_EQ(preview.zoom(), 1.0);
    const QImage at100 = preview.pageImage();
    // The sheet is 215.9 mm wide, which is 8.5 inches, so pixels divided by 8.5 give the
    // resolution. At 96 dpi the image would be 816 pixels wide.
    const double dpi = at100.width() / (215.9 / 25.4);
    // The image is measured in device pixels, so the logical resolution has to be multiplied by
    // the screen's pixel ratio to compare.
    EXPECT_NEAR(dpi, preview.logicalDpiX() * preview.devicePixelRatioF(), 1.0);

    EXPECT_FALSE(preview.action(QStringLiteral("actFirst"))->isEnabled());
    EXPECT_FALSE(preview.action(QStringLiteral("actPrior"))->isEnabled());
    EXPECT_TRUE(preview.action(QStringLiteral("actNext"))->isEnabled());
    preview.action(QStringLiteral("actNext"))->trigger();
    EXPECT_EQ(preview.currentPage(), 1);
    preview.action(QStringLiteral("actLast"))->trigger();
    EXPECT_EQ(preview.currentPage(), 2);
    EXPECT_FALSE(preview.action(QStringLiteral("actNext"))->isEnabled());
    EXPECT_FALSE(preview.action(QStringLiteral("actLast"))->isEnabled());
    preview.nextPage(); // past the end stays on the last page
    EXPECT_EQ(preview.currentPage(), 2);
    preview.action(QStringLiteral("actPrior"))->trigger();
    EXPECT_EQ(preview.currentPage(), 1);
    // The spin box counts pages from one while currentPage() counts from zero, so 3 here means
    // index 2.
    preview.findChild<QSpinBox *>(QStringLiteral("spnPage"))->setValue(3);
    EXPECT_EQ(preview.currentPage(), 2);
    preview.action(QStringLiteral("actFirst"))->trigger();
    EXPECT_EQ(preview.currentPage(), 0);
    // The tools and the edit command are offered too.
    for (const char *name : {"actToolHand", "actToolMagnifier", "actEdit"}) {
        ASSERT_NE(preview.action(QString::fromLatin1(name)), nullptr) << name;
        EXPECT_TRUE(preview.action(QString::fromLatin1(name))->isEnabled()) << name;
    }
}

TEST_F(PreviewFixture, ToolbarSaysEachThingOnceAndOffersClose)
{
    TReportPreview preview(report);
    preview.show();
    auto *bar = preview.findChild<QToolBar *>(QStringLiteral("tbrPreview"));
    auto *nav = preview.findChild<QToolBar *>(QStringLiteral("tbrNavegacion"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(nav, nullptr);
    QStringList texts;
    for (QToolBar *b : {bar, nav})
        for (QAction *a : b->actions()) {
            // Labels sit in a toolbar as actions whose text is not what the user reads, so their
            // own text is taken instead. Separators and hidden actions are skipped, and a widget
            // without action text is listed by its object name.
            if (auto *label = qobject_cast<QLabel *>(b->widgetForAction(a)))
                texts << label->text();
            else if (!a->isSeparator() && a->isVisible())
                texts << (a->text().isEmpty() ? b->widgetForAction(a)->objectName() : a->text());
        }
    EXPECT_EQ(texts.count(QStringLiteral("100 %")), 1) << texts.join(u'|').toStdString();
    // A set drops repeats, so equal sizes mean that no text appears twice across the two bars.
    EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), texts.size()) << texts.join(u'|').toStdString();

    QAction *close = preview.action(QStringLiteral("actClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Cerrar"));
    // The command may sit on either bar; what matters is that it is within the user's reach.
    EXPECT_TRUE(bar->actions().contains(close) || nav->actions().contains(close));
    close->trigger();
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.result(), QDialog::Rejected);
}

TEST_F(PreviewFixture, ZoomStepsScaleThePage)
{
    TReportPreview preview(report);
    const int width100 = preview.pageImage().width();
    preview.action(QStringLiteral("actZoomIn"))->trigger();
    EXPECT_DOUBLE_EQ(preview.zoom(), 1.25);
    // Two pixels of slack allow for rounding the page to whole pixels at each zoom.
    EXPECT_NEAR(preview.pageImage().width(), width100 * 1.25, 2);
    // Two steps down from 1.25 pass through 1.0 and end at 0.75.
    preview.zoomOut();
    preview.zoomOut();
    EXPECT_DOUBLE_EQ(preview.zoom(), 0.75);
    // More calls than there are steps, so the last ones must stay at the ceiling. The steps widen
    // on the way up: twenty steps of 0.25 from 0.75 would only reach 5.75, not 8.
    for (int i = 0; i < 20; ++i)
        preview.zoomIn();
    EXPECT_DOUBLE_EQ(preview.zoom(), 8.0);
    EXPECT_FALSE(preview.action(QStringLiteral("actZoomIn"))->isEnabled());
    preview.action(QStringLiteral("actZoom100"))->trigger();
    EXPECT_DOUBLE_EQ(preview.zoom(), 1.0);
    // Both fit commands depend on the room the window gives the page, so it gets a fixed size and
    // is laid out before they are called.
    preview.resize(800, 600);
    preview.show();
    QCoreApplication::processEvents();
    preview.fitPage();
    EXPECT_LT(preview.zoom(), 1.0);
    const double fitPage = preview.zoom();
    // The page is taller than the window is, so fitting it whole is bound by height. Fitting only
    // the width leaves the bottom out of view and allows a larger zoom.
    preview.fitWidth();
    EXPECT_GT(preview.zoom(), fitPage);
}

TEST_F(PreviewFixture, FindShowsThePageOfEachMatchInTurn)
{
    ScopedMessageBoxCapture boxes;
    TReportPreview preview(report);
    // Upper case on purpose: the row has "aguja", so this passes only if the search ignores case.
    ASSERT_TRUE(preview.find(QStringLiteral("AGUJA")));
    ASSERT_NE(preview.foundItem(), nullptr);
    // PlainText is the text without its bold markers, but the two spaces after the number stay.
    EXPECT_EQ(preview.foundItem()->PlainText, QStringLiteral("77  Registro con aguja"));
    const int page = preview.currentPage();
    // At most 42 rows fit on a page, so row 77 cannot be on the first one.
    EXPECT_GT(page, 0);

    // "Encabezado" is on every page: successive finds walk the pages and wrap.
    preview.firstPage();
    // Going back to the first page restarts the search there. The first find must count the match
    // on that very page, which is why the list begins with 0, and the fourth find wraps round from
    // the last page.
    std::vector<int> pages;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(preview.find(QStringLiteral("encabezado")));
        pages.push_back(preview.currentPage());
    }
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_TRUE(boxes.calls().empty());

    // A text that is nowhere returns false, shows one message quoting it, and clears the earlier
    // match, so foundItem() does not keep pointing at an old result.
    EXPECT_FALSE(preview.find(QStringLiteral("no está en el reporte")));
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_TRUE(boxes.calls()[0].text.contains(QStringLiteral("no está en el reporte")));
    EXPECT_EQ(preview.foundItem(), nullptr);

    // Through the toolbar.
    preview.findChild<QLineEdit *>(QStringLiteral("edtFind"))->setText(QStringLiteral("fila 50"));
    // The command takes its text from the toolbar's field. "fila 50" occurs in a single row, so
    // the item found is certain.
    preview.action(QStringLiteral("actFind"))->trigger();
    ASSERT_NE(preview.foundItem(), nullptr);
    EXPECT_EQ(preview.foundItem()->PlainText, QStringLiteral("fila 50"));
}

// One log row holding many lines, as a run's log keeps its failures: the memo
// runs over several pages, each page showing a piece of it.
TEST(PreviewFind, MarksOnlyTheMatchOnThePageThatShowsIt)
{
    ScopedMessageBoxCapture boxes;
    QStringList lines;
    // Two hundred lines numbered 1000 to 1199. Each number occurs once, and number minus 1000 is
    // the line's index, which the position sums below rely on.
    for (int i = 1000; i < 1200; ++i)
        lines << QStringLiteral("<b>NO_HACUM</b>  Registro %1: ya existe").arg(i);
    // Joined into one string, so the data set has a single row and the whole log is one memo.
    auto rows = memoRows(QStringLiteral("TXT"), {lines.join(QStringLiteral("\r\n"))});
    TReport report;
    TReportDataLink link{QStringLiteral("Rows")};
    link.DataSet = rows.get();
    report.addDataLink(&link);
    TReportBand &data = report.addBand(TReportBandType::MasterData, QStringLiteral("Data"), 6);
    data.DataLink = QStringLiteral("Rows");
    data.Stretch = true;
    // The band may break across pages, and the memo below grows with its text; together they give
    // one memo shown in several pieces.
    data.AllowSplit = true;
    TReportObject &memo = data.add(TReportObject::memo(QStringLiteral("Row"), 0, 1, 195.9, 5, QStringLiteral("[Rows.\"TXT\"]")));
    memo.AllowHtml = true;
    memo.Stretch = true;
    report.Prepare();
    TReportPreview preview(report);
    ASSERT_GE(preview.pageCount(), 3);

    // The pieces of the memo, page by page, and the height of one line: all
    // lines alike, so the memo's whole height over its line count.
    struct Piece {
        int page;
        // `top` is where the piece's text starts on its page, `offset` how much of the whole text
        // came before it, and `height` how much of the text it shows.
        double top, offset, height;
    };
    std::vector<Piece> pieces;
    double total = 0;
    for (int p = 0; p < preview.pageCount(); ++p)
        for (const TReportItem &item : preview.prepared().Pages[std::size_t(p)].Items)
            if (item.Object == QStringLiteral("Row")) {
                pieces.push_back({p, item.Rect.top() + item.GapY, item.TextOffset, item.TextHeight});
                // The piece that reaches furthest into the text ends where the text ends, so the
                // largest offset plus height is the height of the whole memo.
                total = std::max(total, item.TextOffset + item.TextHeight);
            }
    ASSERT_GE(pieces.size(), 3u);
    const double line = total / lines.size();

    // One number near the start, one well inside and the very last line, so that both ends of the
    // text are covered.
    for (const int wanted : {1009, 1150, 1199}) {
        SCOPED_TRACE(wanted);
        // For 1009 this is 9.5 line heights into the text, and for 1199 it is 199.5. Aiming at the
        // middle of a line keeps rounding from moving the point to its neighbour.
        const double at = (wanted - 1000 + 0.5) * line; // the middle of its line, into the text
        // The range includes its start but not its end, so a point on the border of two pieces
        // belongs to the later one only.
        const auto piece = std::find_if(pieces.begin(), pieces.end(),
                                        [&](const Piece &q) { return at >= q.offset && at < q.offset + q.height; });
        ASSERT_NE(piece, pieces.end());
        ASSERT_TRUE(preview.find(QString::number(wanted)));
        EXPECT_EQ(preview.currentPage(), piece->page);
        EXPECT_EQ(preview.foundPage(), piece->page);
        const QRectF mark = preview.foundRect();
        // One line high, a few characters wide, on that line of the page.
        EXPECT_NEAR(mark.height(), line, line * 0.25);
        // Four digits take a few millimetres; a mark over the whole line or the whole memo would
        // be far wider.
        EXPECT_LT(mark.width(), 15.0);
        EXPECT_GT(mark.width(), 2.0);
        // Turns the depth in the whole text into a height on this page: take off what earlier
        // pieces showed, then add where this piece starts.
        EXPECT_NEAR(mark.center().y(), piece->top + at - piece->offset, line * 0.5);
        // Right of the bold table name and "Registro ".
        EXPECT_GT(mark.left(), 30.0);
    }
    EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(PreviewFixture, FitsTheScreenItOpensOnAndShowsItsPages)
{
    TReportPreview preview(report);
    preview.show();
    // The window's final size and frame are known only after its show events have been handled.
    QCoreApplication::processEvents();
    // The available area leaves out what the desktop keeps for itself, such as a taskbar, and
    // frameGeometry() below includes the title bar and borders.
    const QRect room = preview.screen()->availableGeometry();
    EXPECT_TRUE(room.contains(preview.frameGeometry()))
        << QDebug::toString(preview.frameGeometry()).toStdString() << " in " << QDebug::toString(room).toStdString();
    // The page commands never go behind the toolbar's overflow.
    auto *nav = preview.findChild<QToolBar *>(QStringLiteral("tbrNavegacion"));
    ASSERT_NE(nav, nullptr);
    for (const char *name : {"actFirst", "actPrior", "actNext", "actLast"}) {
        QAction *a = preview.action(QString::fromLatin1(name));
        ASSERT_NE(a, nullptr) << name;
        QWidget *w = nav->widgetForAction(a);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isVisible()) << name;
        // A visible widget can still lie partly outside the window, so the button's rectangle is
        // moved into the window's coordinates and must fit there whole.
        EXPECT_TRUE(preview.rect().contains(QRect(w->mapTo(&preview, QPoint(0, 0)), w->size()))) << name;
    }
    EXPECT_TRUE(preview.findChild<QSpinBox *>(QStringLiteral("spnPage"))->isVisible());
    // Nor does any other command of that bar: each has its button on the window.
    for (QToolBar *bar : {nav})
        for (QAction *a : bar->actions()) {
            if (a->isSeparator())
                continue;
            QWidget *w = bar->widgetForAction(a);
            ASSERT_NE(w, nullptr) << a->objectName().toStdString();
            EXPECT_TRUE(w->isVisible()) << a->objectName().toStdString() << " " << a->text().toStdString();
        }
}

TEST_F(PreviewFixture, OutlineShowsOneThumbnailPerPage)
{
    TReportPreview preview(report);
    auto *outline = preview.findChild<QListWidget *>(QStringLiteral("lstOutline"));
    ASSERT_NE(outline, nullptr);
    // The preview is not shown in this test, so isVisible() would be false either way. isHidden()
    // tells whether the list itself was hidden.
    EXPECT_TRUE(outline->isHidden());
    preview.action(QStringLiteral("actOutline"))->trigger();
    EXPECT_FALSE(outline->isHidden());
    ASSERT_EQ(outline->count(), 3);
    // Choosing a thumbnail must turn the page: row and page index are the same number.
    outline->setCurrentRow(2);
    EXPECT_EQ(preview.currentPage(), 2);
    EXPECT_FALSE(outline->item(0)->icon().isNull());
}

TEST_F(PreviewFixture, QuickExportWritesThePdfAndAsksBeforeReplacing)
{
    ScopedMessageBoxCapture boxes;
    TReportPreview preview(report);
    const QString file = dir.file(QStringLiteral("rapido.pdf"));
    {
        // The responder is limited to this block, so it answers only the dialogs opened by this
        // command.
        ScopedDialogResponder responder(choose(file));
        preview.action(QStringLiteral("actQuickExport"))->trigger();
    }
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(pdfPageCount(file), 3);
    const auto words = pdfWords(file);
    EXPECT_NE(findWord(words, QStringLiteral("aguja")), nullptr);
    EXPECT_TRUE(boxes.calls().empty());

    // Again onto the same file: the user says no, the file stays as it was.
    QFile::resize(file, 10);
    // Queued beforehand because the question comes up inside quickExport(), which returns only
    // once it has been answered.
    boxes.queueAnswer(IDNO);
    {
        ScopedDialogResponder responder(choose(file));
        preview.quickExport();
    }
    ASSERT_EQ(boxes.calls().size(), 1u);
    // The mask keeps only the bits for the button set, so an icon flag does not affect the
    // comparison.
    EXPECT_EQ(boxes.calls()[0].flags & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(QFileInfo(file).size(), 10);
    // And yes replaces it.
    boxes.queueAnswer(IDYES);
    {
        ScopedDialogResponder responder(choose(file));
        preview.quickExport();
    }
    EXPECT_EQ(pdfPageCount(file), 3);
}

TEST_F(PreviewFixture, ExportOptionsChooseThePages)
{
    ScopedMessageBoxCapture boxes;
    TReportPreview preview(report);
    const QString pdf = dir.file(QStringLiteral("rango.pdf"));
    {
        // This command opens an options dialog as well as the file dialog. choose() tells them
        // apart by type, so their order does not matter.
        ScopedDialogResponder responder(choose(pdf, [](QDialog &options) {
            options.findChild<QRadioButton *>(QStringLiteral("rbRange"))->setChecked(true);
            options.findChild<QLineEdit *>(QStringLiteral("edtRange"))->setText(QStringLiteral("2-3"));
            // Left off so that the export does not start a viewer on the machine running the
            // tests.
            options.findChild<QCheckBox *>(QStringLiteral("chkOpenAfter"))->setChecked(false);
            options.accept();
        }));
        preview.action(QStringLiteral("actExportPdf"))->trigger();
    }
    EXPECT_EQ(pdfPageCount(pdf), 2);
    EXPECT_EQ(findWord(pdfWords(pdf), QStringLiteral("1"), 1), nullptr); // "Página 1 de 3" is not in it

    // Images: the current page only, at the chosen resolution.
    preview.setCurrentPage(1);
    const QString png = dir.file(QStringLiteral("pagina.png"));
    {
        ScopedDialogResponder responder(choose(png, [](QDialog &options) {
            options.findChild<QRadioButton *>(QStringLiteral("rbCurrent"))->setChecked(true);
            options.findChild<QSpinBox *>(QStringLiteral("spnResolution"))->setValue(100);
            options.accept();
        }));
        preview.exportPng();
    }
    ASSERT_TRUE(QFileInfo::exists(png));
    // Letter is 8.5 by 11 inches, so 100 dots per inch give 850 by 1100 pixels.
    EXPECT_EQ(QImageReader(png).size(), QSize(850, 1100));
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(ReportPageRange, ParsesListsAndRefusesWhatIsNotAPage)
{
    // The text counts pages from one and the result from zero: "1-3, 5" becomes 0, 1, 2, 4. A
    // space after the comma is allowed.
    EXPECT_EQ(parsePageRange(QStringLiteral("1-3, 5"), 5), (std::vector<int>{0, 1, 2, 4}));
    // The order typed is kept and a repeated page is dropped, so "2,2,1" gives page index 1 and
    // then 0.
    EXPECT_EQ(parsePageRange(QStringLiteral("2,2,1"), 2), (std::vector<int>{1, 0}));
    // With five pages these are, in turn: nothing at all, below the first page, past the last, a
    // backward range, a letter, a range without an end, and a wrong separator.
    for (const char *bad : {"", "0", "6", "3-1", "a", "1-", "1;2"})
        EXPECT_THROW(parsePageRange(QString::fromLatin1(bad), 5), EConvertError) << bad;
}

TEST_F(PreviewFixture, OpenHandsTheChosenPdfToTheSystemViewer)
{
    const QString file = dir.file(QStringLiteral("guardado.pdf"));
    {
        // This first preview only makes a real PDF, so that the open command below has a file to
        // choose.
        ScopedDialogResponder responder(choose(file));
        TReportPreview preview(report);
        preview.action(QStringLiteral("actSave"))->trigger();
    }
    ASSERT_TRUE(QFileInfo::exists(file));
    UrlSink sink;
    // Sends every file URL to the sink instead of the desktop's viewer, so nothing is launched.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    {
        ScopedDialogResponder responder(choose(file));
        TReportPreview preview(report);
        preview.action(QStringLiteral("actOpen"))->trigger();
    }
    // The handler is set for the whole process, so it is removed before the sink goes out of scope
    // at the end of the test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(sink.urls.size(), 1);
    EXPECT_EQ(sink.urls[0], QUrl::fromLocalFile(file));
}

TEST_F(PreviewFixture, PrintGoesThroughThePrintDialog)
{
    const QString file = dir.file(QStringLiteral("impreso.pdf"));
    bool asked = false;
    {
        ScopedDialogResponder responder([&](QDialog &dialog) {
            auto *print = qobject_cast<QPrintDialog *>(&dialog);
            ASSERT_NE(print, nullptr);
            // Shows that the responder ran with the right kind of dialog; without it, a command
            // that opened nothing would skip the checks in here.
            asked = true;
            EXPECT_EQ(print->printer()->pageLayout().pageSize().id(), QPageSize::Letter);
            // A name ending in .pdf makes QPrinter write a PDF file, so the test uses no paper.
            print->printer()->setOutputFileName(file);
            print->printer()->setPrintRange(QPrinter::PageRange);
            // QPrinter counts pages from one, so 2 to 3 means the last two of the three.
            print->printer()->setFromTo(2, 3);
            // Accepting would apply the dialog's own widgets again; done() keeps what was set.
            print->QDialog::done(QDialog::Accepted);
        });
        TReportPreview preview(report);
        preview.action(QStringLiteral("actPrint"))->trigger();
    }
    EXPECT_TRUE(asked);
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(pdfPageCount(file), 2);
    const auto words = pdfWords(file);
    const PdfWord *page = findWord(words, QStringLiteral("Página"));
    ASSERT_NE(page, nullptr);
    // The first sheet printed keeps its number and total from the full report; it is not
    // renumbered as 1 of 2.
    EXPECT_EQ(lineOf(words, *page), QStringLiteral("Página 2 de 3"));
    EXPECT_NEAR(page->left, 10, 1.0); // the sheet's corner is the paper's, not the printable area's
}

TEST_F(PreviewFixture, PageSetupLaysTheReportOutAgain)
{
    ScopedMessageBoxCapture boxes;
    TReportPreview preview(report);
    // Margins that leave no room are refused in the dialog; the user then cancels.
    {
        ScopedDialogResponder responder([](QDialog &dialog) {
            ASSERT_EQ(dialog.objectName(), QStringLiteral("dlgPageSetup"));
            // 100 mm on each side would leave only 15.9 mm of the 215.9 mm sheet for the rows.
            dialog.findChild<QDoubleSpinBox *>(QStringLiteral("spnLeft"))->setValue(100);
            dialog.findChild<QDoubleSpinBox *>(QStringLiteral("spnRight"))->setValue(100);
            // Presses the real button, as a user would, so the dialog's own check of the margins
            // runs.
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            EXPECT_TRUE(dialog.isVisible());
        });
        preview.action(QStringLiteral("actPageSetup"))->trigger();
    }
    ASSERT_EQ(boxes.calls().size(), 1u);
    // Equal to a freshly built setup, so none of the refused values reached the report.
    EXPECT_EQ(report.PageSetup, TReportPageSetup());
    EXPECT_EQ(preview.pageCount(), 3);

    {
        ScopedDialogResponder responder([](QDialog &dialog) {
            dialog.findChild<QRadioButton *>(QStringLiteral("rbLandscape"))->setChecked(true);
            dialog.findChild<QDoubleSpinBox *>(QStringLiteral("spnTop"))->setValue(20);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        preview.action(QStringLiteral("actPageSetup"))->trigger();
    }
    EXPECT_TRUE(report.PageSetup.Landscape);
    EXPECT_EQ(report.PageSetup.TopMargin, 20);
    // Turning the sheet makes the long side of Letter, 279.4 mm, its width.
    EXPECT_NEAR(preview.prepared().Pages[0].Width, 279.4, 1e-9);
    // Now 215.9 mm high: less the 20 mm top margin and 24 mm of header and footer, at most 28 rows
    // fit, so 100 rows need at least four pages.
    EXPECT_GT(preview.pageCount(), 3); // shorter pages hold fewer rows
    EXPECT_GT(preview.pageImage().width(), preview.pageImage().height());
    // The title sits at the top of the header band, so its position on the page is exactly the new
    // top margin.
    EXPECT_NEAR(preview.prepared().Pages[0].findObject(QStringLiteral("Title"))->Rect.top(), 20, 1e-9);
}

TEST_F(PreviewFixture, ShowReportPreparesAndShowsModally)
{
    // The last row is changed after the fixture prepared the report, so the text can be found only
    // if ShowReport() prepares it again.
    rows->Last();
    rows->Edit();
    rows->FieldByName(QStringLiteral("TXT"))->SetAsString(QStringLiteral("cambiada"));
    rows->Post();
    int shown = 0;
    {
        ScopedDialogResponder responder([&](QDialog &dialog) {
            auto *preview = qobject_cast<TReportPreview *>(&dialog);
            ASSERT_NE(preview, nullptr);
            ++shown;
            EXPECT_TRUE(preview->isVisible());
            EXPECT_DOUBLE_EQ(preview->zoom(), 1.0);
            EXPECT_TRUE(preview->find(QStringLiteral("cambiada")));
            // Ends the modal dialog, so ShowReport() can return and the count below be checked.
            dialog.accept();
        });
        report.ShowReport();
    }
    EXPECT_EQ(shown, 1);
}

// A mouse button pressed (and released) on the page at `mm` from the paper's corner.
void clickPage(TReportPreview &preview, const QPointF &mm, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *view = preview.findChild<QWidget *>(QStringLiteral("pnlPage"));
    // On failure this returns from the helper only; the calling test goes on.
    ASSERT_NE(view, nullptr);
    const QImage image = preview.pageImage();
    // Mouse positions are in logical pixels while the image is in device pixels, hence the
    // division by the pixel ratio.
    const QSizeF sheet = QSizeF(image.size()) / image.devicePixelRatio();
    const TReportPage &page = preview.prepared().Pages[static_cast<std::size_t>(preview.currentPage())];
    // Scales millimetres to pixels and takes the page's corner to be at (12, 12) in the view. With
    // a sheet 816 pixels wide, 100 mm across lands at 12 + 100 * 816 / 215.9, about 390. Measuring
    // the current image keeps this right at any zoom.
    const QPointF at(12 + mm.x() * sheet.width() / page.Width, 12 + mm.y() * sheet.height() / page.Height);
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), button, button, modifiers);
    QApplication::sendEvent(view, &press);
    // The state after a release has no button held, so the pressed buttons are empty here although
    // the button that changed is named.
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), button, Qt::NoButton, modifiers);
    QApplication::sendEvent(view, &release);
}

TEST_F(PreviewFixture, MagnifierZoomsWhereTheHandOnlyMovesThePage)
{
    TReportPreview preview(report);
    preview.show();
    QApplication::processEvents();
    EXPECT_EQ(preview.tool(), TPreviewTool::Hand);
    EXPECT_TRUE(preview.action(QStringLiteral("actToolHand"))->isChecked());

    const QPointF middle(100, 140);
    clickPage(preview, middle, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(preview.zoom(), 1.0);
    // Dragging with the hand scrolls the page under it.
    auto *scroll = preview.findChild<QScrollArea *>(QStringLiteral("scrPage"));
    ASSERT_NE(scroll, nullptr);
    // The drag below is 100 pixels long; with a shorter scroll range the bar would stop early and
    // the exact value could not be checked.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 100);
    QWidget *view = preview.findChild<QWidget *>(QStringLiteral("pnlPage"));
    const QPointF from(300, 400);
    const QPointF to(300, 300);
    QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    // During a move no button changes, so the first is NoButton, while the left one is still
    // reported as held.
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(from) + (to - from), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    // Pulling the page up by 100 pixels from the top scrolls down by the same amount.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 100);

    preview.action(QStringLiteral("actToolMagnifier"))->trigger();
    EXPECT_EQ(preview.tool(), TPreviewTool::Magnifier);
    EXPECT_FALSE(preview.action(QStringLiteral("actToolHand"))->isChecked());
    // Each row starts from the zoom the one before it left: 1.0 goes to 1.25 and 1.5, the right
    // button steps back to 1.25, and Shift with the left button steps back to 1.0.
    const struct {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        double zoom;
    } clicks[] = {
        {Qt::LeftButton, Qt::NoModifier, 1.25},
        {Qt::LeftButton, Qt::NoModifier, 1.5},
        {Qt::RightButton, Qt::NoModifier, 1.25},
        {Qt::LeftButton, Qt::ShiftModifier, 1.0},
    };
    for (const auto &c : clicks) {
        clickPage(preview, middle, c.button, c.modifiers);
        EXPECT_DOUBLE_EQ(preview.zoom(), c.zoom);
    }
}

TEST_F(PreviewFixture, EditChangesATextOfThePreparedPage)
{
    TReportPreview preview(report);
    const TReportItem *first = preview.prepared().Pages[0].findObject(QStringLiteral("Row"));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->PlainText, QStringLiteral("fila 1"));
    // Copied as a point, because the item belongs to the prepared page, which the edit changes;
    // the item is looked up again afterwards for the same reason.
    const QPointF onFirst = first->Rect.center();
    const QImage before = preview.pageImage();

    // Outside edit mode a click changes nothing and asks nothing.
    int asked = 0;
    {
        ScopedDialogResponder responder([&](QDialog &dialog) {
            ++asked;
            dialog.reject();
        });
        clickPage(preview, onFirst, Qt::LeftButton);
        EXPECT_EQ(asked, 0);

        preview.action(QStringLiteral("actEdit"))->trigger();
        ASSERT_TRUE(preview.editing());
        // A click beside every text asks nothing; a cancelled edit keeps the text.
        EXPECT_FALSE(preview.editTextAt(QPointF(210, 140)));
        EXPECT_EQ(asked, 0);
        clickPage(preview, onFirst, Qt::LeftButton);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(preview.prepared().Pages[0].findObject(QStringLiteral("Row"))->PlainText, QStringLiteral("fila 1"));
    }

    QString offered;
    {
        ScopedDialogResponder responder([&](QDialog &dialog) {
            ASSERT_EQ(dialog.objectName(), QStringLiteral("dlgEditText"));
            auto *text = dialog.findChild<QPlainTextEdit *>(QStringLiteral("memText"));
            ASSERT_NE(text, nullptr);
            // Read before it is replaced, to check what the user is first shown.
            offered = text->toPlainText();
            text->setPlainText(QStringLiteral("<b>1</b> fila corregida"));
            dialog.accept();
        });
        clickPage(preview, onFirst, Qt::LeftButton);
    }
    EXPECT_EQ(offered, QStringLiteral("fila 1"));
    const TReportItem *edited = preview.prepared().Pages[0].findObject(QStringLiteral("Row"));
    // The markers typed by the user are taken as formatting, so they are gone from the plain text.
    EXPECT_EQ(edited->PlainText, QStringLiteral("1 fila corregida"));
    EXPECT_NE(preview.pageImage(), before);
    // What is printed or exported is the edited page.
    const QString file = dir.file(QStringLiteral("editado.pdf"));
    exportReportPdf(preview.prepared(), file);
    const auto words = pdfWords(file);
    EXPECT_NE(findWord(words, QStringLiteral("corregida")), nullptr);
    for (const PdfWord &w : words)
        EXPECT_FALSE(w.text.contains(u"<b>")) << w.text.toStdString();

    // A text with formatting markers is offered with them.
    const TReportItem *bold = nullptr;
    int boldPage = 0;
    // Stops at the page where the row was found, because `bold` is then set; `boldPage` remembers
    // which one it was.
    for (int p = 0; p < preview.pageCount() && !bold; ++p)
        for (const TReportItem &i : preview.prepared().Pages[static_cast<std::size_t>(p)].Items)
            if (i.PlainText.contains(u"aguja")) {
                bold = &i;
                boldPage = p;
            }
    ASSERT_NE(bold, nullptr);
    // Editing by position works on the current page, so the row's page has to be showing first.
    preview.setCurrentPage(boldPage);
    {
        ScopedDialogResponder responder([&](QDialog &dialog) {
            offered = dialog.findChild<QPlainTextEdit *>(QStringLiteral("memText"))->toPlainText();
            dialog.reject();
        });
        // A cancelled edit returns false, just as a click beside every text does.
        EXPECT_FALSE(preview.editTextAt(bold->Rect.center()));
    }
    EXPECT_EQ(offered, QStringLiteral("<b>77</b>  Registro con aguja"));

    preview.action(QStringLiteral("actEdit"))->trigger();
    // The command is a toggle: the first trigger turned editing on, and this one turns it off.
    EXPECT_FALSE(preview.editing());
}

} // namespace

#include "report_preview_test.moc"

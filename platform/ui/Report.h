#pragma once
// A banded report: page setup in millimetres, bands that print once per page,
// once per report or once per record of a dataset, and the texts and pictures
// placed on them. Texts carry expressions in square brackets that name fields
// of the report's data links ([Customers."NAME"]), variables ([gTitle]) and
// the report's own values ([PAGE#], [TOTALPAGES#], [DATE], [TIME], [LINE#]).
//
// Preparing a report computes its pages as positioned items (TPreparedReport)
// without painting anything; ReportRender.h paints those pages onto printers,
// PDF files and images, and ReportPreview.h shows them to the user.

#include "platform/core/Exceptions.h"
#include "platform/core/Variant.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QFont;
class QPageLayout;

namespace platform {

class TDataSet;

// Faults of a report definition or of its preparation (an unknown data link,
// a malformed expression, an undeclared variable).
class EReportError : public Exception {
public:
    using Exception::Exception;
};

// The paper and its margins, in millimetres. Width and height are those of
// the sheet held in portrait; Landscape turns it.
struct TReportPageSetup {
    double PaperWidth = 215.9;
    double PaperHeight = 279.4;
    bool Landscape = false;
    double LeftMargin = 10;
    double TopMargin = 10;
    double RightMargin = 10;
    double BottomMargin = 10;
    QString PrinterName; // empty: the system's default printer

    double pageWidth() const { return Landscape ? PaperHeight : PaperWidth; }
    double pageHeight() const { return Landscape ? PaperWidth : PaperHeight; }
    double printableWidth() const { return pageWidth() - LeftMargin - RightMargin; }
    double printableHeight() const { return pageHeight() - TopMargin - BottomMargin; }

    QPageLayout toPageLayout() const;
    static TReportPageSetup fromPageLayout(const QPageLayout &layout);

    friend bool operator==(const TReportPageSetup &, const TReportPageSetup &) = default;
};

struct TReportFont {
    QString Family = QStringLiteral("Arial");
    double Size = 10; // points
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    QColor Color = Qt::black;

    QFont toQFont() const;
    friend bool operator==(const TReportFont &, const TReportFont &) = default;
};

// How an object reacts to a taller object above it on the same band.
enum class TReportShift {
    None,           // keeps its place
    WhenOverlapped, // moves down by the growth of objects above it that overlap it horizontally
};

// A changed look for the rows that meet a condition, e.g. "(<LINE> MOD 2)<>0".
struct TReportHighlight {
    QString Condition; // empty: no highlight
    QColor Fill;       // invalid: the fill stays
    bool ApplyFont = false;
    TReportFont Font;
};

// A text ("memo") or a picture on a band. Positions are millimetres from the
// top left corner of the band.
struct TReportObject {
    enum class Kind { Memo, Picture };

    QString Name;
    Kind ObjectKind = Kind::Memo;
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
    TReportShift Shift = TReportShift::WhenOverlapped;
    QColor Fill; // invalid: transparent

    // Memo.
    QString Text;
    bool AllowExpressions = true;
    // <b>, <i>, <u> and <br> in the expanded text format it; anything else
    // that looks like a tag prints as written.
    bool AllowHtml = false;
    bool WordWrap = true;
    bool Stretch = false; // grows downwards to fit its text
    TReportFont Font;
    Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignTop;
    double GapX = 2 * 25.4 / 96; // inner padding, millimetres
    double GapY = 1 * 25.4 / 96;
    TReportHighlight Highlight;

    // Picture: a fixed image, or the blob field DataField of the data link
    // DataLink (an image file's bytes: PNG, JPEG, BMP...).
    QImage Picture;
    QString DataLink;
    QString DataField;
    bool Center = true;
    bool KeepAspectRatio = true;
    bool Stretched = true; // scaled to the frame; false: printed at its own size

    static TReportObject memo(QString name, double left, double top, double width, double height, QString text);
    static TReportObject picture(QString name, double left, double top, double width, double height);
};

enum class TReportBandType {
    ReportTitle,   // once, at the top of the first page below the page header
    PageHeader,    // at the top of every page
    MasterData,    // once per record of its data link
    DetailData,    // once per record of its data link, for each record of the master band before it
    ReportSummary, // once, after all data
    PageFooter,    // at the bottom of every page
};

struct TReportBand {
    QString Name;
    TReportBandType Type = TReportBandType::MasterData;
    double Height = 0;
    bool Stretch = false;         // grows to its objects' height
    bool AllowSplit = false;      // a band taller than the rest of the page continues on the next
    QString DataLink;             // data bands: user name of the data link
    bool PrintOnFirstPage = true; // page header and footer
    std::vector<TReportObject> Objects;

    // Runs before each printing of the band (for a data band: on each record).
    std::function<void(TReportBand &)> OnBeforePrint;

    TReportObject &add(TReportObject object);
    TReportObject *findObject(const QString &name);
};

// Offers a dataset to the report's expressions under a user name. A closed
// dataset (or none) offers no records: its bands print nothing and its fields
// read empty. The link never opens or closes the dataset; after printing the
// dataset is back on the record it was on.
class TReportDataLink {
public:
    TReportDataLink() = default;
    TReportDataLink(QString userName, TDataSet *dataSet = nullptr) : UserName(std::move(userName)), DataSet(dataSet) {}

    QString UserName;
    TDataSet *DataSet = nullptr;

    bool hasRecords() const;
};

struct TReportVariable {
    QString Category;
    QString Name;
    Variant Value; // what the report reads unless OnGetValue supplies another
};

// One laid-out element of a prepared page. Rect is in millimetres from the
// top left corner of the paper.
struct TReportItem {
    enum class Kind { Text, Picture, Fill };

    Kind ItemKind = Kind::Text;
    QRectF Rect;
    QString Band;
    QString Object;
    int Line = 0; // record number of the row within its band; 0 outside data bands
    QColor Fill;  // invalid: transparent

    // Text: the expanded text and how to lay it out again for painting.
    QString Markup;    // with its <b> markers when Html
    QString PlainText; // as the reader sees it
    bool Html = false;
    TReportFont Font;
    Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignTop;
    bool WordWrap = true;
    double GapX = 0;
    double GapY = 0;
    // A memo split across pages shows TextHeight millimetres of its laid-out
    // text, starting TextOffset millimetres into it.
    double TextOffset = 0;
    double TextHeight = -1; // -1: the whole text

    QImage Image;
    bool KeepAspectRatio = true;
    bool Center = true;
    bool Stretched = true;
};

struct TReportPage {
    double Width = 0; // millimetres
    double Height = 0;
    std::vector<TReportItem> Items;

    // Every item whose text contains `text`, ignoring letter case.
    std::vector<const TReportItem *> find(const QString &text) const;
    const TReportItem *findObject(const QString &object, int occurrence = 0) const;
};

struct TPreparedReport {
    TReportPageSetup PageSetup;
    std::vector<TReportPage> Pages;
    QDateTime PrintedAt;

    int pageCount() const { return static_cast<int>(Pages.size()); }
    bool isEmpty() const { return Pages.empty(); }
};

class TReport {
public:
    TReport();
    ~TReport();
    TReport(const TReport &) = delete;
    TReport &operator=(const TReport &) = delete;

    QString Name;
    QString Title; // caption of the preview window
    TReportPageSetup PageSetup;
    std::vector<TReportBand> Bands;
    std::vector<TReportVariable> Variables;

    // The report's value request for a variable: Value arrives holding the
    // declared value (empty for an undeclared name) and leaves with the one to print.
    std::function<void(const QString &varName, Variant &value)> OnGetValue;

    TReportBand &addBand(TReportBandType type, QString name, double height);
    TReportBand *findBand(const QString &name);
    void addVariable(const QString &category, const QString &name, const Variant &value = Variant());

    // Links are the caller's; the report keeps a reference until removed.
    void addDataLink(TReportDataLink *link);
    void removeDataLink(TReportDataLink *link);
    TReportDataLink *findDataLink(const QString &userName) const;

    // Lays the report out anew; the previous preparation is discarded. Raises
    // EReportError (and the data layer's errors) and then keeps nothing.
    const TPreparedReport &Prepare();
    const TPreparedReport &Prepared() const { return prepared_; }
    bool IsPrepared() const { return prepared_valid_; }

    // Prepares the report and shows it in the preview window (modal, through
    // the application object).
    void ShowReport();
    // Shows the last preparation without preparing again.
    void ShowPreparedReport();

    // The value of a variable as the report reads it (declared value, then OnGetValue).
    Variant variableValue(const QString &name) const;

private:
    friend class TReportPreview; // edits the texts of prepared pages
    std::vector<TReportDataLink *> links_;
    TPreparedReport prepared_;
    bool prepared_valid_ = false;
};

} // namespace platform

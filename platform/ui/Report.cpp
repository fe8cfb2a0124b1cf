/*
 * Lays out the bands of a report into pages of positioned items and keeps the result for the
 * preview. Prepare() runs an Engine, which loops over the datasets of the data bands, lays out
 * each band with its expressions expanded, and places it on the current page. A band that does not
 * fit is split or moved to a new page. Positions are millimetres, and the engine's y_ runs down
 * the page from pageTop_ to bottom_, where the footer begins. If a text mentions the total page
 * count, a first run counts the pages and a second one produces the result.
 */
#include "Report.h"

#include "Application.h"
#include "ReportExpression.h"
#include "ReportPreview.h"
#include "ReportText.h"

#include "platform/core/DateTime.h"
#include "platform/core/Formatting.h"
#include "platform/data/DataSet.h"

#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace platform {

namespace {
// Tolerance in millimetres for comparing positions, so that rounding in sums such as top + height
// does not push out a band that fits exactly.
constexpr double kEps = 1e-6;
} // namespace

// ------------------------------------------------------------------ definition

QPageLayout TReportPageSetup::toPageLayout() const
{
    const QPageSize size(QSizeF(PaperWidth, PaperHeight), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    return QPageLayout(size, Landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(LeftMargin, TopMargin, RightMargin, BottomMargin), QPageLayout::Millimeter);
}

// Stores the short side as the width and keeps the orientation apart: a 297 x 210 sheet becomes
// PaperWidth 210 and PaperHeight 297, with Landscape telling how it is turned.
TReportPageSetup TReportPageSetup::fromPageLayout(const QPageLayout &layout)
{
    TReportPageSetup setup;
    const QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
    setup.PaperWidth = std::min(size.width(), size.height());
    setup.PaperHeight = std::max(size.width(), size.height());
    setup.Landscape = layout.orientation() == QPageLayout::Landscape;
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    setup.LeftMargin = margins.left();
    setup.TopMargin = margins.top();
    setup.RightMargin = margins.right();
    setup.BottomMargin = margins.bottom();
    return setup;
}

QFont TReportFont::toQFont() const
{
    QFont font(Family);
    font.setPointSizeF(Size);
    font.setBold(Bold);
    font.setItalic(Italic);
    font.setUnderline(Underline);
    // Layout is measured once and painted at other sizes: hinting would make
    // the same text wrap differently on screen and on paper.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

TReportObject TReportObject::memo(QString name, double left, double top, double width, double height, QString text)
{
    TReportObject o;
    o.Name = std::move(name);
    o.ObjectKind = Kind::Memo;
    o.Left = left;
    o.Top = top;
    o.Width = width;
    o.Height = height;
    o.Text = std::move(text);
    return o;
}

TReportObject TReportObject::picture(QString name, double left, double top, double width, double height)
{
    TReportObject o;
    o.Name = std::move(name);
    o.ObjectKind = Kind::Picture;
    o.Left = left;
    o.Top = top;
    o.Width = width;
    o.Height = height;
    return o;
}

// Returns the stored element, not the argument, so the caller can go on setting it up.
TReportObject &TReportBand::add(TReportObject object)
{
    Objects.push_back(std::move(object));
    return Objects.back();
}

// Names of objects and bands must match in case, while data links and variables are found ignoring
// it. The first match wins, and null means none.
TReportObject *TReportBand::findObject(const QString &name)
{
    for (TReportObject &o : Objects)
        if (o.Name == name)
            return &o;
    return nullptr;
}

bool TReportDataLink::hasRecords() const
{
    return DataSet && DataSet->Active() && !DataSet->IsEmpty();
}

// The pointers lead into Items and hold only while the page keeps its items unchanged.
std::vector<const TReportItem *> TReportPage::find(const QString &text) const
{
    std::vector<const TReportItem *> found;
    // Every string contains the empty one, so without this test an empty search would return all
    // text items.
    if (text.isEmpty())
        return found;
    for (const TReportItem &item : Items)
        if (item.ItemKind == TReportItem::Kind::Text && item.PlainText.contains(text, Qt::CaseInsensitive))
            found.push_back(&item);
    return found;
}

// Counts from zero, so occurrence 1 is the second item printed from that object on this page. The
// counter goes down only on a matching name, because && stops before it otherwise. Null if there
// are fewer.
const TReportItem *TReportPage::findObject(const QString &object, int occurrence) const
{
    for (const TReportItem &item : Items)
        if (item.Object == object && occurrence-- == 0)
            return &item;
    return nullptr;
}

TReport::TReport() = default;
TReport::~TReport() = default;

TReportBand &TReport::addBand(TReportBandType type, QString name, double height)
{
    TReportBand band;
    band.Type = type;
    band.Name = std::move(name);
    band.Height = height;
    Bands.push_back(std::move(band));
    return Bands.back();
}

TReportBand *TReport::findBand(const QString &name)
{
    for (TReportBand &b : Bands)
        if (b.Name == name)
            return &b;
    return nullptr;
}

void TReport::addVariable(const QString &category, const QString &name, const Variant &value)
{
    Variables.push_back(TReportVariable{category, name, value});
}

// Null and repeated links are ignored. The list holds plain pointers and removeDataLink() deletes
// nothing, so a link must be removed before it is destroyed.
void TReport::addDataLink(TReportDataLink *link)
{
    if (link && std::find(links_.begin(), links_.end(), link) == links_.end())
        links_.push_back(link);
}

void TReport::removeDataLink(TReportDataLink *link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

TReportDataLink *TReport::findDataLink(const QString &userName) const
{
    for (TReportDataLink *link : links_)
        if (link->UserName.compare(userName, Qt::CaseInsensitive) == 0)
            return link;
    return nullptr;
}

// Starts from the declared value, then lets OnGetValue replace it or supply a name that was not
// declared. Only an undeclared name that is still empty afterwards is an error; a declared
// variable may be empty.
Variant TReport::variableValue(const QString &name) const
{
    const TReportVariable *declared = nullptr;
    // Does not stop at a match, so of several variables with the same name the last one counts.
    for (const TReportVariable &v : Variables)
        if (v.Name.compare(name, Qt::CaseInsensitive) == 0)
            declared = &v;
    Variant value = declared ? declared->Value : Variant();
    if (OnGetValue)
        OnGetValue(name, value);
    if (!declared && value.isEmpty())
        throw EReportError(QStringLiteral("Variable desconocida '%1'").arg(name));
    return value;
}

// ---------------------------------------------------------------------- layout

namespace {

// An object of a band as it prints this time, in millimetres from the top
// left corner of the band.
struct Placed {
    // Points into the band's own objects, so these must not be added to or removed while a cut of
    // the band waits to be printed.
    const TReportObject *object = nullptr;
    double left = 0, top = 0, width = 0, height = 0;
    QString markup;
    QString plain;
    TReportFont font;
    QColor fill;
    std::shared_ptr<TReportTextLayout> text; // memos
    double textOffset = 0;                   // split memos: millimetres of text already printed
    double textHeight = -1;                  // -1: all that is left
    QImage image;

    bool isMemo() const { return object->ObjectKind == TReportObject::Kind::Memo; }
    double bottom() const { return top + height; }
};

// A band as laid out for one printing, or the part of it left over after a split. Copies are cheap
// in text, as memos share their layout through the pointer.
struct BandCut {
    const TReportBand *band = nullptr;
    int line = 0;
    double height = 0;
    std::vector<Placed> objects;
};

// Restores a dataset's record and controls after the report ran over it.
class CursorKeeper {
public:
    explicit CursorKeeper(TDataSet *ds) : ds_(ds)
    {
        // Keeps bound controls from following the cursor through every record of the loop.
        ds_->DisableControls();
        recNo_ = ds_->RecNo();
    }
    ~CursorKeeper()
    {
        // This may run while another exception unwinds the stack, and one that escaped from a
        // destructor would end the program. Catching it also lets EnableControls() balance the
        // earlier call.
        try {
            // The dataset may have been closed or have lost records meanwhile, so the old number
            // is used only if it still exists.
            if (recNo_ > 0 && ds_->Active() && recNo_ <= ds_->RecordCount())
                ds_->SetRecNo(recNo_);
        } catch (...) {
            // The report's own error (if any) is the one worth telling.
        }
        ds_->EnableControls();
    }
    CursorKeeper(const CursorKeeper &) = delete;
    CursorKeeper &operator=(const CursorKeeper &) = delete;

private:
    TDataSet *ds_;
    int recNo_ = -1;
};

// Good for one run: run() moves the result out and the page counter is not reset, so Prepare()
// creates a new engine for each pass.
class Engine {
public:
    Engine(TReport &report, const QDateTime &printedAt, int totalPages)
        : report_(report), setup_(report.PageSetup), printedAt_(printedAt), totalPages_(totalPages)
    {
        // These functions capture this, so an engine must not be copied or moved: the copy would
        // still evaluate against the first one.
        scope_.field = [this](const QString &link, const QString &field, QString &text) { return fieldValue(link, field, text); };
        scope_.system = [this](const QString &name, Variant &value) { return systemValue(name, value); };
        scope_.variable = [this](const QString &name) { return report_.variableValue(name); };
    }

    TPreparedReport run()
    {
        if (setup_.printableWidth() <= 0 || setup_.printableHeight() <= 0)
            throw EReportError(QStringLiteral("Los márgenes no dejan espacio en la página"));
        // Found before the first page opens because newPage() lays out both. Only the first header
        // and the first footer band are used.
        for (TReportBand &band : report_.Bands) {
            if (band.Type == TReportBandType::PageHeader && !header_)
                header_ = &band;
            else if (band.Type == TReportBandType::PageFooter && !footer_)
                footer_ = &band;
        }
        out_.PageSetup = setup_;
        out_.PrintedAt = printedAt_;

        newPage();
        for (TReportBand &band : report_.Bands)
            if (band.Type == TReportBandType::ReportTitle)
                printBand(band, 0);
        for (std::size_t i = 0; i < report_.Bands.size(); ++i) {
            TReportBand &band = report_.Bands[i];
            // A detail band right after another data band is printed from inside that band's loop
            // and skipped here. For master, detail, detail only the master starts at this level; a
            // detail after a title band runs as a loop of its own.
            const bool orphanDetail =
                band.Type == TReportBandType::DetailData && !(i > 0 && isDataBand(report_.Bands[i - 1].Type));
            if (band.Type == TReportBandType::MasterData || orphanDetail)
                printDataBand(i);
        }
        for (TReportBand &band : report_.Bands)
            if (band.Type == TReportBandType::ReportSummary)
                printBand(band, 0);
        // The footer of a page is drawn when the page closes, and no newPage() follows the last
        // one.
        finishPage();
        return std::move(out_);
    }

private:
    static bool isDataBand(TReportBandType t) { return t == TReportBandType::MasterData || t == TReportBandType::DetailData; }

    // Gives two results: the raw value to calculate with as the return value, and the form to
    // print in text. A closed or empty dataset yields a null value and empty text, while an
    // unknown link is an error.
    Variant fieldValue(const QString &linkName, const QString &fieldName, QString &text)
    {
        TReportDataLink *link = report_.findDataLink(linkName);
        if (!link)
            throw EReportError(QStringLiteral("Enlace de datos desconocido '%1'").arg(linkName));
        text.clear();
        if (!link->DataSet || !link->DataSet->Active())
            return Variant();
        TField *field = link->DataSet->FieldByName(fieldName);
        if (link->DataSet->IsEmpty())
            return Variant();
        const TFieldType type = field->DataType();
        if (isTextType(type))
            text = field->AsString();
        else if (type == ftBlob)
            text = field->Text();
        else
            text = field->DisplayText();
        return field->Value();
    }

    // Returns false and leaves value alone if the name is not one of these. While pages are being
    // counted totalPages_ is 0, so the current page number stands in for the total. Date and time
    // come from printedAt_, the same for all pages; floor() drops the time of day, so 45000.75
    // becomes 45000.
    bool systemValue(const QString &name, Variant &value)
    {
        if (name == u"PAGE#" || name == u"PAGE")
            value = Variant(int32_t(pageNo_));
        else if (name == u"TOTALPAGES#" || name == u"TOTALPAGES")
            value = Variant(int32_t(totalPages_ > 0 ? totalPages_ : pageNo_));
        else if (name == u"LINE#" || name == u"LINE")
            value = Variant(int32_t(line_));
        else if (name == u"DATE")
            value = Variant(DateToStr(TDateTime(std::floor(TDateTime::fromQDateTime(printedAt_).value))));
        else if (name == u"TIME")
            value = Variant(TimeToStr(TDateTime::fromQDateTime(printedAt_)));
        else
            return false;
        return true;
    }

    QImage pictureOf(const TReportObject &o)
    {
        // An object without a data link prints its own fixed picture; otherwise the picture comes
        // from the current record, and no record or a null field gives an empty image.
        if (o.DataLink.isEmpty())
            return o.Picture;
        TReportDataLink *link = report_.findDataLink(o.DataLink);
        if (!link)
            throw EReportError(QStringLiteral("Enlace de datos desconocido '%1'").arg(o.DataLink));
        if (!link->hasRecords())
            return QImage();
        TField *field = link->DataSet->FieldByName(o.DataField);
        if (field->IsNull())
            return QImage();
        QByteArray bytes;
        if (auto *blob = qobject_cast<TBlobField *>(field))
            bytes = blob->AsBytes();
        else
            bytes = TBlobField::textToBytes(field->AsString());
        // A blob that is no picture prints as an empty frame, as a missing one does.
        return QImage::fromData(bytes);
    }

    // Computes what the band prints for the current record, without touching the page. Memos are
    // expanded and measured first, then objects are moved down by the growth above them, and last
    // the band's height is set.
    BandCut layoutBand(TReportBand &band, int line)
    {
        line_ = line;
        // Runs after line_ is set and before the objects are read, so whatever the handler changes
        // in the band shows in this printing.
        if (band.OnBeforePrint)
            band.OnBeforePrint(band);
        const TReportExpression expr(scope_);
        BandCut cut;
        cut.band = &band;
        cut.line = line;
        for (const TReportObject &o : band.Objects) {
            Placed p;
            p.object = &o;
            p.left = o.Left;
            p.top = o.Top;
            p.width = o.Width;
            p.height = o.Height;
            p.fill = o.Fill;
            if (o.ObjectKind == TReportObject::Kind::Memo) {
                p.markup = o.AllowExpressions ? expr.expand(o.Text) : o.Text;
                p.plain = reportPlainText(p.markup, o.AllowHtml);
                p.font = o.Font;
                // Decided before the text is laid out, since another font changes where lines wrap
                // and how tall the memo becomes.
                if (!o.Highlight.Condition.trimmed().isEmpty() && expr.condition(o.Highlight.Condition)) {
                    if (o.Highlight.Fill.isValid())
                        p.fill = o.Highlight.Fill;
                    if (o.Highlight.ApplyFont)
                        p.font = o.Highlight.Font;
                }
                // The gap is taken off both sides: a memo 50 wide with GapX 1 wraps at 48.
                p.text = std::make_shared<TReportTextLayout>(
                    layoutReportText(p.markup, o.AllowHtml, p.font, o.Width - 2 * o.GapX, o.Alignment, o.WordWrap));
                // Only grows. With Height 5, GapY 0.5 and 12 of text the memo becomes 13 tall; a
                // shorter text leaves it at 5.
                if (o.Stretch)
                    p.height = std::max(o.Height, p.text->height + 2 * o.GapY);
            } else {
                p.image = pictureOf(o);
            }
            cut.objects.push_back(std::move(p));
        }

        // Objects move down by the growth of what lies above them.
        std::vector<std::size_t> order(cut.objects.size());
        // Indices are sorted instead of the objects, so that cut.objects keeps the band's order,
        // in which put() adds the items to the page.
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Going from top to bottom means that everything above an object already has its final
        // position when that object is reached.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return cut.objects[a].object->Top < cut.objects[b].object->Top; });
        for (std::size_t k = 0; k < order.size(); ++k) {
            Placed &p = cut.objects[order[k]];
            const TReportObject &o = *p.object;
            if (o.Shift != TReportShift::WhenOverlapped)
                continue;
            double shift = 0;
            for (std::size_t j = 0; j < k; ++j) {
                const Placed &a = cut.objects[order[j]];
                const TReportObject &ao = *a.object;
                if (ao.Top >= o.Top - kEps)
                    continue;
                // Compares the designed columns only; objects that merely touch at an edge do not
                // push each other.
                const bool overlaps = ao.Left < o.Left + o.Width - kEps && o.Left < ao.Left + ao.Width - kEps;
                if (!overlaps)
                    continue;
                // The distance by which the lower edge of the object above has moved, its own
                // shift included, so shifts pass down a chain. A memo designed 0 to 5 that grew to
                // 13 gives 8, and an object at Top 6 goes to 14. The largest distance counts, not
                // the sum.
                shift = std::max(shift, a.bottom() - (ao.Top + ao.Height));
            }
            p.top = o.Top + shift;
        }

        // A band without Stretch keeps its designed height even when its objects now reach below
        // it.
        cut.height = band.Height;
        if (band.Stretch)
            for (const Placed &p : cut.objects)
                cut.height = std::max(cut.height, p.bottom());
        return cut;
    }

    // Splits `cut` at `limit` millimetres from its top: what fits stays in
    // `cut`, the rest comes back as the continuation. An empty continuation
    // band has no objects.
    BandCut split(BandCut &cut, double limit)
    {
        BandCut rest;
        rest.band = cut.band;
        rest.line = cut.line;
        std::vector<Placed> head;
        for (Placed &p : cut.objects) {
            // Objects that end above the limit stay. Those that begin below it move to the
            // continuation, closer to its top by the limit: top 25 with a limit of 20 becomes 5.
            // Only what crosses the limit needs the work further down.
            if (p.bottom() <= limit + kEps) {
                head.push_back(p);
                continue;
            }
            if (p.top >= limit - kEps) {
                Placed moved = p;
                moved.top -= limit;
                rest.objects.push_back(std::move(moved));
                continue;
            }
            const TReportObject &o = *p.object;
            if (p.isMemo()) {
                const double shown = p.textHeight < 0 ? p.text->height - p.textOffset : p.textHeight;
                // Height left for text between the memo's upper gap and the limit.
                const double room = limit - p.top - o.GapY;
                const double at = reportTextBreak(*p.text, p.textOffset, p.textOffset + room);
                // A break that does not advance means that not even one line fits, and the memo
                // then moves whole like a picture.
                if (at > p.textOffset) {
                    Placed first = p;
                    first.textHeight = at - p.textOffset;
                    first.height = limit - p.top;
                    head.push_back(first);
                    Placed second = p;
                    second.top = 0;
                    second.textOffset = at;
                    second.textHeight = -1;
                    // With 30 of text, a memo at top 1 and a limit of 20, GapY 0.5 leaves room for
                    // 18.5. If the break falls at 18, the first piece shows 18 and the second
                    // starts at offset 18 with 12 left, so it is 13 tall with its gaps.
                    const double left = p.textOffset + shown - at;
                    second.height = left + 2 * o.GapY;
                    // A fixed memo keeps at least the part of its frame that lay below the limit,
                    // even if little text remains.
                    if (!o.Stretch)
                        second.height = std::max(second.height, p.bottom() - limit);
                    rest.objects.push_back(std::move(second));
                    continue;
                }
            }
            // Starts at the top of the continuation with its full height, so nothing of it is
            // printed on this page.
            Placed moved = p;
            moved.top = 0;
            rest.objects.push_back(std::move(moved));
        }
        cut.objects = std::move(head);
        cut.height = limit;
        // Measured from the objects that remain, so blank space at the foot of the band is not
        // carried to the next page.
        rest.height = 0;
        for (const Placed &p : rest.objects)
            rest.height = std::max(rest.height, p.bottom());
        return rest;
    }

    // Adds the cut to the last page. The y given is measured from the paper's edge and already
    // includes the top margin, while the left margin is added here.
    void put(const BandCut &cut, double y)
    {
        TReportPage &page = out_.Pages.back();
        for (const Placed &p : cut.objects) {
            const TReportObject &o = *p.object;
            TReportItem item;
            item.Rect = QRectF(setup_.LeftMargin + p.left, y + p.top, p.width, p.height);
            item.Band = cut.band->Name;
            item.Object = o.Name;
            item.Line = cut.line;
            item.Fill = p.fill;
            if (p.isMemo()) {
                item.ItemKind = TReportItem::Kind::Text;
                item.Markup = p.markup;
                item.Html = o.AllowHtml;
                item.Font = p.font;
                item.Alignment = o.Alignment;
                item.WordWrap = o.WordWrap;
                item.GapX = o.GapX;
                item.GapY = o.GapY;
                item.TextOffset = p.textOffset;
                const bool split = p.textOffset > kEps || p.textHeight >= 0;
                // A whole memo is marked with -1. The last piece of a split one gets its real
                // height: 30 of text from offset 18 gives 12.
                item.TextHeight = split ? (p.textHeight >= 0 ? p.textHeight : p.text->height - p.textOffset) : -1;
                item.PlainText = split ? plainSlice(p, item.TextOffset, item.TextHeight) : p.plain;
            } else {
                item.ItemKind = TReportItem::Kind::Picture;
                item.Image = p.image;
                item.KeepAspectRatio = o.KeepAspectRatio;
                item.Center = o.Center;
                item.Stretched = o.Stretched;
            }
            page.Items.push_back(std::move(item));
        }
    }

    // The text of the lines of a memo that a piece of it shows.
    static QString plainSlice(const Placed &p, double offset, double height)
    {
        QStringList lines;
        const QTextDocument &doc = *p.text->document;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            const QTextLayout *layout = b.layout();
            if (!layout)
                continue;
            // Line positions are relative to their block, so the block's own position is added,
            // converted from layout units to millimetres.
            const double top = layout->position().y() / kReportUnitsPerMm;
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const double mid = top + (line.y() + line.height() / 2) / kReportUnitsPerMm;
                // A line belongs to the piece that holds its middle, so rounding at a cut cannot
                // list it twice. For a piece from 18 to 30, a line from 14 to 18 is out and one
                // from 18 to 22 is in.
                if (mid > offset && mid < offset + height)
                    lines << b.text().mid(line.textStart(), line.textLength());
            }
        }
        return lines.join(u'\n');
    }

    void newPage()
    {
        // Must come before footerCut_ is replaced below, as it still holds the footer of the page
        // being closed.
        if (!out_.Pages.empty())
            finishPage();
        // Raised before the header and footer are laid out, so that PAGE in them gives the new
        // page.
        ++pageNo_;
        TReportPage page;
        page.Width = setup_.pageWidth();
        page.Height = setup_.pageHeight();
        out_.Pages.push_back(std::move(page));
        y_ = setup_.TopMargin;
        bottom_ = setup_.pageHeight() - setup_.BottomMargin;
        const bool first = pageNo_ == 1;
        if (footer_ && (!first || footer_->PrintOnFirstPage)) {
            // Laid out when the page opens because its height must be reserved. Its expressions
            // therefore show the values of that moment, not those at the end of the page.
            footerCut_ = layoutBand(*footer_, 0);
            bottom_ -= footerCut_->height;
        } else {
            footerCut_.reset();
        }
        if (header_ && (!first || header_->PrintOnFirstPage)) {
            BandCut cut = layoutBand(*header_, 0);
            // A page header never continues: what does not fit is cut at the footer.
            const double room = bottom_ - y_;
            if (cut.height > room)
                cut.height = room;
            put(cut, y_);
            y_ += cut.height;
        }
        // Remembered so that place() can tell whether anything has been printed below the header.
        pageTop_ = y_;
    }

    void finishPage()
    {
        if (footerCut_) {
            // On a 297 page with a bottom margin of 10, a footer of 15 starts at 272, the same
            // position where bottom_ stopped the bands.
            const double y = setup_.pageHeight() - setup_.BottomMargin - footerCut_->height;
            put(*footerCut_, y);
            // Emptied so that closing the page again would not draw the footer twice.
            footerCut_.reset();
        }
    }

    // Prints the cut at y_, opening as many pages as it needs. It is taken by value because each
    // turn of the loop replaces it with what is left.
    void place(BandCut cut)
    {
        for (int guard = 0;; ++guard) {
            // Ends with an error a band that never gets any smaller, instead of adding pages for
            // ever.
            if (guard > 1000000)
                throw EReportError(QStringLiteral("La banda '%1' no cabe en una página").arg(cut.band->Name));
            const double room = bottom_ - y_;
            if (cut.height <= room + kEps) {
                put(cut, y_);
                y_ += cut.height;
                return;
            }
            // On a fresh page another page would offer no more room, so even a band that does not
            // allow splitting is divided there.
            const bool freshPage = y_ <= pageTop_ + kEps;
            if (!freshPage && !cut.band->AllowSplit) {
                newPage();
                continue;
            }
            // Splittable, or taller than a whole page: what fits stays here.
            BandCut head = cut;
            // Works on a copy, since cut must stay whole in case nothing fits and it is tried
            // again on the next page.
            BandCut rest = split(head, room);
            if (head.objects.empty()) {
                if (!freshPage) {
                    newPage();
                    continue;
                }
                // Not even one line fits on an empty page: print it cut at the footer.
                for (Placed &p : cut.objects) {
                    // Clips each object to the room: top 5 and height 300 in a room of 250 leave
                    // 245, and one that starts below the room gets 0.
                    p.height = std::max(0.0, std::min(p.height, room - p.top));
                    if (p.isMemo() && p.textHeight < 0)
                        p.textHeight = std::max(0.0, std::min(p.text->height - p.textOffset, p.height - p.object->GapY));
                }
                put(cut, y_);
                // Marks the page as full, so the next band that has any height opens a new one.
                y_ = bottom_;
                return;
            }
            put(head, y_);
            y_ += head.height;
            if (rest.objects.empty())
                return;
            newPage();
            cut = std::move(rest);
        }
    }

    void printBand(TReportBand &band, int line) { place(layoutBand(band, line)); }

    // Prints the band once for each record, and after each record runs the detail bands that
    // follow it directly. Nothing here filters the details by master: they print whatever records
    // their dataset holds at that moment.
    void printDataBand(std::size_t index)
    {
        TReportBand &band = report_.Bands[index];
        TReportDataLink *link = band.DataLink.isEmpty() ? nullptr : report_.findDataLink(band.DataLink);
        if (!band.DataLink.isEmpty() && !link)
            throw EReportError(QStringLiteral("Enlace de datos desconocido '%1'").arg(band.DataLink));
        // Without a link or without records the band prints nothing, and neither do the details
        // below it.
        if (!link || !link->hasRecords())
            return;
        TDataSet *ds = link->DataSet;
        // Puts the cursor back when the loop ends, also if an error leaves it halfway.
        CursorKeeper keeper(ds);
        int line = 0;
        for (ds->First(); !ds->Eof(); ds->Next()) {
            // Counting starts at 1 in each call, so LINE begins again in a detail band for every
            // master record.
            printBand(band, ++line);
            for (std::size_t j = index + 1; j < report_.Bands.size() && report_.Bands[j].Type == TReportBandType::DetailData; ++j)
                printDataBand(j);
        }
        line_ = 0;
    }

    TReport &report_;
    TReportPageSetup setup_;
    QDateTime printedAt_;
    int totalPages_;
    TReportScope scope_;
    TPreparedReport out_;
    TReportBand *header_ = nullptr;
    TReportBand *footer_ = nullptr;
    // The current page's footer, from its layout in newPage() until finishPage() draws it; empty
    // if this page has none.
    std::optional<BandCut> footerCut_;
    int pageNo_ = 0;
    int line_ = 0;
    double y_ = 0;
    double bottom_ = 0;
    double pageTop_ = 0;
};

// Searches the texts before they are expanded. A memo that merely contains the word costs an extra
// run.
bool needsTotalPages(const TReport &report)
{
    for (const TReportBand &band : report.Bands)
        for (const TReportObject &o : band.Objects)
            if (o.Text.contains(u"TOTALPAGES", Qt::CaseInsensitive))
                return true;
    return false;
}

} // namespace

const TPreparedReport &TReport::Prepare()
{
    prepared_ = TPreparedReport();
    // Cleared first, so that if the run throws, the report does not pass for prepared.
    prepared_valid_ = false;
    const QDateTime now = QDateTime::currentDateTime();
    int total = 0;
    // The counting run goes through everything, so OnBeforePrint and OnGetValue are called again
    // in the second one. Handlers that add up values must allow for that.
    if (needsTotalPages(*this))
        total = Engine(*this, now, 0).run().pageCount();
    prepared_ = Engine(*this, now, total).run();
    prepared_valid_ = true;
    return prepared_;
}

void TReport::ShowReport()
{
    Prepare();
    ShowPreparedReport();
}

// Shows the last result as it is and prepares only when there is none. Adding bands or variables
// does not discard that result, so after such changes ShowReport() is the call to use.
void TReport::ShowPreparedReport()
{
    if (!prepared_valid_)
        Prepare();
    TReportPreview preview(*this);
    Application().ShowModal(preview);
}

} // namespace platform

/*
 * Turns an item's marked-up text into a QTextDocument laid out at 1200 dpi, and measures, paints
 * and searches that layout. parseReportMarkup splits the text into styled runs, from which
 * layoutReportText builds the document and its line positions in millimetres. reportTextBreak uses
 * those positions to find where a text can be cut between lines. Painting and searching each lay
 * the item out again with the same arguments and placement, so a change to one must be made in the
 * other or the find marks drift off the text.
 */
#include "ReportText.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Fonts are measured at the layout resolution whatever the screen is; the
// device is never painted on.
QPaintDevice *measuringDevice()
{
    // Static because a document's layout keeps the pointer after this function returns. 1200 dpi
    // comes to 47244 dots per metre.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dotsPerMeter = static_cast<int>(std::lround(kReportLayoutDpi / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return &device;
}

enum class Tag { None, Bold, EndBold, Italic, EndItalic, Underline, EndUnderline, Break };

// The formatting marker starting at `at`, and its length.
Tag tagAt(const QString &text, qsizetype at, qsizetype &length)
{
    static const struct {
        const char16_t *name;
        Tag tag;
    } tags[] = {
        {u"<b>", Tag::Bold},       {u"</b>", Tag::EndBold},  {u"<i>", Tag::Italic},
        {u"</i>", Tag::EndItalic}, {u"<u>", Tag::Underline}, {u"</u>", Tag::EndUnderline},
        {u"<br>", Tag::Break},     {u"<br/>", Tag::Break},   {u"<br />", Tag::Break},
    };
    // A marker must match in full, in either letter case. One with attributes or cut off by the
    // end of the text gives None and stays literal.
    for (const auto &t : tags) {
        const QStringView name(t.name);
        if (QStringView(text).mid(at, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            length = name.size();
            return t.tag;
        }
    }
    length = 0;
    return Tag::None;
}

} // namespace

std::vector<TReportTextRun> parseReportMarkup(const QString &text, bool html)
{
    std::vector<TReportTextRun> runs;
    // Counters rather than flags, so nested markers work: in "<b>x<b>y</b>z</b>" the z is still
    // bold. Closing markers stop at 0, so a stray one cannot cancel a later opening one.
    int bold = 0;
    int italic = 0;
    int underline = 0;
    bool pendingBreak = false;
    QString current;

    // A break is held back and attached to the next run. An empty run is still stored when a break
    // is pending, which keeps blank lines: "a\n\nb" gives "a", then an empty run with a break,
    // then "b" with a break.
    auto flush = [&] {
        if (current.isEmpty() && !pendingBreak)
            return;
        TReportTextRun run;
        run.text = current;
        run.bold = bold > 0;
        run.italic = italic > 0;
        run.underline = underline > 0;
        run.lineBreak = pendingBreak;
        runs.push_back(std::move(run));
        current.clear();
        pendingBreak = false;
    };
    auto lineBreak = [&] {
        flush();
        pendingBreak = true;
    };

    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lineBreak();
            i += (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
            continue;
        }
        if (html && c == u'<') {
            qsizetype length = 0;
            const Tag tag = tagAt(text, i, length);
            if (tag != Tag::None) {
                if (tag == Tag::Break) {
                    lineBreak();
                } else {
                    // The text gathered so far must be stored before the counters change, or it
                    // would take the new style.
                    flush();
                    switch (tag) {
                    case Tag::Bold:
                        ++bold;
                        break;
                    case Tag::EndBold:
                        bold = std::max(0, bold - 1);
                        break;
                    case Tag::Italic:
                        ++italic;
                        break;
                    case Tag::EndItalic:
                        italic = std::max(0, italic - 1);
                        break;
                    case Tag::Underline:
                        ++underline;
                        break;
                    case Tag::EndUnderline:
                        underline = std::max(0, underline - 1);
                        break;
                    default:
                        break;
                    }
                }
                i += length;
                continue;
            }
        }
        current += c;
        ++i;
    }
    flush();
    return runs;
}

QString reportPlainText(const QString &text, bool html)
{
    QString out;
    for (const TReportTextRun &run : parseReportMarkup(text, html)) {
        if (run.lineBreak)
            out += u'\n';
        out += run.text;
    }
    return out;
}

TReportTextLayout layoutReportText(const QString &text, bool html, const TReportFont &font, double widthMm,
                                   Qt::Alignment alignment, bool wordWrap)
{
    TReportTextLayout result;
    result.document = std::make_unique<QTextDocument>();
    QTextDocument &doc = *result.document;
    // Set before text goes in, so that font sizes resolve at the layout resolution and not the
    // screen's.
    doc.documentLayout()->setPaintDevice(measuringDevice());
    doc.setDocumentMargin(0);
    const QFont base = font.toQFont();
    doc.setDefaultFont(base);
    QTextOption option;
    // Only the horizontal part goes to the document; painting and searching apply the vertical
    // part themselves.
    option.setAlignment(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    doc.setDefaultTextOption(option);
    // Gaps can use up an item's whole width. The floor of 0.1 mm, about 4.7 units, keeps the width
    // positive, as QTextDocument takes -1 to mean no width limit.
    doc.setTextWidth(std::max(widthMm, 0.1) * kReportUnitsPerMm);

    QTextCursor cursor(&doc);
    QTextBlockFormat block;
    block.setAlignment(alignment & Qt::AlignHorizontal_Mask);
    cursor.setBlockFormat(block);
    for (const TReportTextRun &run : parseReportMarkup(text, html)) {
        if (run.lineBreak)
            cursor.insertBlock(block);
        // An empty run has already done its work by starting a new block, which shows as a blank
        // line.
        if (run.text.isEmpty())
            continue;
        QFont f = base;
        // The markers only add to the item's font: "</b>" cannot make a bold item's text regular.
        f.setBold(font.Bold || run.bold);
        f.setItalic(font.Italic || run.italic);
        f.setUnderline(font.Underline || run.underline);
        QTextCharFormat format;
        format.setFont(f, QTextCharFormat::FontPropertiesAll);
        format.setForeground(font.Color);
        cursor.insertText(run.text, format);
    }

    // Asking for the size makes Qt complete the layout, so the lines read below exist.
    result.height = doc.documentLayout()->documentSize().height() / kReportUnitsPerMm;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QTextLayout *layout = b.layout();
        if (!layout)
            continue;
        const double top = layout->position().y();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            result.lineBottoms.push_back((top + line.y() + line.height()) / kReportUnitsPerMm);
        }
    }
    // reportTextBreak stops at the first line past its limit and so relies on ascending order.
    std::sort(result.lineBottoms.begin(), result.lineBottoms.end());
    return result;
}

// With line bottoms at 5, 10 and 15, a start of 5 and a limit of 12 give 10, while a limit of 7
// gives -1. The tolerance counts a line ending at the start as already used and one ending at the
// limit as fitting, despite rounding.
double reportTextBreak(const TReportTextLayout &layout, double fromMm, double limitMm)
{
    constexpr double eps = 1e-6;
    double best = -1;
    for (double bottom : layout.lineBottoms) {
        if (bottom <= fromMm + eps)
            continue;
        if (bottom > limitMm + eps)
            break;
        best = bottom;
    }
    return best;
}

void paintReportText(QPainter &painter, const TReportItem &item)
{
    const double u = kReportUnitsPerMm;
    const double contentWidth = item.Rect.width() - 2 * item.GapX;
    const TReportTextLayout text =
        layoutReportText(item.Markup, item.Html, item.Font, contentWidth, item.Alignment, item.WordWrap);

    // The offset lifts the text so that the piece's first line lands below the top gap. With top
    // 20, gap 1 and offset 30 the text starts at -9, and what lies 30 mm into it appears at 21.
    double y = item.Rect.top() + item.GapY - item.TextOffset;
    // A negative TextHeight marks an unsplit text. Only that one is aligned vertically; a piece
    // starts at the top.
    const bool whole = item.TextHeight < 0;
    if (whole) {
        const double room = item.Rect.height() - 2 * item.GapY;
        if (item.Alignment & Qt::AlignVCenter)
            y += (room - text.height) / 2;
        else if (item.Alignment & Qt::AlignBottom)
            y += room - text.height;
    }

    painter.save();
    painter.setClipRect(QRectF(item.Rect.left() * u, item.Rect.top() * u, item.Rect.width() * u, item.Rect.height() * u),
                        Qt::IntersectClip);
    painter.translate((item.Rect.left() + item.GapX) * u, y * u);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, item.Font.Color);
    if (!whole) {
        // Lines that only touch the piece's edges belong to the neighbouring
        // piece: they must not be drawn (clipped or not, their text would
        // still be in a PDF, twice).
        const double inset = 1.0;
        // This rectangle selects the lines to draw, in units from the text's top left corner. The
        // inset of one unit, about 0.02 mm, excludes neighbours that share an edge.
        context.clip = QRectF(-item.GapX * u, item.TextOffset * u + inset, item.Rect.width() * u,
                              std::max(0.0, item.TextHeight * u - 2 * inset));
        // The painter's own clip has no inset, so the piece's outer lines keep their full height.
        painter.setClipRect(QRectF(-item.GapX * u, item.TextOffset * u, item.Rect.width() * u, item.TextHeight * u),
                            Qt::IntersectClip);
    }
    text.document->documentLayout()->draw(&painter, context);
    painter.restore();
}

std::vector<QRectF> reportTextMatches(const TReportItem &item, const QString &text)
{
    std::vector<QRectF> found;
    if (item.ItemKind != TReportItem::Kind::Text || text.isEmpty())
        return found;
    const double u = kReportUnitsPerMm;
    const double contentWidth = item.Rect.width() - 2 * item.GapX;
    const TReportTextLayout layout =
        layoutReportText(item.Markup, item.Html, item.Font, contentWidth, item.Alignment, item.WordWrap);
    // The same placement as paintReportText.
    double top = item.Rect.top() + item.GapY - item.TextOffset;
    const bool whole = item.TextHeight < 0;
    if (whole) {
        const double room = item.Rect.height() - 2 * item.GapY;
        if (item.Alignment & Qt::AlignVCenter)
            top += (room - layout.height) / 2;
        else if (item.Alignment & Qt::AlignBottom)
            top += room - layout.height;
    }
    const double left = item.Rect.left() + item.GapX;
    constexpr double eps = 1e-6;

    QTextDocument &doc = *layout.document;
    QTextCursor cursor(&doc);
    for (;;) {
        // The search resumes at the end of the previous match, so matches do not overlap: "aa" is
        // found twice in "aaaa". The skips below still move on, because the cursor has already
        // advanced.
        cursor = doc.find(text, cursor);
        if (cursor.isNull())
            break;
        const QTextBlock block = doc.findBlock(cursor.selectionStart());
        const QTextLayout *tl = block.layout();
        if (!tl)
            continue;
        const int from = cursor.selectionStart() - block.position();
        const int to = cursor.selectionEnd() - block.position();
        const QTextLine line = tl->lineForTextPosition(from);
        if (!line.isValid())
            continue;
        const double lineTop = (tl->position().y() + line.y()) / u;
        const double lineBottom = lineTop + line.height() / u;
        // A split piece shows the lines that lie within it.
        if (!whole && (lineTop < item.TextOffset - eps || lineBottom > item.TextOffset + item.TextHeight + eps))
            continue;
        // A match that wraps is cut at the end of its first line.
        const int end = std::min(to, line.textStart() + line.textLength());
        const double x1 = (tl->position().x() + line.cursorToX(from)) / u;
        const double x2 = (tl->position().x() + line.cursorToX(end)) / u;
        // In right-to-left text the end can lie left of the start, hence the minimum and the
        // absolute width. The line's top counts from the text's start: with top at -9, a line at
        // 32 is 23 mm down the page.
        found.emplace_back(left + std::min(x1, x2), top + lineTop, std::fabs(x2 - x1), lineBottom - lineTop);
    }
    return found;
}

} // namespace platform

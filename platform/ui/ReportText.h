#pragma once
// Text of report items laid out the same way for measuring and for painting:
// a QTextDocument on a fixed-resolution measuring device, so that the layout
// does not depend on the screen, the printer or the zoom it is shown at.

#include "Report.h"

#include <QTextDocument>

#include <memory>
#include <vector>

class QPainter;

namespace platform {

// Resolution of the measuring device; painting scales from it.
inline constexpr double kReportLayoutDpi = 1200.0;
inline constexpr double kReportUnitsPerMm = kReportLayoutDpi / 25.4;

struct TReportTextRun {
    QString text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool lineBreak = false; // a break before this run's text
};

// Splits a text with <b>, <i>, <u>, <br> markers into formatted runs; line
// ends (CR LF, LF, CR) become breaks; other tags stay as text.
std::vector<TReportTextRun> parseReportMarkup(const QString &text, bool html);
// The text without markers, line ends as "\n".
QString reportPlainText(const QString &text, bool html);

struct TReportTextLayout {
    std::unique_ptr<QTextDocument> document; // in measuring-device units
    double height = 0;                       // millimetres of text
    std::vector<double> lineBottoms;         // millimetres from the top of the text, ascending
};

// Lays out `text` for a content width in millimetres.
TReportTextLayout layoutReportText(const QString &text, bool html, const TReportFont &font, double widthMm,
                                   Qt::Alignment alignment, bool wordWrap);

// The deepest line end at or above `limitMm` that lies below `fromMm`
// (millimetres into the text); -1 when no whole line fits.
double reportTextBreak(const TReportTextLayout &layout, double fromMm, double limitMm);

// Paints a text item; the painter works in measuring-device units with the
// paper's top left corner at the origin.
void paintReportText(QPainter &painter, const TReportItem &item);

// Where `text` occurs (letter case ignored) in the part of a text item that
// its page shows: one rectangle per occurrence, in millimetres on the page,
// covering the matching characters only (an occurrence broken over two
// lines gives the part on its first line). A memo split across pages shows
// only the lines of its piece; occurrences on the other pieces' lines are
// not this item's.
std::vector<QRectF> reportTextMatches(const TReportItem &item, const QString &text);

} // namespace platform

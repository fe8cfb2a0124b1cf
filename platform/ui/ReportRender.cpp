/*
 * Draws prepared pages and sends them to images, PDF files, PNG files or a printer. The output
 * paths meet in paintReportPage, which works in layout units of 1/1200 inch and scales them to its
 * target, so line breaks do not depend on the output. The exports check their page list before
 * they open a file, while printing takes its pages from the printer's range. parsePageRange turns
 * typed text into the 0-based indexes the exports expect.
 */
#include "ReportRender.h"

#include "ReportText.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Order and duplicates are kept, so {2, 2} puts the third page into a PDF twice. An index outside
// the report throws instead of being skipped: index 5 of a five-page report is reported as page 6.
std::vector<int> pageList(const TPreparedReport &report, const std::vector<int> &pages)
{
    std::vector<int> list;
    if (pages.empty()) {
        for (int i = 0; i < report.pageCount(); ++i)
            list.push_back(i);
        return list;
    }
    for (int p : pages) {
        if (p < 0 || p >= report.pageCount())
            throw EListError(
                QStringLiteral("La página %1 no está en el reporte (%2 páginas)").arg(p + 1).arg(report.pageCount()));
        list.push_back(p);
    }
    return list;
}

void paintPicture(QPainter &painter, const TReportItem &item, const QRectF &rect)
{
    if (item.Image.isNull())
        return;
    QSizeF size = item.Image.size();
    if (item.Stretched) {
        // With the ratio kept, the pixel size only supplies the proportions: 400 x 200 in a 1000 x
        // 1000 rectangle becomes 1000 x 500.
        size = item.KeepAspectRatio ? size.scaled(rect.size(), Qt::KeepAspectRatio) : rect.size();
    } else {
        // Its own size: the image's resolution, 96 dpi when it has none.
        const double dpmX = item.Image.dotsPerMeterX() > 0 ? item.Image.dotsPerMeterX() : 96 / 0.0254;
        const double dpmY = item.Image.dotsPerMeterY() > 0 ? item.Image.dotsPerMeterY() : 96 / 0.0254;
        // Pixels over dots per metre give metres, then millimetres, then layout units: 96 pixels
        // at 96 dpi are 25.4 mm, or 1200 units.
        size =
            QSizeF(item.Image.width() / dpmX * 1000 * kReportUnitsPerMm, item.Image.height() / dpmY * 1000 * kReportUnitsPerMm);
    }
    QPointF at = rect.topLeft();
    if (item.Center)
        at += QPointF((rect.width() - size.width()) / 2, (rect.height() - size.height()) / 2);
    painter.save();
    // A picture at its own size can be larger than its rectangle. Intersecting also keeps the
    // sheet's clip from paintReportPage in force.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(at, size), item.Image);
    painter.restore();
}

} // namespace

void paintReportPage(QPainter &painter, const TReportPage &page, const QRectF &target)
{
    const double u = kReportUnitsPerMm;
    painter.save();
    painter.translate(target.topLeft());
    // A page 210 mm wide is 9921 units, so a target of 794 pixels gives a factor of about 0.08.
    // The axes scale separately: a target of other proportions stretches the page. The page's
    // width and height must not be zero.
    painter.scale(target.width() / (page.Width * u), target.height() / (page.Height * u));
    painter.setClipRect(QRectF(0, 0, page.Width * u, page.Height * u), Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const TReportItem &item : page.Items) {
        const QRectF rect(item.Rect.left() * u, item.Rect.top() * u, item.Rect.width() * u, item.Rect.height() * u);
        // The background goes under the item's own text or picture. An item of kind Fill is
        // finished after this step, hence its empty case below.
        if (item.Fill.isValid() && item.Fill.alpha() > 0)
            painter.fillRect(rect, item.Fill);
        switch (item.ItemKind) {
        case TReportItem::Kind::Text:
            paintReportText(painter, item);
            break;
        case TReportItem::Kind::Picture:
            paintPicture(painter, item, rect);
            break;
        case TReportItem::Kind::Fill:
            break;
        }
    }
    painter.restore();
}

QImage renderReportPage(const TReportPage &page, double dpi)
{
    // 210 mm at 96 dpi is 793.7, rounded to 794 pixels. The minimum of 1 avoids a null image,
    // which cannot be painted.
    const int w = std::max(1, static_cast<int>(std::lround(page.Width / 25.4 * dpi)));
    const int h = std::max(1, static_cast<int>(std::lround(page.Height / 25.4 * dpi)));
    QImage image(w, h, QImage::Format_RGB32);
    const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintReportPage(painter, page, QRectF(0, 0, w, h));
    painter.end();
    return image;
}

void exportReportPdf(const TPreparedReport &report, const QString &fileName, const std::vector<int> &pages, const QString &title)
{
    const std::vector<int> list = pageList(report, pages);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("No se puede escribir '%1': %2").arg(fileName, file.errorString()));
    {
        // The inner scope destroys the writer before the commit below, so it has finished with the
        // file by then.
        QPdfWriter writer(&file);
        writer.setResolution(static_cast<int>(kReportLayoutDpi));
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("report"));
        QPageLayout layout = report.PageSetup.toPageLayout();
        // The minimum goes to zero first because setMargins can refuse margins below it. Without
        // margins the painter's origin is the sheet's corner, as the target rectangle below
        // assumes.
        layout.setMinimumMargins(QMarginsF());
        layout.setMargins(QMarginsF());
        writer.setPageLayout(layout);
        QPainter painter;
        if (!painter.begin(&writer)) {
            file.cancelWriting();
            throw EInOutError(QStringLiteral("No se puede escribir '%1'").arg(fileName));
        }
        bool first = true;
        for (int index : list) {
            const TReportPage &page = report.Pages[static_cast<std::size_t>(index)];
            // Starting the painter already opens the first page, so a break here would leave a
            // blank one.
            if (!first)
                writer.newPage();
            first = false;
            paintReportPage(painter, page, QRectF(0, 0, page.Width * kReportUnitsPerMm, page.Height * kReportUnitsPerMm));
        }
        painter.end();
    }
    if (!file.commit())
        throw EInOutError(QStringLiteral("No se puede escribir '%1': %2").arg(fileName, file.errorString()));
}

QStringList exportReportPng(const TPreparedReport &report, const QString &fileName, double dpi, const std::vector<int> &pages)
{
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(dpi >= 10 && dpi <= 2400))
        throw EConvertError(QStringLiteral("La resolución de %1 ppp está fuera de 10 a 2400").arg(dpi));
    const std::vector<int> list = pageList(report, pages);
    const QFileInfo info(fileName);
    QString base = info.filePath();
    QString suffix = QStringLiteral(".png");
    // The typed case of the extension survives: "a.PNG" gives "a-1.PNG". Any other ending stays
    // part of the name, so "a.v2" becomes "a.v2.png".
    if (info.suffix().compare(u"png", Qt::CaseInsensitive) == 0) {
        suffix = u'.' + info.suffix();
        base.chop(suffix.size());
    }
    QStringList written;
    for (int index : list) {
        const QString name = list.size() == 1 ? base + suffix : QStringLiteral("%1-%2%3").arg(base).arg(index + 1).arg(suffix);
        QSaveFile file(name);
        if (!file.open(QIODevice::WriteOnly))
            throw EInOutError(QStringLiteral("No se puede escribir '%1': %2").arg(name, file.errorString()));
        const QImage image = renderReportPage(report.Pages[static_cast<std::size_t>(index)], dpi);
        // Without a commit QSaveFile discards its temporary file. Pages committed in earlier
        // rounds stay on disk when a later one fails.
        if (!image.save(&file, "PNG") || !file.commit())
            throw EInOutError(QStringLiteral("No se puede escribir '%1'").arg(name));
        written << name;
    }
    return written;
}

void printReport(const TPreparedReport &report, QPrinter &printer, int currentPage)
{
    std::vector<int> list;
    switch (printer.printRange()) {
    case QPrinter::PageRange: {
        // An unset bound is 0 and means the first or last page. Asking for 3 to 99 of five pages
        // prints indexes 2 to 4.
        const int from = std::max(1, printer.fromPage());
        const int to = std::min(report.pageCount(), printer.toPage() > 0 ? printer.toPage() : report.pageCount());
        for (int p = from; p <= to; ++p)
            list.push_back(p - 1);
        break;
    }
    case QPrinter::CurrentPage:
        if (currentPage >= 0 && currentPage < report.pageCount())
            list.push_back(currentPage);
        break;
    default:
        for (int p = 0; p < report.pageCount(); ++p)
            list.push_back(p);
        break;
    }
    if (list.empty())
        return;
    // Full page mode puts the origin at the paper's corner instead of the printable area's,
    // matching the paper rectangle used as target.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        throw EInOutError(QStringLiteral("La impresora '%1' no puede iniciar").arg(printer.printerName()));
    bool first = true;
    for (int index : list) {
        if (!first)
            printer.newPage();
        first = false;
        const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
        paintReportPage(painter, report.Pages[static_cast<std::size_t>(index)], QRectF(0, 0, paper.width(), paper.height()));
    }
    painter.end();
}

std::vector<int> parsePageRange(const QString &text, int pageCount)
{
    std::vector<int> pages;
    const QStringList parts = text.split(u',', Qt::SkipEmptyParts);
    static const QRegularExpression single(QStringLiteral("^\\s*(\\d+)\\s*$"));
    static const QRegularExpression span(QStringLiteral("^\\s*(\\d+)\\s*-\\s*(\\d+)\\s*$"));
    auto bad = [&] { return EConvertError(QStringLiteral("'%1' no es un rango de páginas de 1 a %2").arg(text).arg(pageCount)); };
    for (const QString &part : parts) {
        int from = 0;
        int to = 0;
        if (const auto m = single.match(part); m.hasMatch()) {
            from = to = m.captured(1).toInt();
        } else if (const auto m2 = span.match(part); m2.hasMatch()) {
            from = m2.captured(1).toInt();
            to = m2.captured(2).toInt();
        } else {
            throw bad();
        }
        // This also catches numbers too large for int, because toInt then gives 0: as a start it
        // is below 1, as an end it is below the start.
        if (from < 1 || to > pageCount || from > to)
            throw bad();
        // Pages keep the order typed and repeats are dropped: "4, 2-4" gives {3, 1, 2}.
        for (int p = from; p <= to; ++p)
            if (std::find(pages.begin(), pages.end(), p - 1) == pages.end())
                pages.push_back(p - 1);
    }
    if (pages.empty())
        throw bad();
    return pages;
}

} // namespace platform

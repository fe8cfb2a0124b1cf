#pragma once
// Painting of prepared report pages: onto any painter, into images, PDF files
// and printers. Page numbers are 0-based here; an empty list means every page.

#include "Report.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

class QPainter;
class QPrinter;

namespace platform {

// Paints the whole sheet of `page` into `target` (painter coordinates).
void paintReportPage(QPainter &painter, const TReportPage &page, const QRectF &target);

// The sheet as a white image at `dpi` dots per inch.
QImage renderReportPage(const TReportPage &page, double dpi);

// Writes the pages to a PDF file; the file appears only once it is complete.
// EInOutError when it cannot be written.
void exportReportPdf(const TPreparedReport &report, const QString &fileName, const std::vector<int> &pages = {},
                     const QString &title = QString());

// Writes each page to a PNG file: `fileName` itself for a single page, else
// the name with the page number before the extension ("report-2.png").
// Answers the files written; EInOutError when one cannot be written.
QStringList exportReportPng(const TPreparedReport &report, const QString &fileName, double dpi,
                            const std::vector<int> &pages = {});

// Prints on a configured printer, honouring its page range and copies.
// EInOutError when the printer cannot start.
void printReport(const TPreparedReport &report, QPrinter &printer, int currentPage = 0);

// "1-3, 5" → {0, 1, 2, 4}; EConvertError for a malformed range or a page
// outside 1..pageCount.
std::vector<int> parsePageRange(const QString &text, int pageCount);

} // namespace platform

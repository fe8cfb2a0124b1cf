#pragma once
// Shared by the report tests: in-memory datasets to feed reports, and PDF
// files read back with poppler's command-line tools.

#include "platform/data/ClientDataSet.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace report_test {

// A dataset with one memo field and the given rows.
inline std::unique_ptr<platform::TClientDataSet> memoRows(const QString &field, const QStringList &rows)
{
    auto ds = std::make_unique<platform::TClientDataSet>();
    ds->FieldDefs().Add(field, platform::ftMemo);
    ds->CreateDataSet();
    for (const QString &row : rows)
        ds->AppendRecord({platform::Variant(row)});
    ds->First();
    return ds;
}

inline QByteArray runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

constexpr double kMmPerPt = 25.4 / 72.0;

struct PdfWord {
    int page = 0;                                    // 1-based
    double left = 0, top = 0, right = 0, bottom = 0; // millimetres from the top left corner
    QString text;
};

// Every word of the document with its box (pdftotext -bbox).
inline std::vector<PdfWord> pdfWords(const QString &pdf)
{
    std::vector<PdfWord> words;
    QXmlStreamReader xml(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    int page = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"page") {
            ++page;
        } else if (xml.name() == u"word") {
            const auto a = xml.attributes();
            PdfWord w;
            w.page = page;
            w.left = a.value(QStringLiteral("xMin")).toDouble() * kMmPerPt;
            w.top = a.value(QStringLiteral("yMin")).toDouble() * kMmPerPt;
            w.right = a.value(QStringLiteral("xMax")).toDouble() * kMmPerPt;
            w.bottom = a.value(QStringLiteral("yMax")).toDouble() * kMmPerPt;
            w.text = xml.readElementText();
            words.push_back(w);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return words;
}

inline std::vector<PdfWord> wordsOnPage(const std::vector<PdfWord> &words, int page)
{
    std::vector<PdfWord> out;
    for (const PdfWord &w : words)
        if (w.page == page)
            out.push_back(w);
    return out;
}

inline const PdfWord *findWord(const std::vector<PdfWord> &words, const QString &text, int page = 0, int occurrence = 0)
{
    for (const PdfWord &w : words)
        if (w.text == text && (page == 0 || w.page == page) && occurrence-- == 0)
            return &w;
    return nullptr;
}

// The words that follow `first` on its line with no more than a blank or two
// between them (one text of the page), joined by blanks.
inline QString lineOf(const std::vector<PdfWord> &words, const PdfWord &first)
{
    std::vector<const PdfWord *> line;
    for (const PdfWord &w : words)
        if (w.page == first.page && std::abs(w.top - first.top) < 0.8 && w.left >= first.left - 0.01)
            line.push_back(&w);
    std::sort(line.begin(), line.end(), [](const PdfWord *a, const PdfWord *b) { return a->left < b->left; });
    QStringList parts;
    double right = first.left;
    for (const PdfWord *w : line) {
        if (w->left - right > 3.0)
            break;
        parts << w->text;
        right = w->right;
    }
    return parts.join(u' ');
}

// The words below the page header (whose top is past `top` millimetres).
inline std::vector<PdfWord> wordsBelow(const std::vector<PdfWord> &words, double top)
{
    std::vector<PdfWord> out;
    for (const PdfWord &w : words)
        if (w.top > top)
            out.push_back(w);
    return out;
}

inline int pdfPageCount(const QString &pdf)
{
    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {pdf}));
    for (const QString &line : info.split(u'\n'))
        if (line.startsWith(u"Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// A piece of text and whether poppler saw it in a bold or italic font
// (pdftohtml -xml marks each piece with <b> and <i>).
struct PdfRun {
    int page = 0;
    QString text;
    bool bold = false;
    bool italic = false;
    QString font; // of the whole text element: the font its first piece starts in
};

inline std::vector<PdfRun> pdfRuns(const QString &pdf)
{
    std::vector<PdfRun> runs;
    const QByteArray out =
        runTool(QStringLiteral("pdftohtml"), {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-stdout"),
                                              QStringLiteral("-q"), QStringLiteral("-fontfullname"), pdf});
    QXmlStreamReader xml(out);
    QHash<QString, QString> fonts;
    int page = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"page") {
            ++page;
        } else if (xml.name() == u"fontspec") {
            fonts.insert(xml.attributes().value(QStringLiteral("id")).toString(),
                         xml.attributes().value(QStringLiteral("family")).toString());
        } else if (xml.name() == u"text") {
            const QString font = fonts.value(xml.attributes().value(QStringLiteral("font")).toString());
            // Children: plain text and <b>/<i> elements.
            int boldDepth = 0;
            int italicDepth = 0;
            while (!xml.atEnd()) {
                const auto t = xml.readNext();
                const int step = t == QXmlStreamReader::StartElement ? 1 : t == QXmlStreamReader::EndElement ? -1 : 0;
                if (step && xml.name() == u"b")
                    boldDepth += step;
                else if (step && xml.name() == u"i")
                    italicDepth += step;
                else if (t == QXmlStreamReader::Characters && !xml.text().trimmed().isEmpty())
                    runs.push_back(PdfRun{page, xml.text().toString(), boldDepth > 0, italicDepth > 0, font});
                else if (t == QXmlStreamReader::EndElement && xml.name() == u"text")
                    break;
            }
        }
    }
    return runs;
}

} // namespace report_test

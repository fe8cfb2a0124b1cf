#pragma once
// Reading of the load arguments that carry more than one value.

#include <QString>
#include <QStringList>

namespace VEvEduzu {

// Blanks and control characters off both ends.
QString trimParameter(const QString &text);

// The host's parameter string split into tokens: blank-separated words, or a
// group in double quotes taken whole (blanks kept, "" an empty entry). A quote
// inside a word is dropped; an opening quote without its closing one takes
// the rest of the string as one group.
QStringList splitParameterString(const QString &text);

// The last token that begins with "AND" in any letter case (the host's filter
// condition), or "" when there is none.
QString filterToken(const QStringList &tokens);

// "version;date": the text before the first ';' and the text between the
// first and a second ';'. Without a ';' the date is empty.
struct VersionDate {
    QString version;
    QString date;
};
VersionDate splitVersionDate(const QString &text);

} // namespace VEvEduzu

#include "VEvEduzu/LoadParameters.h"

namespace VEvEduzu {

namespace {

constexpr QChar kBlank = u' ';
constexpr QChar kQuote = u'"';

bool isTrimmed(QChar c)
{
    return c.unicode() <= 0x20 || c.category() == QChar::Other_Control;
}

} // namespace

// Other white space (a no-break space, say) belongs to the text.
QString trimParameter(const QString &s)
{
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && isTrimmed(s[first]))
        ++first;
    while (last > first && isTrimmed(s[last - 1]))
        --last;
    return s.mid(first, last - first);
}

namespace {
QString trim(const QString &s)
{
    return trimParameter(s);
}
} // namespace

QStringList splitParameterString(const QString &text)
{
    QStringList tokens;
    QString rest = text;
    qsizetype lead = 0;
    while (lead < rest.size() && rest[lead] == kBlank)
        ++lead;
    rest.remove(0, lead);

    // The text 7 "" "AND X = 1" yields three tokens: 7, an empty one, and AND X = 1. At this point
    // rest does not begin with a blank, so every pass consumes at least one character and the loop
    // ends.
    while (!trim(rest).isEmpty()) {
        if (rest[0] == kQuote) {
            rest.remove(0, 1);
            const qsizetype close = rest.indexOf(kQuote);
            if (close < 0) {
                tokens << trim(rest);
                rest.clear();
            } else {
                tokens << trim(rest.left(close));
                rest = trim(rest.mid(close + 1));
            }
            continue;
        }
        const QString whole = trim(rest);
        QString token;
        qsizetype read = 0;
        for (; read < rest.size(); ++read) {
            const QChar c = rest[read];
            if (c == kBlank)
                break;
            if (c != kQuote)
                token += c;
            // Stops early once the last word, free of quotes, is complete; trailing control
            // characters are consumed with it.
            if (trim(token) == whole) {
                read = rest.size();
                break;
            }
        }
        // A word of control characters alone is no token.
        if (const QString t = trim(token); !t.isEmpty())
            tokens << t;
        rest = trim(rest.mid(read));
    }
    return tokens;
}

QString filterToken(const QStringList &tokens)
{
    QString filter;
    for (const QString &t : tokens) {
        if (t.left(3).toUpper() == QLatin1String("AND"))
            filter = t;
    }
    return filter;
}

VersionDate splitVersionDate(const QString &text)
{
    // value() answers an empty string past the end of the list. "2.1;2024;x" gives version "2.1"
    // and date "2024", and drops the "x".
    const QStringList parts = text.split(u';');
    VersionDate vd;
    vd.version = parts.value(0);
    vd.date = parts.value(1);
    return vd;
}

} // namespace VEvEduzu

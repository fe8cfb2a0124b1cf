// The date-time picture formatter and the plain date and time texts.

#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"

namespace platform {
namespace {

// Named formats (ddddd, c, t...) may themselves name formats, one level deep;
// that is as far as the settings' own formats ever go and it stops a format
// that names itself.
constexpr int MaxNesting = 2;

// The decoded value that one formatting call works from. The month and dayOfWeek must be at least
// 1, since the writer subtracts 1 to index the name lists; FormatDateTime ensures this before it
// creates the writer.
struct Moment {
    uint16_t year, month, day, hour, minute, second, msec;
    int dayOfWeek; // 1 = Sunday
};

// Raises only ASCII letters; accented ones stay as they are and are copied as literals.
char16_t upper(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') ? char16_t(u - 32) : u;
}

// Only the text is raised, so the pattern must be given in capitals. A text that ends before the
// pattern does not match.
bool startsWithNoCase(const QChar *p, const QChar *end, const char *ascii)
{
    for (; *ascii; ++ascii, ++p) {
        if (p >= end || upper(*p) != char16_t(*ascii))
            return false;
    }
    return true;
}

// Collects the digits in reverse, then pads and writes them forwards. minDigits never shortens a
// number: 5 with 2 gives "05", 123 with 1 gives "123". The loop runs once even for zero, which
// gives "0".
void appendNumber(QString &out, unsigned value, int minDigits)
{
    char16_t buf[8];
    int n = 0;
    do {
        buf[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 8);
    for (int i = n; i < minDigits; ++i)
        out.append(u'0');
    while (n > 0)
        out.append(QChar(buf[--n]));
}

class Writer {
public:
    Writer(QString &out, const Moment &m, const FormatSettings &fs) : out_(out), m_(m), fs_(fs) {}

    // Walks the picture once, each case moving p past what it consumed. Named formats recurse into
    // the same output, but lastToken and twelveHour are local, so a nested format neither sees nor
    // changes the hour state of the one around it.
    void append(const QString &format, int level)
    {
        // If ShortDateFormat were itself "ddddd", level 0 would expand it, level 1 would try again
        // and level 2 ends here with nothing written.
        if (level >= MaxNesting)
            return;
        const QChar *p = format.constData();
        const QChar *end = p + format.size();
        char16_t lastToken = 0;
        bool twelveHour = false;
        while (p < end) {
            const QChar starter = *p;
            char16_t token = upper(starter);
            if (token >= u'A' && token <= u'Z') {
                // An M means minutes when the last letter token was an hour; separators and quoted
                // text do not break that link. In "hh:mm dd/mm" the first mm is minutes and the
                // second, after D, is the month. The token is stored as N, so a further M run
                // right after the minutes is a month again.
                if (token == u'M' && lastToken == u'H')
                    token = u'N';
                lastToken = token;
            }
            switch (token) {
            case u'Y': {
                const int n = runLength(p, end);
                // One or two letters give two digits, 2005 as "05"; three or more give four,
                // "2005".
                if (n <= 2)
                    appendNumber(out_, m_.year % 100, 2);
                else
                    appendNumber(out_, m_.year, 4);
                break;
            }
            case u'M': {
                const int n = runLength(p, end);
                if (n <= 2)
                    appendNumber(out_, m_.month, n);
                else if (n == 3)
                    out_.append(fs_.ShortMonthNames[m_.month - 1]);
                else
                    out_.append(fs_.LongMonthNames[m_.month - 1]);
                break;
            }
            case u'D': {
                const int n = runLength(p, end);
                if (n <= 2)
                    appendNumber(out_, m_.day, n);
                else if (n == 3)
                    out_.append(fs_.ShortDayNames[m_.dayOfWeek - 1]);
                else if (n == 4)
                    out_.append(fs_.LongDayNames[m_.dayOfWeek - 1]);
                else if (n == 5)
                    append(fs_.ShortDateFormat, level + 1);
                else
                    append(fs_.LongDateFormat, level + 1);
                break;
            }
            case u'H': {
                const int n = runLength(p, end);
                // p already stands behind the hour run, so the search starts after it. Once set,
                // twelveHour holds for the later hours of this picture too.
                if (markerAhead(p, end))
                    twelveHour = true;
                unsigned h = m_.hour;
                // Hour 0 shows as 12, 12 stays 12 and 13 becomes 1.
                if (twelveHour) {
                    if (h == 0)
                        h = 12;
                    else if (h > 12)
                        h -= 12;
                }
                appendNumber(out_, h, n > 2 ? 2 : n);
                break;
            }
            case u'N': {
                const int n = runLength(p, end);
                appendNumber(out_, m_.minute, n > 2 ? 2 : n);
                break;
            }
            case u'S': {
                const int n = runLength(p, end);
                appendNumber(out_, m_.second, n > 2 ? 2 : n);
                break;
            }
            case u'Z': {
                const int n = runLength(p, end);
                // The letters set the least number of digits: 7 ms is "7", "07" or "007", while
                // 123 ms is "123" even for a single z.
                appendNumber(out_, m_.msec, n > 3 ? 3 : n);
                break;
            }
            case u'T': {
                const int n = runLength(p, end);
                append(n == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, level + 1);
                break;
            }
            case u'C': {
                // Called only to move p: a run of several c counts as one.
                runLength(p, end);
                append(fs_.ShortDateFormat, level + 1);
                // At midnight the time is left out altogether. Milliseconds are not looked at, so
                // 00:00:00.500 shows just the date.
                if (m_.hour != 0 || m_.minute != 0 || m_.second != 0) {
                    out_.append(u' ');
                    append(fs_.LongTimeFormat, level + 1);
                }
                break;
            }
            case u'A': {
                const bool pm = m_.hour >= 12;
                if (startsWithNoCase(p, end, "AM/PM")) {
                    // Copies the marker from the picture itself and so keeps its case: "am/pm" at
                    // 15:00 writes "pm", which starts at offset 3.
                    out_.append(p + (pm ? 3 : 0), 2);
                    p += 5;
                    twelveHour = true;
                } else if (startsWithNoCase(p, end, "A/P")) {
                    out_.append(p[pm ? 2 : 0]);
                    p += 3;
                    twelveHour = true;
                } else if (startsWithNoCase(p, end, "AMPM")) {
                    // This form takes its text from the settings, unlike the two above.
                    out_.append(pm ? fs_.TimePMString : fs_.TimeAMString);
                    p += 4;
                    twelveHour = true;
                } else {
                    // An A that opens no marker is an ordinary character.
                    out_.append(starter);
                    ++p;
                }
                break;
            }
            case u'/':
                if (!fs_.DateSeparator.isNull())
                    out_.append(fs_.DateSeparator);
                ++p;
                break;
            case u':':
                if (!fs_.TimeSeparator.isNull())
                    out_.append(fs_.TimeSeparator);
                ++p;
                break;
            case u'\'':
            case u'"': {
                const QChar *q = p + 1;
                // Only the same quote character closes the run, so the other kind may stand inside
                // it.
                while (q < end && *q != starter)
                    ++q;
                out_.append(p + 1, q - p - 1);
                // Without a closing quote the text runs to the end, and p must stop there rather
                // than step past it.
                p = q < end ? q + 1 : end;
                break;
            }
            default:
                out_.append(starter);
                ++p;
                break;
            }
        }
    }

private:
    // Consumes a run of one letter, either case, and says how long it was.
    static int runLength(const QChar *&p, const QChar *end)
    {
        // Reads the letter from the picture, not the token, so an M run taken as minutes is still
        // measured as M.
        const char16_t letter = upper(*p);
        const QChar *start = p;
        while (p < end && upper(*p) == letter)
            ++p;
        return int(p - start);
    }

    // An hour shows the 12-hour clock when an am/pm marker follows it before
    // the next hour (quoted text does not count).
    static bool markerAhead(const QChar *p, const QChar *end)
    {
        // Works on its own copy of p, so nothing is consumed. In "hh - hh am/pm" the first hour
        // meets another H and stays on the 24-hour clock, while the second finds the marker.
        while (p < end) {
            const char16_t c = upper(*p);
            if (c == u'\'' || c == u'"') {
                const QChar quote = *p++;
                while (p < end && *p != quote)
                    ++p;
                if (p < end)
                    ++p;
                continue;
            }
            // The first unquoted A decides, even when it starts no marker.
            if (c == u'A')
                return startsWithNoCase(p, end, "AM/PM") || startsWithNoCase(p, end, "A/P") || startsWithNoCase(p, end, "AMPM");
            if (c == u'H')
                return false;
            ++p;
        }
        return false;
    }

    // References, not copies: the text, the moment and the settings must outlive the writer.
    QString &out_;
    const Moment &m_;
    const FormatSettings &fs_;
};

} // namespace

QString FormatDateTime(const QString &format, TDateTime value, const FormatSettings &fs)
{
    Moment m{};
    // A date that cannot be decoded comes back with month 0, which the next test turns into an
    // error.
    DecodeDateTime(value, m.year, m.month, m.day, m.hour, m.minute, m.second, m.msec);
    // Outside years 1 to 9999 (or not a number at all) there is no day to name.
    if (m.month == 0)
        throw EConvertError(QStringLiteral("'%1' no es una fecha y hora válida").arg(FloatToStr(value.value, fs)));
    m.dayOfWeek = DayOfWeek(value);
    QString out;
    out.reserve(format.size() + 16);
    Writer writer(out, m, fs);
    static const QString general = QStringLiteral("c");
    // An empty picture stands for "c", the form DateTimeToStr relies on.
    writer.append(format.isEmpty() ? general : format, 0);
    return out;
}

QString FormatDateTime(const QString &format, TDateTime value)
{
    return FormatDateTime(format, value, formatSettings());
}

QString DateToStr(TDateTime value, const FormatSettings &fs)
{
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

QString TimeToStr(TDateTime value, const FormatSettings &fs)
{
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

QString DateTimeToStr(TDateTime value, const FormatSettings &fs)
{
    // The empty picture selects the general form, so a value at midnight gives the date alone.
    return FormatDateTime(QString(), value, fs);
}

QString DateToStr(TDateTime value)
{
    return DateToStr(value, formatSettings());
}

QString TimeToStr(TDateTime value)
{
    return TimeToStr(value, formatSettings());
}

QString DateTimeToStr(TDateTime value)
{
    return DateTimeToStr(value, formatSettings());
}

} // namespace platform

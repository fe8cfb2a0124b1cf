// Text to number and text to date-time, through the regional settings.

#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace platform {
namespace {

// Space and tab are the whole set. A line break counts as ordinary text, so a number with one next
// to it is refused.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The text without the blanks around it, as a range of characters.
struct Cursor {
    // The next character to read. The scanners move it forward and put it back when an optional
    // part turns out not to be there.
    const QChar *p;
    // One past the last character to read. After trimEnd has pulled it back, atEnd means the end
    // of the content rather than of the string.
    const QChar *end;

    // Keeps bare pointers into the string's own data, so the text must outlive the cursor and stay
    // unchanged while it is in use.
    explicit Cursor(const QString &text) : p(text.constData()), end(text.constData() + text.size()) {}

    bool atEnd() const { return p >= end; }
    // At the end this gives the null character, which is neither a digit nor an exponent letter,
    // so loops that test peek stop there without a check of their own.
    QChar peek() const { return p < end ? *p : QChar(); }
    void skipBlanks()
    {
        while (p < end && isBlank(*p))
            ++p;
    }
    void trimEnd()
    {
        while (end > p && isBlank(end[-1]))
            --end;
    }
    bool take(QChar c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    // Matches `word` without regard to letter case; an empty word never matches.
    bool takeWord(const QString &word)
    {
        // The length test keeps the view below inside the text. An empty AM or PM setting would
        // otherwise match anywhere while consuming nothing, and every time would seem to carry a
        // marker.
        if (word.isEmpty() || end - p < word.size())
            return false;
        if (QStringView(p, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        p += word.size();
        return true;
    }
};

// ASCII digits alone, unlike QChar::isDigit, because the callers subtract u'0' to get the value.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The value 0 to 15 of a hexadecimal digit in either letter case, or -1 for any other character.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Decimal, or hexadecimal after '$' or "0x"; hexadecimal gives the bit
// pattern of `bits` bits (so $FFFFFFFF is -1 as a 32-bit integer).
std::optional<int64_t> parseInteger(const QString &text, int bits)
{
    Cursor c(text);
    c.skipBlanks();
    c.trimEnd();
    bool negative = false;
    if (c.take(u'-'))
        negative = true;
    else
        c.take(u'+');
    bool hex = false;
    if (c.take(u'$')) {
        hex = true;
    } else if (c.end - c.p >= 2 && c.p[0] == u'0' && (c.p[1] == u'x' || c.p[1] == u'X')) {
        hex = true;
        c.p += 2;
    }
    if (c.atEnd())
        return std::nullopt;
    const int64_t max = bits == 32 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int64_t>::max();
    int64_t result;
    if (hex) {
        uint64_t u = 0;
        int digits = 0;
        for (; !c.atEnd(); ++c.p) {
            const int v = hexValue(*c.p);
            if (v < 0)
                return std::nullopt;
            if (u == 0 && v == 0)
                continue; // leading zeros do not count against the width
            if (++digits > bits / 4)
                return std::nullopt;
            u = (u << 4) | uint64_t(v);
        }
        result = bits == 32 ? int64_t(int32_t(uint32_t(u))) : int64_t(u);
        if (negative) {
            if (result == std::numeric_limits<int64_t>::min() || -result > max)
                return std::nullopt;
            result = -result;
        }
        return result;
    }
    // Magnitudes up to max + 1, so that the most negative value fits.
    const uint64_t limit = uint64_t(max) + (negative ? 1 : 0);
    uint64_t u = 0;
    for (; !c.atEnd(); ++c.p) {
        if (!isDigit(*c.p))
            return std::nullopt;
        const unsigned v = c.p->unicode() - u'0';
        if (u > (limit - v) / 10)
            return std::nullopt;
        u = u * 10 + v;
    }
    if (negative)
        return u == uint64_t(max) + 1
                   ? (bits == 32 ? int64_t(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int64_t>::min())
                   : -int64_t(u);
    return int64_t(u);
}

EConvertError invalidInteger(const QString &text)
{
    return EConvertError(QStringLiteral("'%1' no es un número entero válido").arg(text));
}

// Optional sign, digits with the regional decimal separator (no grouping),
// optional exponent, blanks around.
bool parseFloat(const QString &text, long double &value, const FormatSettings &fs)
{
    Cursor c(text);
    c.skipBlanks();
    c.trimEnd();
    // The number rewritten in the form std::from_chars accepts: a point as separator and no plus
    // sign. With a comma as regional separator, +1,5E+3 becomes 1.5e3.
    std::string ascii;
    ascii.reserve(size_t(c.end - c.p) + 2);
    bool negative = false;
    if (c.take(u'-'))
        negative = true;
    else
        c.take(u'+');
    if (negative)
        ascii.push_back('-');
    int mantissaDigits = 0;
    int firstSignificant = -1; // place of the first non-zero digit, relative to the point
    int intDigits = 0;
    while (isDigit(c.peek())) {
        const char d = char(c.p->unicode());
        if (firstSignificant < 0 && d != '0')
            firstSignificant = intDigits;
        ascii.push_back(d);
        ++intDigits;
        ++mantissaDigits;
        ++c.p;
    }
    int magnitude = 0; // decimal exponent of the leading digit, roughly
    if (c.take(fs.DecimalSeparator)) {
        ascii.push_back('.');
        int frac = 0;
        while (isDigit(c.peek())) {
            const char d = char(c.p->unicode());
            ++frac;
            if (firstSignificant < 0 && d != '0')
                firstSignificant = intDigits + frac - 1;
            ascii.push_back(d);
            ++mantissaDigits;
            ++c.p;
        }
    }
    // One digit on either side of the separator is enough. With a comma separator both "5," and
    // ",5" pass, but the comma alone does not.
    if (mantissaDigits == 0)
        return false;
    // 123.4 gives 3 - 0 = 3 and 0.005 gives 1 - 3 = -2. Together with the exponent it tells below
    // whether an out-of-range number was too large or too small.
    magnitude = firstSignificant < 0 ? 0 : intDigits - firstSignificant;
    long exponent = 0;
    if (c.peek() == u'E' || c.peek() == u'e') {
        ++c.p;
        ascii.push_back('e');
        bool expNegative = false;
        if (c.take(u'-'))
            expNegative = true;
        else
            c.take(u'+');
        if (expNegative)
            ascii.push_back('-');
        // The exponent letter needs at least one digit after its optional sign, so 1e and 1e- are
        // refused.
        if (!isDigit(c.peek()))
            return false;
        while (isDigit(c.peek())) {
            ascii.push_back(char(c.p->unicode()));
            // Stops growing once it reaches 100000, so a long run of digits cannot overflow it.
            // The full exponent still goes into ascii; this copy serves the range decision alone.
            if (exponent < 100000)
                exponent = exponent * 10 + (c.p->unicode() - u'0');
            ++c.p;
        }
        if (expNegative)
            exponent = -exponent;
    }
    // Anything left over refuses the whole text, a grouping separator included.
    if (!c.atEnd())
        return false;
    long double result = 0;
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
    // from_chars reports both directions with the same error. For 1e-9999 the sum is 1 - 9999,
    // below zero, and the result is 0; for 1e9999 it is 10000 and the text is refused.
    if (res.ec == std::errc::result_out_of_range) {
        // Too small to hold is zero; too large is an error.
        if (firstSignificant >= 0 && magnitude + exponent > 0)
            return false;
        result = negative ? -0.0L : 0.0L;
    } else if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size()) {
        return false;
    }
    value = result;
    return true;
}

// --- dates and times -------------------------------------------------------

enum class DateOrder { MDY, DMY, YMD };

// The first Y, M or D outside quotes decides, in either letter case: dd/mm/yyyy gives DMY. A
// format with none of them counts as MDY.
DateOrder dateOrder(const QString &shortDateFormat)
{
    const QChar *p = shortDateFormat.constData();
    const QChar *end = p + shortDateFormat.size();
    while (p < end) {
        const QChar c = *p;
        // Letters inside quoted text are literal and must not decide the order. A quote that is
        // not closed swallows the rest of the format.
        if (c == u'\'' || c == u'"') {
            ++p;
            while (p < end && *p != c)
                ++p;
            if (p < end)
                ++p;
            continue;
        }
        switch (c.toUpper().unicode()) {
        case u'Y':
            return DateOrder::YMD;
        case u'M':
            return DateOrder::MDY;
        case u'D':
            return DateOrder::DMY;
        default:
            break;
        }
        ++p;
    }
    return DateOrder::MDY;
}

// Up to four digits, blanks before.
bool scanNumber(Cursor &c, int &number, int &digits)
{
    c.skipBlanks();
    number = 0;
    digits = 0;
    while (digits < 4 && isDigit(c.peek())) {
        number = number * 10 + (c.p->unicode() - u'0');
        ++digits;
        ++c.p;
    }
    // A fifth digit fails the scan instead of splitting 20240 into 2024 and 0. The count is handed
    // back because 24 and 0024 are equal as numbers, yet scanDate expands only the first to a full
    // year.
    return digits > 0 && !isDigit(c.peek());
}

// The separator, blanks before; a blank separator is any run of blanks.
bool scanSeparator(Cursor &c, QChar separator)
{
    const QChar *start = c.p;
    c.skipBlanks();
    if (c.take(separator))
        return true;
    // skipBlanks has already consumed a blank separator, so take cannot find it; having moved at
    // all is the proof that it was there.
    if (isBlank(separator) && c.p > start)
        return true;
    // Gives the skipped blanks back, so a failed try leaves the cursor where it was and the caller
    // can look for something else.
    c.p = start;
    return false;
}

// The numbers as they were read, with no range applied until encodeDate.
struct DateParts {
    int year = 0, month = 0, day = 0;
};

bool scanDate(Cursor &c, DateParts &out, const FormatSettings &fs)
{
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    if (!scanNumber(c, n1, l1) || !scanSeparator(c, fs.DateSeparator) || !scanNumber(c, n2, l2))
        return false;
    // The third number is optional, but once its separator is there the number must follow: 5/3
    // passes and 5/3/ does not.
    const bool hasThird = scanSeparator(c, fs.DateSeparator);
    if (hasThird && !scanNumber(c, n3, l3))
        return false;
    // Stays at four when the year comes from today's date, which keeps that year out of the
    // two-digit expansion below.
    int yearDigits = 4;
    if (hasThird) {
        switch (dateOrder(fs.ShortDateFormat)) {
        case DateOrder::MDY:
            out = {n3, n1, n2};
            yearDigits = l3;
            break;
        case DateOrder::DMY:
            out = {n3, n2, n1};
            yearDigits = l3;
            break;
        case DateOrder::YMD:
            out = {n1, n2, n3};
            yearDigits = l1;
            break;
        }
    } else {
        // Without a third number the year is the current one. 5/3 is 5 March under DMY; under both
        // other orders the month comes first and it is 3 May.
        out.year = QDate::currentDate().year();
        if (dateOrder(fs.ShortDateFormat) == DateOrder::DMY)
            out = {out.year, n2, n1};
        else
            out = {out.year, n1, n2};
    }
    if (yearDigits <= 2) {
        // Two-digit years fall in the 100 years that start 50 years ago.
        const int base = QDate::currentDate().year() - 50;
        // If the current year were 2030, base would be 1980 and the century 1900: 85 becomes 1985,
        // while 75 first becomes 1975, lies below base and moves on to 2075.
        out.year += base / 100 * 100;
        if (out.year < base)
            out.year += 100;
    }
    return true;
}

// Parts missing from the text stay zero, so 14 alone means 14:00:00.000.
struct TimeParts {
    int hour = 0, minute = 0, second = 0, msec = 0;
};

// 0 before noon, 12 after, -1 when no marker stands here.
int scanMarker(Cursor &c, const FormatSettings &fs)
{
    const QChar *start = c.p;
    c.skipBlanks();
    if (c.takeWord(fs.TimeAMString) || c.takeWord(QStringLiteral("AM")))
        return 0;
    if (c.takeWord(fs.TimePMString) || c.takeWord(QStringLiteral("PM")))
        return 12;
    c.p = start;
    return -1;
}

bool scanTime(Cursor &c, TimeParts &out, const FormatSettings &fs)
{
    // A marker may stand before the hour or after the last part. The second look further down
    // happens only when this one found nothing.
    int base = scanMarker(c, fs);
    int digits;
    if (!scanNumber(c, out.hour, digits))
        return false;
    if (scanSeparator(c, fs.TimeSeparator)) {
        if (!scanNumber(c, out.minute, digits))
            return false;
        if (scanSeparator(c, fs.TimeSeparator)) {
            if (!scanNumber(c, out.second, digits))
                return false;
            // Milliseconds are a decimal fraction of the second.
            if (c.take(fs.DecimalSeparator) || c.take(u'.')) {
                if (!isDigit(c.peek()))
                    return false;
                // The first digit is worth 100 ms, so .5 is 500 and .25 is 250. After three digits
                // the scale is 0 and further digits are read but add nothing: .1239 is 123.
                int scale = 100;
                while (isDigit(c.peek())) {
                    out.msec += (c.p->unicode() - u'0') * scale;
                    scale /= 10;
                    ++c.p;
                }
            }
        }
    }
    if (base < 0)
        base = scanMarker(c, fs);
    if (base >= 0) {
        // With a marker the hour must be 1 to 12. The remainder turns 12 into 0 before the base is
        // added: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
        if (out.hour == 0 || out.hour > 12)
            return false;
        out.hour = out.hour % 12 + base;
    }
    return true;
}

bool encodeDate(const DateParts &d, TDateTime &value)
{
    // Coarse ranges that apply to any month. 31 February gets past them, so the final answer is
    // left to TryEncodeDate.
    if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
        return false;
    return TryEncodeDate(uint16_t(d.year), uint16_t(d.month), uint16_t(d.day), value);
}

bool encodeTime(const TimeParts &t, TDateTime &value)
{
    // The scanners accept numbers up to 9999, so times such as 25:00 or 12:75 are stopped here.
    if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.msec > 999)
        return false;
    return TryEncodeTime(uint16_t(t.hour), uint16_t(t.minute), uint16_t(t.second), uint16_t(t.msec), value);
}

// A day and a time of day as one TDateTime: before 1899-12-30 the whole part
// counts back but the fraction still counts forward within the day.
TDateTime combine(TDateTime date, TDateTime time)
{
    // Day -1 at 06:00 is -1 - 0.25 = -1.25; adding would give -0.75, which belongs to day zero.
    return TDateTime(date.value >= 0 ? date.value + time.value : date.value - time.value);
}

} // namespace

// --- numbers ---------------------------------------------------------------

bool TryStrToFloat(const QString &text, long double &value, const FormatSettings &fs)
{
    return parseFloat(text, value, fs);
}

// Reads with the settings that formatSettings() returns at the time of the call.
bool TryStrToFloat(const QString &text, long double &value)
{
    return parseFloat(text, value, formatSettings());
}

long double StrToFloat(const QString &text, const FormatSettings &fs)
{
    long double value = 0;
    if (!parseFloat(text, value, fs))
        throw EConvertError(QStringLiteral("'%1' no es un número válido").arg(text));
    return value;
}

long double StrToFloat(const QString &text)
{
    return StrToFloat(text, formatSettings());
}

QString IntToStr(int64_t value)
{
    return QString::number(value);
}

// On refusal value keeps what it held before, which also applies to the 64-bit variant.
bool TryStrToInt(const QString &text, int32_t &value)
{
    const auto r = parseInteger(text, 32);
    if (!r)
        return false;
    // Loses nothing, because parseInteger was asked for 32 bits and refuses results outside that
    // range.
    value = int32_t(*r);
    return true;
}

bool TryStrToInt64(const QString &text, int64_t &value)
{
    const auto r = parseInteger(text, 64);
    if (!r)
        return false;
    value = *r;
    return true;
}

int32_t StrToInt(const QString &text)
{
    int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw invalidInteger(text);
    return value;
}

int64_t StrToInt64(const QString &text)
{
    int64_t value = 0;
    if (!TryStrToInt64(text, value))
        throw invalidInteger(text);
    return value;
}

// The default also stands in for a number that is too large, such as 2147483648, and not just for
// text that is no number.
int32_t StrToIntDef(const QString &text, int32_t def)
{
    int32_t value = 0;
    return TryStrToInt(text, value) ? value : def;
}

// --- dates and times -------------------------------------------------------

bool TryStrToDate(const QString &text, TDateTime &value, const FormatSettings &fs)
{
    Cursor c(text);
    DateParts d;
    if (!scanDate(c, d, fs))
        return false;
    c.skipBlanks();
    // The text must end after the date, so a date followed by a time is refused here;
    // TryStrToDateTime takes that form.
    return c.atEnd() && encodeDate(d, value);
}

bool TryStrToTime(const QString &text, TDateTime &value, const FormatSettings &fs)
{
    Cursor c(text);
    TimeParts t;
    if (!scanTime(c, t, fs))
        return false;
    c.skipBlanks();
    return c.atEnd() && encodeTime(t, value);
}

bool TryStrToDateTime(const QString &text, TDateTime &value, const FormatSettings &fs)
{
    Cursor c(text);
    DateParts d;
    // The failed scan may have moved the cursor, so the time is read again from the whole text.
    // With / between date parts and : between time parts, 10:30 fails at the first separator and
    // comes this way.
    if (!scanDate(c, d, fs))
        return TryStrToTime(text, value, fs); // a time alone is a time on day zero
    TDateTime date;
    // Text that has the shape of a date but names no real day is refused outright and not tried
    // again as a time.
    if (!encodeDate(d, date))
        return false;
    c.skipBlanks();
    if (c.atEnd()) {
        value = date;
        return true;
    }
    TimeParts t;
    TDateTime time;
    if (!scanTime(c, t, fs))
        return false;
    c.skipBlanks();
    if (!c.atEnd() || !encodeTime(t, time))
        return false;
    value = combine(date, time);
    return true;
}

TDateTime StrToDate(const QString &text, const FormatSettings &fs)
{
    TDateTime value;
    if (!TryStrToDate(text, value, fs))
        throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(text));
    return value;
}

TDateTime StrToTime(const QString &text, const FormatSettings &fs)
{
    TDateTime value;
    if (!TryStrToTime(text, value, fs))
        throw EConvertError(QStringLiteral("'%1' no es una hora válida").arg(text));
    return value;
}

TDateTime StrToDateTime(const QString &text, const FormatSettings &fs)
{
    TDateTime value;
    if (!TryStrToDateTime(text, value, fs))
        throw EConvertError(QStringLiteral("'%1' no es una fecha y hora válida").arg(text));
    return value;
}

// The three variants without settings pass on formatSettings() and throw EConvertError just as the
// full ones do.
TDateTime StrToDate(const QString &text)
{
    return StrToDate(text, formatSettings());
}

TDateTime StrToTime(const QString &text)
{
    return StrToTime(text, formatSettings());
}

TDateTime StrToDateTime(const QString &text)
{
    return StrToDateTime(text, formatSettings());
}

} // namespace platform

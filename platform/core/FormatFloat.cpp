// The numeric picture formatter and the general float-to-text form.
//
// Both work on a decimal digit string, never on the binary value: the value is
// first written with 18 significant digits (what the extended type carries),
// and all later rounding is half away from zero on those digits. That is what
// makes 0.125 show as 0.13 under "0.00" while 1.005, whose expansion is
// 1.00499999999999989, shows as 1.00.

#include "platform/core/Formatting.h"

#include <QVarLengthArray>

#include <charconv>
#include <cmath>
#include <climits>

namespace platform {
namespace {

constexpr int MaxDigits = 18;
constexpr int GeneralDigits = 15;

// |value| = 0.d1 d2 ... dn x 10^exponent, no trailing zeros; count 0 is zero.
struct Decimal {
    char digits[MaxDigits + 2];
    int count = 0;
    int exponent = 0;

    char at(int i) const { return i >= 0 && i < count ? digits[i] : '0'; }

    void stripZeros()
    {
        while (count > 0 && digits[count - 1] == '0')
            --count;
        if (count == 0)
            exponent = 0;
    }

    // Keeps `keep` leading digits, rounding half away from zero.
    void roundTo(int keep)
    {
        if (keep >= count)
            return;
        if (keep < 0) {
            count = 0;
            exponent = 0;
            return;
        }
        const bool up = digits[keep] >= '5';
        count = keep;
        if (up) {
            int i = keep - 1;
            while (i >= 0 && digits[i] == '9')
                --i;
            if (i < 0) {
                digits[0] = '1';
                count = 1;
                ++exponent;
            } else {
                ++digits[i];
                count = i + 1;
            }
        }
        stripZeros();
    }
};

Decimal toDecimal(long double value)
{
    Decimal d;
    const long double magnitude = std::fabs(value);
    if (magnitude == 0)
        return d;
    char buf[48];
    // Most values arrive as doubles; their expansion is the same, and the
    // double conversion is several times faster than the extended one.
    const double narrow = double(magnitude);
    const auto res = static_cast<long double>(narrow) == magnitude
                         ? std::to_chars(buf, buf + sizeof buf, narrow, std::chars_format::scientific, MaxDigits - 1)
                         : std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, MaxDigits - 1);
    // buf holds "d.ddddddddddddddddde[+-]x..."
    const char *p = buf;
    const char *end = res.ptr;
    d.digits[d.count++] = *p++;
    if (p < end && *p == '.')
        ++p;
    while (p < end && *p != 'e')
        d.digits[d.count++] = *p++;
    int exp10 = 0;
    if (p < end) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        std::from_chars(p, end, exp10);
        if (negative)
            exp10 = -exp10;
    }
    d.exponent = exp10 + 1;
    d.stripZeros();
    return d;
}

// Output is gathered on the stack and becomes a QString once: appending to
// a QString character by character costs more than the formatting itself.
class Text {
public:
    void append(QChar c) { buf_.append(c.unicode()); }
    void append(char16_t c) { buf_.append(c); }
    void append(const QChar *p, qsizetype n) { buf_.append(reinterpret_cast<const char16_t *>(p), n); }
    QString toString() const { return QString(reinterpret_cast<const QChar *>(buf_.constData()), buf_.size()); }

private:
    QVarLengthArray<char16_t, 96> buf_;
};

void appendAscii(Text &out, const char *s, int n)
{
    for (int i = 0; i < n; ++i)
        out.append(QChar(char16_t(s[i])));
}

void appendInt(Text &out, int value, int minDigits)
{
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    for (int i = int(res.ptr - buf); i < minDigits; ++i)
        out.append(u'0');
    appendAscii(out, buf, int(res.ptr - buf));
}

QString specialValue(long double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
}

QString generalForm(long double value, const FormatSettings &fs)
{
    if (!std::isfinite(value))
        return specialValue(value);
    Decimal d = toDecimal(value);
    d.roundTo(GeneralDigits);
    if (d.count == 0)
        return QStringLiteral("0");
    Text out;
    if (value < 0)
        out.append(u'-');
    const int e = d.exponent;
    if (e > GeneralDigits || e < -4) {
        out.append(QChar(char16_t(d.digits[0])));
        if (d.count > 1) {
            out.append(fs.DecimalSeparator);
            appendAscii(out, d.digits + 1, d.count - 1);
        }
        out.append(u'E');
        const int x = e - 1;
        if (x < 0)
            out.append(u'-');
        appendInt(out, x < 0 ? -x : x, 1);
    } else if (e <= 0) {
        out.append(u'0');
        out.append(fs.DecimalSeparator);
        for (int i = e; i < 0; ++i)
            out.append(u'0');
        appendAscii(out, d.digits, d.count);
    } else {
        for (int i = 0; i < e; ++i)
            out.append(QChar(char16_t(d.at(i))));
        if (d.count > e) {
            out.append(fs.DecimalSeparator);
            appendAscii(out, d.digits + e, d.count - e);
        }
    }
    return out.toString();
}

// Index just past a quoted run that opens at `i` (or the end of the text).
int skipQuoted(const QChar *s, int i, int end)
{
    const QChar quote = s[i++];
    while (i < end && s[i] != quote)
        ++i;
    return i < end ? i + 1 : end;
}

bool isExponentAt(const QChar *s, int i, int end)
{
    return (s[i] == u'E' || s[i] == u'e') && i + 1 < end && (s[i + 1] == u'+' || s[i + 1] == u'-');
}

struct Span {
    int begin = 0;
    int end = 0;
    bool empty() const { return begin == end; }
};

// What a section's picture asks for; placeholders are counted in order.
struct Picture {
    int digitCount = 0;
    int decimalIndex = -1; // placeholders before the decimal point
    int firstZero = INT_MAX;
    int lastZero = 0; // one past the last '0'
    bool grouping = false;
    bool scientific = false;

    int intPlaces() const { return decimalIndex; }
    int fracPlaces() const { return digitCount - decimalIndex; }
    int minInt() const { return firstZero < decimalIndex ? decimalIndex - firstZero : 0; }
    int minFrac() const { return lastZero > decimalIndex ? lastZero - decimalIndex : 0; }
};

Picture scanPicture(const QChar *s, Span span)
{
    Picture p;
    int i = span.begin;
    while (i < span.end) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"') {
            i = skipQuoted(s, i, span.end);
            continue;
        }
        if (c == u',') {
            p.grouping = true;
        } else if (c == u'.') {
            if (p.decimalIndex < 0)
                p.decimalIndex = p.digitCount;
        } else if (!p.scientific && isExponentAt(s, i, span.end)) {
            p.scientific = true;
            i += 2;
            while (i < span.end && s[i] == u'0')
                ++i;
            continue;
        } else if (c == u'#') {
            ++p.digitCount;
        } else if (c == u'0') {
            if (p.digitCount < p.firstZero)
                p.firstZero = p.digitCount;
            ++p.digitCount;
            p.lastZero = p.digitCount;
        }
        ++i;
    }
    if (p.decimalIndex < 0)
        p.decimalIndex = p.digitCount;
    return p;
}

// Writes the digits of `d` into the picture: literals stay where they stand,
// integer digits are right-aligned on their placeholders (extra ones go to
// the first), fraction digits left-aligned and cut at the last significant
// one unless '0' placeholders ask for more.
void render(Text &out, const QChar *s, Span span, const Picture &p, const Decimal &d, int sciExponent, const FormatSettings &fs)
{
    const int places = p.intPlaces();
    int intDigits; // digits written before the decimal point
    int intOffset; // index in d of the first of them (may be negative: zero padding)
    int fracStart; // index in d of the first fraction digit
    if (p.scientific) {
        intDigits = places;
        intOffset = 0;
        fracStart = places;
    } else {
        const int natural = d.exponent > 0 ? d.exponent : 0;
        intDigits = natural > p.minInt() ? natural : p.minInt();
        intOffset = natural - intDigits;
        fracStart = d.exponent;
    }
    int fracDigits = d.count - fracStart;
    if (fracDigits > p.fracPlaces())
        fracDigits = p.fracPlaces();
    if (fracDigits < p.minFrac())
        fracDigits = p.minFrac();

    int written = 0; // integer digits written so far
    auto putInt = [&](int upTo) {
        for (; written < upTo; ++written) {
            out.append(QChar(char16_t(d.at(intOffset + written))));
            const int left = intDigits - written - 1;
            if (p.grouping && !p.scientific && left > 0 && left % 3 == 0)
                out.append(fs.ThousandSeparator);
        }
    };

    int ordinal = 0;
    bool pointSeen = false;
    bool exponentSeen = false;
    int i = span.begin;
    while (i < span.end) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"') {
            const int next = skipQuoted(s, i, span.end);
            const bool closed = next - 1 > i && s[next - 1] == c;
            out.append(s + i + 1, (closed ? next - 1 : next) - i - 1);
            i = next;
            continue;
        }
        if (c == u'0' || c == u'#') {
            const int slot = ordinal++;
            if (slot < places) {
                // Every later slot takes one digit; so the first slot also
                // takes every digit the picture has no room for.
                putInt(intDigits - (places - 1 - slot));
            } else {
                putInt(intDigits);
                const int j = slot - places;
                if (j < fracDigits)
                    out.append(QChar(char16_t(d.at(fracStart + j))));
            }
        } else if (c == u'.') {
            if (!pointSeen) {
                pointSeen = true;
                putInt(intDigits);
                if (fracDigits > 0)
                    out.append(fs.DecimalSeparator);
            }
        } else if (c == u',') {
            // grouping is decided by the scan
        } else if (p.scientific && !exponentSeen && isExponentAt(s, i, span.end)) {
            exponentSeen = true;
            putInt(intDigits);
            out.append(c);
            const bool alwaysSign = s[i + 1] == u'+';
            i += 2;
            int minDigits = 0;
            while (i < span.end && s[i] == u'0') {
                ++minDigits;
                ++i;
            }
            if (sciExponent < 0)
                out.append(u'-');
            else if (alwaysSign)
                out.append(u'+');
            appendInt(out, sciExponent < 0 ? -sciExponent : sciExponent, minDigits);
            continue;
        } else {
            out.append(c);
        }
        ++i;
    }
}

} // namespace

QString FloatToStr(long double value, const FormatSettings &fs)
{
    return generalForm(value, fs);
}

QString FloatToStr(long double value)
{
    return generalForm(value, formatSettings());
}

QString FormatFloat(const QString &format, long double value, const FormatSettings &fs)
{
    if (!std::isfinite(value))
        return specialValue(value);
    if (format.isEmpty())
        return generalForm(value, fs);

    const QChar *s = format.constData();
    const int len = int(format.size());
    Span sections[3];
    int sectionCount = 1;
    {
        int i = 0;
        while (i < len) {
            const QChar c = s[i];
            if (c == u'\'' || c == u'"') {
                i = skipQuoted(s, i, len);
                continue;
            }
            if (c == u';') {
                sections[sectionCount - 1].end = i;
                if (sectionCount == 3)
                    break;
                sections[sectionCount++].begin = i + 1;
            }
            ++i;
        }
        if (i >= len)
            sections[sectionCount - 1].end = len;
    }
    auto usable = [&](int k) { return k < sectionCount && !sections[k].empty(); };

    const bool negative = value < 0;
    int section = 0;
    if (value == 0)
        section = usable(2) ? 2 : 0;
    else if (negative && usable(1))
        section = 1;
    if (sections[section].empty())
        return generalForm(value, fs);

    Picture picture = scanPicture(s, sections[section]);
    Decimal d = toDecimal(value);
    auto roundFor = [](Decimal &dec, const Picture &p) {
        if (p.scientific) {
            int precision = p.digitCount;
            if (precision < 1)
                precision = 1;
            if (precision > MaxDigits)
                precision = MaxDigits;
            dec.roundTo(precision);
        } else {
            const int keep = dec.exponent + p.fracPlaces();
            dec.roundTo(keep < MaxDigits ? keep : MaxDigits);
        }
    };
    roundFor(d, picture);

    if (d.count == 0 && section != 2) {
        // Shown as zero: the zero section if there is one, otherwise the
        // positive one, and never with a sign.
        section = usable(2) ? 2 : 0;
        picture = scanPicture(s, sections[section]);
        d = Decimal();
        if (sections[section].empty())
            return generalForm(value, fs);
    }
    if (!picture.scientific && d.exponent > MaxDigits)
        return generalForm(value, fs);

    Text out;
    if (negative && section == 0 && d.count != 0)
        out.append(u'-');
    const int sciExponent = d.count == 0 ? 0 : d.exponent - picture.intPlaces();
    render(out, s, sections[section], picture, d, sciExponent, fs);
    return out.toString();
}

QString FormatFloat(const QString &format, long double value)
{
    return FormatFloat(format, value, formatSettings());
}

} // namespace platform

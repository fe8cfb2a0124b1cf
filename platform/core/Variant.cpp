/*
 * Stores a value beside its type code and converts, compares and prints it. Numeric conversions
 * read the stored alternative into a Num through VariantAccess, then a step for the target type
 * rounds and range-checks it; a failure is thrown as EVariantError. ofType reuses those
 * conversions to build a value under a requested code, and comparison reads two non-text values
 * into Num as well. The type code and the stored alternative have to agree, because toString picks
 * by the code and then reads the matching alternative. Array items sit behind a shared pointer, so
 * element writes and resizing call detach first.
 */
#include "platform/core/Variant.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

// The source is a raw code, not a VarType, because an array's code carries VarArrayFlag and has no
// enumerator. Being noreturn lets toString and ofType end in this call without a return value.
[[noreturn]] void castError(uint16_t from, VarType to)
{
    throw EVariantError(QStringLiteral("No se pudo convertir una variante de tipo (%1) al tipo (%2)")
                            .arg(varTypeName(from), varTypeName(uint16_t(to))));
}

[[noreturn]] void overflowError(uint16_t from, VarType to)
{
    throw EVariantError(QStringLiteral("Desbordamiento al convertir una variante de tipo (%1) al tipo (%2)")
                            .arg(varTypeName(from), varTypeName(uint16_t(to))));
}

[[noreturn]] void notAnArray()
{
    throw EVariantError(QStringLiteral("La variante no es un arreglo"));
}

[[noreturn]] void indexOutOfBounds()
{
    throw EVariantError(QStringLiteral("Índice de variante o de arreglo fuera de los límites"));
}

[[noreturn]] void badBounds()
{
    throw EVariantError(QStringLiteral("Límites no válidos para un arreglo de variantes"));
}

[[noreturn]] void invalidOperation()
{
    throw EVariantError(QStringLiteral("Operación no válida con variantes"));
}

// Range limits are written as powers of two because these are exact in binary floating point,
// while INT64_MAX can round up where long double is narrow. Upper bounds therefore compare with a
// strict less-than.
constexpr long double TwoPow63 = 9223372036854775808.0L;
constexpr long double TwoPow64 = 18446744073709551616.0L;

// A float to a whole number the way the platform rounds it: halves go to the
// even neighbour (the processor's default rounding).
bool roundToInt64(long double v, int64_t &out)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(v >= -TwoPow63 && v < TwoPow63))
        return false;
    const long double r = std::nearbyintl(v);
    // Rounding can step out of the range: with a 64-bit significand 2^63 - 0.5 is representable
    // and rounds to 2^63, which the cast below could not hold.
    if (!(r >= -TwoPow63 && r < TwoPow63))
        return false;
    out = static_cast<int64_t>(r);
    return true;
}

int64_t currencyToInt64(int64_t scaled)
{
    // Division truncates toward zero and the remainder takes the sign of the dividend, so each
    // sign has its own test. An exact half moves only an odd quotient: 25000 (2.5) gives q 2 and
    // stays 2, 35000 (3.5) gives q 3 and becomes 4, -35000 becomes -4.
    int64_t q = scaled / 10000;
    const int64_t r = scaled % 10000;
    if (r > 5000 || (r == 5000 && (q & 1)))
        ++q;
    else if (r < -5000 || (r == -5000 && (q & 1)))
        --q;
    return q;
}

// A numeric reading of a variant: exact for the integer types, extended for
// the rest, scaled for currency.
struct Num {
    // The kind decides which field holds the value: i for Int and for Curr (times 10,000), u for
    // UInt, f for Float. The other fields stay zero and must not be read for that kind.
    enum Kind { Int, UInt, Float, Curr } kind = Int;
    int64_t i = 0;
    uint64_t u = 0;
    long double f = 0;

    // Brings the four kinds to one scale; this is where currency loses its factor of 10,000, so
    // 15000 reads as 1.5.
    long double extended() const
    {
        switch (kind) {
        case Int:
            return static_cast<long double>(i);
        case UInt:
            return static_cast<long double>(u);
        case Curr:
            return static_cast<long double>(i) / 10000.0L;
        case Float:
            break;
        }
        return f;
    }
};

Num intNum(int64_t v)
{
    return Num{Num::Int, v, 0, 0};
}

bool isTextType(VarType t)
{
    return t == VarType::OleStr || t == VarType::String || t == VarType::UString;
}

bool textToBool(const QString &text, bool &out)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        out = true;
        return true;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        out = false;
        return true;
    }
    // Text other than the two words counts as true when it reads as a nonzero number: "0" is
    // false, "-3" is true.
    long double f = 0;
    if (TryStrToFloat(text, f)) {
        out = f != 0;
        return true;
    }
    return false;
}

bool textToNum(const QString &text, Num &out)
{
    int64_t i = 0;
    // The integer reading comes first so that long whole numbers keep all their digits; text it
    // refuses, such as a fraction, is then tried as a float.
    if (TryStrToInt64(text, i)) {
        out = intNum(i);
        return true;
    }
    long double f = 0;
    if (TryStrToFloat(text, f)) {
        out = Num{Num::Float, 0, 0, f};
        return true;
    }
    return false;
}

// Single precision shows the digits it holds (7), not the double's tail.
long double singlePrecision(double v)
{
    // Infinities and NaN skip the trip through text and come back unchanged.
    if (!std::isfinite(v))
        return v;
    char buf[40];
    // Both the printing and the reading back follow the C locale, so they agree on the decimal
    // mark whatever formatSettings says. A float 0.1 widened to double is 0.100000001490116...;
    // seven digits print "0.1", which is read back in extended precision.
    std::snprintf(buf, sizeof buf, "%.7g", v);
    return std::strtold(buf, nullptr);
}

// Currency written with every decimal it holds, trailing zeros dropped.
QString currencyToString(int64_t scaled)
{
    const bool negative = scaled < 0;
    // Negating in unsigned arithmetic keeps the lowest int64_t valid, since its magnitude does not
    // fit the signed type.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    QString text = QString::number(magnitude / 10000);
    uint64_t frac = magnitude % 10000;
    if (frac != 0) {
        // The fraction is padded to four digits before zeros are dropped. For -10500 the magnitude
        // splits into 1 and 500, "0500" shortens to "05", and the result is -1.05 with the
        // regional separator. The loop ends because a nonzero fraction has a nonzero digit.
        QString digits = QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
        while (digits.endsWith(u'0'))
            digits.chop(1);
        text += formatSettings().DecimalSeparator + digits;
    }
    return negative ? u'-' + text : text;
}

// Pairs of the same integer or currency kind compare on their raw integers, without going through
// floating point. A NaN on either side comes out unordered, which operator== turns into false.
std::partial_ordering compareNum(const Num &a, const Num &b)
{
    if (a.kind == Num::Int && b.kind == Num::Int)
        return a.i <=> b.i;
    if (a.kind == Num::Curr && b.kind == Num::Curr)
        return a.i <=> b.i;
    if (a.kind == Num::UInt && b.kind == Num::UInt)
        return a.u <=> b.u;
    // The sign is settled before the cast: -1 turned into uint64_t would become the largest value
    // and sort above everything.
    if (a.kind == Num::Int && b.kind == Num::UInt)
        return a.i < 0 ? std::partial_ordering::less : uint64_t(a.i) <=> b.u;
    if (a.kind == Num::UInt && b.kind == Num::Int)
        return b.i < 0 ? std::partial_ordering::greater : a.u <=> uint64_t(b.i);
    // Extended holds every 64-bit integer exactly.
    return a.extended() <=> b.extended();
}

} // namespace

Currency Currency::fromDouble(long double v)
{
    // Through 18 significant digits first, so that 1.00005 held as
    // 1.0000499999... still rounds up at the fourth decimal.
    const long double x = v * 10000.0L;
    // The negated test refuses NaN along with values out of range. Both ends are strict, so the
    // lowest int64_t is excluded as well.
    if (!(x > -TwoPow63 && x < TwoPow63))
        overflowError(uint16_t(VarType::Double), VarType::Currency);
    char buf[64];
    // One digit before the point and 17 after it make 18 significant digits. A scaled
    // 10000.4999999999999998 prints as 1.00005000000000000e+04, reads back as 10000.5, and roundl
    // takes it away from zero to 10001, that is 1.0001.
    std::snprintf(buf, sizeof buf, "%.17Le", x);
    const long double r = std::roundl(std::strtold(buf, nullptr));
    // Checked again because printing and rounding can carry a value just under the limit up to it.
    if (!(r > -TwoPow63 && r < TwoPow63))
        overflowError(uint16_t(VarType::Double), VarType::Currency);
    return Currency{static_cast<int64_t>(r)};
}

Variant::Variant(bool v) : type_(VarType::Boolean), data_(v) {}
// Signed integers of any width and unsigned ones up to 32 bits share the int64_t alternative; the
// type code alone remembers the original width.
Variant::Variant(int8_t v) : type_(VarType::ShortInt), data_(int64_t(v)) {}
Variant::Variant(uint8_t v) : type_(VarType::Byte), data_(int64_t(v)) {}
Variant::Variant(int16_t v) : type_(VarType::SmallInt), data_(int64_t(v)) {}
Variant::Variant(uint16_t v) : type_(VarType::Word), data_(int64_t(v)) {}
Variant::Variant(int32_t v) : type_(VarType::Integer), data_(int64_t(v)) {}
Variant::Variant(uint32_t v) : type_(VarType::LongWord), data_(int64_t(v)) {}
Variant::Variant(int64_t v) : type_(VarType::Int64), data_(v) {}
// Kept in its own alternative because the upper half of the range does not fit int64_t. heldInt
// therefore answers nullptr for this type.
Variant::Variant(uint64_t v) : type_(VarType::UInt64), data_(v) {}
Variant::Variant(float v) : type_(VarType::Single), data_(double(v)) {}
Variant::Variant(double v) : type_(VarType::Double), data_(v) {}
Variant::Variant(long double v) : type_(VarType::Double), data_(double(v)) {}
Variant::Variant(Currency v) : type_(VarType::Currency), data_(v) {}
// A date is held as a plain double, like Single and Double, so only the type code tells them
// apart.
Variant::Variant(TDateTime v) : type_(VarType::Date), data_(v.value) {}
Variant::Variant(const QString &v) : type_(VarType::UString), data_(v) {}
// A null pointer becomes an empty text, not the Null variant.
Variant::Variant(const char *v) : type_(VarType::UString), data_(v ? QString::fromUtf8(v) : QString()) {}
Variant::Variant(const char16_t *v) : type_(VarType::UString), data_(v ? QString::fromUtf16(v) : QString()) {}

Variant Variant::null()
{
    return Variant(VarType::Null, NullTag{});
}

Variant Variant::createArray(int32_t lowBound, int32_t highBound)
{
    // A high bound one below the low bound is accepted and makes an empty array. The sums are done
    // in 64 bits so that extreme bounds do not wrap.
    if (int64_t(highBound) < int64_t(lowBound) - 1)
        badBounds();
    auto array = std::make_shared<Array>();
    array->low = lowBound;
    // Bounds are inclusive, so 1 to 3 gives three elements; each starts out as an empty variant.
    array->items.resize(size_t(int64_t(highBound) - lowBound + 1));
    return Variant(VarType::Variant, std::move(array));
}

Variant Variant::arrayOf(std::initializer_list<Variant> items)
{
    return arrayOf(std::vector<Variant>(items), 0);
}

Variant Variant::arrayOf(const std::vector<Variant> &items, int32_t lowBound)
{
    // Both bounds are 32-bit: an empty array's high bound is one below its
    // low one, which the lowest low bound has not.
    const int64_t high = int64_t(lowBound) + int64_t(items.size()) - 1;
    if (high > std::numeric_limits<int32_t>::max() || high < std::numeric_limits<int32_t>::min())
        badBounds();
    auto array = std::make_shared<Array>();
    array->low = lowBound;
    array->items = items;
    return Variant(VarType::Variant, std::move(array));
}

uint16_t Variant::varType() const
{
    // An array reports 0x2000 | 12 = 0x200C, while type() gives plain Variant for the same value.
    if (isArray())
        return VarArrayFlag | uint16_t(VarType::Variant);
    return uint16_t(type_);
}

VarType Variant::type() const
{
    return type_;
}
bool Variant::isArray() const
{
    return std::holds_alternative<std::shared_ptr<Array>>(data_);
}

bool Variant::isNumeric() const
{
    switch (type_) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
        return true;
    default:
        return false;
    }
}

bool Variant::isOrdinal() const
{
    switch (type_) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::Boolean:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
        return true;
    default:
        return false;
    }
}

bool Variant::isText() const
{
    return isTextType(type_);
}

int32_t Variant::lowBound() const
{
    if (!isArray())
        notAnArray();
    return std::get<std::shared_ptr<Array>>(data_)->low;
}

int32_t Variant::highBound() const
{
    if (!isArray())
        notAnArray();
    const Array &a = *std::get<std::shared_ptr<Array>>(data_);
    // The cast loses nothing: createArray, arrayOf and redimHigh accept only sizes whose high
    // bound fits 32 bits. An empty array yields low - 1.
    return static_cast<int32_t>(int64_t(a.low) + int64_t(a.items.size()) - 1);
}

const Variant &Variant::operator[](int32_t index) const
{
    if (!isArray())
        notAnArray();
    const Array &a = *std::get<std::shared_ptr<Array>>(data_);
    // The offset from the low bound is computed in 64 bits, so a far-off index gives a position
    // out of range instead of wrapping. With low -2, index 0 is position 2.
    const int64_t pos = int64_t(index) - a.low;
    if (pos < 0 || pos >= int64_t(a.items.size()))
        indexOutOfBounds();
    return a.items[size_t(pos)];
}

Variant &Variant::operator[](int32_t index)
{
    if (!isArray())
        notAnArray();
    // Must come before the reference is taken, or a write through it would show in other variants
    // sharing the array. Reading through a non-const variant also lands here and copies a shared
    // array.
    detach();
    Array &a = *std::get<std::shared_ptr<Array>>(data_);
    const int64_t pos = int64_t(index) - a.low;
    if (pos < 0 || pos >= int64_t(a.items.size()))
        indexOutOfBounds();
    return a.items[size_t(pos)];
}

void Variant::redimHigh(int32_t highBound)
{
    if (!isArray())
        notAnArray();
    detach();
    Array &a = *std::get<std::shared_ptr<Array>>(data_);
    if (int64_t(highBound) < int64_t(a.low) - 1)
        badBounds();
    // Only the upper end moves: the low bound stays, elements past the new high bound are
    // destroyed, and added ones are empty.
    a.items.resize(size_t(int64_t(highBound) - a.low + 1));
}

void Variant::detach()
{
    auto *array = std::get_if<std::shared_ptr<Array>>(&data_);
    // Copies just when someone else holds the array. The copy goes one level deep: nested arrays
    // remain shared and detach when they are written themselves.
    if (array && array->use_count() > 1)
        *array = std::make_shared<Array>(**array);
}

// The variant's storage is private; these readers are the one place that
// looks at it for the numeric conversions.
struct VariantAccess {
    static Num num(const Variant &v, VarType target)
    {
        using Array = std::shared_ptr<Variant::Array>;
        // The full code is taken, array flag included, so that the error message can name an array
        // as such.
        const uint16_t from = v.varType();
        return std::visit(
            [&](const auto &x) -> Num {
                using T = std::decay_t<decltype(x)>;
                // An empty variant reads as 0, while Null and arrays raise. Dates arrive as double
                // and become Float, and true becomes -1.
                if constexpr (std::is_same_v<T, std::monostate>)
                    return intNum(0);
                else if constexpr (std::is_same_v<T, Variant::NullTag> || std::is_same_v<T, Array>)
                    castError(from, target);
                else if constexpr (std::is_same_v<T, int64_t>)
                    return intNum(x);
                else if constexpr (std::is_same_v<T, uint64_t>)
                    return Num{Num::UInt, 0, x, 0};
                else if constexpr (std::is_same_v<T, double>)
                    return Num{Num::Float, 0, 0, static_cast<long double>(x)};
                else if constexpr (std::is_same_v<T, Currency>)
                    return Num{Num::Curr, x.scaled, 0, 0};
                else if constexpr (std::is_same_v<T, bool>)
                    return intNum(x ? -1 : 0);
                else {
                    // The alternative left at this point is QString. One newly added to Storage
                    // would land here as well unless it gets its own branch above.
                    Num n;
                    if (!textToNum(x, n))
                        castError(from, target);
                    return n;
                }
            },
            v.data_);
    }

    // Returns nullptr for anything but text, so callers use it both as the test and as the access.
    // The pointer leads into the variant and holds only while that is alive and unchanged.
    static const QString *text(const Variant &v) { return std::get_if<QString>(&v.data_); }
};

namespace {

// Every numeric reading goes through here; `target` names the type asked
// for in the error message.
Num numOf(const Variant &v, VarType target)
{
    return VariantAccess::num(v, target);
}

int64_t toIntegral(const Variant &v, VarType target, int64_t min, int64_t max)
{
    const Num n = numOf(v, target);
    int64_t result = 0;
    switch (n.kind) {
    case Num::Int:
        result = n.i;
        break;
    case Num::UInt:
        // Compared as unsigned before the cast, since a value above INT64_MAX would turn negative
        // and could slip past the lower-level range test. This relies on max not being negative.
        if (n.u > uint64_t(max))
            overflowError(v.varType(), target);
        result = int64_t(n.u);
        break;
    case Num::Float:
        if (!roundToInt64(n.f, result))
            overflowError(v.varType(), target);
        break;
    case Num::Curr:
        result = currencyToInt64(n.i);
        break;
    }
    // Checked after rounding, so the rounded number decides: for ShortInt 127.4 becomes 127 and
    // fits, while 127.5 goes to 128 and overflows.
    if (result < min || result > max)
        overflowError(v.varType(), target);
    return result;
}

uint64_t toUInt64(const Variant &v)
{
    // Texts beyond the signed range are still whole numbers.
    if (const QString *t = VariantAccess::text(v)) {
        bool ok = false;
        // Read directly as unsigned because textToNum would turn anything above INT64_MAX into a
        // float. Text refused here, such as "2.5", goes on to the general reading below.
        const qulonglong u = t->trimmed().toULongLong(&ok);
        if (ok)
            return u;
    }
    const Num n = numOf(v, VarType::UInt64);
    switch (n.kind) {
    case Num::UInt:
        return n.u;
    case Num::Int:
    case Num::Curr: {
        const int64_t i = n.kind == Num::Int ? n.i : currencyToInt64(n.i);
        // The sign is tested after currency has been rounded, so -0.4 becomes 0 and is accepted,
        // while -1 overflows.
        if (i < 0)
            overflowError(v.varType(), VarType::UInt64);
        return uint64_t(i);
    }
    case Num::Float:
        break;
    }
    const long double r = std::nearbyintl(n.f);
    // Also tested after rounding: -0.4 becomes negative zero, which passes as 0. NaN fails the
    // test and is reported as overflow.
    if (!(r >= 0 && r < TwoPow64))
        overflowError(v.varType(), VarType::UInt64);
    return static_cast<uint64_t>(r);
}

} // namespace

int32_t Variant::toInt32() const
{
    return static_cast<int32_t>(
        toIntegral(*this, VarType::Integer, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t Variant::toInt64() const
{
    return toIntegral(*this, VarType::Int64, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

long double Variant::toExtended() const
{
    return numOf(*this, VarType::Double).extended();
}

double Variant::toDouble() const
{
    const long double x = toExtended();
    const double d = static_cast<double>(x);
    // Raises only when narrowing itself made the value infinite, as a text like "1e400" can where
    // long double has the wider range. Infinities and NaN that were there already pass through.
    if (std::isfinite(x) && !std::isfinite(d))
        overflowError(varType(), VarType::Double);
    return d;
}

Currency Variant::toCurrency() const
{
    const Num n = numOf(*this, VarType::Currency);
    switch (n.kind) {
    case Num::Curr:
        return Currency{n.i};
    case Num::Int:
        // Guards the multiplication by 10,000. The largest whole amount is 922337203685477, and
        // one more would exceed int64_t.
        if (n.i > INT64_MAX / 10000 || n.i < INT64_MIN / 10000)
            overflowError(varType(), VarType::Currency);
        return Currency{n.i * 10000};
    case Num::UInt:
        if (n.u > uint64_t(INT64_MAX / 10000))
            overflowError(varType(), VarType::Currency);
        return Currency{int64_t(n.u) * 10000};
    case Num::Float:
        break;
    }
    if (!std::isfinite(n.f))
        overflowError(varType(), VarType::Currency);
    long double value = n.f;
    // Text is left out because textToNum has already read it at extended precision, and cutting it
    // to 15 digits would drop digits it really has.
    if (!isText()) {
        // A double is good for 15 significant digits; its binary tail below
        // them must not decide a half at the fourth decimal (1.23445 is held
        // as 1.2344499999...).
        char buf[40];
        // One digit plus 14 decimals give the 15 significant digits. For 1.23445 the reading back
        // yields that decimal in extended precision, and fromDouble scales it to 12344.5 and
        // rounds to 12345, that is 1.2345.
        std::snprintf(buf, sizeof buf, "%.14e", static_cast<double>(n.f));
        value = std::strtold(buf, nullptr);
    }
    // fromDouble names Double as the source type in its error; catching it here lets the message
    // name this variant's own type.
    try {
        return Currency::fromDouble(value);
    } catch (const EVariantError &) {
        overflowError(varType(), VarType::Currency);
    }
}

TDateTime Variant::toDateTime() const
{
    if (const QString *t = VariantAccess::text(*this)) {
        TDateTime result;
        // Text that does not read as a date raises even if it is a number, unlike in
        // compareValues, which tries the number next.
        if (!TryStrToDateTime(*t, result))
            castError(varType(), VarType::Date);
        return result;
    }
    const long double x = numOf(*this, VarType::Date).extended();
    return TDateTime(static_cast<double>(x));
}

bool Variant::toBool() const
{
    // Text takes its own path because the numeric reading has no place for the words true and
    // false.
    if (const QString *t = VariantAccess::text(*this)) {
        bool result = false;
        if (!textToBool(*t, result))
            castError(varType(), VarType::Boolean);
        return result;
    }
    const Num n = numOf(*this, VarType::Boolean);
    switch (n.kind) {
    case Num::Int:
    case Num::Curr:
        // The scaled integer is tested without rounding, so even 0.0001 counts as true.
        return n.i != 0;
    case Num::UInt:
        return n.u != 0;
    case Num::Float:
        break;
    }
    return n.f != 0;
}

QString Variant::toString() const
{
    // The choice goes by type code because Single, Double and Date share one stored alternative
    // but print differently. The remaining integer widths and the texts are picked up by their
    // alternative after the switch.
    switch (type_) {
    case VarType::Empty:
    case VarType::Null:
        return {};
    case VarType::Boolean:
        return std::get<bool>(data_) ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::Single:
        return FloatToStr(singlePrecision(std::get<double>(data_)));
    case VarType::Double:
        return FloatToStr(static_cast<long double>(std::get<double>(data_)));
    case VarType::Date:
        return DateTimeToStr(TDateTime(std::get<double>(data_)));
    case VarType::Currency:
        return currencyToString(std::get<Currency>(data_).scaled);
    case VarType::UInt64:
        return QString::number(std::get<uint64_t>(data_));
    default:
        break;
    }
    if (const auto *i = std::get_if<int64_t>(&data_))
        return QString::number(*i);
    if (const auto *t = std::get_if<QString>(&data_))
        return *t;
    // Arrays end up here, as they have no text form.
    castError(varType(), VarType::UString);
}

Variant Variant::ofType(VarType type, const Variant &value)
{
    // Uses the private constructor to keep the requested code beside an int64_t. It suits only the
    // codes stored that way, which is why UInt64 has its own case.
    auto integral = [&](int64_t min, int64_t max) { return Variant(type, toIntegral(value, type, min, max)); };
    switch (type) {
    case VarType::Empty:
        return Variant();
    case VarType::Null:
        return null();
    case VarType::SmallInt:
        return integral(INT16_MIN, INT16_MAX);
    case VarType::Integer:
        return integral(INT32_MIN, INT32_MAX);
    case VarType::ShortInt:
        return integral(INT8_MIN, INT8_MAX);
    case VarType::Byte:
        return integral(0, UINT8_MAX);
    case VarType::Word:
        return integral(0, UINT16_MAX);
    case VarType::LongWord:
        return integral(0, UINT32_MAX);
    case VarType::Int64:
        return integral(INT64_MIN, INT64_MAX);
    case VarType::UInt64:
        return Variant(toUInt64(value));
    case VarType::Single: {
        const double d = value.toDouble();
        // Tested while still a double, before the cast to float could go out of range. Infinities
        // and NaN are let through.
        if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
            overflowError(value.varType(), type);
        return Variant(static_cast<float>(d));
    }
    case VarType::Double:
        return Variant(value.toDouble());
    case VarType::Currency:
        return Variant(value.toCurrency());
    case VarType::Date:
        return Variant(value.toDateTime());
    case VarType::Boolean:
        return Variant(value.toBool());
    case VarType::OleStr:
    case VarType::String:
    case VarType::UString:
        // The public text constructor would tag the result UString; this one keeps OleStr or
        // String as asked.
        return Variant(type, value.toString());
    case VarType::Variant:
        // An array already has this code and is returned sharing its items until one side writes.
        // A plain value is not wrapped and ends in the error below.
        if (value.isArray())
            return value;
        break;
    default:
        break;
    }
    castError(value.varType(), type);
}

namespace {

// Empty, then Null, then every value.
int kindRank(const Variant &v)
{
    return v.isEmpty() ? 0 : v.isNull() ? 1 : 2;
}

std::partial_ordering compareValues(const Variant &a, const Variant &b)
{
    const int ra = kindRank(a), rb = kindRank(b);
    // Settles any comparison that involves empty or Null by rank alone, so the numeric readings
    // further down never meet Null. It also comes before the array test, so an array against Null
    // is ordered without an error.
    if (ra != 2 || rb != 2)
        return ra <=> rb;
    if (a.isArray() || b.isArray())
        invalidOperation();

    const QString *ta = VariantAccess::text(a);
    const QString *tb = VariantAccess::text(b);
    if (ta && tb) {
        const int c = QString::compare(*ta, *tb, Qt::CaseSensitive);
        return c <=> 0;
    }
    if (ta || tb) {
        // One side text: it is read as the other side's kind.
        const Variant &other = ta ? b : a;
        const QString &text = ta ? *ta : *tb;
        const uint16_t textType = ta ? a.varType() : b.varType();
        Num textNum;
        // The text becomes a truth value first and then -1 or 0. So "5" equals True, while the
        // integer 5 does not, being compared with -1 as a number.
        if (other.type() == VarType::Boolean) {
            bool flag = false;
            if (!textToBool(text, flag))
                castError(textType, VarType::Boolean);
            textNum = intNum(flag ? -1 : 0);
        } else if (other.type() == VarType::Date) {
            TDateTime dt;
            // A date reading takes precedence; text that fails it may still match the date's
            // underlying number.
            if (TryStrToDateTime(text, dt))
                textNum = Num{Num::Float, 0, 0, static_cast<long double>(dt.value)};
            else if (!textToNum(text, textNum))
                castError(textType, VarType::Date);
        } else if (!textToNum(text, textNum)) {
            castError(textType, VarType::Double);
        }
        const Num otherNum = numOf(other, VarType::Double);
        // The operands keep their original sides; always putting the text first would reverse less
        // and greater when it is b.
        return ta ? compareNum(textNum, otherNum) : compareNum(otherNum, textNum);
    }
    return compareNum(numOf(a, VarType::Double), numOf(b, VarType::Double));
}

} // namespace

std::partial_ordering operator<=>(const Variant &a, const Variant &b)
{
    return compareValues(a, b);
}

bool operator==(const Variant &a, const Variant &b)
{
    if (a.isArray() || b.isArray()) {
        // An array never equals a non-array, and differing bounds settle the matter before any
        // element is read. Elements are then compared with this same operator, so nested arrays
        // work and 1 matches "1".
        if (!a.isArray() || !b.isArray() || a.lowBound() != b.lowBound() || a.highBound() != b.highBound())
            return false;
        for (int32_t i = a.lowBound(); i <= a.highBound(); ++i)
            if (!(a[i] == b[i]))
                return false;
        return true;
    }
    // Values that do not convert to a common kind are simply not equal;
    // only the ordering reports them.
    try {
        // An unordered result, as NaN gives, is not equivalent and so answers false.
        return compareValues(a, b) == std::partial_ordering::equivalent;
    } catch (const EVariantError &) {
        return false;
    }
}

bool Variant::sameAs(const Variant &other) const
{
    // Stricter than operator==: an Integer 1 and an Int64 1 are equal there but differ here.
    if (type_ != other.type_ || data_.index() != other.data_.index())
        return false;
    // Arrays need their own walk, because comparing the storage would compare the shared pointers
    // and not the items.
    if (isArray()) {
        const Array &a = *std::get<std::shared_ptr<Array>>(data_);
        const Array &b = *std::get<std::shared_ptr<Array>>(other.data_);
        if (a.low != b.low || a.items.size() != b.items.size())
            return false;
        for (size_t i = 0; i < a.items.size(); ++i)
            if (!a.items[i].sameAs(b.items[i]))
                return false;
        return true;
    }
    // Both sides hold the same alternative by now, so its own equality decides. A NaN is therefore
    // not the same as itself.
    return data_ == other.data_;
}

QString varTypeName(uint16_t varType)
{
    // Strips the flag and names the element type, so 0x200C gives "Array Variant". The recursion
    // goes one step, as the flag is then gone.
    if (varType & VarArrayFlag)
        return QStringLiteral("Array ") + varTypeName(varType & ~VarArrayFlag);
    // Works on raw numbers because it also names codes without an enumerator, such as 13 and 14;
    // other unknown codes show their number.
    switch (varType) {
    case 0:
        return QStringLiteral("Empty");
    case 1:
        return QStringLiteral("Null");
    case 2:
        return QStringLiteral("Smallint");
    case 3:
        return QStringLiteral("Integer");
    case 4:
        return QStringLiteral("Single");
    case 5:
        return QStringLiteral("Double");
    case 6:
        return QStringLiteral("Currency");
    case 7:
        return QStringLiteral("Date");
    case 8:
        return QStringLiteral("OleStr");
    case 9:
        return QStringLiteral("Dispatch");
    case 10:
        return QStringLiteral("Error");
    case 11:
        return QStringLiteral("Boolean");
    case 12:
        return QStringLiteral("Variant");
    case 13:
        return QStringLiteral("Unknown");
    case 14:
        return QStringLiteral("Decimal");
    case 16:
        return QStringLiteral("ShortInt");
    case 17:
        return QStringLiteral("Byte");
    case 18:
        return QStringLiteral("Word");
    case 19:
        return QStringLiteral("LongWord");
    case 20:
        return QStringLiteral("Int64");
    case 21:
        return QStringLiteral("UInt64");
    case 256:
        return QStringLiteral("String");
    case 258:
        return QStringLiteral("UnicodeString");
    default:
        return QStringLiteral("Unknown (%1)").arg(varType);
    }
}

} // namespace platform

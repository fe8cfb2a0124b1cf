/*
 * Turns variants, dates and money into the contract's messages and back, and refuses what does not
 * fit. On the way out, toWire writes a type code and at most one member, and appendToColumn can
 * then spread such messages over a column's parallel streams. On the way back, a ColumnReader
 * rebuilds the messages in the order they were appended, and fromWire checks them against their
 * type codes. The column functions copy codes and members without comparing them, so that check
 * rests with fromWire. Malformed input ends in an EVariantError raised through one shared helper.
 */
#include "wire/WireValue.h"

#include "platform/core/Exceptions.h"
#include "wire/WireText.h"

#include <QTime>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vgn::wire {

using platform::Currency;
using platform::EVariantError;
using platform::TDateTime;
using platform::Variant;
using platform::varTypeName;

namespace {
// Day 0 of the wire count, so 1900-01-01 is day 2. FirstDay and LastDay are counted from this date
// and would have to move with it.
const QDate kEpoch(1899, 12, 30);
constexpr int64_t MsPerDay = 86400000;
} // namespace

// An invalid QDate needs its own test: daysTo gives 0 for it, which would otherwise pass as the
// epoch itself.
std::optional<double> dateToWire(QDate date, int msOfDay)
{
    const qint64 days = kEpoch.daysTo(date);
    if (!date.isValid() || days < FirstDay || days > LastDay)
        return std::nullopt;
    // `msOfDay` is not checked and must lie between 0 and 86399999; a full 86400000 would give a
    // fraction of 1 and so name another day. 21600000, six in the morning, gives 0.25.
    const double frac = msOfDay / double(MsPerDay);
    // The fraction is subtracted before the epoch so that truncation still yields the day:
    // 1899-12-29 06:00 is day -1 and becomes -1.25, not -0.75.
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

// The first test is written as a negation so that NaN fails it, and it bounds the value before the
// conversions to integers below.
bool dateInRange(double days)
{
    // The whole part is the day whatever the sign; its time may round up to
    // the next day's midnight, which must still be in the range.
    if (!(days > double(FirstDay) - 1.0 && days < double(LastDay) + 1.0))
        return false;
    // Rounds to the millisecond exactly as dateFromWire does, and the two must stay alike.
    // 2958465.999999999 is less than a millisecond short of midnight, so it rounds to day 2958466
    // and is refused.
    const double whole = std::trunc(days);
    const int64_t ms = std::llround(std::fabs(days - whole) * double(MsPerDay));
    const int64_t day = int64_t(whole) + (ms >= MsPerDay ? (days >= 0 ? 1 : -1) : 0);
    return day >= FirstDay && day <= LastDay;
}

QDateTime dateFromWire(double days)
{
    // The check has already allowed for the carry below, so the day computed here is in range too.
    if (!dateInRange(days))
        return QDateTime();
    const double whole = std::trunc(days);
    int64_t ms = std::llround(std::fabs(days - whole) * double(MsPerDay));
    int64_t day = int64_t(whole);
    // QTime takes less than a full day of milliseconds. 1.9999999999 rounds to 86400000 ms on day
    // 1, which becomes midnight of day 2.
    if (ms >= MsPerDay) {
        ms -= MsPerDay;
        day += days >= 0 ? 1 : -1;
    }
    return QDateTime(kEpoch.addDays(day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

std::optional<int64_t> currencyToWire(double value)
{
    constexpr long double TwoPow63 = 9223372036854775808.0L;
    const long double x = static_cast<long double>(value) * 10000.0L;
    // The negated form also turns NaN away, and the bounds protect the casts to int64_t. Both ends
    // are excluded, so a product of exactly -2^63 gives nothing.
    if (!(x > -TwoPow63 && x < TwoPow63))
        return std::nullopt;
    // Far from a half, the binary value rounds as its decimal form does; only
    // values within a hair of a half need the decimal form itself.
    const long double frac = std::fabs(x - std::truncl(x));
    if (std::fabs(frac - 0.5L) > std::fabs(x) * 1e-15L + 1e-12L)
        return static_cast<int64_t>(std::llroundl(x));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", x);
    const long double r = std::roundl(std::strtold(buf, nullptr));
    // Printing and reading back can carry a value close to the limit onto or past it, so the range
    // is tested again before the cast.
    if (!(r > -TwoPow63 && r < TwoPow63))
        return std::nullopt;
    return static_cast<int64_t>(r);
}

// Counts beyond 2^53 in size may be rounded when they become a double, so they need not come back
// as the same count through currencyToWire.
double currencyFromWire(int64_t scaled)
{
    return double(scaled) / 10000.0;
}

namespace {

// Being noreturn, it lets callers end a branch with it and give no value. `what` is read as
// Latin-1, so its accented letters depend on the encoding the literals are compiled in; `type` is
// 0 where the fault concerns a whole column.
[[noreturn]] void malformed(uint32_t type, const char *what)
{
    throw EVariantError(QStringLiteral("Valor inválido recibido del servidor de aplicaciones (tipo %1): %2")
                            .arg(type)
                            .arg(QString::fromLatin1(what)));
}

// The range is checked here because callers narrow the result with a cast: 300 under the Byte code
// would otherwise turn into 44. An unset member counts as 0, which lies inside the ranges the
// callers pass.
int64_t intMember(const pb::Variant &v, int64_t min, int64_t max)
{
    int64_t x = 0;
    switch (v.value_case()) {
    case pb::Variant::kIntValue:
        x = v.int_value();
        break;
    case pb::Variant::VALUE_NOT_SET:
        break; // proto3 leaves a zero unset when the sender did not mark it
    default:
        malformed(v.type(), "se esperaba un entero");
    }
    if (x < min || x > max)
        malformed(v.type(), "entero fuera del rango de su tipo");
    return x;
}

double doubleMember(const pb::Variant &v)
{
    if (v.value_case() == pb::Variant::kDoubleValue)
        return v.double_value();
    if (v.value_case() == pb::Variant::VALUE_NOT_SET)
        return 0.0;
    malformed(v.type(), "se esperaba un número de punto flotante");
}

QString stringMember(const pb::Variant &v)
{
    if (v.value_case() == pb::Variant::kStringValue)
        return qstr(v.string_value());
    if (v.value_case() == pb::Variant::VALUE_NOT_SET)
        return QString();
    malformed(v.type(), "se esperaba un texto");
}

std::string bytesMember(const pb::Variant &v)
{
    if (v.value_case() == pb::Variant::kBytesValue)
        return v.bytes_value();
    if (v.value_case() == pb::Variant::VALUE_NOT_SET)
        return {};
    malformed(v.type(), "se esperaban bytes");
}

} // namespace

// Clears `out` first, so a message can be reused without keeping an older member. Empty and Null
// leave with a code and no member; fromWire tells them apart by the code alone.
void toWire(const Variant &value, pb::Variant *out)
{
    out->Clear();
    if (value.isArray()) {
        // Arrays go out under this one code whatever their elements are, since each element
        // carries its own code. The recursion handles arrays within arrays, and an empty array
        // still sends its low bound.
        out->set_type(ArrayOfVariant);
        pb::VariantArray *a = out->mutable_array_value();
        a->set_low_bound(value.lowBound());
        // A 64-bit index: with a high bound of INT32_MAX a 32-bit one would
        // step past it.
        for (int64_t i = value.lowBound(); i <= value.highBound(); ++i)
            toWire(value[int32_t(i)], a->add_items());
        return;
    }
    const VarType t = value.type();
    out->set_type(static_cast<uint32_t>(t));
    switch (t) {
    case VarType::Empty:
    case VarType::Null:
        return;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
        out->set_int_value(value.toInt64());
        return;
    case VarType::UInt64:
        // Goes through decimal text because values above INT64_MAX do not fit the signed route
        // used for the other integers.
        out->set_uint_value(value.toString().toULongLong());
        return;
    case VarType::Single:
    case VarType::Double:
        out->set_double_value(value.toDouble());
        return;
    case VarType::Date:
        out->set_double_value(value.toDateTime().value);
        return;
    case VarType::Currency:
        // Sends the scaled integer itself, so 1.5 travels as 15000 and no floating point touches
        // it.
        out->set_currency_scaled(value.toCurrency().scaled);
        return;
    case VarType::Boolean:
        out->set_bool_value(value.toBool());
        return;
    case VarType::OleStr:
    case VarType::String:
    case VarType::UString:
        out->set_string_value(utf8(value.toString()));
        return;
    // When this throws, `out` already holds the type code but no member.
    default:
        throw EVariantError(QStringLiteral("Un valor de tipo %1 no puede enviarse al servidor de aplicaciones")
                                .arg(varTypeName(value.varType())));
    }
}

pb::Variant toWire(const Variant &value)
{
    pb::Variant v;
    toWire(value, &v);
    return v;
}

// The type code decides which member is expected, and another member is refused rather than
// converted. An unset member reads as zero, false, or an empty text or array, because proto3 may
// omit such values.
Variant fromWire(const pb::Variant &v)
{
    const uint32_t type = v.type();
    if (type == ArrayOfVariant) {
        if (v.value_case() != pb::Variant::kArrayValue && v.value_case() != pb::Variant::VALUE_NOT_SET)
            malformed(type, "se esperaba un arreglo");
        const pb::VariantArray &a = v.array_value();
        // Computed in 64 bits so that the sum cannot overflow before it is tested. Low bound 0
        // with three items gives 2, and an empty array gives -1; an empty array whose low bound is
        // INT32_MIN falls below the range and is refused.
        const int64_t high = static_cast<int64_t>(a.low_bound()) + a.items_size() - 1;
        if (high > std::numeric_limits<int32_t>::max() || high < std::numeric_limits<int32_t>::min())
            malformed(type, "límites del arreglo fuera de rango");
        std::vector<Variant> items;
        items.reserve(static_cast<size_t>(a.items_size()));
        for (const pb::Variant &item : a.items())
            items.push_back(fromWire(item));
        return Variant::arrayOf(items, a.low_bound());
    }
    if (type == ArrayOfByte) {
        const std::string bytes = bytesMember(v);
        std::vector<Variant> items;
        items.reserve(bytes.size());
        // The cast matters where char is signed: byte 0xFF must become 255, not -1.
        for (char c : bytes)
            items.emplace_back(static_cast<uint8_t>(c));
        return Variant::arrayOf(items, 0);
    }
    switch (static_cast<VarType>(type)) {
    case VarType::Empty:
        return Variant();
    case VarType::Null:
        return Variant::null();
    case VarType::SmallInt:
        return Variant(static_cast<int16_t>(intMember(v, INT16_MIN, INT16_MAX)));
    case VarType::Integer:
        return Variant(static_cast<int32_t>(intMember(v, INT32_MIN, INT32_MAX)));
    case VarType::ShortInt:
        return Variant(static_cast<int8_t>(intMember(v, INT8_MIN, INT8_MAX)));
    case VarType::Byte:
        return Variant(static_cast<uint8_t>(intMember(v, 0, UINT8_MAX)));
    case VarType::Word:
        return Variant(static_cast<uint16_t>(intMember(v, 0, UINT16_MAX)));
    case VarType::LongWord:
        return Variant(static_cast<uint32_t>(intMember(v, 0, UINT32_MAX)));
    case VarType::Int64:
        return Variant(static_cast<int64_t>(intMember(v, INT64_MIN, INT64_MAX)));
    case VarType::UInt64:
        if (v.value_case() == pb::Variant::kUintValue)
            return Variant(static_cast<uint64_t>(v.uint_value()));
        if (v.value_case() == pb::Variant::VALUE_NOT_SET)
            return Variant(static_cast<uint64_t>(0));
        malformed(type, "se esperaba un entero sin signo");
    case VarType::Single:
        return Variant(static_cast<float>(doubleMember(v)));
    case VarType::Double:
        return Variant(doubleMember(v));
    case VarType::Date: {
        const double days = doubleMember(v);
        // Refuses NaN as well as days out of range. The value is then kept as received, not
        // rounded to the millisecond.
        if (!dateInRange(days))
            malformed(type, "fecha fuera del rango de los años 1 a 9999");
        return Variant(TDateTime(days));
    }
    case VarType::Currency:
        if (v.value_case() == pb::Variant::kCurrencyScaled)
            return Variant(Currency{v.currency_scaled()});
        if (v.value_case() == pb::Variant::VALUE_NOT_SET)
            return Variant(Currency{0});
        malformed(type, "se esperaba un valor de moneda");
    case VarType::Boolean:
        if (v.value_case() == pb::Variant::kBoolValue)
            return Variant(v.bool_value());
        if (v.value_case() == pb::Variant::VALUE_NOT_SET)
            return Variant(false);
        malformed(type, "se esperaba un valor lógico");
    case VarType::OleStr:
    case VarType::String:
        // Builds the variant with the received code, so that OleStr and String are not merged into
        // the UString case below.
        return Variant::ofType(static_cast<VarType>(type), Variant(stringMember(v)));
    case VarType::UString:
        return Variant(stringMember(v));
    default:
        malformed(type, "tipo desconocido");
    }
}

// Integers, currency and booleans share the `ints` stream, and the member number tells them apart
// later. Integer 7, Null and currency 1.5 leave `ints` as 7, 15000 and add three types and three
// members.
bool appendToColumn(const pb::Variant &v, pb::ValueColumn *column)
{
    const pb::Variant::ValueCase member = v.value_case();
    switch (member) {
    case pb::Variant::VALUE_NOT_SET:
        break;
    case pb::Variant::kIntValue:
        column->add_ints(v.int_value());
        break;
    case pb::Variant::kCurrencyScaled:
        column->add_ints(v.currency_scaled());
        break;
    case pb::Variant::kBoolValue:
        column->add_ints(v.bool_value() ? 1 : 0);
        break;
    case pb::Variant::kUintValue:
        column->add_uints(v.uint_value());
        break;
    case pb::Variant::kDoubleValue:
        column->add_doubles(v.double_value());
        break;
    case pb::Variant::kStringValue:
    case pb::Variant::kBytesValue: {
        const std::string &t = member == pb::Variant::kStringValue ? v.string_value() : v.bytes_value();
        // Texts are joined with no separator and cut apart by their sizes: "ab", "" and "c" become
        // "abc" with sizes 2, 0, 1. The empty one still needs its size entry.
        column->mutable_texts()->append(t);
        column->add_text_sizes(static_cast<uint32_t>(t.size()));
        break;
    }
    default:
        // Returns before anything is added, so a refused value leaves the column as it was.
        return false;
    }
    // Added for unset values too, which keeps both lists the same length and makes their length
    // the number of values.
    column->add_types(v.type());
    column->add_members(static_cast<uint32_t>(member));
    return true;
}

// Keeps a pointer, so the column must outlive the reader and stay unchanged while it is read.
// Equal lengths are settled here, which lets next() test its position against the types alone.
ColumnReader::ColumnReader(const pb::ValueColumn &column) : column_(&column)
{
    if (column.members_size() != column.types_size())
        malformed(0, "columna con códigos y miembros de distinto largo");
}

void ColumnReader::next(pb::Variant *out)
{
    out->Clear();
    const pb::ValueColumn &c = *column_;
    if (at_ >= c.types_size())
        malformed(0, "columna con menos valores que filas");
    const uint32_t type = c.types(at_);
    const uint32_t member = c.members(at_);
    ++at_;
    out->set_type(type);
    // Hands out the next position of one stream and advances that stream's own cursor. The bound
    // is tested first, so a column whose codes promise more values than it holds ends in an
    // exception, not a read past the end.
    auto take = [&](int &index, int count) {
        if (index >= count)
            malformed(type, "columna sin el valor que su código nombra");
        return index++;
    };
    switch (member) {
    case pb::Variant::VALUE_NOT_SET:
        return;
    case pb::Variant::kIntValue:
        out->set_int_value(c.ints(take(ints_, c.ints_size())));
        return;
    case pb::Variant::kCurrencyScaled:
        out->set_currency_scaled(c.ints(take(ints_, c.ints_size())));
        return;
    case pb::Variant::kBoolValue:
        out->set_bool_value(c.ints(take(ints_, c.ints_size())) != 0);
        return;
    case pb::Variant::kUintValue:
        out->set_uint_value(c.uints(take(uints_, c.uints_size())));
        return;
    case pb::Variant::kDoubleValue:
        out->set_double_value(c.doubles(take(doubles_, c.doubles_size())));
        return;
    case pb::Variant::kStringValue:
    case pb::Variant::kBytesValue: {
        const size_t n = c.text_sizes(take(texts_, c.text_sizes_size()));
        // Compares with what remains instead of adding `n` to the position, which could overflow.
        // The subtraction cannot go below zero because `textAt_` grows only by sizes that passed
        // this test.
        if (n > c.texts().size() - textAt_)
            malformed(type, "columna con textos más cortos que sus largos");
        const char *p = c.texts().data() + textAt_;
        textAt_ += n;
        if (member == pb::Variant::kStringValue)
            out->set_string_value(p, n);
        else
            out->set_bytes_value(p, n);
        return;
    }
    default:
        malformed(type, "columna con un miembro desconocido");
    }
}

google::protobuf::ArenaOptions chunkArenaOptions()
{
    google::protobuf::ArenaOptions o;
    o.start_block_size = size_t(64) << 10;
    // Caps the growth of blocks, not the arena's total: without a reset between chunks, a long
    // stream keeps adding blocks.
    o.max_block_size = size_t(1) << 20;
    return o;
}

} // namespace vgn::wire

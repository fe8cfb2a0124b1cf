// The wire codec both tiers share: dates and currency at the ends of their
// ranges, and values through the contract's messages.

#include "wire/WireValue.h"

#include "platform/core/Exceptions.h"

#include <QTime>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace vgn::wire;
using platform::Currency;
using platform::TDateTime;
using platform::Variant;

namespace {

// Day numbers worked by hand: 0001-01-01 is 1899 years of 365 days plus 460
// leap days before 1900-01-01 (day 2), so day 2 - 693595 = -693593;
// 9999-12-31 is 8099 years plus 1964 leap days after 1900-01-01, day 2958465.
TEST(WireDates, CalendarDatesToDays)
{
    struct Case {
        QDate date;
        int ms;
        double days;
    } cases[] = {
        {QDate(1899, 12, 30), 0, 0.0},
        {QDate(1900, 1, 1), 0, 2.0},
        {QDate(2000, 1, 1), 6 * 3600000, 36526.25},
        {QDate(1899, 12, 29), 6 * 3600000, -1.25}, // back for the day, forward for the time
        {QDate(1, 1, 1), 0, -693593.0},
        {QDate(1, 1, 1), 12 * 3600000, -693593.5},
        {QDate(9999, 12, 31), 0, 2958465.0},
        {QDate(9999, 12, 31), 86399999, 2958465.0 + 86399999.0 / 86400000.0},
    };
    for (const Case &c : cases) {
        const std::optional<double> days = dateToWire(c.date, c.ms);
        // ASSERT, because the next line dereferences the optional and an empty one has no value to
        // read.
        ASSERT_TRUE(days.has_value()) << c.date.toString().toStdString();
        EXPECT_DOUBLE_EQ(*days, c.days) << c.date.toString().toStdString();
    }
    // Qt has no year 0, so QDate(-1, 12, 31) is the day right before 0001-01-01, as 10000-01-01 is
    // the day right after the last. An invalid QDate is refused in the same way, by an empty
    // result.
    for (const QDate &outside : {QDate(10000, 1, 1), QDate(-1, 12, 31), QDate()})
        EXPECT_FALSE(dateToWire(outside, 0).has_value()) << outside.toString().toStdString();
}

// The way back, with two functions held to one rule: dateFromWire must yield an invalid QDateTime
// just where dateInRange says false. The range applies to the rounded time, so 2958465.9999999995,
// some 0.04 ms short of midnight, is already out.
TEST(WireDates, DaysToWallTime)
{
    struct Case {
        // The fraction counts forward from midnight whatever the sign: -693593.99 is day -693593
        // with 0.99 of 86,400 s, which is 85,536 s or 23:45:36.
        double days;
        QDateTime expected; // invalid: no date
    } cases[] = {
        {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
        {36526.75, QDateTime(QDate(2000, 1, 1), QTime(18, 0))},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))},
        {-693593.0, QDateTime(QDate(1, 1, 1), QTime(0, 0))},
        {-693593.99, QDateTime(QDate(1, 1, 1), QTime(23, 45, 36))},
        {2958465.5, QDateTime(QDate(9999, 12, 31), QTime(12, 0))},
        // 23:59:59.99999999 rounds to the next midnight: year 10000.
        {2958465.9999999995, QDateTime()},
        {2958466.0, QDateTime()},
        {-693594.0, QDateTime()}, // 0000-12-31
        // Accepted by the server before the range was shared, years 10000+ and before 1.
        {2999999.0, QDateTime()},
        {-699999.0, QDateTime()},
        {std::numeric_limits<double>::quiet_NaN(), QDateTime()},
        {std::numeric_limits<double>::infinity(), QDateTime()},
    };
    for (const Case &c : cases) {
        // Invalid QDateTime values compare equal, so this line also covers the refused rows.
        EXPECT_EQ(dateFromWire(c.days), c.expected) << c.days;
        EXPECT_EQ(dateInRange(c.days), c.expected.isValid()) << c.days;
    }
}

// Half a unit rounds away from zero: 1.00005 is 10000.5 units and becomes 10001, while 0.00004 is
// 0.4 and becomes 0. What does not fit a signed 64-bit integer, or is no finite number, gives an
// empty optional rather than a clamped amount.
TEST(WireCurrency, RoundsAtTheFourthDecimalOfTheDecimalForm)
{
    struct Case {
        double value;
        // Empty where the value is refused. The limit lies between two whole amounts:
        // 922337203685477 scales to 9223372036854770000, under the maximum of 9223372036854775807,
        // while 922337203685478 scales to 9223372036854780000 and is over.
        std::optional<int64_t> scaled;
    } cases[] = {
        {0.0, 0},
        {2.5, 25000},
        {-12345.6789, -123456789},
        // Held as 1.0000499999999998..., written 1.00005: rounds up.
        {1.00005, 10001},
        {-1.00005, -10001},
        {0.00005, 1},
        {-0.00005, -1},
        {0.00004, 0},
        {1.23444, 12344},
        {922337203685477.0, 9223372036854770000},
        {922337203685478.0, std::nullopt}, // beyond 2^63 / 10000
        {-922337203685478.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(currencyToWire(c.value), c.scaled) << c.value;
    EXPECT_DOUBLE_EQ(currencyFromWire(-123456789), -12345.6789);
    EXPECT_DOUBLE_EQ(currencyFromWire(1), 0.0001);
}

TEST(WireValues, RoundTripsKeepCodeAndValue)
{
    struct Case {
        const char *name;
        Variant value;
        // Written as literal numbers rather than through code(), so a change in the numbering of
        // the codes fails here.
        uint32_t code;
    } cases[] = {
        {"empty", Variant(), 0},
        {"null", Variant::null(), 1},
        {"empty text", Variant(QString()), 258},
        {"text", Variant(QString::fromUtf8("Año ñandú")), 258},
        {"smallint min", Variant(int16_t(-32768)), 2},
        {"longword max", Variant(uint32_t(4294967295u)), 19},
        {"int64 min", Variant(std::numeric_limits<int64_t>::min()), 20},
        {"uint64 max", Variant(std::numeric_limits<uint64_t>::max()), 21},
        {"currency max", Variant(Currency{std::numeric_limits<int64_t>::max()}), 6},
        {"currency", Variant(Currency{-123456789}), 6},
        {"first date", Variant(TDateTime(-693593.0)), 7},
        {"last moment", Variant(TDateTime(2958465.0 + 86399999.0 / 86400000.0)), 7},
        {"boolean", Variant(true), 11},
    };
    for (const Case &c : cases) {
        const pb::Variant w = toWire(c.value);
        EXPECT_EQ(w.type(), c.code) << c.name;
        const Variant back = fromWire(w);
        EXPECT_EQ(back.varType(), c.value.varType()) << c.name;
        // Empty and null carry no value, so for them the type comparison above is the whole check.
        if (!c.value.isEmpty() && !c.value.isNull()) {
            EXPECT_EQ(back.toString(), c.value.toString()) << c.name;
        }
    }
}

// The messages are filled by hand so that fromWire meets these day numbers directly. The first two
// lie one day beyond each end of the range. NaN needs a case of its own because it compares false
// with both limits, so a plain "below or above" check would let it through.
TEST(WireValues, DatesOutsideTheRangeAreRefused)
{
    for (double days : {2958466.0, -693594.0, 3000000.0, std::numeric_limits<double>::quiet_NaN()}) {
        pb::Variant w;
        w.set_type(code(VarType::Date));
        w.set_double_value(days);
        EXPECT_THROW(fromWire(w), platform::EVariantError) << days;
    }
}

// Chunks by column: a column is the same values as the messages a row holds,
// split by kind; each one must come out as the very message that went in.
pb::Variant Valor(uint32_t type, void (*set)(pb::Variant &))
{
    pb::Variant v;
    v.set_type(type);
    // A null set leaves the message with its type code and no member, which is how NULL and empty
    // travel.
    if (set)
        set(v);
    return v;
}

TEST(WireColumns, EveryMemberComesBackAsItWent)
{
    // The rows mix member kinds, so the reader has to take each value from the right stream at the
    // right place. Empty text and empty bytes must come back as set members of length zero, not as
    // unset ones.
    const std::vector<pb::Variant> values = {
        Valor(code(VarType::Null), nullptr),
        Valor(code(VarType::Empty), nullptr),
        Valor(code(VarType::Integer), nullptr), // a zero the sender left unset stays unset
        Valor(code(VarType::SmallInt), [](pb::Variant &v) { v.set_int_value(-32768); }),
        Valor(code(VarType::Int64), [](pb::Variant &v) { v.set_int_value(std::numeric_limits<int64_t>::min()); }),
        Valor(code(VarType::UInt64), [](pb::Variant &v) { v.set_uint_value(std::numeric_limits<uint64_t>::max()); }),
        Valor(code(VarType::Double), [](pb::Variant &v) { v.set_double_value(-0.0); }),
        Valor(code(VarType::Date), [](pb::Variant &v) { v.set_double_value(36526.25); }),
        Valor(code(VarType::Currency), [](pb::Variant &v) { v.set_currency_scaled(-123456789); }),
        Valor(code(VarType::Boolean), [](pb::Variant &v) { v.set_bool_value(true); }),
        Valor(code(VarType::Boolean), [](pb::Variant &v) { v.set_bool_value(false); }),
        Valor(code(VarType::UString), [](pb::Variant &v) { v.set_string_value("año ñandú €𝄞"); }),
        Valor(code(VarType::UString), [](pb::Variant &v) { v.set_string_value(""); }),
        Valor(code(VarType::String), [](pb::Variant &v) { v.set_string_value("AB  "); }),
        Valor(ArrayOfByte, [](pb::Variant &v) { v.set_bytes_value(std::string("\0\xff\x01", 3)); }),
        Valor(ArrayOfByte, [](pb::Variant &v) { v.set_bytes_value(""); }),
    };
    pb::ValueColumn column;
    for (const pb::Variant &v : values)
        ASSERT_TRUE(appendToColumn(v, &column));
    ColumnReader reader(column);
    ASSERT_EQ(reader.size(), int(values.size()));
    pb::Variant back;
    // next must clear what the message held before: the first row is a NULL, and a leftover text
    // would show up as a set member.
    back.set_string_value("left over from before");
    for (size_t i = 0; i < values.size(); ++i) {
        reader.next(&back);
        EXPECT_EQ(back.type(), values[i].type()) << i;
        EXPECT_EQ(back.value_case(), values[i].value_case()) << i;
        // Comparing the bytes also catches what == would miss, such as -0.0 coming back as 0.0.
        EXPECT_EQ(back.SerializeAsString(), values[i].SerializeAsString()) << i;
    }
    // Reading beyond the last row throws instead of repeating or inventing a value.
    EXPECT_THROW(reader.next(&back), platform::EVariantError);
}

TEST(WireColumns, StreamsHoldEachKindInRowOrder)
{
    // An integer 5, a NULL, "ñ" (C3 B1) and a currency of 1.5 (15,000).
    pb::ValueColumn column;
    ASSERT_TRUE(appendToColumn(Valor(code(VarType::Integer), [](pb::Variant &v) { v.set_int_value(5); }), &column));
    ASSERT_TRUE(appendToColumn(Valor(code(VarType::Null), nullptr), &column));
    ASSERT_TRUE(appendToColumn(Valor(code(VarType::UString), [](pb::Variant &v) { v.set_string_value("\xc3\xb1"); }), &column));
    ASSERT_TRUE(appendToColumn(Valor(code(VarType::Currency), [](pb::Variant &v) { v.set_currency_scaled(15000); }), &column));
    EXPECT_EQ(std::vector<uint32_t>(column.types().begin(), column.types().end()), (std::vector<uint32_t>{3, 1, 258, 6}));
    // These are the member numbers of the message's oneof: 2 for an integer, 0 for none set, 7 for
    // text, 5 for currency. The NULL takes a place in types and members but none in the value
    // streams.
    EXPECT_EQ(std::vector<uint32_t>(column.members().begin(), column.members().end()), (std::vector<uint32_t>{2, 0, 7, 5}));
    // Integers and currency share one stream, told apart by the member number of their row.
    EXPECT_EQ(std::vector<int64_t>(column.ints().begin(), column.ints().end()), (std::vector<int64_t>{5, 15000}));
    EXPECT_EQ(column.texts(), "\xc3\xb1");
    // Sizes count bytes, not characters: "ñ" is one character and two bytes.
    EXPECT_EQ(std::vector<uint32_t>(column.text_sizes().begin(), column.text_sizes().end()), (std::vector<uint32_t>{2}));

    pb::Variant array;
    array.set_type(ArrayOfVariant);
    array.mutable_array_value()->add_items()->set_type(code(VarType::Null));
    // An array of variants is declined, and the row must not be half written: the count of types
    // below is still the four from before.
    EXPECT_FALSE(appendToColumn(array, &column));
    EXPECT_EQ(column.types_size(), 4);
}

TEST(WireColumns, ColumnsThatDoNotAddUpAreRefused)
{
    auto integers = [] {
        pb::ValueColumn c;
        c.add_types(code(VarType::Integer));
        c.add_members(pb::Variant::kIntValue);
        return c;
    };
    // One text row with three bytes of text but no entry in text_sizes, so nothing tells the
    // reader where the text ends.
    auto texts = [] {
        pb::ValueColumn c;
        c.add_types(code(VarType::UString));
        c.add_members(pb::Variant::kStringValue);
        c.set_texts("abc");
        return c;
    };
    std::vector<std::pair<const char *, pb::ValueColumn>> cases;
    cases.emplace_back("an integer the stream lacks", integers());
    {
        pb::ValueColumn c = integers();
        c.add_types(code(VarType::Integer));
        cases.emplace_back("a code without its member", c);
    }
    {
        pb::ValueColumn c = integers();
        c.set_members(0, 9); // an array
        c.add_ints(1);
        cases.emplace_back("a member no column holds", c);
    }
    {
        pb::ValueColumn c = integers();
        c.set_members(0, 42);
        cases.emplace_back("an unknown member", c);
    }
    cases.emplace_back("a text without its size", texts());
    {
        pb::ValueColumn c = texts();
        c.add_text_sizes(4);
        cases.emplace_back("a size past the texts", c);
    }
    for (const auto &[name, column] : cases) {
        // Construction and reading are both inside the statement, so the error may come from
        // either; the test does not fix at which point a bad column is noticed.
        EXPECT_THROW(
            {
                ColumnReader reader(column);
                pb::Variant v;
                for (int i = 0; i < reader.size(); ++i)
                    reader.next(&v);
            },
            platform::EVariantError)
            << name;
    }
}

} // namespace

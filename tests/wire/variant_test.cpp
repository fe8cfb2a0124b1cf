// Conversion between the platform's Variant and the wire's: type codes,
// Null apart from empty, arrays with their bounds, refusal of bad input.
#include "wire/WireValue.h"

#include "platform/core/Exceptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace platform;
using namespace vgn::wire;

namespace {

// One value with the code and the member it must have on the wire. Both are needed: smallint,
// integer and byte share kIntValue, and the code alone tells the reader which type to rebuild.
struct RoundTrip {
    const char *name;
    Variant value;
    uint32_t wireType;
    // Also separates a stored zero from no value: integer 0, false and the empty text must still
    // set their member, while null and empty set none.
    pb::Variant::ValueCase member;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << c.name;
}

class VariantRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(VariantRoundTrip, KeepsTypeAndValue)
{
    const RoundTrip &c = GetParam();
    const pb::Variant w = toWire(c.value);
    EXPECT_EQ(w.type(), c.wireType);
    EXPECT_EQ(w.value_case(), c.member);
    // Through the bytes, as the value really travels.
    pb::Variant parsed;
    ASSERT_TRUE(parsed.ParseFromString(w.SerializeAsString()));
    const Variant back = fromWire(parsed);
    EXPECT_TRUE(back.sameAs(c.value)) << c.name << ": " << back.toString().toStdString();
}

// The integer cases sit at or near the ends of their ranges. The largest uint64 does not fit a
// signed 64-bit field, hence its own member. The smallest int64 is written as a subtraction
// because its positive counterpart is too large for a signed literal.
INSTANTIATE_TEST_SUITE_P(
    Types, VariantRoundTrip,
    ::testing::Values(RoundTrip{"empty", Variant(), 0, pb::Variant::VALUE_NOT_SET},
                      RoundTrip{"null", Variant::null(), 1, pb::Variant::VALUE_NOT_SET},
                      RoundTrip{"smallint", Variant(int16_t(-32768)), 2, pb::Variant::kIntValue},
                      RoundTrip{"integer", Variant(int32_t(2147483647)), 3, pb::Variant::kIntValue},
                      RoundTrip{"zero integer", Variant(int32_t(0)), 3, pb::Variant::kIntValue},
                      RoundTrip{"shortint", Variant(int8_t(-5)), 16, pb::Variant::kIntValue},
                      RoundTrip{"byte", Variant(uint8_t(255)), 17, pb::Variant::kIntValue},
                      RoundTrip{"word", Variant(uint16_t(65535)), 18, pb::Variant::kIntValue},
                      RoundTrip{"longword", Variant(uint32_t(4294967295u)), 19, pb::Variant::kIntValue},
                      RoundTrip{"int64", Variant(int64_t(-9223372036854775807LL - 1)), 20, pb::Variant::kIntValue},
                      RoundTrip{"uint64", Variant(uint64_t(18446744073709551615ULL)), 21, pb::Variant::kUintValue},
                      RoundTrip{"single", Variant(1.5f), 4, pb::Variant::kDoubleValue},
                      RoundTrip{"double", Variant(0.1), 5, pb::Variant::kDoubleValue},
                      RoundTrip{"currency", Variant(Currency{-123456789}), 6, pb::Variant::kCurrencyScaled},
                      RoundTrip{"date", Variant(TDateTime(45000.75)), 7, pb::Variant::kDoubleValue},
                      RoundTrip{"boolean false", Variant(false), 11, pb::Variant::kBoolValue},
                      RoundTrip{"olestr", Variant::ofType(VarType::OleStr, Variant("año")), 8, pb::Variant::kStringValue},
                      RoundTrip{"string", Variant::ofType(VarType::String, Variant("x")), 256, pb::Variant::kStringValue},
                      RoundTrip{"ustring", Variant(QStringLiteral("GESTIÓN GENERAL")), 258, pb::Variant::kStringValue},
                      RoundTrip{"empty text", Variant(QString()), 258, pb::Variant::kStringValue}),
    [](const auto &info) {
        // GoogleTest accepts letters, digits and underscores in the name of a case, so "zero
        // integer" becomes "zero_integer". The results have to stay unique within the suite.
        std::string n = info.param.name;
        for (char &ch : n)
            if (ch == ' ')
                ch = '_';
        return n;
    });

// Four items from low bound -2 occupy -2 to 1. Index -1 is therefore the inner array, which counts
// from 0 and has its null at 1, and index 0 is the empty value. Null and empty must stay distinct
// inside arrays too.
TEST(VariantArrays, KeepBoundsNestingAndElementTypes)
{
    Variant inner = Variant::arrayOf({Variant(int16_t(1)), Variant::null()});
    Variant a = Variant::arrayOf({Variant(QStringLiteral("SELECT 1")), inner, Variant(), Variant(true)}, -2);
    const Variant back = fromWire(toWire(a));
    ASSERT_TRUE(back.isArray());
    EXPECT_EQ(back.lowBound(), -2);
    EXPECT_EQ(back.highBound(), 1);
    EXPECT_TRUE(back.sameAs(a));
    EXPECT_TRUE(back[-1][1].isNull());
    EXPECT_TRUE(back[0].isEmpty());
    EXPECT_EQ(toWire(a).type(), ArrayOfVariant);
}

TEST(VariantArrays, EmptyArrayKeepsItsLowBound)
{
    // A high bound one below the low bound means no items: 4 - 5 + 1 = 0.
    const Variant a = Variant::createArray(5, 4);
    const Variant back = fromWire(toWire(a));
    ASSERT_TRUE(back.isArray());
    EXPECT_EQ(back.lowBound(), 5);
    EXPECT_EQ(back.highBound(), 4);
    EXPECT_EQ(back.arrayLength(), 0);
}

// Two items from INT32_MAX - 1 end exactly at INT32_MAX. Code that computes low plus count in 32
// bits overflows here, although every index is valid.
TEST(VariantArrays, BoundsAtTheEndsOfTheIndexRange)
{
    struct Case {
        int32_t low;
        int32_t count;
    };
    for (const Case c : {Case{INT32_MAX - 1, 2}, Case{INT32_MAX, 1}, Case{INT32_MIN, 2}}) {
        SCOPED_TRACE(c.low);
        std::vector<Variant> items;
        // The items are 7, 8 and so on, distinct and not zero, so a lost or shifted item cannot
        // pass for a default value.
        for (int32_t i = 0; i < c.count; ++i)
            items.push_back(Variant(int32_t(i + 7)));
        const Variant a = Variant::arrayOf(items, c.low);
        const auto wire = toWire(a);
        ASSERT_EQ(wire.array_value().items_size(), c.count);
        const Variant back = fromWire(wire);
        EXPECT_EQ(back.lowBound(), c.low);
        EXPECT_EQ(back.arrayLength(), c.count);
        EXPECT_TRUE(back.sameAs(a));
    }
}

TEST(VariantArrays, ByteArrayBecomesArrayOfBytes)
{
    pb::Variant w;
    w.set_type(ArrayOfByte);
    // The length is given because the data begins with a zero byte, which would otherwise end the
    // text at once.
    w.set_bytes_value(std::string("\x00\xff\x41", 3));
    const Variant v = fromWire(w);
    ASSERT_TRUE(v.isArray());
    ASSERT_EQ(v.arrayLength(), 3);
    // Byte 0xff must come back as unsigned 255, not as -1.
    EXPECT_TRUE(v[1].sameAs(Variant(uint8_t(255))));
}

struct Malformed {
    const char *name;
    pb::Variant wire;
};

// Sets code and content independently, with no check that they agree, which is how the mismatched
// values below are made.
pb::Variant make(uint32_t type, std::function<void(pb::Variant &)> fill)
{
    pb::Variant w;
    w.set_type(type);
    fill(w);
    return w;
}

// Nothing is coerced or cut to fit. 40000 exceeds the smallint limit of 32767, 2 to the power 40
// exceeds 32 bits, and an integer 1 is not taken as true under the boolean code. Each case must
// throw EVariantError.
TEST(VariantFromWire, RefusesValuesThatDoNotFitTheirCode)
{
    const std::vector<Malformed> cases = {
        {"text under an integer code", make(3, [](auto &w) { w.set_string_value("12"); })},
        {"smallint out of range", make(2, [](auto &w) { w.set_int_value(40000); })},
        {"byte below zero", make(17, [](auto &w) { w.set_int_value(-1); })},
        {"integer out of range", make(3, [](auto &w) { w.set_int_value(int64_t(1) << 40); })},
        {"boolean carrying a number", make(11, [](auto &w) { w.set_int_value(1); })},
        {"unknown type code", make(99, [](auto &) {})},
        {"dispatch", make(9, [](auto &) {})},
        {"array code with a text", make(ArrayOfVariant, [](auto &w) { w.set_string_value("x"); })},
        // Empty from the lowest low bound: its high bound, one below, is no
        // 32-bit index.
        {"empty array from the lowest bound",
         make(ArrayOfVariant, [](auto &w) { w.mutable_array_value()->set_low_bound(INT32_MIN); })},
    };
    for (const Malformed &c : cases)
        EXPECT_THROW(fromWire(c.wire), EVariantError) << c.name;
}

} // namespace

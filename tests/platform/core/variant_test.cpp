/*
 * Checks the rules of Variant: its type codes, conversions, array handling and comparisons. Values
 * of many kinds are built in tables, then read through the conversion methods or compared with one
 * another, and a failed conversion must surface as EVariantError. Text conversions depend on
 * process-wide format settings, which the fixtures fix before a test body runs. Small helpers turn
 * exceptions into ordinary values, so that failures can stand in the same tables as results.
 */
#include "platform/core/Variant.h"

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace platform;

namespace {

// Conversions read texts through the process-wide settings; every test here
// pins them so the machine's locale cannot change an outcome.
class VariantTest : public testing::Test {
protected:
    // Held as a member so that the override is in place before the test body starts and lasts
    // until the fixture is destroyed.
    ScopedFormatSettings settings_{FormatSettings::invariant()};
};

// Same arrangement with a comma as decimal separator and day-first dates.
class VariantSpanishTest : public testing::Test {
protected:
    ScopedFormatSettings settings_{FormatSettings::spanishColombia()};
};

// Turns a refused conversion into an empty optional that a table can hold. Other exceptions pass
// through and fail the test. T must be named by the caller, because it cannot be deduced from a
// lambda passed as a std::function.
template <typename T> std::optional<T> attempt(const std::function<T()> &f)
{
    try {
        return f();
    } catch (const EVariantError &) {
        return std::nullopt;
    }
}

// Returns the message so that its wording can be compared. An error of another class gets a
// prefix, and a call that raises nothing gives a fixed text, so neither can match an expected
// message by accident.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EVariantError &e) {
        return e.message();
    } catch (const Exception &e) {
        return QStringLiteral("other error: ") + e.message();
    }
    return QStringLiteral("no error");
}

// Converts to an empty optional of whatever type a column has, so one word marks failure in all of
// them.
constexpr std::nullopt_t Fails = std::nullopt;

} // namespace

TEST_F(VariantTest, TypeCodes)
{
    // A long double is stored under code 5 like a double. Booleans are ordinal but not numeric,
    // and dates are neither. The qint64, qulonglong and size_t rows matter because these may be
    // C++ types distinct from int64_t and uint64_t, yet must reach the same codes. An array's code
    // is 0x2000 combined with the element code, here 12, giving 0x200C.
    struct Case {
        Variant v;
        uint16_t code;
        bool numeric, ordinal, text;
    } cases[] = {
        {Variant(), 0, false, false, false},
        {Variant::null(), 1, false, false, false},
        {Variant(int16_t(1)), 2, true, true, false},
        {Variant(int32_t(1)), 3, true, true, false},
        {Variant(1.0f), 4, true, false, false},
        {Variant(1.0), 5, true, false, false},
        {Variant(1.0L), 5, true, false, false},
        {Variant(Currency{10000}), 6, true, false, false},
        {Variant(TDateTime(1.0)), 7, false, false, false},
        {Variant(true), 11, false, true, false},
        {Variant(int8_t(1)), 16, true, true, false},
        {Variant(uint8_t(1)), 17, true, true, false},
        {Variant(uint16_t(1)), 18, true, true, false},
        {Variant(uint32_t(1)), 19, true, true, false},
        {Variant(int64_t(1)), 20, true, true, false},
        {Variant(uint64_t(1)), 21, true, true, false},
        {Variant(qint64(1)), 20, true, true, false},
        {Variant(qulonglong(1)), 21, true, true, false},
        {Variant(size_t(1)), 21, true, true, false},
        {Variant(QStringLiteral("x")), 258, false, false, true},
        {Variant("x"), 258, false, false, true},
        {Variant(u"x"), 258, false, false, true},
        {Variant::ofType(VarType::OleStr, 5), 8, false, false, true},
        {Variant::ofType(VarType::String, 5), 256, false, false, true},
        {Variant::arrayOf({1, 2}), 0x200C, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(varTypeName(c.code).toStdString());
        EXPECT_EQ(c.v.varType(), c.code);
        EXPECT_EQ(c.v.isNumeric(), c.numeric);
        EXPECT_EQ(c.v.isOrdinal(), c.ordinal);
        EXPECT_EQ(c.v.isText(), c.text);
    }
    // Empty and Null are separate states, and neither test answers for the other.
    EXPECT_TRUE(Variant().isEmpty());
    EXPECT_FALSE(Variant().isNull());
    EXPECT_TRUE(Variant::null().isNull());
    EXPECT_FALSE(Variant::null().isEmpty());
    // type() leaves out the array flag that varType() includes, so it gives the element type here.
    EXPECT_EQ(Variant::arrayOf({1}).type(), VarType::Variant);
}

TEST(VariantTypeName, Names)
{
    // The array flag becomes a prefix to the element name. A code without a name is not an error:
    // its number appears in the text.
    EXPECT_EQ(varTypeName(0), QStringLiteral("Empty"));
    EXPECT_EQ(varTypeName(1), QStringLiteral("Null"));
    EXPECT_EQ(varTypeName(3), QStringLiteral("Integer"));
    EXPECT_EQ(varTypeName(256), QStringLiteral("String"));
    EXPECT_EQ(varTypeName(258), QStringLiteral("UnicodeString"));
    EXPECT_EQ(varTypeName(0x200C), QStringLiteral("Array Variant"));
    EXPECT_EQ(varTypeName(0x2003), QStringLiteral("Array Integer"));
    EXPECT_EQ(varTypeName(99), QStringLiteral("Unknown (99)"));
}

TEST_F(VariantTest, ConversionTable)
{
    // Days are counted from 30 December 1899, and the fraction is the time of day, so .5 means
    // noon.
    const double date = 41305.5; // 2013-01-31 12:00
    struct Case {
        const char *name;
        Variant v;
        // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The same holds for a date,
        // where 41305.5 gives 41306, and for text, where "12.5" gives 12. Results outside the
        // 32-bit range, such as 1e10, are refused and not truncated.
        std::optional<int32_t> i32;
        // Wider than i32 but bound by the same rules. The largest currency, 922337203685477.5807,
        // rounds up to 922337203685478, while the largest uint64 does not fit and fails.
        std::optional<int64_t> i64;
        // Compared exactly. The largest uint64 has no exact double and becomes 2^64, and the
        // single 0.1f keeps its own binary error, hence double(0.1f) in that row.
        std::optional<double> dbl;
        // Numbers are true unless zero, even 0.1, which rounds to 0 as an integer. Text may be a
        // number or True/False in any letter case, but "True" is no number, so its numeric columns
        // fail. In the other direction a true boolean counts as -1.
        std::optional<bool> flag;
        // Null gives an empty text although its other conversions fail. Text is returned as it
        // was, so "0012" keeps its zeros, and a date at midnight is written without a time. An
        // array is the one kind here that cannot become text.
        QString text;
    } cases[] = {
        {"empty", Variant(), 0, 0, 0.0, false, QString()},
        {"null", Variant::null(), Fails, Fails, Fails, Fails, QString()},
        {"true", Variant(true), -1, -1, -1.0, true, "True"},
        {"false", Variant(false), 0, 0, 0.0, false, "False"},
        {"integer", Variant(42), 42, 42, 42.0, true, "42"},
        {"negative smallint", Variant(int16_t(-7)), -7, -7, -7.0, true, "-7"},
        {"zero", Variant(0), 0, 0, 0.0, false, "0"},
        {"byte", Variant(uint8_t(255)), 255, 255, 255.0, true, "255"},
        {"2.5 to even", Variant(2.5), 2, 2, 2.5, true, "2.5"},
        {"3.5 to even", Variant(3.5), 4, 4, 3.5, true, "3.5"},
        {"-2.5 to even", Variant(-2.5), -2, -2, -2.5, true, "-2.5"},
        {"2.6", Variant(2.6), 3, 3, 2.6, true, "2.6"},
        {"small fraction", Variant(0.1), 0, 0, 0.1, true, "0.1"},
        {"beyond 32 bits", Variant(1e10), Fails, 10000000000LL, 1e10, true, "10000000000"},
        {"int64 beyond 32 bits", Variant(int64_t(3000000000LL)), Fails, 3000000000LL, 3e9, true, "3000000000"},
        {"uint64 max", Variant(std::numeric_limits<uint64_t>::max()), Fails, Fails, 18446744073709551616.0, true,
         "18446744073709551615"},
        {"single", Variant(0.1f), 0, 0, double(0.1f), true, "0.1"},
        {"currency 1.5", Variant(Currency{15000}), 2, 2, 1.5, true, "1.5"},
        {"currency 2.5", Variant(Currency{25000}), 2, 2, 2.5, true, "2.5"},
        {"currency -0.0001", Variant(Currency{-1}), 0, 0, -0.0001, true, "-0.0001"},
        {"currency max", Variant(Currency{std::numeric_limits<int64_t>::max()}), Fails, 922337203685478LL,
         double(std::numeric_limits<int64_t>::max() / 10000.0L), true, "922337203685477.5807"},
        {"date", Variant(TDateTime(date)), 41306, 41306, date, true, "01/31/2013 12:00:00"},
        {"date midnight", Variant(TDateTime(41305.0)), 41305, 41305, 41305.0, true, "01/31/2013"},
        {"integer text", Variant("12"), 12, 12, 12.0, true, "12"},
        {"zero-padded text", Variant("0012"), 12, 12, 12.0, true, "0012"},
        {"negative text", Variant("-3"), -3, -3, -3.0, true, "-3"},
        {"decimal text", Variant("12.5"), 12, 12, 12.5, true, "12.5"},
        {"zero text", Variant("0"), 0, 0, 0.0, false, "0"},
        {"huge text", Variant("99999999999"), Fails, 99999999999LL, 99999999999.0, true, "99999999999"},
        {"word", Variant("abc"), Fails, Fails, Fails, Fails, "abc"},
        {"empty text", Variant(""), Fails, Fails, Fails, Fails, ""},
        {"True text", Variant("True"), Fails, Fails, Fails, true, "True"},
        {"false text any case", Variant("fALSE"), Fails, Fails, Fails, false, "fALSE"},
        {"array", Variant::arrayOf({1}), Fails, Fails, Fails, Fails, "<error>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Variant &v = c.v;
        EXPECT_EQ(attempt<int32_t>([&] { return v.toInt32(); }), c.i32);
        EXPECT_EQ(attempt<int64_t>([&] { return v.toInt64(); }), c.i64);
        EXPECT_EQ(attempt<double>([&] { return v.toDouble(); }), c.dbl);
        EXPECT_EQ(attempt<bool>([&] { return v.toBool(); }), c.flag);
        // A failure is replaced by a marker, since an empty text is already a valid result in
        // several rows.
        EXPECT_EQ(attempt<QString>([&] { return v.toString(); }).value_or(QStringLiteral("<error>")), c.text);
        if (c.dbl)
            EXPECT_EQ(double(v.toExtended()), *c.dbl);
        else
            EXPECT_THROW(v.toExtended(), EVariantError);
    }
}

TEST_F(VariantTest, ErrorMessagesNameBothTypes)
{
    // The first type named is the one the value holds and the second is the one requested, so
    // swapping them would change these texts.
    EXPECT_EQ(errorOf([] { Variant::null().toInt32(); }),
              QStringLiteral("No se pudo convertir una variante de tipo (Null) al tipo (Integer)"));
    EXPECT_EQ(errorOf([] { Variant("abc").toDouble(); }),
              QStringLiteral("No se pudo convertir una variante de tipo (UnicodeString) al tipo (Double)"));
    EXPECT_EQ(errorOf([] { Variant("abc").toDateTime(); }),
              QStringLiteral("No se pudo convertir una variante de tipo (UnicodeString) al tipo (Date)"));
    EXPECT_EQ(errorOf([] { Variant::null().toBool(); }),
              QStringLiteral("No se pudo convertir una variante de tipo (Null) al tipo (Boolean)"));
    EXPECT_EQ(errorOf([] { Variant::arrayOf({1}).toInt32(); }),
              QStringLiteral("No se pudo convertir una variante de tipo (Array Variant) al tipo (Integer)"));
    // A value that is numeric but too large gets a separate message: 2^40 is a valid Int64 far
    // beyond the Integer range.
    EXPECT_EQ(errorOf([] { Variant(int64_t(1) << 40).toInt32(); }),
              QStringLiteral("Desbordamiento al convertir una variante de tipo (Int64) al tipo (Integer)"));
    // The literal 40000 enters as an Integer, which is why that name appears as the source; a
    // Smallint stops at 32767.
    EXPECT_EQ(errorOf([] { Variant::ofType(VarType::SmallInt, 40000); }),
              QStringLiteral("Desbordamiento al convertir una variante de tipo (Integer) al tipo (Smallint)"));
}

TEST_F(VariantTest, CastErrorIsNotAConvertError)
{
    // Callers tell a failed cast from a bad date or number by the class.
    bool convertCaught = false, variantCaught = false;
    // The order of the handlers is the test. If EVariantError derived from EConvertError, the
    // inner handler would take it and the outer flag would stay false.
    try {
        try {
            Variant("abc").toDateTime();
        } catch (const EConvertError &) {
            convertCaught = true;
        }
    } catch (const EVariantError &) {
        variantCaught = true;
    }
    EXPECT_FALSE(convertCaught);
    EXPECT_TRUE(variantCaught);
}

TEST_F(VariantTest, DateConversions)
{
    // An Empty variant converts to day zero, whereas Null and an empty text below are refused.
    EXPECT_EQ(Variant().toDateTime().value, 0.0);
    EXPECT_EQ(Variant(41305).toDateTime().value, 41305.0);
    EXPECT_EQ(Variant(41305.25).toDateTime().value, 41305.25);
    // Negative dates pass through unchanged, fraction included.
    EXPECT_EQ(Variant(TDateTime(-1.25)).toDateTime().value, -1.25);
    EXPECT_EQ(Variant("01/31/2013").toDateTime().value, EncodeDate(2013, 1, 31).value);
    EXPECT_THROW(Variant::null().toDateTime(), EVariantError);
    // Month 31 does not exist in month-first order. The failed parse is reported as a variant cast
    // error, the same class as for any other text that cannot be cast.
    EXPECT_THROW(Variant("31/31/2013").toDateTime(), EVariantError);
    EXPECT_THROW(Variant("").toDateTime(), EVariantError);
}

TEST_F(VariantTest, Currency)
{
    // The amount is stored as an integer count of ten-thousandths. Halves round away from zero,
    // unlike the integer conversions: 1.00005 is 10000.5 units and becomes 10001, and -1.00005
    // becomes -10001.
    struct Case {
        long double in;
        int64_t scaled;
    } cases[] = {
        {1.00005L, 10001}, {-1.00005L, -10001}, {0.00005L, 1}, {-0.00005L, -1},   {1.23444L, 12344},
        {1.23445L, 12345}, {0.1L, 1000},        {0, 0},        {1.0 / 3.0, 3333}, {922337203685477.0L, 9223372036854770000LL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(double(c.in));
        EXPECT_EQ(Currency::fromDouble(c.in).scaled, c.scaled);
        // Repeats the row after narrowing to double, where 1.00005 is no longer quite the same
        // number, and still expects the same count.
        EXPECT_EQ(Variant(double(c.in)).toCurrency().scaled, c.scaled);
    }
    // Scaling 1e15 gives 1e19, above the int64 limit of about 9.22e18, so the range is checked
    // after multiplying.
    EXPECT_THROW(Currency::fromDouble(1e15L), EVariantError);
    EXPECT_THROW(Variant(std::nan("")).toCurrency(), EVariantError);
    EXPECT_EQ(Variant(5).toCurrency().scaled, 50000);
    // True is -1 here too, so it becomes minus one whole unit.
    EXPECT_EQ(Variant(true).toCurrency().scaled, -10000);
    EXPECT_EQ(Variant("1.2345").toCurrency().scaled, 12345);
    EXPECT_EQ(Variant().toCurrency().scaled, 0);
    // 2^62 fits an int64 before scaling but not after it.
    EXPECT_THROW(Variant(int64_t(1) << 62).toCurrency(), EVariantError);
    EXPECT_THROW(Variant::null().toCurrency(), EVariantError);
    EXPECT_EQ(Currency{12345}.toExtended(), 1.2345L);
}

TEST_F(VariantTest, OfTypeConvertsAndChecksRange)
{
    // Narrowing rounds first and checks the range afterwards, so a Byte takes 2.5 as 2 but refuses
    // -1. The largest UInt64 must be read from text digit for digit, because passing through a
    // double would turn it into 2^64. 1e39 exceeds the largest single, about 3.4e38. Dispatch and
    // Error accept no conversion from a plain number.
    struct Case {
        VarType type;
        Variant in;
        std::optional<QString> text; // the result's text, or a failed cast
    } cases[] = {
        {VarType::SmallInt, Variant("12"), "12"},
        {VarType::SmallInt, Variant(40000), Fails},
        {VarType::SmallInt, Variant(-32768), "-32768"},
        {VarType::ShortInt, Variant(128), Fails},
        {VarType::Byte, Variant(-1), Fails},
        {VarType::Byte, Variant(2.5), "2"},
        {VarType::Word, Variant(65535), "65535"},
        {VarType::LongWord, Variant(int64_t(1) << 32), Fails},
        {VarType::LongWord, Variant(4294967295.0), "4294967295"},
        {VarType::Int64, Variant("-9000000000"), "-9000000000"},
        {VarType::UInt64, Variant("18446744073709551615"), "18446744073709551615"},
        {VarType::UInt64, Variant(-1), Fails},
        {VarType::Integer, Variant(true), "-1"},
        {VarType::Single, Variant(1e39), Fails},
        {VarType::Single, Variant(0.5), "0.5"},
        {VarType::Double, Variant("0.25"), "0.25"},
        {VarType::Currency, Variant(1.5), "1.5"},
        {VarType::Boolean, Variant("TRUE"), "True"},
        {VarType::Boolean, Variant(0), "False"},
        {VarType::Date, Variant(41305), "01/31/2013"},
        {VarType::OleStr, Variant(12), "12"},
        {VarType::String, Variant(true), "True"},
        {VarType::Integer, Variant::null(), Fails},
        {VarType::Dispatch, Variant(1), Fails},
        {VarType::Error, Variant(1), Fails},
        {VarType::Integer, Variant::arrayOf({1}), Fails},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << varTypeName(uint16_t(c.type)).toStdString() << " from "
                                        << varTypeName(c.in.varType()).toStdString());
        const std::optional<Variant> r = attempt<Variant>([&] { return Variant::ofType(c.type, c.in); });
        // ASSERT stops the test on a mismatch, so the text below is dereferenced just when the row
        // has one.
        ASSERT_EQ(r.has_value(), c.text.has_value());
        if (r) {
            // The tag is checked besides the text, since "12" would read the same whether it was
            // stored as SmallInt or Integer.
            EXPECT_EQ(r->varType(), uint16_t(c.type));
            EXPECT_EQ(r->toString(), *c.text);
        }
    }
    // Asking for Null or Empty discards the value and does not fail.
    EXPECT_TRUE(Variant::ofType(VarType::Null, 5).isNull());
    EXPECT_TRUE(Variant::ofType(VarType::Empty, 5).isEmpty());
    // A request for type Variant accepts an array as it is, whereas the Integer target in the
    // table refuses one.
    EXPECT_EQ(Variant::ofType(VarType::Variant, Variant::arrayOf({1, 2})).arrayLength(), 2);
}

TEST_F(VariantSpanishTest, TextsGoThroughTheRegionalSettings)
{
    EXPECT_EQ(Variant("12,5").toDouble(), 12.5);
    EXPECT_EQ(Variant("-0,25").toExtended(), -0.25L);
    // The text is parsed with the decimal comma first and then rounded half to even, giving 12.
    EXPECT_EQ(Variant("12,5").toInt32(), 12);
    EXPECT_EQ(Variant("1,2345").toCurrency().scaled, 12345);
    EXPECT_EQ(Variant(12.5).toString(), QStringLiteral("12,5"));
    EXPECT_EQ(Variant(Currency{15000}).toString(), QStringLiteral("1,5"));
    EXPECT_EQ(Variant(0.1f).toString(), QStringLiteral("0,1"));
    EXPECT_EQ(Variant(1234567).toString(), QStringLiteral("1234567")) << "no grouping in plain conversions";
    EXPECT_EQ(Variant("31/01/2013").toDateTime().value, EncodeDate(2013, 1, 31).value);
    EXPECT_EQ(Variant(TDateTime(41305.0)).toString(), QStringLiteral("31/01/2013"));
    // Day-first order makes 31 the month, so this text, valid under the other fixture, fails.
    EXPECT_THROW(Variant("01/31/2013").toDateTime(), EVariantError);
    EXPECT_TRUE(Variant("0,5").toBool());
    // Boolean words are not translated with the region: just the English pair is recognised.
    EXPECT_THROW(Variant("verdadero").toBool(), EVariantError);
    // The same text reads differently under other settings.
    setFormatSettings(FormatSettings::invariant());
    // The settings are read when the conversion runs, not when the variant is built or when the
    // fixture is set up.
    EXPECT_EQ(Variant(12.5).toString(), QStringLiteral("12.5"));
}

TEST_F(VariantTest, ArraysWithBounds)
{
    // Both bounds are inclusive, so 1 to 3 makes three elements, and these start out Empty.
    Variant a = Variant::createArray(1, 3);
    EXPECT_TRUE(a.isArray());
    EXPECT_EQ(a.lowBound(), 1);
    EXPECT_EQ(a.highBound(), 3);
    EXPECT_EQ(a.arrayLength(), 3);
    for (int32_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(a[i].isEmpty()) << i;
    a[1] = 10;
    a[3] = "tres";
    EXPECT_EQ(a[1].toInt32(), 10);
    EXPECT_EQ(a[3].toString(), QStringLiteral("tres"));
    // Besides the near misses, the extreme indexes are tried because subtracting the low bound 1
    // from the smallest int32 would overflow in 32-bit arithmetic and could pass a careless check.
    for (int32_t bad : {0, 4, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorOf([&] { a[bad]; }), QStringLiteral("Índice de variante o de arreglo fuera de los límites"));
        // A const reference selects the read-only operator[], which needs its own bounds check.
        const Variant &ca = a;
        EXPECT_THROW(ca[bad], EVariantError);
    }

    const Variant list = Variant::arrayOf({1, "dos", Variant::null()});
    EXPECT_EQ(list.lowBound(), 0);
    EXPECT_EQ(list.highBound(), 2);
    EXPECT_EQ(list[1].toString(), QStringLiteral("dos"));
    EXPECT_TRUE(list[2].isNull());

    // Both bounds must be 32-bit indexes, the high one of an empty array too.
    EXPECT_EQ(errorOf([] { Variant::arrayOf(std::vector<Variant>{}, std::numeric_limits<int32_t>::min()); }),
              QStringLiteral("Límites no válidos para un arreglo de variantes"));
    // The high bound is low + length - 1. With one element at the smallest int32 it equals the low
    // bound and fits; with none, as above, it would fall one below the range.
    EXPECT_EQ(Variant::arrayOf(std::vector<Variant>{Variant(1)}, std::numeric_limits<int32_t>::min()).highBound(),
              std::numeric_limits<int32_t>::min());

    // With a low bound of -5 and two elements the high bound is -5 + 2 - 1 = -4, so index -4
    // reaches the second element, 8.
    const Variant shifted = Variant::arrayOf(std::vector<Variant>{7, 8}, -5);
    EXPECT_EQ(shifted.lowBound(), -5);
    EXPECT_EQ(shifted.highBound(), -4);
    EXPECT_EQ(shifted[-4].toInt32(), 8);

    // A high bound exactly one below the low one describes an empty array. Anything lower, such as
    // 5 to 3, is refused.
    const Variant none = Variant::createArray(5, 4);
    EXPECT_EQ(none.arrayLength(), 0);
    EXPECT_THROW(none[5], EVariantError);
    EXPECT_THROW(Variant::createArray(5, 3), EVariantError);
    EXPECT_EQ(Variant::arrayOf({}).arrayLength(), 0);

    const Variant scalar(5);
    EXPECT_EQ(errorOf([&] { scalar.lowBound(); }), QStringLiteral("La variante no es un arreglo"));
    EXPECT_THROW(scalar.highBound(), EVariantError);
    EXPECT_THROW(scalar[0], EVariantError);
    // redimHigh needs a variant that can be modified, hence the copy of the const one.
    Variant scalarCopy = scalar;
    EXPECT_THROW(scalarCopy.redimHigh(3), EVariantError);
}

TEST_F(VariantTest, ArraysAreValuesCopiedOnWrite)
{
    // b may share storage with a until the first write, but the write must then affect b alone.
    Variant a = Variant::arrayOf({1, 2, 3});
    Variant b = a;
    b[0] = 100;
    EXPECT_EQ(a[0].toInt32(), 1);
    EXPECT_EQ(b[0].toInt32(), 100);

    // Nested arrays stay independent at every level.
    Variant outer = Variant::arrayOf({Variant::arrayOf({1, 2}), 3});
    Variant copy = outer;
    // Two levels have to separate here: the outer array when its element 0 is opened for writing,
    // and then the inner array that element holds. Separating just the outer one would change the
    // original's nested value.
    copy[0][1] = 20;
    EXPECT_EQ(outer[0][1].toInt32(), 2);
    EXPECT_EQ(copy[0][1].toInt32(), 20);

    Variant grown = a;
    // The argument is the new high bound, not a length: with a low bound of 0, 4 means five
    // elements. Existing values stay and added ones are Empty; shrinking drops elements from the
    // end.
    grown.redimHigh(4);
    EXPECT_EQ(grown.arrayLength(), 5);
    EXPECT_EQ(a.arrayLength(), 3);
    EXPECT_EQ(grown[2].toInt32(), 3);
    EXPECT_TRUE(grown[4].isEmpty());
    grown.redimHigh(0);
    EXPECT_EQ(grown.arrayLength(), 1);
    EXPECT_EQ(grown[0].toInt32(), 1);
    // One below the low bound empties the array, and going lower raises, the same limit as in
    // createArray.
    grown.redimHigh(-1);
    EXPECT_EQ(grown.arrayLength(), 0);
    EXPECT_THROW(grown.redimHigh(-2), EVariantError);
}

namespace {

// Adds to the four outcomes of a partial ordering a fifth for comparisons that raise, so that a
// table row can expect either.
enum class Order { Less, Equal, Greater, Unordered, Raises };

// Each ordering is tested by name because partial_ordering is a class type and cannot be used in a
// switch.
Order orderOf(const Variant &a, const Variant &b)
{
    try {
        const std::partial_ordering o = a <=> b;
        if (o == std::partial_ordering::less)
            return Order::Less;
        if (o == std::partial_ordering::greater)
            return Order::Greater;
        if (o == std::partial_ordering::equivalent)
            return Order::Equal;
        return Order::Unordered;
    } catch (const EVariantError &) {
        return Order::Raises;
    }
}

// Swapping the operands exchanges Less and Greater; the other three outcomes must be the same both
// ways.
Order reversed(Order o)
{
    return o == Order::Less ? Order::Greater : o == Order::Greater ? Order::Less : o;
}

} // namespace

TEST_F(VariantTest, Comparisons)
{
    const double nan = std::nan("");
    // Two texts compare as text, so "10" comes before "9", but a text against a number is
    // converted, so 10 is greater than "9". Empty sorts before Null, and Null before ordinary
    // values, even -1e300. True equals -1 and therefore precedes false. Integers avoid both
    // double, where 2^53 + 1 and 2^53 would look equal, and a blind unsigned cast, which would
    // make -1 equal to the largest uint64.
    struct Case {
        const char *name;
        Variant a, b;
        Order order;
    } cases[] = {
        {"integers", 1, 2, Order::Less},
        {"float and integer", 2.5, 2, Order::Greater},
        {"integer kinds", Variant(int16_t(7)), Variant(uint64_t(7)), Order::Equal},
        {"number and numeric text", 12, "12", Order::Equal},
        {"zero-padded text", "0012", 12, Order::Equal},
        {"decimal text", 12.5, "12.5", Order::Equal},
        {"number against text numerically", 10, "9", Order::Greater},
        {"texts as texts", "10", "9", Order::Less},
        {"texts", "abc", "abd", Order::Less},
        {"texts case-sensitive", "a", "B", Order::Greater},
        {"equal texts", "Sí", "Sí", Order::Equal},
        {"texts differing in case", "abc", "ABC", Order::Greater},
        {"empty with empty", Variant(), Variant(), Order::Equal},
        {"null with null", Variant::null(), Variant::null(), Order::Equal},
        {"empty before null", Variant(), Variant::null(), Order::Less},
        {"null before zero", Variant::null(), 0, Order::Less},
        {"empty before zero", Variant(), 0, Order::Less},
        {"empty before empty text", Variant(), "", Order::Less},
        {"null before negative", Variant::null(), -1e300, Order::Less},
        {"null before text", Variant::null(), "", Order::Less},
        {"date and number", Variant(TDateTime(41305.5)), 41305.5, Order::Equal},
        {"dates", Variant(TDateTime(1.0)), Variant(TDateTime(-1.25)), Order::Greater},
        {"date and date text", Variant(TDateTime(41305.0)), "01/31/2013", Order::Equal},
        {"true is -1", true, -1, Order::Equal},
        {"true before false", true, false, Order::Less},
        {"boolean and text", true, "TRUE", Order::Equal},
        {"currency and float", Variant(Currency{15000}), 1.5, Order::Equal},
        {"currencies", Variant(Currency{1}), Variant(Currency{2}), Order::Less},
        {"uint64 max and -1", Variant(std::numeric_limits<uint64_t>::max()), Variant(int64_t(-1)), Order::Greater},
        {"int64 max and 2^63", Variant(std::numeric_limits<int64_t>::max()), Variant(uint64_t(1) << 63), Order::Less},
        {"int64 exact beyond double", Variant(int64_t(9007199254740993LL)), Variant(int64_t(9007199254740992LL)), Order::Greater},
        {"NaN", nan, 1, Order::Unordered},
        {"number and word", 5, "abc", Order::Raises},
        {"number and empty text", 5, "", Order::Raises},
        {"boolean and word", true, "sí", Order::Raises},
        {"date and word", Variant(TDateTime(1.0)), "ayer", Order::Raises},
        {"array and number", Variant::arrayOf({1}), 1, Order::Raises},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orderOf(c.a, c.b), c.order);
        // Each pair is also tried swapped, which covers the mixed-type cases in both operand
        // positions.
        EXPECT_EQ(orderOf(c.b, c.a), reversed(c.order));
        // Equality never raises: where ordering fails, as with 5 and "abc", == is simply false and
        // != is true. NaN against 1 behaves the same way.
        EXPECT_EQ(c.a == c.b, c.order == Order::Equal);
        EXPECT_EQ(c.b == c.a, c.order == Order::Equal);
        EXPECT_EQ(c.a != c.b, c.order != Order::Equal);
        if (c.order == Order::Less) {
            EXPECT_TRUE(c.a < c.b);
        }
    }
}

TEST_F(VariantTest, ArrayEquality)
{
    // Elements are compared with conversion, so 1 matches 1.0.
    EXPECT_TRUE(Variant::arrayOf({1, "x"}) == Variant::arrayOf({1.0, "x"}));
    EXPECT_FALSE(Variant::arrayOf({1, "x"}) == Variant::arrayOf({1, "y"}));
    EXPECT_FALSE(Variant::arrayOf({1}) == Variant::arrayOf({1, 2}));
    // The contents match but the low bounds, 0 and 1, differ, and bounds are part of equality.
    EXPECT_FALSE(Variant::arrayOf({1}) == Variant::arrayOf(std::vector<Variant>{1}, 1));
    // An array against a scalar is unequal even when the one element matches, although ordering
    // such a pair raises.
    EXPECT_FALSE(Variant::arrayOf({1}) == Variant(1));
}

TEST_F(VariantTest, SameAsComparesTypeAndValueWithoutConversion)
{
    // Stricter than ==, which would accept the pairs 12 with "12" and 12.0 with the date of the
    // same value. The type must match as well as the value.
    EXPECT_TRUE(Variant(12).sameAs(Variant(12)));
    EXPECT_FALSE(Variant(12).sameAs(Variant(int64_t(12))));
    EXPECT_FALSE(Variant(12).sameAs(Variant("12")));
    EXPECT_FALSE(Variant(12.0).sameAs(Variant(TDateTime(12.0))));
    EXPECT_FALSE(Variant().sameAs(Variant::null()));
    EXPECT_TRUE(Variant::null().sameAs(Variant::null()));
    EXPECT_TRUE(Variant::arrayOf({1, "a"}).sameAs(Variant::arrayOf({1, "a"})));
    // The strictness reaches inside arrays: 1 and 1.0 make these differ here, while == in the
    // previous test accepts the same kind of pair.
    EXPECT_FALSE(Variant::arrayOf({1, "a"}).sameAs(Variant::arrayOf({1.0, "a"})));
    // Two text kinds holding the same characters still count as different types.
    EXPECT_FALSE(Variant::ofType(VarType::OleStr, "a").sameAs(Variant("a")));
}

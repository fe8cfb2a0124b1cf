// Date and time values as the readers hand them over, on the wire as days
// since 1899-12-30 with the time of day as the fraction; and the values the
// readers hand over in place.

#include "server/Reader.h"
#include "server/Wire.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVariant>

#include <gtest/gtest.h>

namespace vgn::server {
namespace {

// Every text is converted once as a date field and once as a date-time field, and both must give
// the same number: a time of day is kept even when the field is declared a plain date.
TEST(WireDates, TextsFromTheDatabaseBecomeDays)
{
    // 2000-01-01 is day 36526: 365 * 100 + 25 leap days from 1900-01-01
    // (day 2), 1900 itself not being a leap year.
    struct Case {
        const char *text;
        // The whole part counts days and the fraction is the time. 00:00:00.864 is 864 of
        // 86,400,000 ms, or 0.00001. 2000-02-29 is 59 days after day 36526, so 36585. 06:00 on day
        // -1 is -1.25, not -0.75, because the quarter is added away from zero.
        double days;
    } cases[] = {
        {"1899-12-30", 0.0},
        {"1900-01-01", 2.0},
        {"2000-01-01", 36526.0},
        {"2000-01-01 12:00:00", 36526.5},
        {"2000-01-01T06:00:00.000", 36526.25},
        {"2000-01-01 18:00", 36526.75},
        {"2000-01-01 00:00:00.864", 36526.00001},
        {"2000-02-29 23:59:59", 36585.0 + 86399.0 / 86400.0},
        // Before the epoch the whole part counts back, the fraction forward.
        {"1899-12-29 06:00:00", -1.25},
        // Forms the quick reading leaves to the general parser.
        {"2000-01-01T12:00:00Z", 36526.5},
        {"2000-01-01 12:00:00.5", 36526.5 + 500.0 / 86400000.0},
    };
    for (const Case &c : cases) {
        for (pb::FieldType type : {pb::FIELD_DATE, pb::FIELD_DATETIME}) {
            pb::Variant out;
            sqlToWire(QVariant(QString::fromLatin1(c.text)), type, &out);
            EXPECT_EQ(out.type(), uint32_t(VcDate)) << c.text;
            // A billionth of a day is about 0.09 ms, so the tolerance absorbs rounding of the
            // double but not an error of one millisecond.
            EXPECT_NEAR(out.double_value(), c.days, 1e-9) << c.text;
        }
    }
}

// A text that cannot be read as a date is no error: it goes out as a string although the field is
// a date-time. The cases are a day the month lacks, 29 February in a common year, month 13, a
// stray letter after a digit and a plain word.
TEST(WireDates, TextsThatAreNoDateTravelAsTheyAre)
{
    for (const char *text : {"2000-02-30", "2001-02-29", "2000-13-01", "2000-01-0x", "mañana"}) {
        pb::Variant out;
        sqlToWire(QVariant(QString::fromUtf8(text)), pb::FIELD_DATETIME, &out);
        EXPECT_EQ(out.type(), uint32_t(VcUString)) << text;
        // Compared byte for byte, so the UTF-8 form of the accented letter has to survive as well.
        EXPECT_EQ(out.string_value(), std::string(text));
    }
}

// The clock reading is taken as it stands, with no shift between time zones: 06:00 in UTC gives
// .25 and 12:00 in local time gives .5, whatever zone the machine runs in. A time without a date
// falls on day 0, so 18:00 is 0.75.
TEST(WireDates, TypedValuesKeepTheirCalendarParts)
{
    struct Case {
        QVariant value;
        double days;
    } cases[] = {
        {QVariant(QDate(2000, 1, 1)), 36526.0},
        {QVariant(QTime(18, 0)), 0.75},
        {QVariant(QDateTime(QDate(2000, 1, 1), QTime(12, 0))), 36526.5},
        {QVariant(QDateTime(QDate(2000, 1, 1), QTime(6, 0), Qt::UTC)), 36526.25},
    };
    for (const Case &c : cases) {
        pb::Variant out;
        sqlToWire(c.value, pb::FIELD_DATETIME, &out);
        EXPECT_EQ(out.type(), uint32_t(VcDate)) << c.value.toString().toStdString();
        EXPECT_NEAR(out.double_value(), c.days, 1e-9) << c.value.toString().toStdString();
    }
}

TEST(WireDates, DatesTheClientCannotHoldTravelAsText)
{
    // Years 1 to 9999 are what the client's dates hold.
    for (const QVariant &value :
         {QVariant(QDate(10000, 1, 1)), QVariant(QDateTime(QDate(12000, 6, 1), QTime(8, 0))), QVariant(QDate(-5, 3, 1))}) {
        pb::Variant out;
        sqlToWire(value, pb::FIELD_DATETIME, &out);
        EXPECT_EQ(out.type(), uint32_t(VcUString)) << value.toString().toStdString();
    }
    // The same limit in the other direction, from the client's number to a database value.
    pb::Variant in;
    in.set_type(VcDate);
    in.set_double_value(2958466.0); // 10000-01-01
    // The first day past the range must not turn into a date-time.
    EXPECT_FALSE(toSqlValue(in).toDateTime().isValid());
    // Day 2958465 is the last one allowed, and its time of day still counts as inside: .5 is noon
    // on 9999-12-31. A limit that compared the whole number with 2958465 would refuse it.
    in.set_double_value(2958465.5);
    EXPECT_EQ(toSqlValue(in).toDateTime(), QDateTime(QDate(9999, 12, 31), QTime(12, 0)));
}

// Currency is an integer count of ten-thousandths, so 12.5 becomes 125000. Halves round away from
// zero: -0.00005 is -0.5 units and becomes -1, and 1.00005 is 10000.5 units and becomes 10001.
// 1e20 would need 1e24 units, far beyond 64 bits, so it stays a double.
TEST(WireDecimals, TravelAsCurrencyWhenTheyFitElseAsDouble)
{
    struct Case {
        QVariant value;
        uint32_t type;
        int64_t scaled;
        double d;
    } cases[] = {
        {QVariant(12.5), VcCurrency, 125000, 0},
        {QVariant(QStringLiteral("-0.00005")), VcCurrency, -1, 0},
        {QVariant(1.00005), VcCurrency, 10001, 0}, // its decimal form, not 1.0000499999...
        {QVariant(1e20), VcDouble, 0, 1e20},
    };
    for (const Case &c : cases) {
        pb::Variant out;
        sqlToWire(c.value, pb::FIELD_BCD, &out);
        EXPECT_EQ(out.type(), c.type) << c.value.toString().toStdString();
        // Just the member that belongs to the expected type is compared; the other expected number
        // in the row is a filler 0.
        if (c.type == VcCurrency) {
            EXPECT_EQ(out.currency_scaled(), c.scaled) << c.value.toString().toStdString();
        } else {
            EXPECT_DOUBLE_EQ(out.double_value(), c.d);
        }
    }
}

// Values the readers hand over in place, without a QVariant: each lands on
// the wire as the field's type has it, and what only the general path knows
// is declined.
TEST(WireRawValues, TakeTheFieldsWireFormOrAreDeclined)
{
    // The three helpers set the kind together with the member that goes with it. A RawValue left
    // at its defaults stands for null, as the first two rows use it.
    auto integer = [](int64_t i) {
        RawValue r;
        r.kind = RawValue::Integer;
        r.integer = i;
        return r;
    };
    auto real = [](double d) {
        RawValue r;
        r.kind = RawValue::Real;
        r.real = d;
        return r;
    };
    auto text = [](const char *t) {
        RawValue r;
        r.kind = RawValue::Text;
        r.text = t;
        return r;
    };
    struct Case {
        RawValue raw;
        pb::FieldType field;
        // False means that rawToWire declines and the caller has to take the general path; the
        // remaining columns of such a row are fillers.
        bool taken;
        uint32_t type;
        // The wire type and the member are checked apart, since several types share one member:
        // small integers, bytes and 64-bit integers all travel as kIntValue.
        pb::Variant::ValueCase member;
        // Serves three members: the integer itself, the scaled currency, or a boolean as 0 or 1.
        // That is why integer 2 in a boolean field expects 1 here.
        int64_t i;
        double d;
    } cases[] = {
        {RawValue{}, pb::FIELD_DATETIME, true, VcNull, pb::Variant::VALUE_NOT_SET, 0, 0},
        {RawValue{}, pb::FIELD_STRING, true, VcNull, pb::Variant::VALUE_NOT_SET, 0, 0},
        {integer(-7), pb::FIELD_SMALLINT, true, VcSmallInt, pb::Variant::kIntValue, -7, 0},
        {integer(70000), pb::FIELD_INTEGER, true, VcInteger, pb::Variant::kIntValue, 70000, 0},
        {integer(int64_t(1) << 40), pb::FIELD_LARGEINT, true, VcInt64, pb::Variant::kIntValue, int64_t(1) << 40, 0},
        {integer(200), pb::FIELD_BYTE, true, VcByte, pb::Variant::kIntValue, 200, 0},
        {integer(5), pb::FIELD_UNKNOWN, true, VcInt64, pb::Variant::kIntValue, 5, 0},
        {integer(2), pb::FIELD_BOOLEAN, true, VcBoolean, pb::Variant::kBoolValue, 1, 0},
        {integer(0), pb::FIELD_BOOLEAN, true, VcBoolean, pb::Variant::kBoolValue, 0, 0},
        {integer(3), pb::FIELD_FLOAT, true, VcDouble, pb::Variant::kDoubleValue, 0, 3.0},
        {real(0.25), pb::FIELD_FLOAT, true, VcDouble, pb::Variant::kDoubleValue, 0, 0.25},
        // 1234.5678 * 10,000; 3 as currency is 30,000.
        {real(1234.5678), pb::FIELD_BCD, true, VcCurrency, pb::Variant::kCurrencyScaled, 12345678, 0},
        {integer(3), pb::FIELD_CURRENCY, true, VcCurrency, pb::Variant::kCurrencyScaled, 30000, 0},
        {real(1e20), pb::FIELD_BCD, true, VcDouble, pb::Variant::kDoubleValue, 0, 1e20},
        // 2000-01-01 is day 36526; 06:00 a quarter of it, 12:30 52.08333...%.
        {text("2000-01-01"), pb::FIELD_DATE, true, VcDate, pb::Variant::kDoubleValue, 0, 36526.0},
        {text("2000-01-01 06:00:00"), pb::FIELD_DATETIME, true, VcDate, pb::Variant::kDoubleValue, 0, 36526.25},
        {text("2000-01-01T12:30"), pb::FIELD_DATETIME, true, VcDate, pb::Variant::kDoubleValue, 0, 36526.0 + 750.0 / 1440.0},
        // One to three digits of a second: .5 is 500 ms, .25 250 ms, .864 864 ms.
        {text("2000-01-01 00:00:00.5"), pb::FIELD_DATETIME, true, VcDate, pb::Variant::kDoubleValue, 0,
         36526.0 + 500.0 / 86400000.0},
        {text("2000-01-01 00:00:00.25"), pb::FIELD_DATETIME, true, VcDate, pb::Variant::kDoubleValue, 0,
         36526.0 + 250.0 / 86400000.0},
        {text("2000-01-01 00:00:00.864"), pb::FIELD_DATETIME, true, VcDate, pb::Variant::kDoubleValue, 0, 36526.00001},
        {text("1899-12-29 06:00:00"), pb::FIELD_DATETIME, true, VcDate, pb::Variant::kDoubleValue, 0, -1.25},
        // Left to the general path: rounding of finer fractions, zones,
        // years the client cannot hold, texts that are no date, texts in
        // text fields, reals in integer fields.
        {text("2000-01-01 00:00:00.8645"), pb::FIELD_DATETIME, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {text("2000-01-01T12:00:00Z"), pb::FIELD_DATETIME, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {text("2000-01-01 12:00:00+05"), pb::FIELD_DATETIME, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {text("0001-01-01 00:00:00 BC"), pb::FIELD_DATETIME, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {text("2000-02-30"), pb::FIELD_DATE, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {text("2000-01-01"), pb::FIELD_STRING, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {integer(36526), pb::FIELD_DATE, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {real(2.5), pb::FIELD_INTEGER, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {real(2.5), pb::FIELD_BOOLEAN, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
        {integer(1), pb::FIELD_BLOB, false, 0, pb::Variant::VALUE_NOT_SET, 0, 0},
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case &c = cases[n];
        pb::Variant out;
        // Stops the test at a wrong answer, because the checks below would then read a value that
        // was never meant to be filled in.
        ASSERT_EQ(rawToWire(c.raw, c.field, &out), c.taken) << "case " << n;
        // For a declined value nothing is asserted about what the output holds.
        if (!c.taken)
            continue;
        EXPECT_EQ(out.type(), c.type) << "case " << n;
        // Must come before the values are read: the getter of a member that is not set returns 0
        // or false, so the boolean case expecting false would pass even with nothing stored.
        ASSERT_EQ(out.value_case(), c.member) << "case " << n;
        switch (c.member) {
        case pb::Variant::kIntValue:
            EXPECT_EQ(out.int_value(), c.i) << "case " << n;
            break;
        case pb::Variant::kCurrencyScaled:
            EXPECT_EQ(out.currency_scaled(), c.i) << "case " << n;
            break;
        case pb::Variant::kBoolValue:
            EXPECT_EQ(out.bool_value(), c.i != 0) << "case " << n;
            break;
        case pb::Variant::kDoubleValue:
            EXPECT_NEAR(out.double_value(), c.d, 1e-9) << "case " << n;
            break;
        // Reached by the null cases, which have no value to compare beyond their type and the
        // absent member.
        default:
            break;
        }
    }
}

} // namespace
} // namespace vgn::server

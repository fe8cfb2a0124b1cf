/*
 * Checks the date and time arithmetic behind TDateTime, a double whose whole part counts days from
 * 30 December 1899 and whose fraction is the time of day. Fields are encoded to a value and
 * decoded back, and the other functions are tested on values built that way. Much of the care goes
 * to days before the epoch, where the fraction is subtracted from a negative day number yet still
 * means time elapsed since midnight. Failures come in two forms: Try functions return false and
 * leave the result alone, the others raise EConvertError.
 */
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {

// Holds the three results of DecodeDate as one value, and also serves as the start and end date in
// the IncMonth table.
struct Ymd {
    uint16_t y, m, d;
};

// Turns the output parameters of DecodeDate into a return value. The fields start at zero, so one
// that was not written would fail a comparison instead of holding a random number.
Ymd decode(TDateTime dt)
{
    Ymd r{};
    DecodeDate(dt, r.y, r.m, r.d);
    return r;
}

struct Hms {
    uint16_t h, n, s, z;
};

// The time counterpart of decode, kept apart so that a test can check that date and time agree on
// the same value.
Hms decodeTime(TDateTime dt)
{
    Hms r{};
    DecodeTime(dt, r.h, r.n, r.s, r.z);
    return r;
}

} // namespace

TEST(DateTime, KnownDayNumbers)
{
    // Day numbers on both sides of day 0 and at the two ends of the calendar. 1 March 1900 is 61
    // because 1 January is 2 and the two months add 31 and 28 days. The Gregorian rules are also
    // applied to years before they were introduced, which gives -693593 for the first day of year
    // 1.
    struct Case {
        uint16_t y, m, d;
        double day;
    } cases[] = {
        {1899, 12, 30, 0},       {1899, 12, 31, 1},   {1900, 1, 1, 2},         {1899, 12, 29, -1},
        {1900, 3, 1, 61},        {2000, 1, 1, 36526}, {2024, 2, 29, 45351},    {1, 1, 1, -693593},
        {9999, 12, 31, 2958465}, {1970, 1, 1, 25569}, {1582, 10, 15, -115858},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << '-' << c.m << '-' << c.d);
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d).value, c.day);
        // Decodes the number from the table, not the result of EncodeDate, so two errors that
        // cancel each other out cannot hide.
        const Ymd back = decode(TDateTime(c.day));
        EXPECT_EQ(back.y, c.y);
        EXPECT_EQ(back.m, c.m);
        EXPECT_EQ(back.d, c.d);
    }
}

TEST(DateTime, GregorianLeapRule)
{
    // Century years are leap years when 400 divides them: 2000 is one, 1900 and 2100 are not.
    struct Case {
        uint16_t year;
        bool leap;
    } cases[] = {{1900, false}, {2000, true},  {2100, false}, {2024, true}, {2023, false},
                 {1600, true},  {1700, false}, {2400, true},  {4, true},    {1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(IsLeapYear(c.year), c.leap);
        // The length of February, the check on 29 February and IsLeapYear must agree, or dates
        // would be accepted that other functions cannot handle.
        EXPECT_EQ(DaysInAMonth(c.year, 2), c.leap ? 29 : 28);
        TDateTime dt;
        EXPECT_EQ(TryEncodeDate(c.year, 2, 29, dt), c.leap);
        if (!c.leap) {
            EXPECT_THROW(EncodeDate(c.year, 2, 29), EConvertError);
        }
    }
}

TEST(DateTime, MonthEnds)
{
    // Lengths for 2023, which is not a leap year; index 0 is January, hence the m - 1 below.
    const uint16_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (uint16_t m = 1; m <= 12; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(DaysInAMonth(2023, m), lengths[m - 1]);
        const TDateTime last = EncodeDate(2023, m, lengths[m - 1]);
        // The day after a month's last day is the first of the next month.
        const Ymd next = decode(TDateTime(last.value + 1));
        EXPECT_EQ(next.d, 1);
        // December leads to January of the following year; the other months just go up by one.
        EXPECT_EQ(next.m, m == 12 ? 1 : m + 1);
        EXPECT_EQ(next.y, m == 12 ? 2024 : 2023);
        TDateTime dt;
        // A day past the end of the month is refused, not carried into the next month.
        EXPECT_FALSE(TryEncodeDate(2023, m, uint16_t(lengths[m - 1] + 1), dt));
    }
    // A month outside 1 to 12 has length 0 and raises no error, so callers have to expect a zero.
    EXPECT_EQ(DaysInAMonth(2023, 0), 0);
    EXPECT_EQ(DaysInAMonth(2023, 13), 0);
}

TEST(DateTime, InvalidDatesRaiseConvertError)
{
    struct Case {
        // Years 0 and 10000 are the first ones outside the accepted range of 1 to 9999.
        uint16_t y, m, d;
    } cases[] = {{2023, 4, 31}, {2023, 0, 1}, {2023, 13, 1}, {2023, 1, 0}, {0, 1, 1}, {10000, 1, 1}, {2100, 2, 29}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << '-' << c.m << '-' << c.d);
        TDateTime dt(123.0);
        EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, dt));
        EXPECT_EQ(dt.value, 123.0) << "a failed try leaves the result alone";
        // A try block is used because the message is checked too; the failure after the call is
        // reached if nothing was thrown.
        try {
            EncodeDate(c.y, c.m, c.d);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Argumento no válido para codificar una fecha"));
        }
    }
}

TEST(DateTime, TimeEncoding)
{
    EXPECT_EQ(EncodeTime(0, 0, 0, 0).value, 0.0);
    // One half and one quarter are exact in binary, so these can be compared for equality. The
    // last millisecond of the day, 86399999 of 86400000, is not exact and gets the tolerant
    // comparison below.
    EXPECT_EQ(EncodeTime(12, 0, 0, 0).value, 0.5);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0).value, 0.25);
    EXPECT_DOUBLE_EQ(EncodeTime(23, 59, 59, 999).value, 86399999.0 / 86400000.0);

    struct Bad {
        // One field at a time is one past its largest value while the others are zero, so each
        // limit is tested on its own.
        uint16_t h, n, s, z;
    } bad[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(testing::Message() << b.h << ':' << b.n << ':' << b.s << '.' << b.z);
        TDateTime dt;
        EXPECT_FALSE(TryEncodeTime(b.h, b.n, b.s, b.z, dt));
        try {
            EncodeTime(b.h, b.n, b.s, b.z);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Argumento no válido para codificar una hora"));
        }
    }
}

TEST(DateTime, DecodeRoundTripsEveryMillisecondField)
{
    // The fields sit at their limits and around the half second. For a date in 2013 the double has
    // steps of less than a microsecond, so rounding to the nearest millisecond gives the original
    // back, while cutting off could turn 499 into 498.
    for (uint16_t h : {0, 1, 11, 12, 13, 23})
        for (uint16_t n : {0, 30, 59})
            for (uint16_t s : {0, 1, 59})
                for (uint16_t z : {0, 1, 499, 500, 999}) {
                    const TDateTime dt = EncodeDateTime(2013, 1, 31, h, n, s, z);
                    uint16_t y, m, d, hh, nn, ss, zz;
                    DecodeDateTime(dt, y, m, d, hh, nn, ss, zz);
                    // ASSERT ends the test at the first wrong field; otherwise a single mistake
                    // could be reported for hundreds of combinations.
                    ASSERT_EQ(y, 2013);
                    ASSERT_EQ(m, 1);
                    ASSERT_EQ(d, 31);
                    ASSERT_EQ(hh, h);
                    ASSERT_EQ(nn, n);
                    ASSERT_EQ(ss, s);
                    ASSERT_EQ(zz, z);
                }
}

TEST(DateTime, NearMidnightRoundsIntoTheNextDay)
{
    // Less than half a millisecond before midnight reads as midnight of the
    // next day, never as 24:00 of the same day.
    const TDateTime dt(EncodeDate(2013, 1, 31).value + (86400000.0 - 0.4) / 86400000.0);
    // Date and time are decoded by separate calls that must round alike. Here 86399999.6
    // milliseconds round up to a full day, so the time becomes 00:00 and the date has to move to 1
    // February with it.
    const Ymd d = decode(dt);
    const Hms t = decodeTime(dt);
    EXPECT_EQ(d.m, 2);
    EXPECT_EQ(d.d, 1);
    EXPECT_EQ(t.h, 0);
    EXPECT_EQ(t.n, 0);
}

TEST(DateTime, NegativeValuesKeepTheTimeOfDayForward)
{
    // -1.25 is 1899-12-29 06:00, not 18:00.
    const TDateTime dt(-1.25);
    const Ymd d = decode(dt);
    const Hms t = decodeTime(dt);
    EXPECT_EQ(d.y, 1899);
    EXPECT_EQ(d.m, 12);
    EXPECT_EQ(d.d, 29);
    EXPECT_EQ(t.h, 6);
    // 29 December 1899 is day -1, and 06:00 is a quarter of a day taken away from it, giving
    // -1.25. On day 0 the same time is added, giving 0.25. Adding it on a negative day would give
    // -0.75, which means 18:00 on that day.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0).value, -1.25);
    EXPECT_EQ(EncodeDateTime(1899, 12, 30, 6, 0, 0, 0).value, 0.25);
    EXPECT_EQ(EncodeDateTime(1800, 1, 1, 18, 0, 0, 0).value, EncodeDate(1800, 1, 1).value - 0.75);
}

TEST(DateTime, DayOfWeek)
{
    struct Case {
        uint16_t y, m, d;
        // Sunday is 1 and Saturday is 7, so day 0 of the calendar, a Saturday, gives 7.
        int dow;
    } cases[] = {{1899, 12, 30, 7}, {1899, 12, 31, 1}, {1899, 12, 29, 6}, {2024, 2, 29, 5},
                 {2013, 1, 31, 5},  {1, 1, 1, 2},      {2000, 1, 1, 7},   {1800, 1, 1, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << '-' << c.m << '-' << c.d);
        EXPECT_EQ(DayOfWeek(EncodeDate(c.y, c.m, c.d)), c.dow);
        // The time of day must not shift the weekday. At 18:00 on 29 December 1899 the value is
        // -1.75, and rounding down to -2 would name the day before, so the fraction has to be
        // dropped towards zero.
        EXPECT_EQ(DayOfWeek(EncodeDateTime(c.y, c.m, c.d, 18, 0, 0, 0)), c.dow);
    }
}

TEST(DateTime, DaysBetween)
{
    // The result counts full spans of 24 hours, not midnights passed, and ignores the order of the
    // arguments. One millisecond short of a day is 0. January and February 2024 together give 31 +
    // 29 = 60.
    struct Case {
        TDateTime a, b;
        int32_t days;
    } cases[] = {
        {EncodeDate(2024, 1, 1), EncodeDate(2024, 3, 1), 60},
        {EncodeDate(2024, 3, 1), EncodeDate(2024, 1, 1), 60},
        {EncodeDateTime(2024, 1, 1, 12, 0, 0, 0), EncodeDateTime(2024, 1, 2, 11, 59, 59, 999), 0},
        {EncodeDateTime(2024, 1, 1, 12, 0, 0, 0), EncodeDateTime(2024, 1, 2, 12, 0, 0, 0), 1},
        // Across day 0: 1899-12-29 18:00 to 1899-12-30 06:00 is half a day.
        {EncodeDateTime(1899, 12, 29, 18, 0, 0, 0), EncodeDateTime(1899, 12, 30, 6, 0, 0, 0), 0},
        {EncodeDateTime(1899, 12, 28, 6, 0, 0, 0), EncodeDateTime(1899, 12, 30, 6, 0, 0, 0), 2},
        {EncodeDate(1, 1, 1), EncodeDate(9999, 12, 31), 3652058},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.value << " .. " << c.b.value);
        // The stored values cannot simply be subtracted across day 0: 29 December 18:00 is -1.75
        // and 30 December 06:00 is 0.25, a difference of 2 for what is half a day.
        EXPECT_EQ(DaysBetween(c.a, c.b), c.days);
    }
}

TEST(DateTime, IncMonthClampsToTheMonthEnd)
{
    // A day that the target month lacks becomes its last day. Going back 13 months from January
    // 2013 crosses two year ends and lands in December 2011. 1200 months from 29 February 2000
    // reach 2100, which has no leap day, so the result is the 28th.
    struct Case {
        Ymd from;
        int32_t months;
        Ymd to;
    } cases[] = {
        {{2013, 1, 31}, 1, {2013, 2, 28}},   {{2012, 1, 31}, 1, {2012, 2, 29}},    {{2013, 3, 31}, -1, {2013, 2, 28}},
        {{2013, 1, 15}, 12, {2014, 1, 15}},  {{2013, 1, 15}, -13, {2011, 12, 15}}, {{2013, 12, 31}, 1, {2014, 1, 31}},
        {{2013, 5, 31}, -5, {2012, 12, 31}}, {{2000, 2, 29}, 1200, {2100, 2, 28}}, {{2013, 6, 10}, 0, {2013, 6, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.y << '-' << c.from.m << '-' << c.from.d << " + " << c.months);
        const Ymd r = decode(IncMonth(EncodeDate(c.from.y, c.from.m, c.from.d), c.months));
        EXPECT_EQ(r.y, c.to.y);
        EXPECT_EQ(r.m, c.to.m);
        EXPECT_EQ(r.d, c.to.d);
    }
    // The time of day stays.
    const TDateTime withTime = IncMonth(EncodeDateTime(2013, 1, 31, 15, 30, 0, 0));
    EXPECT_EQ(withTime.value, EncodeDateTime(2013, 2, 28, 15, 30, 0, 0).value);
    // Starts and ends on negative days: 29 December is day -1, and the 06:00 must again be
    // subtracted to reach -1.25.
    const TDateTime before = IncMonth(EncodeDateTime(1899, 11, 29, 6, 0, 0, 0));
    EXPECT_EQ(before.value, -1.25);
    // Leaving the years 1 to 9999 in either direction is an error; the date is not held at the
    // limit.
    EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1)), EConvertError);
    EXPECT_THROW(IncMonth(EncodeDate(1, 1, 1), -1), EConvertError);
}

TEST(DateTime, QtConversions)
{
    const QDateTime qdt(QDate(2024, 2, 29), QTime(13, 45, 30, 250));
    const TDateTime dt = TDateTime::fromQDateTime(qdt);
    EXPECT_EQ(dt.value, EncodeDateTime(2024, 2, 29, 13, 45, 30, 250).value);
    EXPECT_EQ(dt.toQDateTime(), qdt);
    EXPECT_EQ(dt.toQDate(), QDate(2024, 2, 29));
    EXPECT_EQ(TDateTime::fromQDate(QDate(1899, 12, 30)).value, 0.0);

    // Crosses the epoch in both directions, because the rule for the sign of the fraction has to
    // be applied when converting to Qt and when converting back.
    const QDateTime early(QDate(1899, 12, 29), QTime(6, 0));
    EXPECT_EQ(TDateTime::fromQDateTime(early).value, -1.25);
    EXPECT_EQ(TDateTime(-1.25).toQDateTime(), early);

    // An invalid QDateTime becomes 0, the same value as midnight on 30 December 1899, so the
    // difference is lost. In the other direction NaN gives an invalid QDateTime and does not
    // throw.
    EXPECT_EQ(TDateTime::fromQDateTime(QDateTime()).value, 0.0);
    EXPECT_FALSE(TDateTime(std::nan("")).toQDateTime().isValid());
}

TEST(DateTime, NowDateAndTimeAgree)
{
    // The two readings of Now enclose the calls to Date and Time, so the test can tell whether
    // midnight passed in between.
    const TDateTime before = Now();
    const TDateTime date = Date();
    const TDateTime time = Time();
    const TDateTime after = Now();
    EXPECT_EQ(date.value, std::floor(date.value));
    EXPECT_GE(time.value, 0.0);
    EXPECT_LT(time.value, 1.0);
    EXPECT_LE(before.value, after.value);
    // Unless the run crossed midnight, today's date is the whole part of now.
    if (std::floor(before.value) == std::floor(after.value)) {
        EXPECT_EQ(date.value, std::floor(before.value));
    }
    const QDate today = QDate::currentDate();
    // Allows a difference of one day in case midnight falls between the call to Date and this
    // reading of the Qt clock.
    EXPECT_LE(std::abs(date.value - TDateTime::fromQDate(today).value), 1.0);
}

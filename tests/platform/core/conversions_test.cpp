/*
 * Checks how text becomes numbers, dates and times, and how bad text is refused. Tables of cases
 * drive the checks: on good input a conversion must give the expected value, and on bad input a
 * Try function must return false and leave its target as it was, while the throwing form raises
 * EConvertError. Settings passed as an argument decide the decimal mark, the separators and the
 * order of day and month; calls without that argument read the process-wide settings, which
 * ScopedFormatSettings replaces. Two round-trip tests feed the output of the formatting functions
 * back into the parsers.
 */
#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"

#include <gtest/gtest.h>

#include <QDate>

#include <cmath>
#include <limits>

using namespace platform;

namespace {

// The two settings disagree where it matters: a decimal point and month-first dates here, a
// decimal comma and day-first dates in the Spanish ones. Tests that need other fields change a
// copy.
const FormatSettings invariant = FormatSettings::invariant();
const FormatSettings spanish = FormatSettings::spanishColombia();

// Runs f and hands back the text of its EConvertError, so a test can compare the wording, which
// EXPECT_THROW cannot do. If nothing is thrown, the fallback text matches no expected message and
// the comparison fails. Other exception types pass through to the test framework.
template <typename F> QString conversionMessage(F &&f)
{
    try {
        f();
    } catch (const EConvertError &e) {
        return e.message();
    }
    return QStringLiteral("<no EConvertError>");
}

} // namespace

TEST(StrToFloat, AcceptsTheRegionalForm)
{
    struct Case {
        const char *text;
        // The fractions in the table carry the L suffix because the comparison is exact: where
        // long double is wider than double, 0.1 and 0.1L are different values.
        long double expected;
    };
    // An exponent too small to represent gives zero instead of an error, so 1e-99999 belongs here,
    // while 1e99999 is among the rejected texts. Blanks and tabs around the number are skipped,
    // and a digit may be missing on one side of the point.
    const Case invariantCases[] = {{"1.5", 1.5L},      {" -2.25 ", -2.25L}, {"+3", 3}, {"1e3", 1000},
                                   {"1.5E-2", 0.015L}, {".5", 0.5L},        {"5.", 5}, {"0", 0},
                                   {"0.1", 0.1L},      {"\t7\t", 7},        {"-0", 0}, {"1e-99999", 0}};
    for (const Case &c : invariantCases) {
        SCOPED_TRACE(c.text);
        // No case expects -1, so a conversion that returned true without storing a result would be
        // noticed.
        long double v = -1;
        ASSERT_TRUE(TryStrToFloat(QString::fromUtf8(c.text), v, invariant));
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(StrToFloat(QString::fromUtf8(c.text), invariant), c.expected);
    }
    // The comma is the decimal mark here, also in front of an exponent: 2,5e2 is 2.5 times 100, or
    // 250.
    const Case spanishCases[] = {{"1,5", 1.5L}, {"-1234,75", -1234.75L}, {"2,5e2", 250}};
    for (const Case &c : spanishCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToFloat(QString::fromUtf8(c.text), spanish), c.expected);
    }
}

TEST(StrToFloat, RejectsEverythingElse)
{
    // Grouping is refused even where it would be well formed, as in 1,000.5. So are the names of
    // special values, hexadecimal, which the integer parsers do take, an exponent without digits
    // and a number followed by other characters.
    const char *invariantBad[] = {"",    " ", "abc", "1,5", "1,000.5", "1.2.3",   "1e",   "e5",   "--1",
                                  "1 2", "+", ".",   "NAN", "INF",     "1e99999", "0x10", "1.5x", "1e+"};
    for (const char *text : invariantBad) {
        SCOPED_TRACE(text);
        long double v = 42;
        EXPECT_FALSE(TryStrToFloat(QString::fromUtf8(text), v, invariant));
        EXPECT_EQ(v, 42) << "a failed conversion must leave the target alone";
        EXPECT_THROW(StrToFloat(QString::fromUtf8(text), invariant), EConvertError);
    }
    // With Spanish settings the point is neither a decimal mark nor accepted grouping.
    for (const char *text : {"1.5", "1.234,5"}) {
        SCOPED_TRACE(text);
        long double v = 0;
        EXPECT_FALSE(TryStrToFloat(QString::fromUtf8(text), v, spanish));
    }
    // The message quotes the input unchanged and is in Spanish even though the settings passed are
    // the invariant ones.
    EXPECT_EQ(conversionMessage([] { StrToFloat(QStringLiteral("12,5"), invariant); }),
              QStringLiteral("'12,5' no es un número válido"));
}

TEST(StrToFloat, ReadsBackWhatFloatToStrWrites)
{
    for (const FormatSettings &fs : {invariant, spanish}) {
        // The values cover a negative fraction, very small and very large magnitudes, and 1/3,
        // which has no finite decimal form.
        for (long double v : {1234.5L, -0.001L, 1.5e-7L, 1e20L, 1.0L / 3}) {
            const QString text = FloatToStr(v, fs);
            SCOPED_TRACE(text.toStdString());
            // Text is compared, not the number, because writing 1/3 with a limited count of digits
            // loses part of it. What must hold is that a second pass through both functions
            // changes nothing more.
            EXPECT_EQ(FloatToStr(StrToFloat(text, fs), fs), text);
        }
    }
}

TEST(StrToFloat, ProcessWideSettingsAreUsedByDefault)
{
    // Must stay alive until the last call below, since those calls pass no settings. With the
    // Spanish ones in force 0,25 is read and 0.25 is refused.
    ScopedFormatSettings scoped(spanish);
    EXPECT_EQ(StrToFloat(QStringLiteral("0,25")), 0.25L);
    long double v = 0;
    EXPECT_FALSE(TryStrToFloat(QStringLiteral("0.25"), v));
}

TEST(StrToInt, AcceptsDecimalAndHexadecimal)
{
    struct Case {
        const char *text;
        int32_t expected;
    };
    // Hexadecimal digits give the 32-bit pattern, so $FFFFFFFF is -1, not an overflow. The limit
    // is on the value and not on the number of digits: $0000000000FF has twelve and is still 255.
    // A minus sign goes before the prefix, as in -$10 for -16.
    const Case cases[] = {{"123", 123},
                          {" -45 ", -45},
                          {"+7", 7},
                          {"007", 7},
                          {"$FF", 255},
                          {"$ff", 255},
                          {"0x1A", 26},
                          {"0X1a", 26},
                          {"-$10", -16},
                          {"$FFFFFFFF", -1},
                          {"$0000000000FF", 255},
                          {"2147483647", 2147483647},
                          {"-2147483648", std::numeric_limits<int32_t>::min()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v = 0;
        ASSERT_TRUE(TryStrToInt(QString::fromUtf8(c.text), v));
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(StrToInt(QString::fromUtf8(c.text)), c.expected);
        // The default of 99 is not the expected value of a case, so falling back to it by mistake
        // would show.
        EXPECT_EQ(StrToIntDef(QString::fromUtf8(c.text), 99), c.expected);
    }
}

TEST(StrToInt, RejectsOverflowAndGarbage)
{
    // 2147483648 and -2147483649 lie one step outside the 32-bit range; decimal input does not
    // wrap as $FFFFFFFF does. $100000000 needs 33 bits. A prefix without digits, a blank after the
    // sign and an exponent are refused as well.
    const char *bad[] = {"",  " ",  "2147483648", "-2147483649", "99999999999", "12a", "1.5", "1,000",
                         "$", "0x", "$1G",        "$100000000",  "--1",         "- 1", "1 2", "1e3"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        int32_t v = 42;
        EXPECT_FALSE(TryStrToInt(QString::fromUtf8(text), v));
        EXPECT_EQ(v, 42);
        EXPECT_THROW(StrToInt(QString::fromUtf8(text)), EConvertError);
        // StrToIntDef reports nothing on bad input, overflow included; the caller just gets the
        // default.
        EXPECT_EQ(StrToIntDef(QString::fromUtf8(text), 7), 7);
    }
    EXPECT_EQ(conversionMessage([] { StrToInt(QStringLiteral("12a")); }), QStringLiteral("'12a' no es un número entero válido"));
}

TEST(StrToInt64, CoversTheWholeRange)
{
    EXPECT_EQ(StrToInt64(QStringLiteral("9223372036854775807")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(StrToInt64(QStringLiteral("-9223372036854775808")), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(StrToInt64(QStringLiteral("$7FFFFFFFFFFFFFFF")), std::numeric_limits<int64_t>::max());
    // Sixteen F digits fill all 64 bits and read as -1, the same rule as for 32 bits.
    EXPECT_EQ(StrToInt64(QStringLiteral("$FFFFFFFFFFFFFFFF")), -1);
    // This is 2 to the power 32, so a result cut to 32 bits would come out as 0.
    EXPECT_EQ(StrToInt64(QStringLiteral(" 4294967296 ")), 4294967296LL);
    int64_t v = 5;
    // One above the largest value in decimal, then a hexadecimal number that needs 65 bits. Both
    // must leave v at 5.
    EXPECT_FALSE(TryStrToInt64(QStringLiteral("9223372036854775808"), v));
    EXPECT_FALSE(TryStrToInt64(QStringLiteral("$10000000000000000"), v));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(conversionMessage([] { StrToInt64(QStringLiteral("x")); }), QStringLiteral("'x' no es un número entero válido"));
    // The smallest value has no positive counterpart in 64 bits, so code that negates it before
    // writing the digits would overflow.
    EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(IntToStr(42), QStringLiteral("42"));
}

TEST(StrToDate, FollowsTheOrderOfTheShortDateFormat)
{
    // The same day, 5 March, is written month first and then day first. Both numbers are valid
    // months, so a wrong order would give 3 May without an error.
    EXPECT_EQ(StrToDate(QStringLiteral("03/05/2024"), invariant), EncodeDate(2024, 3, 5));
    EXPECT_EQ(StrToDate(QStringLiteral(" 3/5/2024 "), invariant), EncodeDate(2024, 3, 5));
    EXPECT_EQ(StrToDate(QStringLiteral("05/03/2024"), spanish), EncodeDate(2024, 3, 5));
    EXPECT_EQ(StrToDate(QStringLiteral("31/12/1899"), spanish), EncodeDate(1899, 12, 31));
    FormatSettings ymd = invariant;
    // Order and separator are separate fields and both have to change. Once the separator is a
    // hyphen, the same date with slashes is refused.
    ymd.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
    ymd.DateSeparator = u'-';
    EXPECT_EQ(StrToDate(QStringLiteral("2024-03-05"), ymd), EncodeDate(2024, 3, 5));
    EXPECT_THROW(StrToDate(QStringLiteral("2024/03/05"), ymd), EConvertError);
    FormatSettings blanks = spanish;
    blanks.ShortDateFormat = QStringLiteral("dd mm yyyy");
    blanks.DateSeparator = u' ';
    // With a blank as separator, extra blanks between the parts count as one.
    EXPECT_EQ(StrToDate(QStringLiteral("5  3 2024"), blanks), EncodeDate(2024, 3, 5));
}

TEST(StrToDate, ShortYearsAndMissingYears)
{
    const int year = QDate::currentDate().year();
    // Keeps the last two digits with a leading zero, so 2005 becomes 05.
    auto twoDigits = [](int y) { return QStringLiteral("%1").arg(y % 100, 2, 10, QLatin1Char('0')); };
    // The window is the 100 years that start 50 years back.
    for (int y : {year - 50, year - 10, year, year + 10, year + 49}) {
        SCOPED_TRACE(y);
        // If the current year were 2024, the window would run from 1974 to 2073: 74 reads as 1974
        // and 73 as 2073.
        EXPECT_EQ(StrToDate(QStringLiteral("01/02/") + twoDigits(y), invariant), EncodeDate(uint16_t(y), 1, 2));
    }
    // One year past the window shares its two digits with the first year inside it, so the result
    // falls back a century: in 2024, 2074 is written 74 and reads as 1974.
    EXPECT_EQ(StrToDate(QStringLiteral("01/02/") + twoDigits(year + 50), invariant), EncodeDate(uint16_t(year - 50), 1, 2));
    // Without a year the current one is filled in, and the settings still decide which number is
    // the day.
    EXPECT_EQ(StrToDate(QStringLiteral("05/03"), spanish), EncodeDate(uint16_t(year), 3, 5));
    EXPECT_EQ(StrToDate(QStringLiteral("03/05"), invariant), EncodeDate(uint16_t(year), 3, 5));
}

TEST(StrToDate, RejectsDatesThatDoNotExist)
{
    // Besides impossible days, this covers 29 February in 1900, a century year without a leap day,
    // a wrong separator, a five-digit year, trailing text and empty parts. 03/05/ fails although
    // 03/05 alone is accepted, because a separator must be followed by a number.
    const char *bad[] = {"02/30/2024", "13/01/2024",  "00/10/2024", "01/00/2024",  "02/29/2023",
                         "02/29/1900", "2024",        "03-05-2024", "03/05/2024x", "",
                         "a/b/c",      "03/05/12345", "03//2024",   "03/05/",      "/03/05"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        TDateTime v(7.0);
        EXPECT_FALSE(TryStrToDate(QString::fromUtf8(text), v, invariant));
        EXPECT_EQ(v.value, 7.0);
    }
    EXPECT_EQ(StrToDate(QStringLiteral("02/29/2000"), invariant), EncodeDate(2000, 2, 29));
    EXPECT_EQ(StrToDate(QStringLiteral("02/29/2024"), invariant), EncodeDate(2024, 2, 29));
    EXPECT_EQ(conversionMessage([] { StrToDate(QStringLiteral("31/02/2024"), spanish); }),
              QStringLiteral("'31/02/2024' no es una fecha válida"));
}

TEST(StrToTime, HoursMinutesSecondsAndMarkers)
{
    struct Case {
        const char *text;
        uint16_t h, n, s, ms;
    };
    // A lone number is an hour. The marker may stand before or after the time, with or without a
    // blank. 12 AM is hour 0 and 12 PM stays 12. Digits after the point are a decimal fraction of
    // a second, not a count of milliseconds: .5 is 500 and .045 is 45.
    const Case cases[] = {{"14:07", 14, 7, 0, 0},         {"14:07:09", 14, 7, 9, 0},
                          {" 9:05 ", 9, 5, 0, 0},         {"14", 14, 0, 0, 0},
                          {"2:07 PM", 14, 7, 0, 0},       {"2:07pm", 14, 7, 0, 0},
                          {"PM 2:07", 14, 7, 0, 0},       {"12:00 AM", 0, 0, 0, 0},
                          {"12:30 PM", 12, 30, 0, 0},     {"11:59:59 pm", 23, 59, 59, 0},
                          {"14:07:09.045", 14, 7, 9, 45}, {"14:07:09.5", 14, 7, 9, 500}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToTime(QString::fromUtf8(c.text), invariant), EncodeTime(c.h, c.n, c.s, c.ms));
    }
    // The Spanish marker contains a blank and points of its own, and the fraction of a second
    // follows the decimal comma, so ,25 is 250 milliseconds.
    EXPECT_EQ(StrToTime(QStringLiteral("2:07 p. m."), spanish), EncodeTime(14, 7, 0, 0));
    EXPECT_EQ(StrToTime(QStringLiteral("10:00:00,25"), spanish), EncodeTime(10, 0, 0, 250));

    // With a marker the hour must be from 1 to 12, which rules out 13:00 PM and 0:30 AM. A marker
    // alone, or a separator without digits after it, is not a time.
    const char *bad[] = {
        "25:00", "14:60", "14:07:60", "13:00 PM", "0:30 AM", "14:", "abc", "", "14:07x", ":30", "14:07:09.", "PM"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        TDateTime v(7.0);
        EXPECT_FALSE(TryStrToTime(QString::fromUtf8(text), v, invariant));
        EXPECT_EQ(v.value, 7.0);
    }
    EXPECT_EQ(conversionMessage([] { StrToTime(QStringLiteral("25:00"), invariant); }),
              QStringLiteral("'25:00' no es una hora válida"));
}

TEST(StrToDateTime, DateTimeOrEither)
{
    EXPECT_EQ(StrToDateTime(QStringLiteral("03/05/2024 14:07:09"), invariant), EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    // The marker has a blank inside, so the date cannot be split off at the last blank of the
    // text.
    EXPECT_EQ(StrToDateTime(QStringLiteral("05/03/2024 2:07 p. m."), spanish), EncodeDateTime(2024, 3, 5, 14, 7, 0, 0));
    // A missing time means midnight, and a missing date means day 0, which leaves just the
    // fraction of a day.
    EXPECT_EQ(StrToDateTime(QStringLiteral("03/05/2024"), invariant), EncodeDate(2024, 3, 5));
    EXPECT_EQ(StrToDateTime(QStringLiteral("14:07"), invariant), EncodeTime(14, 7, 0, 0));
    // Before the epoch the time still counts forward within its day.
    EXPECT_EQ(StrToDateTime(QStringLiteral("12/29/1899 06:00"), invariant).value, -1.25);

    // One bad half spoils the whole text, and a date that was read correctly must not reach the
    // target when the time fails.
    for (const char *text : {"03/05/2024 25:00", "02/30/2024 10:00", "03/05/2024 x", "x 10:00", ""}) {
        SCOPED_TRACE(text);
        TDateTime v(7.0);
        EXPECT_FALSE(TryStrToDateTime(QString::fromUtf8(text), v, invariant));
        EXPECT_EQ(v.value, 7.0);
    }
    EXPECT_EQ(conversionMessage([] { StrToDateTime(QStringLiteral("03/05/2024 25:00"), invariant); }),
              QStringLiteral("'03/05/2024 25:00' no es una fecha y hora válida"));
}

TEST(StrToDateTime, ReadsBackWhatDateTimeToStrWrites)
{
    for (const FormatSettings &fs : {invariant, spanish}) {
        // A time after noon, a date at midnight, which is written without a time, and a date
        // before the epoch. The values stop at whole seconds because the written form carries no
        // milliseconds.
        for (TDateTime v :
             {EncodeDateTime(2024, 3, 5, 14, 7, 9, 0), EncodeDate(1999, 12, 31), EncodeDateTime(1850, 6, 1, 23, 59, 59, 0)}) {
            const QString text = DateTimeToStr(v, fs);
            SCOPED_TRACE(text.toStdString());
            EXPECT_EQ(StrToDateTime(text, fs), v);
        }
    }
    // Day-first dates show that the overloads without settings use the process-wide ones: under
    // the invariant settings 05/03/2024 would be 3 May.
    ScopedFormatSettings scoped(spanish);
    EXPECT_EQ(StrToDate(QStringLiteral("05/03/2024")), EncodeDate(2024, 3, 5));
    EXPECT_EQ(StrToTime(QStringLiteral("14:07")), EncodeTime(14, 7, 0, 0));
    EXPECT_EQ(StrToDateTime(QStringLiteral("05/03/2024 14:07")), EncodeDateTime(2024, 3, 5, 14, 7, 0, 0));
}

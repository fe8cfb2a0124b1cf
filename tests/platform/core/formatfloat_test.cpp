/*
 * Checks the exact text that FormatFloat and FloatToStr produce for given numbers. Tests are
 * mostly tables: a row pairs a format and a value with its expected output, and expectAll runs the
 * rows against one settings object passed in explicitly. Formatting goes from choosing a section,
 * through rounding, to laying digits into placeholders, and the tables take these stages one by
 * one. One test leaves the settings argument out, and so depends on the process-wide settings it
 * installs first.
 */
#include "platform/core/Formatting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform;

namespace {

// The value is a long double so that literals with an L suffix keep digits a double would lose. A
// literal without the suffix has already been rounded to double, and some rounding rows depend on
// that difference.
struct Case {
    const char *format;
    long double value;
    const char *expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch. The trace narrows the value to double
// just for printing, so a failing long double row may show a rounded number.
void expectAll(std::initializer_list<Case> cases, const FormatSettings &fs)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format \"" << c.format << "\" value " << double(c.value));
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.format), c.value, fs).toStdString(), c.expected);
    }
}

const FormatSettings invariant = FormatSettings::invariant();
const FormatSettings spanish = FormatSettings::spanishColombia();

} // namespace

TEST(FormatFloat, DigitPlaceholders)
{
    // A '0' forces a digit, while '#' shows one just where it is significant, so zero under "#"
    // gives an empty text. Digits beyond the integer placeholders are kept: "000" turns 12345 into
    // "12345". When no optional decimal remains, the separator goes too, as in "0.##" with 1.
    expectAll({{"0", 0, "0"},
               {"0", 7, "7"},
               {"000", 7, "007"},
               {"000", 12345, "12345"},
               {"#", 0, ""},
               {"#", 7, "7"},
               {"##0", 0, "0"},
               {"#.##", 0.5, ".5"},
               {"0.##", 1, "1"},
               {"0.##", 1.5, "1.5"},
               {"0.##", 1.256, "1.26"},
               {"0.00", 1.5, "1.50"},
               {"0.0#", 1, "1.0"},
               {"0.0#", 1.25, "1.25"},
               {"0.0#", 1.2, "1.2"},
               {"00.000", 3.14159, "03.142"},
               {"0", -7, "-7"},
               {"0.00", -0.5, "-0.50"}},
              invariant);
}

TEST(FormatFloat, ThousandsGrouping)
{
    // One comma in the integer part switches on grouping by threes, wherever it stands, even at
    // the end as in "0,". Rounding comes before grouping: 999.5 becomes 1000 and then gains its
    // separator. The last row uses up 18 digits on the integer part, so its decimals are zeros.
    expectAll({{"#,##0.00", 1234567.891, "1,234,567.89"},
               {"#,##0.00", 0.5, "0.50"},
               {"#,##0", 999.5, "1,000"},
               {"#,##0", 999, "999"},
               {"#,##0", -1234567, "-1,234,567"},
               {"#,#", 1234, "1,234"},
               {"0,", 1234567, "1,234,567"},
               {"#,##0", 999999999999999999.0L, "999,999,999,999,999,999"},
               {"#,##0.00", 123456789012345678.0L, "123,456,789,012,345,678.00"}},
              invariant);
}

// Rounding happens on the 18-digit decimal expansion, halves away from zero.
TEST(FormatFloat, RoundsTheDecimalExpansionHalfAwayFromZero)
{
    // Rounding has two steps, which shows in the last two rows. The long double
    // 0.4999999999999999999 has 19 digits, becomes 0.5 at 18 and then rounds to 1; the double
    // 0.49999999999999994 stays below the half at 18 digits and gives 0.
    expectAll({{"0", 0.5, "1"},
               {"0", 1.5, "2"},
               {"0", 2.5, "3"},
               {"0", -2.5, "-3"},
               {"0", 1234.5, "1235"},
               {"0.00", 0.125, "0.13"},
               {"0.00", -0.125, "-0.13"},
               {"0.0", 0.05, "0.1"},
               {"0.0", 0.25, "0.3"},
               // 1.00499999999999989 and 2.67499999999999982: below the half.
               {"0.00", 1.005, "1.00"},
               {"0.00", 2.675, "2.67"},
               // Below the half in binary, but its 18 digits are 1.00500000000000000.
               {"0.00", 1.00499999999999999999L, "1.01"},
               {"0.00", 9.995, "9.99"},
               {"0.00", 9.9951, "10.00"},
               {"#,##0.00", 999999.995L, "1,000,000.00"},
               {"0", 0.4999999999999999999L, "1"},
               {"0", 0.49999999999999994, "0"}},
              invariant);
}

TEST(FormatFloat, Sections)
{
    // Sections are read as positive, negative and zero. An explicit negative section gets no
    // automatic sign, since its own text, such as the parentheses, marks the value. Rounding can
    // change the choice: -0.001 at two decimals is zero and leaves the negative section.
    expectAll({{"0.00;(0.00)", 5, "5.00"},
               {"0.00;(0.00)", -5, "(5.00)"},
               {"0.00;(0.00)", 0, "0.00"},
               {"0.00;(0.00);'cero'", 0, "cero"},
               {"0.00;(0.00);'cero'", 5, "5.00"},
               {"0.00;(0.00);'cero'", -5, "(5.00)"},
               // Empty or missing negative section: the positive one with a sign.
               {"0.00;;'cero'", -5, "-5.00"},
               {"0.00;", -5, "-5.00"},
               // A value that shows as zero takes the zero section...
               {"0.00;(0.00);'cero'", 0.001, "cero"},
               {"0.00;(0.00);'cero'", -0.001, "cero"},
               {"0;-0;-", 0.4, "-"},
               // ...or the positive section, never with a sign.
               {"0.00;(0.00)", -0.001, "0.00"},
               {"0.00", -0.001, "0.00"},
               {"0.00;(0.00);", -0.004, "0.00"},
               // A fourth section is ignored.
               {"0;(0);z;w", 0, "z"},
               {"0;(0);z;w", -1, "(1)"},
               // ';' inside quotes does not split.
               {"'a;b'0", 5, "a;b5"},
               // An empty positive section means the general form.
               {";(0)", 5.25, "5.25"},
               {";(0)", -5, "(5)"}},
              invariant);
}

TEST(FormatFloat, LiteralsAndQuotedText)
{
    // Either quote character can enclose the other, and an unclosed quote runs to the end of the
    // format. '%' is copied without scaling the value. Literals between placeholders keep their
    // place counted from the right, and surplus digits go before the first placeholder, so "0-0"
    // turns 12345 into "1234-5". An automatic minus precedes a leading literal.
    expectAll({{"'$'#,##0.00", 1234.5, "$1,234.50"},
               {"'$'#,##0.00", -1234.5, "-$1,234.50"},
               {"\"USD \"0.00", 3, "USD 3.00"},
               {"0 'kg'", 12, "12 kg"},
               {"0.## 'kg'", 12, "12 kg"},
               {"'#0.'0", 5, "#0.5"},
               {"\"it's \"0", 5, "it's 5"},
               {"0 'abc", 5, "5 abc"},
               {"0%", 50, "50%"},
               {"x0", 3, "x3"},
               {"000-00-0000", 123456789, "123-45-6789"},
               {"(000) 000-0000", 3105551234.0, "(310) 555-1234"},
               {"0-0", 12345, "1234-5"},
               {"'abc'", 5, "abc"}},
              invariant);
}

TEST(FormatFloat, ScientificNotation)
{
    // The integer placeholders fix how many digits precede the point: "00.0E+0" writes 12345 as
    // 12.3E+3. "E+" shows the exponent's sign in both directions, "E-" just when it is negative,
    // and the zeros after it set a minimum width. Rounding 9.999 to 10.00 forces a shift to
    // 1.00E+01.
    expectAll({{"0.00E+00", 12345, "1.23E+04"},
               {"0.00E+00", 12355, "1.24E+04"},
               {"0.00E+00", -12345, "-1.23E+04"},
               {"0.00E+00", 0.00012345, "1.23E-04"},
               {"0.00E-00", 12345, "1.23E04"},
               {"0.00E-00", 0.00012345, "1.23E-04"},
               {"0.00e+0", 12345, "1.23e+4"},
               {"0.00e-0", 12345, "1.23e4"},
               {"0.00E+00", 9.999, "1.00E+01"},
               {"0.00E+00", 1e200, "1.00E+200"},
               {"0.###E+000", 1.5e100, "1.5E+100"},
               {"0.###E+0", 1, "1E+0"},
               {"00.0E+0", 12345, "12.3E+3"},
               {"0E+0", 0, "0E+0"},
               {"0.00E+00", 0, "0.00E+00"},
               {"0.00E+00 'm'", 1500, "1.50E+03 m"},
               // 'E' without a sign is plain text.
               {"0E", 5, "5E"}},
              invariant);
}

TEST(FormatFloat, FallsBackToTheGeneralForm)
{
    // From 1e18 upward a fixed format is dropped. The limit applies after rounding to 18 digits:
    // 999999999999999999.5 reaches 1E18, while 999999999999999999 is still grouped normally in the
    // thousands test.
    expectAll({{"", 1234.5, "1234.5"},
               {"", 1e20, "1E20"},
               {"", 0, "0"},
               {"0.00", 1e18, "1E18"},
               {"#,##0", -1e19, "-1E19"},
               {"0", 999999999999999999.5L, "1E18"}},
              invariant);
}

TEST(FormatFloat, NotANumberAndInfinities)
{
    const long double inf = std::numeric_limits<long double>::infinity();
    // These values have no digits to place, so the format is ignored and fixed texts come back.
    expectAll({{"0.00", std::numeric_limits<long double>::quiet_NaN(), "NAN"},
               {"0.00", inf, "INF"},
               {"0.00", -inf, "-INF"},
               {"", inf, "INF"}},
              invariant);
}

TEST(FormatFloat, RegionalSeparators)
{
    // In the format, ',' and '.' keep their roles whatever the region; the settings just replace
    // the characters written out. Quoted ones are copied unchanged, as "1,5." shows.
    expectAll({{"#,##0.00", 1234567.891, "1.234.567,89"},
               {"0.00", 0.5, "0,50"},
               {"0.00;(0.00)", -1234.5, "(1234,50)"},
               {"0.00E+00", 12345, "1,23E+04"},
               {"'1,5.'0.0", 2, "1,5.2,0"},
               {"", 1234.5, "1234,5"}},
              spanish);
}

TEST(FormatFloat, ProcessWideSettingsAreUsedByDefault)
{
    {
        // The inner block ends this override before the next one starts, so the two never overlap.
        ScopedFormatSettings scoped(spanish);
        EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 1234.5L), QStringLiteral("1.234,50"));
        EXPECT_EQ(FloatToStr(0.5L), QStringLiteral("0,5"));
    }
    ScopedFormatSettings scoped(invariant);
    EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 1234.5L), QStringLiteral("1,234.50"));
}

TEST(FloatToStr, GeneralFormWithFifteenDigits)
{
    // Fifteen significant digits hide binary noise, so 0.1 + 0.2 reads 0.3. Exponent form starts
    // when the rounded value reaches 1E15, which 999999999999999.9 does, or falls below 0.00001.
    // The format field is unused here.
    const Case cases[] = {
        {"", 0, "0"},
        {"", 1, "1"},
        {"", -1, "-1"},
        {"", 0.1, "0.1"},
        {"", 0.1 + 0.2, "0.3"},
        {"", 1.0L / 3, "0.333333333333333"},
        {"", 2.0L / 3, "0.666666666666667"},
        {"", 1234.5, "1234.5"},
        {"", 100000000000000.0, "100000000000000"},
        {"", 999999999999999.0, "999999999999999"},
        {"", 123456789012345.6, "123456789012346"},
        {"", 999999999999999.9, "1E15"},
        {"", 1e15, "1E15"},
        {"", -1.23456789012345678e20L, "-1.23456789012346E20"},
        {"", 0.0001, "0.0001"},
        {"", 0.00001, "0.00001"},
        {"", 0.000001, "1E-6"},
        {"", 1.5e-7, "1.5E-7"},
        {"", 1e-300, "1E-300"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FloatToStr(c.value, invariant).toStdString(), c.expected);
    }
    EXPECT_EQ(FloatToStr(-1.5e-7L, spanish), QStringLiteral("-1,5E-7"));
    EXPECT_EQ(FloatToStr(std::numeric_limits<long double>::quiet_NaN(), invariant), QStringLiteral("NAN"));
    EXPECT_EQ(FloatToStr(-std::numeric_limits<long double>::infinity(), invariant), QStringLiteral("-INF"));
}

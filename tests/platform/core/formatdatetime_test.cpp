/*
 * Checks how FormatDateTime turns a format string and a TDateTime into text, together with the
 * shorter DateToStr, TimeToStr and DateTimeToStr. The fixture supplies two sets of settings and
 * two fixed moments, and expectAll runs a list of formats against one value. Letters in a format
 * are tokens whose meaning depends on their number and sometimes on the tokens around them; names,
 * separators and the formats behind the shorthand tokens come from the settings.
 */
#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {

// Both strings are UTF-8 and are converted with fromUtf8 before use, which the accented day name
// in the Spanish test relies on.
struct Case {
    const char *format;
    const char *expected;
};

// The test framework builds a new fixture for each test, so the members can be constant and a test
// that needs other settings copies one of them.
class FormatDateTimeTest : public testing::Test {
protected:
    // Failures are reported at the line inside this helper, so the trace with the format is what
    // tells the cases apart. EXPECT lets the rest of the list run after a mismatch.
    void expectAll(std::initializer_list<Case> cases, TDateTime value, const FormatSettings &fs)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "format \"" << c.format << "\"");
            EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.format), value, fs), QString::fromUtf8(c.expected));
        }
    }

    const FormatSettings invariant = FormatSettings::invariant();
    const FormatSettings spanish = FormatSettings::spanishColombia();
    // Tuesday 5 March 2024, 14:07:09.045
    const TDateTime afternoon = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
    // Complements the afternoon value: before noon, with an hour and a minute below ten and no
    // seconds, so missing or unwanted padding is visible.
    const TDateTime morning = EncodeDateTime(2024, 11, 25, 9, 5, 0, 0);
};

} // namespace

TEST_F(FormatDateTimeTest, DateTokens)
{
    // The number of letters picks the form: one or two d give the day number, three or four its
    // name, five the short date and six the long date. A single y already gives two digits.
    expectAll({{"d", "5"},
               {"dd", "05"},
               {"ddd", "Tue"},
               {"dddd", "Tuesday"},
               {"ddddd", "03/05/2024"},
               {"dddddd", "Tuesday, March 5, 2024"},
               {"m", "3"},
               {"mm", "03"},
               {"mmm", "Mar"},
               {"mmmm", "March"},
               {"y", "24"},
               {"yy", "24"},
               {"yyyy", "2024"},
               {"d-m-yy", "5-3-24"}},
              afternoon, invariant);
    expectAll({{"m/d", "11/25"}, {"mmmm", "November"}, {"ddd", "Mon"}}, morning, invariant);
    // A year below 1000 shows the padding: 905 becomes 05 or 0905.
    expectAll({{"yy", "05"}, {"yyyy", "0905"}}, EncodeDate(905, 1, 1), invariant);
}

TEST_F(FormatDateTimeTest, TimeTokens)
{
    // Forty-five milliseconds print as 45 with one z and as 045 with three. One t stands for the
    // short time format and two for the long one.
    expectAll({{"h", "14"},
               {"hh", "14"},
               {"n", "7"},
               {"nn", "07"},
               {"s", "9"},
               {"ss", "09"},
               {"z", "45"},
               {"zzz", "045"},
               {"t", "14:07"},
               {"tt", "14:07:09"},
               {"hh:nn:ss.zzz", "14:07:09.045"}},
              afternoon, invariant);
    expectAll({{"h", "9"}, {"hh", "09"}, {"n", "5"}, {"s", "0"}, {"z", "0"}}, morning, invariant);
}

TEST_F(FormatDateTimeTest, GeneralFormOmitsMidnight)
{
    // An empty format means the same as c, and c leaves out the time when it is exactly midnight.
    expectAll({{"c", "03/05/2024 14:07:09"}, {"", "03/05/2024 14:07:09"}}, afternoon, invariant);
    expectAll({{"c", "03/05/2024"}, {"", "03/05/2024"}}, EncodeDate(2024, 3, 5), invariant);
    EXPECT_EQ(DateTimeToStr(afternoon, invariant), QStringLiteral("03/05/2024 14:07:09"));
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), spanish), QStringLiteral("05/03/2024"));
    EXPECT_EQ(DateToStr(afternoon, spanish), QStringLiteral("05/03/2024"));
    EXPECT_EQ(TimeToStr(afternoon, spanish), QStringLiteral("14:07:09"));
}

TEST_F(FormatDateTimeTest, MonthLettersAfterAnHourAreMinutes)
{
    // After an hour m means minutes, and blanks, separators or quoted text in between do not
    // change that. Any other letter does, token or not: in hh:nn mm and hh x mm the last part is
    // the month, 03.
    expectAll({{"hh:mm", "14:07"},
               {"h:m", "14:7"},
               {"hh mm", "14 07"},
               {"hh 'h' mm", "14 h 07"},
               {"mm/dd hh:mm", "03/05 14:07"},
               // The hour must be the last letter before them.
               {"hh:nn mm", "14:07 03"},
               {"hh x mm", "14 x 03"},
               {"mm", "03"}},
              afternoon, invariant);
}

TEST_F(FormatDateTimeTest, TwelveHourClock)
{
    // A marker anywhere in the format, even before the hour, switches the hour to twelve, so 14
    // prints as 2. In quotes it is plain text and the hour stays 14. The slash forms follow the
    // case of the format, while ampm takes its text from the settings.
    expectAll({{"hh:nn am/pm", "02:07 pm"},
               {"hh:nn AM/PM", "02:07 PM"},
               {"hh:nn Am/Pm", "02:07 Pm"},
               {"h:nn a/p", "2:07 p"},
               {"h:nn A/P", "2:07 P"},
               {"h:nn ampm", "2:07 PM"},
               {"am/pm h", "pm 2"},
               {"h 'am/pm'", "14 am/pm"}},
              afternoon, invariant);
    expectAll({{"h:nn am/pm", "9:05 am"}, {"h:nn a/p", "9:05 a"}, {"h:nn ampm", "9:05 AM"}}, morning, invariant);
    // The twelve-hour clock has no hour 0: half past midnight is 12:30 am and noon is 12:00 pm.
    expectAll({{"h:nn am/pm", "12:30 am"}}, EncodeTime(0, 30, 0, 0), invariant);
    expectAll({{"h:nn am/pm", "12:00 pm"}}, EncodeTime(12, 0, 0, 0), invariant);
    expectAll({{"h:nn ampm", "2:07 p. m."}}, afternoon, spanish);
}

TEST_F(FormatDateTimeTest, LettersIgnoreCase)
{
    // MM after HH still means minutes, so the rule about the preceding hour ignores case too.
    expectAll({{"DD/MM/YYYY", "05/03/2024"}, {"HH:MM:SS", "14:07:09"}, {"Dddd", "Tuesday"}, {"HH:NN", "14:07"}}, afternoon,
              invariant);
}

TEST_F(FormatDateTimeTest, QuotedTextAndOtherCharacters)
{
    // A doubled quote ends one quoted part and starts the next, so it prints no quote mark. A
    // quote that is never closed runs to the end of the format, and characters without a meaning
    // are copied.
    expectAll({{"'day' d", "day 5"},
               {"\"h\"h", "h14"},
               {"yyyy'mm'", "2024mm"},
               {"'it''s'", "its"},
               {"d 'unterminated", "5 unterminated"},
               {"[d] #x", "[5] #x"}},
              afternoon, invariant);
}

TEST_F(FormatDateTimeTest, SeparatorsComeFromTheSettings)
{
    FormatSettings fs = invariant;
    fs.DateSeparator = u'-';
    fs.TimeSeparator = u'.';
    // Slash and colon in a format are placeholders for the configured separators; inside quotes
    // they stay as written.
    expectAll({{"dd/mm/yyyy hh:nn", "05-03-2024 14.07"}, {"'/:'", "/:"}}, afternoon, fs);
}

TEST_F(FormatDateTimeTest, SpanishNames)
{
    // The word de needs quotes because its d would otherwise print the day. In the second case
    // martes and marzo shorten to the same three letters.
    expectAll({{"dddd d 'de' mmmm", "martes 5 de marzo"},
               {"ddd mmm", "mar mar"},
               {"ddddd", "05/03/2024"},
               {"dddddd", "martes, 5 de marzo de 2024"},
               {"c", "05/03/2024 14:07:09"}},
              afternoon, spanish);
    expectAll({{"dddd", "sábado"}}, EncodeDate(2024, 3, 9), spanish);
}

TEST_F(FormatDateTimeTest, DaysBeforeTheEpochKeepTheirTimeOfDay)
{
    expectAll({{"yyyy-mm-dd hh:nn", "1899-12-29 06:00"}}, TDateTime(-1.25), invariant);
}

TEST_F(FormatDateTimeTest, ValuesOutsideTheCalendarAreAnError)
{
    expectAll({{"yyyy-mm-dd hh:nn:ss", "0001-01-01 00:00:00"}}, EncodeDate(1, 1, 1), invariant);
    expectAll({{"yyyy-mm-dd hh:nn:ss", "9999-12-31 23:59:59"}}, EncodeDateTime(9999, 12, 31, 23, 59, 59, 0), invariant);
    // One day beyond either end of the calendar, then NaN and a number far too large for a day
    // count.
    for (double v : {double(EncodeDate(1, 1, 1)) - 1, double(EncodeDate(9999, 12, 31)) + 1, std::nan(""), 1e300}) {
        SCOPED_TRACE(v);
        // The format asks just for a month name, yet the value is still checked before a name is
        // looked up.
        EXPECT_THROW(FormatDateTime(QStringLiteral("mmm"), TDateTime(v), invariant), EConvertError);
        EXPECT_THROW(DateTimeToStr(TDateTime(v), invariant), EConvertError);
    }
}

TEST_F(FormatDateTimeTest, FormatsThatNameThemselvesEnd)
{
    // Both settings contain the token that stands for them. The inner token expands to nothing, so
    // ddddd gives an empty text between the brackets and tt leaves just its bar. Without that stop
    // the expansion would never end.
    FormatSettings fs = invariant;
    fs.ShortDateFormat = QStringLiteral("ddddd");
    fs.LongTimeFormat = QStringLiteral("tt|");
    EXPECT_EQ(FormatDateTime(QStringLiteral("[ddddd]"), afternoon, fs), QStringLiteral("[]"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("tt"), afternoon, fs), QStringLiteral("|"));
}

TEST_F(FormatDateTimeTest, ProcessWideSettingsAreUsedByDefault)
{
    // The calls below pass no settings, so the Spanish month name and the day-first date show that
    // the process-wide ones are read.
    ScopedFormatSettings scoped(spanish);
    EXPECT_EQ(FormatDateTime(QStringLiteral("mmmm"), afternoon), QStringLiteral("marzo"));
    EXPECT_EQ(DateToStr(afternoon), QStringLiteral("05/03/2024"));
    EXPECT_EQ(TimeToStr(afternoon), QStringLiteral("14:07:09"));
    EXPECT_EQ(DateTimeToStr(afternoon), QStringLiteral("05/03/2024 14:07:09"));
}

/*
 * Checks the settings that drive date and number formatting: the two built-in sets, the conversion
 * from a Qt locale, and the process-wide instance. Locale conversion relies on
 * pictureFromQtFormat, which rewrites a Qt date or time format as a picture and is tested by
 * itself with a table. The last test follows the shared instance through nested scopes and direct
 * changes, and ends by checking that the starting state is back.
 */
#include "platform/core/FormatSettings.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(FormatSettings, DefaultIsInvariant)
{
    const FormatSettings fs = FormatSettings::invariant();
    EXPECT_TRUE(fs == FormatSettings());
    EXPECT_EQ(fs.DecimalSeparator, u'.');
    EXPECT_EQ(fs.ThousandSeparator, u',');
    EXPECT_EQ(fs.ShortDateFormat, QStringLiteral("mm/dd/yyyy"));
    EXPECT_EQ(fs.LongTimeFormat, QStringLiteral("hh:nn:ss"));
    // Name arrays count from 0, with January and Sunday first, so index 11 is December and index 6
    // Saturday.
    EXPECT_EQ(fs.LongMonthNames[0], QStringLiteral("January"));
    EXPECT_EQ(fs.ShortMonthNames[11], QStringLiteral("Dec"));
    EXPECT_EQ(fs.LongDayNames[0], QStringLiteral("Sunday"));
    EXPECT_EQ(fs.ShortDayNames[6], QStringLiteral("Sat"));
    EXPECT_TRUE(FormatSettings::fromLocale(QLocale::c()) == fs);
}

TEST(FormatSettings, SpanishColombia)
{
    const FormatSettings fs = FormatSettings::spanishColombia();
    EXPECT_EQ(fs.DecimalSeparator, u',');
    EXPECT_EQ(fs.ThousandSeparator, u'.');
    EXPECT_EQ(fs.DateSeparator, u'/');
    EXPECT_EQ(fs.TimeSeparator, u':');
    EXPECT_EQ(fs.ShortDateFormat, QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(fs.LongTimeFormat, QStringLiteral("hh:nn:ss"));
    EXPECT_EQ(fs.TimeAMString, QStringLiteral("a. m."));
    EXPECT_EQ(fs.TimePMString, QStringLiteral("p. m."));
    const char *months[12] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                              "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(fs.LongMonthNames[size_t(i)], QString::fromUtf8(months[i]));
        // Each short month name is the first three letters of the long one, so one table checks
        // both arrays.
        EXPECT_EQ(fs.ShortMonthNames[size_t(i)], QString::fromUtf8(months[i]).left(3));
    }
    EXPECT_EQ(fs.LongDayNames[3], QStringLiteral("miércoles"));
    EXPECT_EQ(fs.ShortDayNames[6], QStringLiteral("sáb"));
}

TEST(FormatSettings, QtFormatsBecomePictures)
{
    // Qt writes months as M and minutes as m; pictures use m and n. A character equal to the given
    // separator becomes '/' or ':', to be filled in again from the settings, so "dd.MM.yyyy" turns
    // into "dd/mm/yyyy". A '/' that isn't the date separator must be quoted, or formatting would
    // replace it. The time zone letter t is dropped together with the space before it.
    struct Case {
        const char *qt;
        QChar dateSep, timeSep;
        const char *picture;
    } cases[] = {
        {"dd/MM/yyyy", u'/', u':', "dd/mm/yyyy"},
        {"M/d/yy", u'/', u':', "m/d/yy"},
        {"dd.MM.yyyy", u'.', u':', "dd/mm/yyyy"},
        {"yyyy-MM-dd", u'-', u':', "yyyy/mm/dd"},
        {"HH:mm:ss", u'/', u':', "hh:nn:ss"},
        {"h:mm:ss AP t", u'/', u':', "h:nn:ss ampm"},
        {"h:mm ap", u'/', u':', "h:nn ampm"},
        {"HH.mm", u'/', u'.', "hh:nn"},
        {"hh:mm:ss.zzz", u'/', u':', "hh:nn:ss.zzz"},
        {"dddd, d 'de' MMMM 'de' yyyy", u'/', u':', "dddd, d \"de\" mmmm \"de\" yyyy"},
        {"dddd d MMMM yyyy", u'/', u':', "dddd d mmmm yyyy"},
        {"d MMM yyyy", u'/', u':', "d mmm yyyy"},
        {"d 'o''clock'", u'/', u':', "d \"o'clock\""},
        {"d '' M", u'/', u':', "d \"'\" m"},
        {"HH 'h' mm", u'/', u':', "hh \"h\" nn"},
        {"dd-MM-yyyy", u'.', u':', "dd-mm-yyyy"},
        {"dd/MM/yyyy", u'-', u':', "dd\"/\"mm\"/\"yyyy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.qt);
        EXPECT_EQ(pictureFromQtFormat(QString::fromUtf8(c.qt), c.dateSep, c.timeSep), QString::fromUtf8(c.picture));
    }
}

TEST(FormatSettings, FromQtLocales)
{
    // Qt's locale data can differ between Qt versions, so the Colombian date format is checked by
    // its traits, not as a whole string.
    const FormatSettings co = FormatSettings::fromLocale(QLocale(QLocale::Spanish, QLocale::Colombia));
    EXPECT_EQ(co.DecimalSeparator, u',');
    EXPECT_EQ(co.ThousandSeparator, u'.');
    EXPECT_EQ(co.DateSeparator, u'/');
    EXPECT_EQ(co.LongMonthNames[0], QStringLiteral("enero"));
    EXPECT_EQ(co.LongDayNames[1], QStringLiteral("lunes"));
    // The search is case-sensitive: an uppercase M left over would mean the Qt format was not
    // converted.
    EXPECT_FALSE(co.ShortDateFormat.contains(u'M')) << co.ShortDateFormat.toStdString();
    // Widening belongs to fromLocale: pictureFromQtFormat leaves "yy" as it is, as the "M/d/yy"
    // row above shows.
    EXPECT_TRUE(co.ShortDateFormat.endsWith(QLatin1String("yyyy"))) << "two-digit years widened";

    const FormatSettings de = FormatSettings::fromLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(de.DecimalSeparator, u',');
    EXPECT_EQ(de.DateSeparator, u'.');
    EXPECT_EQ(de.ShortDateFormat, QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(de.ShortTimeFormat, QStringLiteral("hh:nn"));
    EXPECT_EQ(de.LongDayNames[0], QStringLiteral("Sonntag"));

    const FormatSettings us = FormatSettings::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(us.DecimalSeparator, u'.');
    EXPECT_EQ(us.ShortDateFormat, QStringLiteral("m/d/yyyy"));
    EXPECT_TRUE(us.ShortTimeFormat.contains(QLatin1String("ampm")));
    EXPECT_EQ(us.TimeAMString, QStringLiteral("AM"));
}

TEST(FormatSettings, ProcessWideSettingsAreReplacedAndRestored)
{
    // Must be a copy: formatSettings() gives access to the live instance, which the lines below
    // modify.
    const FormatSettings before = formatSettings();
    {
        ScopedFormatSettings scoped(FormatSettings::spanishColombia());
        EXPECT_EQ(formatSettings().DecimalSeparator, u',');
        formatSettings().ShortDateFormat = QStringLiteral("yyyy/mm/dd");
        {
            ScopedFormatSettings inner(FormatSettings::invariant());
            EXPECT_EQ(formatSettings().DecimalSeparator, u'.');
        }
        // The inner scope brings back what was in force when it began, including the edit made in
        // place, not the plain Spanish set.
        EXPECT_EQ(formatSettings().ShortDateFormat, QStringLiteral("yyyy/mm/dd"));
        // A direct replacement inside a scope lasts only until that scope ends, when the outer
        // guard puts the starting settings back.
        setFormatSettings(FormatSettings::invariant());
        EXPECT_EQ(formatSettings().DecimalSeparator, u'.');
    }
    EXPECT_TRUE(formatSettings() == before);
}

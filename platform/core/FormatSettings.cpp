/*
 * Holds the number and date settings in one process-wide object and builds the sets that can fill
 * it. A set comes from fixed tables or from a QLocale, whose Qt date and time formats are
 * rewritten in the picture letters. For a locale the separators are found first, because the
 * translation compares each character with them. The shared object is filled on the first call of
 * formatSettings(); later changes are written into that same object, and a ScopedFormatSettings
 * puts the earlier contents back when it ends.
 */
#include "platform/core/FormatSettings.h"

#include <algorithm>

namespace platform {
namespace {

// ASCII only, since these are the letters a picture could take for its own. In "yyyy年M月d日" the
// other letters are copied unquoted.
bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The first separator of a Qt format: the first character outside quotes
// that is neither a letter nor a blank.
QChar separatorOf(const QString &qtFormat, QChar fallback)
{
    bool quoted = false;
    for (QChar c : qtFormat) {
        // A doubled quote flips the flag twice and so changes nothing. "dd.MM.yy" gives '.', while
        // a format of only letters and blanks gives the fallback.
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && !c.isLetter() && !c.isSpace())
            return c;
    }
    return fallback;
}

// Appends text that the picture must copy as it stands.
void appendLiteral(QString &out, const QString &text)
{
    // Reached when a format ends in a lone quote; no empty pair of quotes is written then.
    if (text.isEmpty())
        return;
    // Double quotes are the usual wrapping, so an apostrophe needs no special care: o'clock
    // becomes "o'clock".
    if (text.contains(u'"'))
        out += u'\'' + text + u'\'';
    else
        out += u'"' + text + u'"';
}

// Qt's format letters to the picture letters: M month, m minute, H/h hour,
// AP/ap/A/a the day-half marker, t the time zone (the picture has none, so it
// goes with the blank before it). The locale's own separators become the
// picture's '/' and ':' so they follow DateSeparator and TimeSeparator.
QString translateQtFormat(const QString &qt, QChar dateSeparator, QChar timeSeparator, bool fourDigitYears)
{
    // With '/' as date separator, "dddd, d 'de' MMMM 'de' yyyy" becomes "dddd, d "de" mmmm "de"
    // yyyy": quoted text changes its quotes, and each run of one letter is translated as a whole.
    QString out;
    const qsizetype n = qt.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = qt[i];
        if (c == u'\'') {
            // '' is a quote; anything else runs to the closing quote.
            if (i + 1 < n && qt[i + 1] == u'\'') {
                appendLiteral(out, QStringLiteral("'"));
                i += 2;
                continue;
            }
            QString text;
            qsizetype j = i + 1;
            while (j < n) {
                if (qt[j] == u'\'') {
                    // Inside quotes a doubled quote stands for one character and does not end the
                    // text.
                    if (j + 1 < n && qt[j + 1] == u'\'') {
                        text += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += qt[j++];
            }
            appendLiteral(out, text);
            // Steps over the closing quote. Without one, j is n and the loop ends, with the rest
            // of the format taken as literal text.
            i = j + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < n && qt[i + run] == c)
            ++run;
        // Handled before the switch because AP is two different letters, which the run count
        // cannot take together.
        if (c == u'A' || c == u'a') {
            // AP, ap, A, a (and the odd Ap): one marker.
            qsizetype len = 1;
            if (i + 1 < n && (qt[i + 1] == u'P' || qt[i + 1] == u'p'))
                len = 2;
            out += QStringLiteral("ampm");
            i += len;
            continue;
        }
        switch (c.unicode()) {
        case u'd':
            // Capped at four because ddddd and dddddd are separate letters of the picture.
            out += QString(std::min<qsizetype>(run, 4), u'd');
            break;
        case u'M':
            out += QString(std::min<qsizetype>(run, 4), u'm');
            break;
        case u'y':
            // Only a run of exactly two can stay short. With fourDigitYears, "M/d/yy" becomes
            // "m/d/yyyy".
            out += (run == 2 && !fourDigitYears) ? QStringLiteral("yy") : QStringLiteral("yyyy");
            break;
        case u'h':
        case u'H':
            // Both hour letters end up as h, so the difference between them is not kept.
            out += QString(std::min<qsizetype>(run, 2), u'h');
            break;
        case u'm':
            // Minutes must become n, as m is already used for the month.
            out += QString(std::min<qsizetype>(run, 2), u'n');
            break;
        case u's':
            out += QString(std::min<qsizetype>(run, 2), u's');
            break;
        case u'z':
            out += run >= 3 ? QStringLiteral("zzz") : QStringLiteral("z");
            break;
        case u't':
            // "h:mm:ss AP t" ends as "h:nn:ss ampm", without a blank left hanging.
            while (out.endsWith(u' '))
                out.chop(1);
            break;
        default:
            // The separators are tested before the quoting below. A '/' or ':' that is not the
            // locale's separator has to be quoted, or the picture would replace it with
            // DateSeparator or TimeSeparator.
            if (c == dateSeparator && c != u' ')
                out += QString(run, u'/');
            else if (c == timeSeparator && c != u' ')
                out += QString(run, u':');
            else if (isAsciiLetter(c) || c == u'/' || c == u':' || c == u'"')
                appendLiteral(out, QString(run, c));
            else
                out += QString(run, c);
            break;
        }
        i += run;
    }
    return out.trimmed();
}

} // namespace

// Keeps two-digit years: "dd.MM.yy" with '.' as date separator gives "dd/mm/yy", where the short
// date of fromLocale would get yyyy.
QString pictureFromQtFormat(const QString &qtFormat, QChar dateSeparator, QChar timeSeparator)
{
    return translateQtFormat(qtFormat, dateSeparator, timeSeparator, false);
}

// The values are the member initializers of the struct, so changing a default there changes this
// set too.
FormatSettings FormatSettings::invariant()
{
    return FormatSettings();
}

FormatSettings FormatSettings::spanishColombia()
{
    FormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.DateSeparator = u'/';
    fs.TimeSeparator = u':';
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    // "de" is quoted because its d would otherwise be read as the day.
    fs.LongDateFormat = QStringLiteral("dddd, d \"de\" mmmm \"de\" yyyy");
    fs.ShortTimeFormat = QStringLiteral("hh:nn");
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    fs.TimeAMString = QStringLiteral("a. m.");
    fs.TimePMString = QStringLiteral("p. m.");
    fs.CurrencyString = QStringLiteral("$");
    fs.CurrencyDecimals = 2;
    fs.ShortMonthNames = {QStringLiteral("ene"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("abr"),
                          QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("ago"),
                          QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dic")};
    fs.LongMonthNames = {QStringLiteral("enero"),   QStringLiteral("febrero"),   QStringLiteral("marzo"),
                         QStringLiteral("abril"),   QStringLiteral("mayo"),      QStringLiteral("junio"),
                         QStringLiteral("julio"),   QStringLiteral("agosto"),    QStringLiteral("septiembre"),
                         QStringLiteral("octubre"), QStringLiteral("noviembre"), QStringLiteral("diciembre")};
    // Day tables start at Sunday, as in the header; a shifted list would name the wrong weekday.
    fs.ShortDayNames = {QStringLiteral("dom"), QStringLiteral("lun"), QStringLiteral("mar"), QStringLiteral("mié"),
                        QStringLiteral("jue"), QStringLiteral("vie"), QStringLiteral("sáb")};
    fs.LongDayNames = {QStringLiteral("domingo"),   QStringLiteral("lunes"),  QStringLiteral("martes"),
                       QStringLiteral("miércoles"), QStringLiteral("jueves"), QStringLiteral("viernes"),
                       QStringLiteral("sábado")};
    return fs;
}

// Starts from the invariant defaults, so a separator or AM/PM text that the locale leaves empty
// keeps its default.
FormatSettings FormatSettings::fromLocale(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return invariant();

    FormatSettings fs;
    const QString decimal = locale.decimalPoint();
    // The field holds one QChar, so only the first character of the locale's text is kept.
    if (!decimal.isEmpty())
        fs.DecimalSeparator = decimal.front();
    const QString group = locale.groupSeparator();
    if (!group.isEmpty())
        fs.ThousandSeparator = group.front();
    else
        fs.ThousandSeparator = fs.DecimalSeparator == u',' ? u'.' : u',';

    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    const QString longDate = locale.dateFormat(QLocale::LongFormat);
    const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    const QString longTime = locale.timeFormat(QLocale::LongFormat);
    // Both separators must be set before the four translations below, which turn them into '/' and
    // ':'. A short date "dd.MM.yy" sets '.' and is stored as "dd/mm/yyyy".
    fs.DateSeparator = separatorOf(shortDate, u'/');
    fs.TimeSeparator = separatorOf(shortTime, u':');
    fs.ShortDateFormat = translateQtFormat(shortDate, fs.DateSeparator, fs.TimeSeparator, true);
    fs.LongDateFormat = translateQtFormat(longDate, fs.DateSeparator, fs.TimeSeparator, false);
    fs.ShortTimeFormat = translateQtFormat(shortTime, fs.DateSeparator, fs.TimeSeparator, false);
    fs.LongTimeFormat = translateQtFormat(longTime, fs.DateSeparator, fs.TimeSeparator, false);

    if (!locale.amText().isEmpty())
        fs.TimeAMString = locale.amText();
    if (!locale.pmText().isEmpty())
        fs.TimePMString = locale.pmText();
    fs.CurrencyString = locale.currencySymbol();
    fs.CurrencyDecimals = 2;
    for (int m = 1; m <= 12; ++m) {
        // Qt numbers months from 1, the arrays from 0.
        fs.ShortMonthNames[m - 1] = locale.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames[m - 1] = locale.monthName(m, QLocale::LongFormat);
    }
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d; // Qt counts from Monday = 1 to Sunday = 7
        fs.ShortDayNames[d] = locale.dayName(qtDay, QLocale::ShortFormat);
        fs.LongDayNames[d] = locale.dayName(qtDay, QLocale::LongFormat);
    }
    return fs;
}

// The C locale has to be caught here, since fromLocale would answer it with the invariant set.
FormatSettings FormatSettings::fromSystem(const QLocale &system)
{
    if (system.language() == QLocale::C)
        return spanishColombia();
    return fromLocale(system);
}

// Hands out the live object, not a copy: a member changed through the reference is seen by later
// callers.
FormatSettings &formatSettings()
{
    static FormatSettings settings = FormatSettings::fromSystem(QLocale::system());
    return settings;
}

// Assigns into the existing object, so references obtained earlier stay valid and see the new
// values.
void setFormatSettings(const FormatSettings &settings)
{
    formatSettings() = settings;
}

// saved_ is copied in the initializer list, before the body overwrites the shared object.
ScopedFormatSettings::ScopedFormatSettings(const FormatSettings &settings) : saved_(formatSettings())
{
    formatSettings() = settings;
}

// Restores the whole set, which also undoes single members changed during the scope. Nested scopes
// must end in reverse order, as local objects do.
ScopedFormatSettings::~ScopedFormatSettings()
{
    formatSettings() = saved_;
}

} // namespace platform

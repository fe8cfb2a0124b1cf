#pragma once
// The regional settings every number and date text goes through. One
// process-wide set, filled from the system locale at start-up and replaceable
// as a whole (the program may change single members too, as the system's
// processes do with ShortDateFormat).

#include <QChar>
#include <QLocale>
#include <QString>
#include <array>

namespace platform {

// Formats are written in the picture letters of FormatDateTime (m month,
// n minute, ampm), never in Qt's letters. A default-constructed set equals
// invariant().
struct FormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("mm/dd/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    QString CurrencyString = QStringLiteral("$");
    uint8_t CurrencyDecimals = 2;
    std::array<QString, 12> ShortMonthNames = {
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec"),
    };
    std::array<QString, 12> LongMonthNames = {
        QStringLiteral("January"),   QStringLiteral("February"), QStringLiteral("March"),    QStringLiteral("April"),
        QStringLiteral("May"),       QStringLiteral("June"),     QStringLiteral("July"),     QStringLiteral("August"),
        QStringLiteral("September"), QStringLiteral("October"),  QStringLiteral("November"), QStringLiteral("December"),
    };
    std::array<QString, 7> ShortDayNames = {
        QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
        QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
    }; // [0] = Sunday
    std::array<QString, 7> LongDayNames = {
        QStringLiteral("Sunday"),   QStringLiteral("Monday"), QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
        QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
    };

    friend bool operator==(const FormatSettings &, const FormatSettings &) = default;

    // The invariant settings (English names, '.' decimals, mm/dd/yyyy dates).
    static FormatSettings invariant();
    // Spanish as spoken in Colombia: ',' decimals, '.' thousands, dd/mm/yyyy,
    // 24-hour times, lower-case names ("enero", "ene", "lunes", "lun"), and
    // "a. m." / "p. m.". Fixed tables, so they do not move with Qt's locale data.
    static FormatSettings spanishColombia();
    // Taken from a Qt locale, formats translated to the picture letters. Short
    // date formats get four-digit years (a two-digit year cannot be read back
    // into the right century); the C locale gives the invariant settings.
    static FormatSettings fromLocale(const QLocale &locale);
    // The settings of a desktop whose system locale is `system`: its own, or
    // Spanish (Colombia) when it gives no regional settings (C, POSIX).
    static FormatSettings fromSystem(const QLocale &system);
};

// A Qt date-time format in the picture letters: M to m, m to n, H to h, AP or
// ap to ampm, the time zone dropped, the given separators to '/' and ':',
// other letters quoted.
QString pictureFromQtFormat(const QString &qtFormat, QChar dateSeparator, QChar timeSeparator);

// The process-wide settings (filled from fromSystem(QLocale::system()) on
// first use).
FormatSettings &formatSettings();
void setFormatSettings(const FormatSettings &settings);

// Scoped replacement, for tests and for code that needs fixed settings.
class ScopedFormatSettings {
public:
    explicit ScopedFormatSettings(const FormatSettings &settings);
    ~ScopedFormatSettings();
    ScopedFormatSettings(const ScopedFormatSettings &) = delete;
    ScopedFormatSettings &operator=(const ScopedFormatSettings &) = delete;

private:
    FormatSettings saved_;
};

} // namespace platform

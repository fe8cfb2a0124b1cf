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

struct FormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("M/d/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, MMMM d, yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    QString CurrencyString = QStringLiteral("$");
    uint8_t CurrencyDecimals = 2;
    std::array<QString, 12> ShortMonthNames;
    std::array<QString, 12> LongMonthNames;
    std::array<QString, 7> ShortDayNames; // [0] = Sunday
    std::array<QString, 7> LongDayNames;

    // The invariant settings (English names, '.' decimals, MM/dd/yyyy dates).
    static FormatSettings invariant();
    // Spanish as spoken in Colombia: ',' decimals, '.' thousands, dd/MM/yyyy.
    static FormatSettings spanishColombia();
    // Taken from a Qt locale (formats translated to the picture letters).
    static FormatSettings fromLocale(const QLocale &locale);
};

// The process-wide settings (filled from QLocale::system() on first use).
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

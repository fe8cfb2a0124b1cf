#pragma once
// TDateTime: days since 1899-12-30 as a double; the whole part is the day,
// the fraction the time of day. Negative values count back from that day, and
// the fraction of a negative value still is the time of day (as on the
// platform this system comes from: -1.25 is 1899-12-29 06:00).

#include <QDate>
#include <QDateTime>
#include <cstdint>

namespace platform {

struct TDateTime {
    double value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : value(v) {}
    constexpr operator double() const { return value; }

    // Conversions to and from Qt's types (local time, no time zone shift).
    static TDateTime fromQDateTime(const QDateTime &dt);
    static TDateTime fromQDate(const QDate &d);
    QDateTime toQDateTime() const;
    QDate toQDate() const;
};

constexpr double MSecsPerDay = 86400000.0;
constexpr int32_t DateDelta = 693594; // days from 0001-01-01 to 1899-12-30

// Full Gregorian rule: every fourth year, but not centuries unless divisible by 400.
bool IsLeapYear(uint16_t year);
uint16_t DaysInAMonth(uint16_t year, uint16_t month);

// Encoding; the plain forms raise EConvertError for a date or time that does not exist.
TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day);
TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);
bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime &result);
bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime &result);
TDateTime EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);

void DecodeDate(TDateTime dt, uint16_t &year, uint16_t &month, uint16_t &day);
void DecodeTime(TDateTime dt, uint16_t &hour, uint16_t &min, uint16_t &sec, uint16_t &msec);
void DecodeDateTime(TDateTime dt, uint16_t &year, uint16_t &month, uint16_t &day, uint16_t &hour, uint16_t &min, uint16_t &sec,
                    uint16_t &msec);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime dt);

TDateTime Now();
TDateTime Date();
TDateTime Time();

// Whole days between two moments, fractions of a day not counted (always >= 0).
int32_t DaysBetween(TDateTime a, TDateTime b);

// Same day of month n months later (or earlier), clamped to the month's end.
TDateTime IncMonth(TDateTime dt, int32_t months = 1);

} // namespace platform

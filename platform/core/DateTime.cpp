/*
 * Converts between calendar fields, Qt dates and the day-count double. Readers of a value go
 * through split(), which rounds to whole milliseconds and separates the day from the time of day;
 * writers that join a date and a time go through compose(), its inverse for negative days. The two
 * must keep the same sign rule, or moments before day 0 would come back with another time.
 * Calendar arithmetic sits in daysFromCivil and civilFromDays, and the encoders check their fields
 * before calling it.
 */
#include "platform/core/DateTime.h"

#include "platform/core/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform {
namespace {

constexpr int64_t MSecsPerDayInt = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31, the range the encoder accepts.
constexpr int64_t MinDay = -DateDelta;
constexpr int64_t MaxDay = 2958465;
// Julian day number of 1899-12-30.
constexpr int64_t JulianDayOfZero = 2415019;

// Days since 1899-12-30 of a proleptic Gregorian date (any year).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so the leap day falls at its very end and month lengths
    // follow one formula. January 1970 is thus month 10 of 1969.
    y -= m <= 2;
    // Subtracting 399 first makes the truncating division round down for negative years, which
    // keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * n + 2) / 5 gives the days before the nth month after March: 0, 31, 61 and so on. For
    // 1970-01-01, n is 10 and doy is 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569; // 1970-01-01 is day 25569
}

void civilFromDays(int64_t day, int64_t &y, unsigned &m, unsigned &d)
{
    const int64_t z = day - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096, plain
    // division would give year 400; the corrected count 145999 gives 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year that follows their March-based one.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// A moment split into its day and its time of day. The whole milliseconds
// are rounded before splitting, so 23:59:59.9996 decodes as the next day's
// midnight rather than as a day with a 24th hour. A negative value counts
// its days back from day 0 while its fraction still runs forward in the day.
struct Split {
    int64_t day = 0;
    int64_t msOfDay = 0;
    bool valid = false;
};

Split split(double value)
{
    Split s;
    // The finite test must come before llround, which has no defined result for NaN or infinity.
    // The margin of one day lets in times on the boundary days; DecodeDate checks the year itself
    // afterwards.
    if (!std::isfinite(value) || value < double(MinDay) - 1.0 || value > double(MaxDay) + 1.0)
        return s;
    const int64_t ms = std::llround(value * MSecsPerDay);
    s.day = ms / MSecsPerDayInt; // truncates toward zero
    // The remainder takes the sign of ms, so it is made positive: -1.25 is -108000000 ms, which
    // gives day -1 and 21600000 ms, 06:00.
    s.msOfDay = std::llabs(ms % MSecsPerDayInt);
    s.valid = true;
    return s;
}

// Milliseconds on one continuous axis, so that differences between moments
// on either side of day 0 come out right.
int64_t linearMs(double value)
{
    // -1.75 is 1899-12-29 18:00 and becomes -86400000 + 64800000 = -21600000. Against 1.25, which
    // is 108000000, the distance is 1.5 days, where subtracting the doubles would give 3. A
    // refused value counts as 0.
    const Split s = split(value);
    return s.day * MSecsPerDayInt + s.msOfDay;
}

// The day and the time put together by the same sign rule split() reads.
double compose(double date, double time)
{
    return date < 0 ? date - time : date + time;
}

[[noreturn]] void dateEncodeError()
{
    throw EConvertError(QStringLiteral("Argumento no válido para codificar una fecha"));
}

[[noreturn]] void timeEncodeError()
{
    throw EConvertError(QStringLiteral("Argumento no válido para codificar una hora"));
}

} // namespace

bool IsLeapYear(uint16_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint16_t DaysInAMonth(uint16_t year, uint16_t month)
{
    static constexpr uint16_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime &result)
{
    // The month is tested before DaysInAMonth is asked, and result stays untouched on failure.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return false;
    result = TDateTime(double(daysFromCivil(year, month, day)));
    return true;
}

bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime &result)
{
    if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000)
        return false;
    const int64_t ms = ((int64_t(hour) * 60 + min) * 60 + sec) * 1000 + msec;
    result = TDateTime(double(ms) / MSecsPerDay);
    return true;
}

TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day)
{
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        dateEncodeError();
    return result;
}

TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec)
{
    TDateTime result;
    if (!TryEncodeTime(hour, min, sec, msec, result))
        timeEncodeError();
    return result;
}

TDateTime EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec)
{
    const TDateTime date = EncodeDate(year, month, day);
    const TDateTime time = EncodeTime(hour, min, sec, msec);
    // A plain sum would be wrong before day 0: 1899-12-29 06:00 is -1 - 0.25 = -1.25, while -0.75
    // would read as 18:00 on day 0.
    return TDateTime(compose(date.value, time.value));
}

void DecodeDate(TDateTime dt, uint16_t &year, uint16_t &month, uint16_t &day)
{
    const Split s = split(dt.value);
    int64_t y = 0;
    unsigned m = 0, d = 0;
    if (s.valid)
        civilFromDays(s.day, y, m, d);
    // All three fields at zero mean "no such date"; IncMonth and FormatDateTime test for it. Day
    // 2958466 passes split() but is year 10000 and ends here.
    if (!s.valid || y < 1 || y > 9999) {
        year = month = day = 0;
        return;
    }
    year = static_cast<uint16_t>(y);
    month = static_cast<uint16_t>(m);
    day = static_cast<uint16_t>(d);
}

void DecodeTime(TDateTime dt, uint16_t &hour, uint16_t &min, uint16_t &sec, uint16_t &msec)
{
    const Split s = split(dt.value);
    // A refused value decodes as midnight, so only DecodeDate can tell the two apart.
    int64_t ms = s.valid ? s.msOfDay : 0;
    msec = static_cast<uint16_t>(ms % 1000);
    ms /= 1000;
    sec = static_cast<uint16_t>(ms % 60);
    ms /= 60;
    min = static_cast<uint16_t>(ms % 60);
    hour = static_cast<uint16_t>(ms / 60);
}

void DecodeDateTime(TDateTime dt, uint16_t &year, uint16_t &month, uint16_t &day, uint16_t &hour, uint16_t &min, uint16_t &sec,
                    uint16_t &msec)
{
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, min, sec, msec);
}

int DayOfWeek(TDateTime dt)
{
    // Day 0 was a Saturday.
    const int64_t day = split(dt.value).day;
    // Adding 7 lifts the negative remainder of days before day 0. Day 0 gives 6 + 1 = 7, day 1
    // gives 1 and day -1 gives 6.
    return static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
}

TDateTime Now()
{
    return TDateTime::fromQDateTime(QDateTime::currentDateTime());
}

TDateTime Date()
{
    return TDateTime::fromQDate(QDate::currentDate());
}

TDateTime Time()
{
    const QTime t = QTime::currentTime();
    return TDateTime(double(t.msecsSinceStartOfDay()) / MSecsPerDay);
}

int32_t DaysBetween(TDateTime a, TDateTime b)
{
    const int64_t span = std::llabs(linearMs(a.value) - linearMs(b.value));
    return static_cast<int32_t>(span / MSecsPerDayInt);
}

TDateTime IncMonth(TDateTime dt, int32_t months)
{
    uint16_t year, month, day;
    DecodeDate(dt, year, month, day);
    if (year == 0)
        dateEncodeError();
    // Months are counted from zero on one axis: January 2023 plus 1 is 24277, which splits into
    // year 2023 and remainder 1, February.
    const int64_t total = int64_t(year) * 12 + (month - 1) + months;
    // Rounds down for negative totals too, so newMonth stays within 1 to 12.
    const int64_t newYear = total >= 0 ? total / 12 : (total - 11) / 12;
    const int64_t newMonth = total - newYear * 12 + 1;
    // Must precede the casts to 16 bits, which could wrap an impossible year into a valid one.
    if (newYear < 1 || newYear > 9999)
        dateEncodeError();
    const uint16_t y = static_cast<uint16_t>(newYear);
    const uint16_t m = static_cast<uint16_t>(newMonth);
    // 31 January 2023 plus one month becomes 28 February.
    const uint16_t d = std::min(day, DaysInAMonth(y, m));
    const Split s = split(dt.value);
    // The time is joined anew because the new date may lie on the other side of day 0.
    return TDateTime(compose(EncodeDate(y, m, d).value, double(s.msOfDay) / MSecsPerDay));
}

TDateTime TDateTime::fromQDate(const QDate &d)
{
    if (!d.isValid())
        return TDateTime();
    // 1900-01-01 has Julian day 2415021 and becomes 2. An invalid date gives 0, the same value as
    // 1899-12-30.
    return TDateTime(double(d.toJulianDay() - JulianDayOfZero));
}

TDateTime TDateTime::fromQDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return TDateTime();
    const double date = fromQDate(dt.date()).value;
    return TDateTime(compose(date, double(dt.time().msecsSinceStartOfDay()) / MSecsPerDay));
}

QDate TDateTime::toQDate() const
{
    const Split s = split(value);
    if (!s.valid)
        return {};
    return QDate::fromJulianDay(s.day + JulianDayOfZero);
}

QDateTime TDateTime::toQDateTime() const
{
    const Split s = split(value);
    if (!s.valid)
        return {};
    return QDateTime(QDate::fromJulianDay(s.day + JulianDayOfZero), QTime::fromMSecsSinceStartOfDay(static_cast<int>(s.msOfDay)));
}

} // namespace platform

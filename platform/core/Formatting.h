#pragma once
// Picture formatting of numbers and dates and the text conversions of the
// platform, all through a FormatSettings (the process-wide one by default).

#include "DateTime.h"
#include "FormatSettings.h"

#include <QString>
#include <cstdint>

namespace platform {

// Numeric picture: up to three sections "positive;negative;zero"; 0 and #
// digits, '.' decimal point, ',' grouping, E+ E- e+ e- exponent, quoted text.
// The value goes through 18 significant digits and is rounded half away from
// zero at the last digit the picture shows.
QString FormatFloat(const QString &format, long double value);
QString FormatFloat(const QString &format, long double value, const FormatSettings &fs);

// General form with 15 significant digits ("0.1", "1E20", "-1.5E-7").
QString FloatToStr(long double value);
QString FloatToStr(long double value, const FormatSettings &fs);
// Regional text to float; EConvertError ("'abc' is not a valid floating point value").
long double StrToFloat(const QString &text);
long double StrToFloat(const QString &text, const FormatSettings &fs);
bool TryStrToFloat(const QString &text, long double &value);
bool TryStrToFloat(const QString &text, long double &value, const FormatSettings &fs);

QString IntToStr(int64_t value);
int32_t StrToInt(const QString &text); // EConvertError; accepts $hex
int64_t StrToInt64(const QString &text);
bool TryStrToInt(const QString &text, int32_t &value);
bool TryStrToInt64(const QString &text, int64_t &value);
int32_t StrToIntDef(const QString &text, int32_t def);

// Date-time picture: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh
// n nn s ss z zzz t tt am/pm a/p ampm / : and quoted text; m or mm right after
// h or hh are minutes.
QString FormatDateTime(const QString &format, TDateTime value);
QString FormatDateTime(const QString &format, TDateTime value, const FormatSettings &fs);

QString DateToStr(TDateTime value);     // ShortDateFormat
QString TimeToStr(TDateTime value);     // LongTimeFormat
QString DateTimeToStr(TDateTime value); // date, and the time when it is not midnight
QString DateToStr(TDateTime value, const FormatSettings &fs);
QString TimeToStr(TDateTime value, const FormatSettings &fs);
QString DateTimeToStr(TDateTime value, const FormatSettings &fs);

// Text to date or time by the order of ShortDateFormat (d, m, y) and the
// date and time separators; EConvertError ("'x' is not a valid date").
TDateTime StrToDate(const QString &text);
TDateTime StrToTime(const QString &text);
TDateTime StrToDateTime(const QString &text);
TDateTime StrToDate(const QString &text, const FormatSettings &fs);
TDateTime StrToTime(const QString &text, const FormatSettings &fs);
TDateTime StrToDateTime(const QString &text, const FormatSettings &fs);
bool TryStrToDate(const QString &text, TDateTime &value, const FormatSettings &fs = formatSettings());
bool TryStrToTime(const QString &text, TDateTime &value, const FormatSettings &fs = formatSettings());
bool TryStrToDateTime(const QString &text, TDateTime &value, const FormatSettings &fs = formatSettings());

} // namespace platform

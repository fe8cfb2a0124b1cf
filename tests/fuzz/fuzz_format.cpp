// The numeric and date-time picture formatters. Input: 8 bytes of a double
// (the value), one byte of settings, then the picture. Any picture on any
// value gives a text or, for a date out of range, EConvertError; the same
// call twice, or with an equal copy of the settings, gives the same text.

#include "fuzz_check.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"

#include <QString>
#include <cstring>
#include <optional>

namespace vgn::fuzz {
namespace {

platform::FormatSettings settingsFor(uint8_t bits)
{
    platform::FormatSettings fs;
    if (bits & 1) {
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = u'.';
        fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
        fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
        fs.TimeAMString = QStringLiteral("a. m.");
        fs.TimePMString = QStringLiteral("p. m.");
    }
    if (bits & 2)
        fs.DateSeparator = u'-';
    if (bits & 4)
        fs.TimeSeparator = u'.';
    if (bits & 8)
        fs.ShortDateFormat = QStringLiteral("yyyy/mm/dd hh:nn:ss.zzz"); // a picture of dates within "c"
    if (bits & 16)
        fs.ThousandSeparator = QChar(); // no grouping character at all
    return fs;
}

std::optional<QString> dateText(const QString &format, platform::TDateTime value, const platform::FormatSettings &fs)
{
    try {
        return platform::FormatDateTime(format, value, fs);
    } catch (const platform::EConvertError &e) {
        check(!e.message().isEmpty(), "date refused without a message");
        return std::nullopt;
    }
}

} // namespace

int format(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const platform::FormatSettings fs = settingsFor(data[8]);
    const QString picture = QString::fromUtf8(reinterpret_cast<const char *>(data + 9), qsizetype(size - 9));

    const long double ld = value;
    const QString number = platform::FormatFloat(picture, ld, fs);
    check(platform::FormatFloat(picture, ld, fs) == number, "FormatFloat differs between two calls");
    const platform::FormatSettings copy = fs;
    check(platform::FormatFloat(picture, ld, copy) == number, "FormatFloat depends on more than its settings");
    // The long double path: a value that a double cannot hold exactly.
    const long double finer = ld + ld * 1e-17L;
    check(platform::FormatFloat(picture, finer, fs) == platform::FormatFloat(picture, finer, fs),
          "FormatFloat on a long double differs between two calls");

    const platform::TDateTime when(value);
    const auto date = dateText(picture, when, fs);
    const auto again = dateText(picture, when, copy);
    check(date.has_value() == again.has_value() && (!date || *date == *again), "FormatDateTime differs between two calls");
    return 0;
}

} // namespace vgn::fuzz

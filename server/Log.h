#pragma once
// Structured log lines on standard error: one line per event,
//   2026-01-31T10:00:00.123Z level=info event=login.ok user=ADMIN session=12
// Values are quoted when they hold blanks. Callers never pass passwords,
// tokens or statement parameter values.

#include <QString>
#include <initializer_list>
#include <utility>

namespace vgn::server {

enum class LogLevel { Debug, Info, Warning, Error };

using LogField = std::pair<const char *, QString>;

void setLogLevel(LogLevel level);
LogLevel parseLogLevel(const QString &text); // unknown text gives Info
void logEvent(LogLevel level, const char *event, std::initializer_list<LogField> fields = {});

inline void logInfo(const char *event, std::initializer_list<LogField> fields = {})
{
    logEvent(LogLevel::Info, event, fields);
}
inline void logWarning(const char *event, std::initializer_list<LogField> fields = {})
{
    logEvent(LogLevel::Warning, event, fields);
}
inline void logError(const char *event, std::initializer_list<LogField> fields = {})
{
    logEvent(LogLevel::Error, event, fields);
}

} // namespace vgn::server

#include "server/Log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>

namespace vgn::server {

namespace {

spdlog::level::level_enum levelOf(LogLevel l)
{
    switch (l) {
    case LogLevel::Debug:
        return spdlog::level::debug;
    case LogLevel::Info:
        return spdlog::level::info;
    case LogLevel::Warning:
        return spdlog::level::warn;
    case LogLevel::Error:
        return spdlog::level::err;
    }
    return spdlog::level::info;
}

// One logger of the server's own, not spdlog's default one: a library in
// the same process may configure that as it likes. Lines go to standard
// error, where the service manager collects them, in UTC, flushed one by
// one so that a crash loses none.
spdlog::logger &serverLogger()
{
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto l = std::make_shared<spdlog::logger>("vgnserver", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        l->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ level=%l event=%v",
                                                                     spdlog::pattern_time_type::utc, "\n"));
        l->set_level(spdlog::level::info);
        l->flush_on(spdlog::level::trace);
        return l;
    }();
    return *logger;
}

QString quoted(const QString &v)
{
    // Values come from clients too (user codes, statements): a control
    // character could forge a line or hide part of one.
    auto control = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format; };
    bool needs = v.isEmpty();
    for (QChar c : v)
        if (c.isSpace() || c == u'"' || c == u'=' || control(c))
            needs = true;
    if (!needs)
        return v;
    QString out = QStringLiteral("\"");
    for (QChar c : v) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        if (c == u'\n') {
            out += QStringLiteral("\\n");
            continue;
        }
        if (c == u'\r') {
            out += QStringLiteral("\\r");
            continue;
        }
        if (c == u'\t') {
            out += QStringLiteral("\\t");
            continue;
        }
        if (control(c)) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            continue;
        }
        out += c;
    }
    out += u'"';
    return out;
}

} // namespace

void setLogLevel(LogLevel level)
{
    serverLogger().set_level(levelOf(level));
}

LogLevel parseLogLevel(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == u"debug")
        return LogLevel::Debug;
    if (t == u"warning" || t == u"warn")
        return LogLevel::Warning;
    if (t == u"error")
        return LogLevel::Error;
    return LogLevel::Info;
}

void logEvent(LogLevel level, const char *event, std::initializer_list<LogField> fields)
{
    spdlog::logger &logger = serverLogger();
    const spdlog::level::level_enum l = levelOf(level);
    if (!logger.should_log(l))
        return;
    QString line = QLatin1String(event);
    for (const auto &[key, value] : fields) {
        line += u' ';
        line += QLatin1String(key);
        line += u'=';
        line += quoted(value);
    }
    const QByteArray bytes = line.toUtf8();
    logger.log(l, spdlog::string_view_t(bytes.constData(), size_t(bytes.size())));
}

} // namespace vgn::server

#include "server/Log.h"

#include <QDateTime>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vgn::server {

namespace {
std::atomic<LogLevel> g_level{LogLevel::Info};
std::mutex g_mutex;

const char *levelName(LogLevel l) {
    switch (l) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    }
    return "info";
}

QString quoted(const QString &v) {
    // Values come from clients too (user codes, statements): a control
    // character could forge a line or hide part of one.
    auto control = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format; };
    bool needs = v.isEmpty();
    for (QChar c : v)
        if (c.isSpace() || c == u'"' || c == u'=' || control(c)) needs = true;
    if (!needs) return v;
    QString out = QStringLiteral("\"");
    for (QChar c : v) {
        if (c == u'"' || c == u'\\') out += u'\\';
        if (c == u'\n') { out += QStringLiteral("\\n"); continue; }
        if (c == u'\r') { out += QStringLiteral("\\r"); continue; }
        if (c == u'\t') { out += QStringLiteral("\\t"); continue; }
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

void setLogLevel(LogLevel level) { g_level = level; }

LogLevel parseLogLevel(const QString &text) {
    const QString t = text.trimmed().toLower();
    if (t == u"debug") return LogLevel::Debug;
    if (t == u"warning" || t == u"warn") return LogLevel::Warning;
    if (t == u"error") return LogLevel::Error;
    return LogLevel::Info;
}

void logEvent(LogLevel level, const char *event, std::initializer_list<LogField> fields) {
    if (level < g_level.load()) return;
    QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    line += QStringLiteral(" level=") + QLatin1String(levelName(level));
    line += QStringLiteral(" event=") + QLatin1String(event);
    for (const auto &[key, value] : fields) {
        line += u' ';
        line += QLatin1String(key);
        line += u'=';
        line += quoted(value);
    }
    line += u'\n';
    const QByteArray bytes = line.toUtf8();
    std::lock_guard lock(g_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace vgn::server

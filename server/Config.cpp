#include "server/Config.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>

#include <iterator>
#include <type_traits>
#include <variant>

namespace vgn::server {

namespace {
QString toInt(const QString &key, const QString &value, int minimum, int &out)
{
    bool ok = false;
    const int v = value.trimmed().toInt(&ok);
    if (!ok || v < minimum)
        return QStringLiteral("invalid value for %1: '%2' (a whole number of at least %3 is expected)")
            .arg(key, value)
            .arg(minimum);
    out = v;
    return {};
}

QString toU64(const QString &key, const QString &value, uint64_t &out)
{
    bool ok = false;
    const qulonglong v = value.trimmed().toULongLong(&ok);
    if (!ok)
        return QStringLiteral("invalid value for %1: '%2'").arg(key, value);
    out = v;
    return {};
}

QString toBool(const QString &key, const QString &value, bool &out)
{
    const QString v = value.trimmed().toLower();
    if (v == u"1" || v == u"true" || v == u"yes" || v == u"on") {
        out = true;
        return {};
    }
    if (v == u"0" || v == u"false" || v == u"no" || v == u"off" || v.isEmpty()) {
        out = false;
        return {};
    }
    return QStringLiteral("invalid value for %1: '%2' (true or false)").arg(key, value);
}
} // namespace

namespace {

// How a text setting's value is taken; the other settings are read by the
// type of their member (whole numbers, switches).
enum class Text {
    Trimmed,
    Required, // trimmed, never empty
    Raw,      // as written (a password may end in a blank)
};

using Member = std::variant<QString ServerConfig::*, int ServerConfig::*, uint64_t ServerConfig::*, bool ServerConfig::*>;

// Every setting, once: the parser, the environment, the settings file, the
// help and the README's table are made from this list. A description's %1
// is the default value as ServerConfig holds it.
struct Setting {
    const char *name;
    const char *valueName; // nullptr for a switch (a bool member)
    Member member;
    int minimum; // int members only
    const char *description;
    Text text = Text::Trimmed; // QString members only
};

const Setting kSettings[] = {
    {"database", "URL", &ServerConfig::databaseUrl, 0, "sqlite:PATH (default %1) or postgresql://USER[:PASSWORD]@HOST[:PORT]/DB",
     Text::Required},
    {"listen", "HOST:PORT", &ServerConfig::listenAddress, 0, "default %1; port 0 picks a free port", Text::Required},
    {"tls-cert", "FILE", &ServerConfig::tlsCertFile, 0, "PEM certificate chain; with --tls-key enables TLS"},
    {"tls-key", "FILE", &ServerConfig::tlsKeyFile, 0, "PEM private key"},
    {"insecure", nullptr, &ServerConfig::insecure, 0, "allow plain TCP on a non-loopback address"},
    {"batch-size", "N", &ServerConfig::batchSize, 1, "rows per chunk, one transaction, of \"Procesar\" (default %1)"},
    {"idle-timeout", "SECONDS", &ServerConfig::idleTimeoutSeconds, 1, "session idle expiry (default %1)"},
    {"session-cache-ms", "N", &ServerConfig::sessionCacheMs, 0,
     "a checked session is trusted this long before the database is asked again; bounds how late a logout on another "
     "server process is seen (default %1)"},
    {"chunk-rows", "N", &ServerConfig::chunkRows, 1, "rows per streamed data chunk (default %1)"},
    {"login-delay-ms", "N", &ServerConfig::loginDelayBaseMs, 0, "first slow-down after a failed login (default %1)"},
    {"login-delay-max-ms", "N", &ServerConfig::loginDelayMaxMs, 0, "longest slow-down (default %1)"},
    {"login-forget-seconds", "S", &ServerConfig::loginForgetSeconds, 1,
     "failed logins are forgotten after this long without another (default %1)"},
    {"max-logins", "N", &ServerConfig::maxLogins, 1,
     "logins waiting or being checked at once; more are refused at once (default %1)"},
    {"max-logins-per-address", "N", &ServerConfig::maxLoginsPerAddress, 1, "of those, from one client address (default %1)"},
    {"max-calls-per-user", "N", &ServerConfig::maxCallsPerUser, 0,
     "calls of one user in flight at once (default: half of max-threads)"},
    {"max-calls-per-session", "N", &ServerConfig::maxCallsPerSession, 1, "calls of one session in flight at once (default %1)"},
    {"busy-timeout-ms", "N", &ServerConfig::busyTimeoutMs, 0, "SQLite wait on a busy database (default %1)"},
    {"shutdown-grace", "S", &ServerConfig::shutdownGraceSeconds, 0, "seconds in-flight calls get at shutdown (default %1)"},
    {"log-level", "LEVEL", &ServerConfig::logLevel, 0, "debug, info, warning or error (default %1)"},
    {"pwhash-ops", "N", &ServerConfig::pwhashOpsLimit, 0, "argon2id operations (default: interactive)"},
    {"pwhash-mem", "BYTES", &ServerConfig::pwhashMemLimit, 0, "argon2id memory (default: interactive)"},
    {"reader-user", "ROLE", &ServerConfig::readerUser, 0, "PostgreSQL role of client statements (default %1)", Text::Required},
    {"reader-password", "TEXT", &ServerConfig::readerPassword, 0, "its password (better: VGN_SERVER_READER_PASSWORD)", Text::Raw},
    {"reader-pool", "N", &ServerConfig::readerPoolSize, 1, "reader connections shared by all calls (default %1)"},
    {"reader-per-user", "N", &ServerConfig::readerPerUser, 0,
     "reader connections one user may hold at once (default: half the pool)"},
    {"reader-per-session", "N", &ServerConfig::readerPerSession, 0,
     "reader connections one session may hold at once (default: a quarter of the pool)"},
    {"statement-timeout-ms", "N", &ServerConfig::statementTimeoutMs, 1,
     "longest statement of a run's selection without a call deadline (default %1)"},
    {"adhoc-timeout-ms", "N", &ServerConfig::adhocTimeoutMs, 1,
     "longest free-text client statement (providers, counts) without a call deadline (default %1)"},
    {"lock-timeout-ms", "N", &ServerConfig::lockTimeoutMs, 1, "longest lock wait of a client statement (default %1)"},
    {"max-statement-bytes", "N", &ServerConfig::maxStatementBytes, 1, "longest client statement accepted (default %1)"},
    {"max-row-bytes", "N", &ServerConfig::maxRowBytes, 1024,
     "largest row of a client statement's result, all its values together (default %1)"},
    {"max-result-bytes", "N", &ServerConfig::maxResultBytes, 1024, "largest whole result of a client statement (default %1)"},
    {"result-memory-bytes", "N", &ServerConfig::resultMemoryBytes, 1024,
     "bytes of result rows all readers may hold at once (default %1)"},
    {"max-threads", "N", &ServerConfig::maxThreads, 4, "gRPC threads (default %1)"},
    {"max-hashes", "N", &ServerConfig::maxConcurrentHashes, 1, "password hashes computed at once (default %1)"},
    {"max-logged-failures", "N", &ServerConfig::maxLoggedFailures, 0, "failed rows of a run logged one by one (default %1)"},
    {"definition-lock-timeout-ms", "N", &ServerConfig::definitionLockTimeoutMs, 0,
     "wait for another run of the same maintenance definition (default %1)"},
    {"allow-superuser", nullptr, &ServerConfig::allowSuperuser, 0, "start even when a database role is a superuser"},
};

const Setting *settingNamed(const QString &key)
{
    for (const Setting &s : kSettings)
        if (key == QLatin1String(s.name))
            return &s;
    return nullptr;
}

QString defaultOf(const Setting &s)
{
    static const ServerConfig defaults;
    return std::visit(
        [](auto m) -> QString {
            const auto &v = defaults.*m;
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("true") : QStringLiteral("false");
            else
                return QString::number(v);
        },
        s.member);
}

QString describe(const Setting &s)
{
    const QString d = QString::fromUtf8(s.description);
    return d.contains(QLatin1String("%1")) ? d.arg(defaultOf(s)) : d;
}

} // namespace

const std::vector<SettingHelp> &settingsHelp()
{
    // The texts live as long as the program: Qt's option list and the
    // callers keep the pointers.
    static const std::vector<QByteArray> texts = [] {
        std::vector<QByteArray> t;
        for (const Setting &s : kSettings)
            t.push_back(describe(s).toUtf8());
        return t;
    }();
    static const std::vector<SettingHelp> h = [] {
        std::vector<SettingHelp> out;
        for (size_t i = 0; i < std::size(kSettings); ++i)
            out.push_back({kSettings[i].name, kSettings[i].valueName, texts[i].constData()});
        return out;
    }();
    return h;
}

QStringList settingNames()
{
    QStringList names;
    for (const Setting &s : kSettings)
        names << QLatin1String(s.name);
    return names;
}

bool isSwitchSetting(const QString &key)
{
    const Setting *s = settingNamed(key);
    return s && std::holds_alternative<bool ServerConfig::*>(s->member);
}

QString settingsMarkdownTable()
{
    QString out = QStringLiteral("| Setting | Value | At least | Meaning |\n|---|---|---|---|\n");
    for (const Setting &s : kSettings) {
        out += QStringLiteral("| `%1` | %2 | %3 | %4 |\n")
                   .arg(QLatin1String(s.name), s.valueName ? QLatin1String(s.valueName) : QLatin1String("(switch)"),
                        std::holds_alternative<int ServerConfig::*>(s.member) ? QString::number(s.minimum) : QString(),
                        describe(s).replace(u'|', QLatin1String("\\|")));
    }
    return out;
}

QString applySetting(ServerConfig &cfg, const QString &key, const QString &value)
{
    const Setting *s = settingNamed(key);
    if (!s)
        return QStringLiteral("unknown setting '%1'").arg(key);
    return std::visit(
        [&](auto m) -> QString {
            auto &out = cfg.*m;
            using T = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<T, int>)
                return toInt(key, value, s->minimum, out);
            else if constexpr (std::is_same_v<T, uint64_t>)
                return toU64(key, value, out);
            else if constexpr (std::is_same_v<T, bool>)
                return toBool(key, value, out);
            else {
                // A required text has a default; an empty value is a setting
                // left half-written.
                if (s->text == Text::Required && value.trimmed().isEmpty())
                    return QStringLiteral("the setting %1 is empty").arg(key);
                out = s->text == Text::Raw ? value : value.trimmed();
                return {};
            }
        },
        s->member);
}

QString loadSettingsFile(const QString &path, ServerConfig &cfg)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("settings file '%1' does not exist").arg(path);
    if (info.isDir())
        return QStringLiteral("settings file '%1' is a folder, not a file").arg(path);
    {
        // QSettings reads an unreadable file as an empty one; the service
        // would then start on the defaults, so the reason is reported here.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            return QStringLiteral("settings file '%1' cannot be read: %2").arg(path, probe.errorString());
    }
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return QStringLiteral("settings file '%1' is malformed").arg(path);
    // A key before the first section header, or a file without [server],
    // would otherwise be ignored without a word and the defaults used.
    if (!s.childKeys().isEmpty())
        return QStringLiteral("settings file '%1': '%2' stands outside the [server] section").arg(path, s.childKeys().first());
    if (!s.childGroups().contains(QStringLiteral("server")))
        return QStringLiteral("settings file '%1' has no [server] section").arg(path);
    s.beginGroup(QStringLiteral("server"));
    for (const QString &key : s.childKeys()) {
        const QVariant value = s.value(key);
        // The INI reader splits an unquoted value at its commas.
        if (value.typeId() == QMetaType::QStringList)
            return QStringLiteral("%1: the value of %2 holds a comma; write it in double quotes").arg(path, key);
        const QString err = applySetting(cfg, key, value.toString());
        if (!err.isEmpty())
            return QStringLiteral("%1: %2").arg(path, err);
    }
    return {};
}

QString applyEnvironment(ServerConfig &cfg)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : settingNames()) {
        const QString var = QStringLiteral("VGN_SERVER_") + QString(name).replace(u'-', u'_').toUpper();
        if (!env.contains(var))
            continue;
        const QString err = applySetting(cfg, name, env.value(var));
        if (!err.isEmpty())
            return QStringLiteral("%1: %2").arg(var, err);
    }
    return {};
}

bool isLoopbackAddress(const QString &hostPort)
{
    QString host = hostPort.trimmed();
    if (host.startsWith(u'[')) {
        host = host.mid(1, host.indexOf(u']') - 1);
    } else if (host.count(u':') == 1) {
        host = host.left(host.indexOf(u':'));
    }
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host == u"::1")
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts[0] != u"127")
        return false;
    for (const QString &p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255)
            return false;
    }
    return true;
}

} // namespace vgn::server

#include "server/Config.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>

namespace vgn::server {

namespace {
QString toInt(const QString &key, const QString &value, int minimum, int &out) {
    bool ok = false;
    const int v = value.trimmed().toInt(&ok);
    if (!ok || v < minimum)
        return QStringLiteral("invalid value for %1: '%2' (a whole number of at least %3 is expected)")
            .arg(key, value)
            .arg(minimum);
    out = v;
    return {};
}

QString toU64(const QString &key, const QString &value, uint64_t &out) {
    bool ok = false;
    const qulonglong v = value.trimmed().toULongLong(&ok);
    if (!ok) return QStringLiteral("invalid value for %1: '%2'").arg(key, value);
    out = v;
    return {};
}

QString toBool(const QString &key, const QString &value, bool &out) {
    const QString v = value.trimmed().toLower();
    if (v == u"1" || v == u"true" || v == u"yes" || v == u"on") { out = true; return {}; }
    if (v == u"0" || v == u"false" || v == u"no" || v == u"off" || v.isEmpty()) { out = false; return {}; }
    return QStringLiteral("invalid value for %1: '%2' (true or false)").arg(key, value);
}
} // namespace

const std::vector<SettingHelp> &settingsHelp() {
    static const std::vector<SettingHelp> h = {
        {"database", "URL", "sqlite:PATH (default sqlite:vgnserver.db) or postgresql://USER[:PASSWORD]@HOST[:PORT]/DB"},
        {"listen", "HOST:PORT", "default 127.0.0.1:50051; port 0 picks a free port"},
        {"tls-cert", "FILE", "PEM certificate chain; with --tls-key enables TLS"},
        {"tls-key", "FILE", "PEM private key"},
        {"insecure", nullptr, "allow plain TCP on a non-loopback address"},
        {"batch-size", "N", "rows per chunk, one transaction, of \"Procesar\" (default 10000)"},
        {"idle-timeout", "SECONDS", "session idle expiry (default 1800)"},
        {"session-cache-ms", "N",
         "a checked session is trusted this long before the database is asked again; bounds how late a logout on "
         "another server process is seen (default 1000)"},
        {"chunk-rows", "N", "rows per streamed data chunk (default 500)"},
        {"login-delay-ms", "N", "first slow-down after a failed login (default 250)"},
        {"login-delay-max-ms", "N", "longest slow-down (default 8000)"},
        {"login-forget-seconds", "S", "failed logins are forgotten after this long without another (default 900)"},
        {"max-logins", "N", "logins waiting or being checked at once; more are refused at once (default 64)"},
        {"max-logins-per-address", "N", "of those, from one client address (default 32)"},
        {"max-calls-per-user", "N", "calls of one user in flight at once (default: half of max-threads)"},
        {"max-calls-per-session", "N", "calls of one session in flight at once (default 8)"},
        {"busy-timeout-ms", "N", "SQLite wait on a busy database (default 30000)"},
        {"shutdown-grace", "S", "seconds in-flight calls get at shutdown (default 300)"},
        {"log-level", "LEVEL", "debug, info, warning or error (default info)"},
        {"pwhash-ops", "N", "argon2id operations (default: interactive)"},
        {"pwhash-mem", "BYTES", "argon2id memory (default: interactive)"},
        {"reader-user", "ROLE", "PostgreSQL role of client statements (default vgn_reader)"},
        {"reader-password", "TEXT", "its password (better: VGN_SERVER_READER_PASSWORD)"},
        {"reader-pool", "N", "reader connections shared by all calls (default 16)"},
        {"reader-per-user", "N", "reader connections one user may hold at once (default: half the pool)"},
        {"reader-per-session", "N", "reader connections one session may hold at once (default: a quarter of the pool)"},
        {"statement-timeout-ms", "N", "longest statement of a run's selection without a call deadline (default 300000)"},
        {"adhoc-timeout-ms", "N", "longest free-text client statement (providers, counts) without a call deadline (default 60000)"},
        {"lock-timeout-ms", "N", "longest lock wait of a client statement (default 5000)"},
        {"max-statement-bytes", "N", "longest client statement accepted (default 1048576)"},
        {"max-row-bytes", "N", "largest row of a client statement's result, all its values together (default 8388608)"},
        {"max-result-bytes", "N", "largest whole result of a client statement (default 1073741824)"},
        {"result-memory-bytes", "N", "bytes of result rows all readers may hold at once (default 268435456)"},
        {"max-threads", "N", "gRPC threads (default 48)"},
        {"max-hashes", "N", "password hashes computed at once (default 4)"},
        {"max-logged-failures", "N", "failed rows of a run logged one by one (default 100)"},
        {"definition-lock-timeout-ms", "N", "wait for another run of the same maintenance definition (default 10000)"},
        {"allow-superuser", nullptr, "start even when a database role is a superuser"},
    };
    return h;
}

QStringList settingNames() {
    QStringList names;
    for (const SettingHelp &h : settingsHelp()) names << QLatin1String(h.name);
    return names;
}

QString applySetting(ServerConfig &cfg, const QString &key, const QString &value) {
    // Both have defaults; an empty value is a setting left half-written.
    if ((key == u"database" || key == u"listen") && value.trimmed().isEmpty())
        return QStringLiteral("the setting %1 is empty").arg(key);
    if (key == u"database") { cfg.databaseUrl = value.trimmed(); return {}; }
    if (key == u"listen") { cfg.listenAddress = value.trimmed(); return {}; }
    if (key == u"tls-cert") { cfg.tlsCertFile = value.trimmed(); return {}; }
    if (key == u"tls-key") { cfg.tlsKeyFile = value.trimmed(); return {}; }
    if (key == u"insecure") return toBool(key, value, cfg.insecure);
    if (key == u"batch-size") return toInt(key, value, 1, cfg.batchSize);
    if (key == u"idle-timeout") return toInt(key, value, 1, cfg.idleTimeoutSeconds);
    if (key == u"session-cache-ms") return toInt(key, value, 0, cfg.sessionCacheMs);
    if (key == u"chunk-rows") return toInt(key, value, 1, cfg.chunkRows);
    if (key == u"login-delay-ms") return toInt(key, value, 0, cfg.loginDelayBaseMs);
    if (key == u"login-delay-max-ms") return toInt(key, value, 0, cfg.loginDelayMaxMs);
    if (key == u"login-forget-seconds") return toInt(key, value, 1, cfg.loginForgetSeconds);
    if (key == u"max-logins") return toInt(key, value, 1, cfg.maxLogins);
    if (key == u"max-logins-per-address") return toInt(key, value, 1, cfg.maxLoginsPerAddress);
    if (key == u"max-calls-per-user") return toInt(key, value, 0, cfg.maxCallsPerUser);
    if (key == u"max-calls-per-session") return toInt(key, value, 1, cfg.maxCallsPerSession);
    if (key == u"busy-timeout-ms") return toInt(key, value, 0, cfg.busyTimeoutMs);
    if (key == u"shutdown-grace") return toInt(key, value, 0, cfg.shutdownGraceSeconds);
    if (key == u"log-level") { cfg.logLevel = value.trimmed(); return {}; }
    if (key == u"pwhash-ops") return toU64(key, value, cfg.pwhashOpsLimit);
    if (key == u"pwhash-mem") return toU64(key, value, cfg.pwhashMemLimit);
    if (key == u"reader-user") {
        if (value.trimmed().isEmpty()) return QStringLiteral("the setting %1 is empty").arg(key);
        cfg.readerUser = value.trimmed();
        return {};
    }
    if (key == u"reader-password") { cfg.readerPassword = value; return {}; }
    if (key == u"reader-pool") return toInt(key, value, 1, cfg.readerPoolSize);
    if (key == u"reader-per-user") return toInt(key, value, 0, cfg.readerPerUser);
    if (key == u"reader-per-session") return toInt(key, value, 0, cfg.readerPerSession);
    if (key == u"statement-timeout-ms") return toInt(key, value, 1, cfg.statementTimeoutMs);
    if (key == u"adhoc-timeout-ms") return toInt(key, value, 1, cfg.adhocTimeoutMs);
    if (key == u"lock-timeout-ms") return toInt(key, value, 1, cfg.lockTimeoutMs);
    if (key == u"max-statement-bytes") return toInt(key, value, 1, cfg.maxStatementBytes);
    if (key == u"max-row-bytes") return toInt(key, value, 1024, cfg.maxRowBytes);
    if (key == u"max-result-bytes") return toInt(key, value, 1024, cfg.maxResultBytes);
    if (key == u"result-memory-bytes") return toInt(key, value, 1024, cfg.resultMemoryBytes);
    if (key == u"max-threads") return toInt(key, value, 4, cfg.maxThreads);
    if (key == u"max-hashes") return toInt(key, value, 1, cfg.maxConcurrentHashes);
    if (key == u"max-logged-failures") return toInt(key, value, 0, cfg.maxLoggedFailures);
    if (key == u"definition-lock-timeout-ms") return toInt(key, value, 0, cfg.definitionLockTimeoutMs);
    if (key == u"allow-superuser") return toBool(key, value, cfg.allowSuperuser);
    return QStringLiteral("unknown setting '%1'").arg(key);
}

QString loadSettingsFile(const QString &path, ServerConfig &cfg) {
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("settings file '%1' does not exist").arg(path);
    if (info.isDir()) return QStringLiteral("settings file '%1' is a folder, not a file").arg(path);
    {
        // QSettings reads an unreadable file as an empty one; the service
        // would then start on the defaults, so the reason is reported here.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            return QStringLiteral("settings file '%1' cannot be read: %2").arg(path, probe.errorString());
    }
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) return QStringLiteral("settings file '%1' is malformed").arg(path);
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
        if (!err.isEmpty()) return QStringLiteral("%1: %2").arg(path, err);
    }
    return {};
}

QString applyEnvironment(ServerConfig &cfg) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : settingNames()) {
        const QString var = QStringLiteral("VGN_SERVER_") + QString(name).replace(u'-', u'_').toUpper();
        if (!env.contains(var)) continue;
        const QString err = applySetting(cfg, name, env.value(var));
        if (!err.isEmpty()) return QStringLiteral("%1: %2").arg(var, err);
    }
    return {};
}

bool isLoopbackAddress(const QString &hostPort) {
    QString host = hostPort.trimmed();
    if (host.startsWith(u'[')) {
        host = host.mid(1, host.indexOf(u']') - 1);
    } else if (host.count(u':') == 1) {
        host = host.left(host.indexOf(u':'));
    }
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host == u"::1") return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts[0] != u"127") return false;
    for (const QString &p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255) return false;
    }
    return true;
}

} // namespace vgn::server

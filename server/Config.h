#pragma once
// Settings of one server instance. They come from the command line, the
// environment (VGN_SERVER_*) or a settings file, in that order of precedence;
// the values below are only the defaults when none of them says otherwise.

#include <QString>
#include <QStringList>
#include <vector>
#include <cstdint>
#include <optional>

namespace vgn::server {

struct ServerConfig {
    QString databaseUrl = QStringLiteral("sqlite:vgnserver.db"); // sqlite:PATH or postgresql://...
    QString listenAddress = QStringLiteral("127.0.0.1:50051");   // port 0: any free port
    QString tlsCertFile;
    QString tlsKeyFile;
    bool insecure = false;         // allow plain TCP on a non-loopback address
    int batchSize = 10000;         // rows per chunk (one transaction) of the maintenance engine
    int idleTimeoutSeconds = 1800; // a session ends after this much idleness
    // A session checked against the database answers later calls from this
    // process's memory for this long: a logout, an expiry or a disabled user
    // on another server process is honoured within it. 0: every call checks.
    int sessionCacheMs = 1000;
    int chunkRows = 500;        // rows per streamed data packet chunk
    int loginDelayBaseMs = 250; // first slow-down after a failed login; doubles per failure
    int loginDelayMaxMs = 8000;
    int loginForgetSeconds = 900; // failed logins are forgotten after this long without another
    int maxLogins = 64;           // logins waiting or being checked at once; more are refused at once
    int maxLoginsPerAddress = 32; // of those, from one client address
    // Calls in flight at once on this server for one user (0: half of
    // max-threads) and for one session; more are refused at once.
    int maxCallsPerUser = 0;
    int maxCallsPerSession = 8;
    int busyTimeoutMs = 30000; // SQLite wait for a busy database
    int maxMessageBytes = 64 * 1024 * 1024;
    int shutdownGraceSeconds = 300; // in-flight calls get this long to finish
    QString logLevel = QStringLiteral("info");
    // Password hashing cost (libsodium argon2id); 0 takes libsodium's
    // interactive limits.
    uint64_t pwhashOpsLimit = 0;
    uint64_t pwhashMemLimit = 0;

    // Client statements run on connections of their own, confined by the
    // database: on PostgreSQL as this role (SELECT on the suite's tables
    // only), on SQLite behind an authorizer.
    QString readerUser = QStringLiteral("vgn_reader");
    QString readerPassword;
    int readerPoolSize = 16; // reader connections shared by every call
    // Readers one user, and one session, may hold at once; 0 takes half the
    // pool for a user and a quarter for a session (at least one).
    int readerPerUser = 0;
    int readerPerSession = 0;
    int statementTimeoutMs = 300000; // longest statement of a run's selection when the call sets no deadline
    int adhocTimeoutMs = 60000;      // longest free-text statement (providers, counts) when the call sets none
    int lockTimeoutMs = 5000;        // longest wait of a client statement for a lock
    int maxStatementBytes = 1 << 20; // longer client statements are refused unread
    // Results of client statements: bytes of one row (every value of it
    // together), of one whole result, and of the rows all readers hold at
    // once. A row is measured as the database hands it over: SQLite refuses
    // a value while building it; a PostgreSQL row is refused, and its
    // connection dropped, as soon as what the server has read of it passes
    // the limit, before any copy of it is made.
    int maxRowBytes = 8 << 20;
    int maxResultBytes = 1 << 30;
    int resultMemoryBytes = 256 << 20;
    int maxThreads = 48;                 // gRPC threads; bounds the writer connections too
    int maxConcurrentHashes = 4;         // password hashes computed at once (each takes its memory limit)
    int maxLoggedFailures = 100;         // failed rows of a run logged one by one; the rest only counted
    int definitionLockTimeoutMs = 10000; // wait for another run of the same definition
    bool allowSuperuser = false;         // start even when a database role is a superuser
};

// Reads a settings file (INI, section [server]) into cfg; keys are the
// option names (settingNames()).
// Returns an error text, empty on success.
QString loadSettingsFile(const QString &path, ServerConfig &cfg);
// Applies VGN_SERVER_* environment variables (same names, upper case,
// dashes as underscores: VGN_SERVER_BATCH_SIZE).
QString applyEnvironment(ServerConfig &cfg);
// Applies one named setting; returns an error text, empty on success.
QString applySetting(ServerConfig &cfg, const QString &key, const QString &value);
// The names applySetting understands.
QStringList settingNames();
// True for a setting that is a switch: named alone on the command line.
bool isSwitchSetting(const QString &key);

// An option as the program's help tells it; valueName is null for a switch.
struct SettingHelp {
    const char *name;
    const char *valueName;
    const char *description;
};
const std::vector<SettingHelp> &settingsHelp();
// The settings as a Markdown table (name, value, meaning with the default),
// as the README lists them between these two lines.
QString settingsMarkdownTable();
inline constexpr const char *kSettingsTableBegin = "<!-- settings table: made by vgn_settings_table -->";
inline constexpr const char *kSettingsTableEnd = "<!-- end of the settings table -->";

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackAddress(const QString &hostPort);

} // namespace vgn::server

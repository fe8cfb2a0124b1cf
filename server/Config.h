#pragma once
// Settings of one server instance. They come from the command line, the
// environment (VGN_SERVER_*) or a settings file, in that order of precedence;
// the values below are only the defaults when none of them says otherwise.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace vgn::server {

struct ServerConfig {
    QString databaseUrl = QStringLiteral("sqlite:vgnserver.db"); // sqlite:PATH or postgresql://...
    QString listenAddress = QStringLiteral("127.0.0.1:50051");   // port 0: any free port
    QString tlsCertFile;
    QString tlsKeyFile;
    bool insecure = false;          // allow plain TCP on a non-loopback address
    int batchSize = 10000;          // rows per chunk (one transaction) of the maintenance engine
    int idleTimeoutSeconds = 1800;  // a session ends after this much idleness
    int chunkRows = 500;            // rows per streamed data packet chunk
    int loginDelayBaseMs = 250;     // first slow-down after a failed login; doubles per failure
    int loginDelayMaxMs = 8000;
    int busyTimeoutMs = 30000;      // SQLite wait for a busy database
    int maxMessageBytes = 64 * 1024 * 1024;
    int shutdownGraceSeconds = 300; // in-flight calls get this long to finish
    QString logLevel = QStringLiteral("info");
    // Password hashing cost (libsodium argon2id); 0 takes libsodium's
    // interactive limits.
    uint64_t pwhashOpsLimit = 0;
    uint64_t pwhashMemLimit = 0;
};

// Reads a settings file (INI, section [server]) into cfg; keys are the
// option names: database, listen, tls-cert, tls-key, insecure, batch-size,
// idle-timeout, chunk-rows, login-delay-ms, login-delay-max-ms,
// busy-timeout-ms, shutdown-grace, log-level, pwhash-ops, pwhash-mem.
// Returns an error text, empty on success.
QString loadSettingsFile(const QString &path, ServerConfig &cfg);
// Applies VGN_SERVER_* environment variables (same names, upper case,
// dashes as underscores: VGN_SERVER_BATCH_SIZE).
QString applyEnvironment(ServerConfig &cfg);
// Applies one named setting; returns an error text, empty on success.
QString applySetting(ServerConfig &cfg, const QString &key, const QString &value);
// The names applySetting understands.
QStringList settingNames();

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackAddress(const QString &hostPort);

} // namespace vgn::server

#pragma once
// Users, company grants and sessions. Sessions live in the database so
// that any server process on the same database accepts a token that
// another one handed out.

#include "server/Config.h"
#include "server/Db.h"

#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <unordered_map>

namespace vgn::server {

// The user type that may change maintenance definitions.
inline const QString kAdministratorType = QStringLiteral("ADMIN");

struct CompanyInfo {
    int code = 0;
    QString name;
};

struct SessionInfo {
    int32_t sessionId = 0;
    QString userCode;
    QString userType;
    bool audit = false;
    int company = 0;
    QString program;
};

class Auth {
public:
    Auth(Database &db, const ServerConfig &cfg);

    // The generic answer to a wrong user or password.
    static QString wrongLoginMessage();

    // Creates the user or, when it exists, replaces its password, type and
    // audit flag. Codes are stored upper-cased (at most 8 characters).
    void addUser(const QString &code, const QString &name, const QString &password, const QString &type, bool audit);
    void grant(const QString &userCode, int company);
    bool hasGrant(const QString &userCode, int company);
    QList<CompanyInfo> companiesOf(const QString &userCode);

    struct LoginResult {
        QString token;
        SessionInfo session;
        QList<CompanyInfo> companies;
    };
    // Throws ServerError. A failure is answered only after the user's
    // slow-down delay.
    LoginResult login(const QString &user, const QString &password, std::optional<int> company,
                      const QString &program, const QString &peer);
    // The session of a token; throws ServerError (UNAUTHENTICATED) when the
    // token is unknown, ended or idle past the timeout.
    SessionInfo authenticate(const QString &token);
    void logout(const SessionInfo &session);
    CompanyInfo selectCompany(SessionInfo &session, int company);

    QString hashPassword(const QString &password) const;
    static bool verifyPassword(const QString &hash, const QString &password);
    static QString tokenHash(const QString &token);

private:
    int delayForFailures(int failures) const;
    // Checks a password with one of the limited hashing slots.
    bool checkPassword(const QString &hash, const QString &password);

    // Failed logins per (client address, user): each key's checks are
    // spaced by a delay that grows with its failures, reserved under one
    // lock so that parallel guesses queue instead of slipping through.
    struct Throttle {
        int failures = 0;  // failed checks since the last success
        int pending = 0;   // attempts reserved and not yet answered
        int64_t nextCheckMs = 0;
        int64_t lastMs = 0;
        bool noticed = false; // the lockout notice is in the log
    };
    // Milliseconds the attempt waits for its turn, or -1 when its turn is
    // further than the longest delay (refused unchecked).
    int64_t reserveAttempt(const QString &key);
    void settleAttempt(const QString &key, bool ok, const QString &user, const QString &peer);

    // Sessions checked against the database lately, by token.
    struct CachedSession {
        SessionInfo session;
        int64_t lastSeenMs = 0;  // as the database holds it
        int64_t checkedMs = 0;   // when the database was last asked
    };
    std::optional<SessionInfo> cachedSession(const QString &token, int64_t now);
    void rememberSession(const QString &token, const SessionInfo &session, int64_t lastSeenMs, int64_t now);
    void forgetSession(int32_t sessionId);

    Database &db_;
    const ServerConfig &cfg_;
    QString dummyHash_;
    std::mutex sessionsMutex_;
    std::unordered_map<QString, CachedSession> sessions_;
    std::mutex throttleMutex_;
    std::unordered_map<QString, Throttle> throttle_;
    std::unique_ptr<std::counting_semaphore<1024>> hashSlots_;
};

} // namespace vgn::server

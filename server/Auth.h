#pragma once
// Users, company grants and sessions. Sessions live in the database so
// that any server process on the same database accepts a token that
// another one handed out.

#include "server/AuthThrottle.h"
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

// The user types and what each may do; the server enforces it on every
// call:
//   ADMIN     administrator: everything, and the only one that changes
//             maintenance definitions (ApplyUpdates);
//   USUARIO   operator: reads, counts and runs processes ("Procesar");
//   CONSULTA  read-only: reads and counts, and clears its own session
//             logs; never runs a process nor changes a table.
// A type the server does not know (written into the table by hand) is
// read-only.
inline const QString kAdministratorType = QStringLiteral("ADMIN");
inline const QString kOperatorType = QStringLiteral("USUARIO");
inline const QString kReadOnlyType = QStringLiteral("CONSULTA");

enum class UserRole { ReadOnly, Operator, Administrator };
UserRole roleOf(const QString &userType);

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
    // False once the grant of the session's company is removed: the
    // session may then only choose another company or end.
    bool companyGranted = true;
};

class Auth {
public:
    Auth(Database &db, const ServerConfig &cfg);

    // The generic answer to a wrong user or password.
    static QString wrongLoginMessage();
    // The address of a gRPC peer without its port: "ipv4:10.0.0.7:51234" -> "ipv4:10.0.0.7".
    static QString peerAddress(const QString &peer);

    // Creates the user or, when it exists, replaces its password, type and
    // audit flag. Codes are stored upper-cased (at most 8 characters); the
    // type is one of the three above.
    void addUser(const QString &code, const QString &name, const QString &password, const QString &type, bool audit);
    void grant(const QString &userCode, int company);
    // Removes a grant; false when there was none. Open sessions on that
    // company lose it at their next call past the session cache's time.
    bool revoke(const QString &userCode, int company);
    bool hasGrant(const QString &userCode, int company);
    QList<CompanyInfo> companiesOf(const QString &userCode);

    struct LoginResult {
        QString token;
        SessionInfo session;
        QList<CompanyInfo> companies;
    };
    // Throws ServerError: a wrong login, LoginThrottled while a failed
    // login's slow-down lasts (answered at once, with the wait), DbError
    // when the database cannot tell, which never counts as a failure.
    LoginResult login(const QString &user, const QString &password, std::optional<int> company, const QString &program,
                      const QString &peer);
    // The session of a token; throws ServerError (UNAUTHENTICATED) when the
    // token is unknown, ended or idle past the timeout.
    SessionInfo authenticate(const QString &token);
    void logout(const SessionInfo &session);
    CompanyInfo selectCompany(SessionInfo &session, int company);

    QString hashPassword(const QString &password) const;
    static bool verifyPassword(const QString &hash, const QString &password);
    static QString tokenHash(const QString &token);

private:
    // Checks a password with one of the limited hashing slots.
    bool checkPassword(const QString &hash, const QString &password);

    // Sessions checked against the database lately, by token.
    struct CachedSession {
        SessionInfo session;
        int64_t lastSeenMs = 0; // as the database holds it
        int64_t checkedMs = 0;  // when the database was last asked
    };
    std::optional<SessionInfo> cachedSession(const QString &token, int64_t now);
    void rememberSession(const QString &token, const SessionInfo &session, int64_t lastSeenMs, int64_t now);
    void forgetSession(int32_t sessionId);

    Database &db_;
    const ServerConfig &cfg_;
    QString dummyHash_;
    std::mutex sessionsMutex_;
    std::unordered_map<QString, CachedSession> sessions_;
    LoginThrottle throttle_;
    std::unique_ptr<std::counting_semaphore<1024>> hashSlots_;
};

} // namespace vgn::server

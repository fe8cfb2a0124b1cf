#pragma once
// Users, company grants and sessions. Sessions live in the database so
// that any server process on the same database accepts a token that
// another one handed out.

#include "server/Config.h"
#include "server/Db.h"

#include <QList>
#include <QString>
#include <optional>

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

// A refusal of a call, with the gRPC status it maps to.
struct AuthError {
    enum Kind { Unauthenticated, PermissionDenied, InvalidArgument };
    Kind kind;
    QString message;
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
    // Throws AuthError. A failure is answered only after the user's
    // slow-down delay.
    LoginResult login(const QString &user, const QString &password, std::optional<int> company,
                      const QString &program, const QString &peer);
    // The session of a token; throws AuthError(Unauthenticated) when the
    // token is unknown, ended or idle past the timeout.
    SessionInfo authenticate(const QString &token);
    void logout(const SessionInfo &session);
    CompanyInfo selectCompany(SessionInfo &session, int company);

    QString hashPassword(const QString &password) const;
    static bool verifyPassword(const QString &hash, const QString &password);
    static QString tokenHash(const QString &token);

private:
    int delayForFailures(int failures) const;

    Database &db_;
    const ServerConfig &cfg_;
    QString dummyHash_;
};

} // namespace vgn::server

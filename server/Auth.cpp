/*
 * Checks passwords, hands out session tokens and turns a token back into the user and company
 * behind it. A login passes the throttle, the password check and the company choice, and ends with
 * a row in VGN_SESSIONS that holds a hash of the token. Later calls come through authenticate,
 * which answers from a short-lived map in memory or else from the database, where it also applies
 * the idle timeout. Logout and a change of company write the row and drop the map's entry, which
 * would otherwise keep answering with the old state. A mutex guards the map.
 */
#include "server/Auth.h"

#include "server/Log.h"
#include "server/RowErrors.h"

#include <QDateTime>
#include <QSqlQuery>
#include <sodium.h>

#include <algorithm>
#include <string>

namespace vgn::server {

namespace {
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Used both for storing and for looking up, so " ana " and "ANA" reach the same row. Upper-casing
// can lengthen a text ("ß" becomes "SS"), so lengths have to be checked on the result and not on
// the input.
QString normalizeUser(const QString &code)
{
    return code.trimmed().toUpper();
}

// A user code the server could have stored: 1 to 8 characters, none of
// them a control character.
bool plausibleUser(const QString &code)
{
    if (code.isEmpty() || code.size() > 8)
        return false;
    for (QChar c : code)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c.isSurrogate())
            return false;
    return true;
}

QString toHex(const unsigned char *data, size_t n)
{
    // sodium_bin2hex also writes a closing NUL, hence the extra byte: 32 bytes need a buffer of 65
    // and give 64 characters, with the NUL left out of the result.
    std::string hex(n * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, n);
    return QString::fromLatin1(hex.data(), qsizetype(n * 2));
}

// A session number drawn twice: the key of VGN_SESSIONS refused it.
bool isDuplicateKey(Dialect dialect, const DbError &e)
{
    const RowErrorKind kind = classifyRowError(dialect, e.nativeCode());
    return kind == RowErrorKind::DuplicateKey || kind == RowErrorKind::UniqueValue;
}
} // namespace

QString Auth::peerAddress(const QString &peer)
{
    const qsizetype colon = peer.lastIndexOf(u':');
    // A text ending in ']' has its last colon inside the bracketed address, so there is no port to
    // cut: "ipv6:[::1]" stays whole, while "ipv6:[::1]:50051" becomes "ipv6:[::1]". A text without
    // a colon also comes back unchanged.
    return colon > 0 && !peer.endsWith(u']') ? peer.left(colon) : peer;
}

// Case and outer spaces do not matter, so " admin " is an administrator; an empty type falls
// through to the least rights.
UserRole roleOf(const QString &userType)
{
    const QString t = userType.trimmed().toUpper();
    if (t == kAdministratorType)
        return UserRole::Administrator;
    if (t == kOperatorType)
        return UserRole::Operator;
    return UserRole::ReadOnly;
}

QString Auth::wrongLoginMessage()
{
    return QStringLiteral("Usuario o contraseña incorrectos.");
}

// The slot count is held between 1 and 1024: with 0 slots the first acquire would wait for ever,
// and 1024 is the maximum the semaphore type declares. Both db and cfg are kept by reference and
// must outlive this object.
Auth::Auth(Database &db, const ServerConfig &cfg)
    : db_(db), cfg_(cfg), throttle_(db, cfg),
      hashSlots_(std::make_unique<std::counting_semaphore<1024>>(std::clamp(cfg.maxConcurrentHashes, 1, 1024)))
{
    // Has to come before the dummy hash, which already uses libsodium. Only a negative result is a
    // failure; 1 means the library was initialised earlier.
    if (sodium_init() < 0)
        throw DbError(QStringLiteral("libsodium could not be initialised"));
    // Unknown users are checked against this hash, so that their answer
    // takes as long as a wrong password does.
    dummyHash_ = hashPassword(QStringLiteral("no-such-user"));
}

bool Auth::checkPassword(const QString &hash, const QString &password)
{
    // Each check takes the hash's whole memory limit: a flood of logins
    // waits here instead of taking the server's memory.
    hashSlots_->acquire();
    // Gives the slot back on every way out, an exception included; a slot that was not returned
    // would lower the limit for as long as this object lives.
    struct Release {
        std::counting_semaphore<1024> &s;
        ~Release() { s.release(); }
    } release{*hashSlots_};
    return verifyPassword(hash, password);
}

QString Auth::hashPassword(const QString &password) const
{
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // A limit of 0 in the configuration selects libsodium's interactive preset. The resulting
    // string carries its own salt and limits, so verifyPassword needs no configuration and hashes
    // made under other limits still verify.
    const unsigned long long ops = cfg_.pwhashOpsLimit ? cfg_.pwhashOpsLimit : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t mem = cfg_.pwhashMemLimit ? size_t(cfg_.pwhashMemLimit) : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str_alg(out, pw.constData(), size_t(pw.size()), ops, mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw DbError(QStringLiteral("password hashing ran out of memory"));
    return QString::fromLatin1(out);
}

bool Auth::verifyPassword(const QString &hash, const QString &password)
{
    const QByteArray h = hash.toLatin1();
    const QByteArray pw = password.toUtf8();
    return crypto_pwhash_str_verify(h.constData(), pw.constData(), size_t(pw.size())) == 0;
}

// The same token has to give the same hash, because authenticate finds the row by equality on
// TOKEN_HASH; a salted password hash could not be looked up that way. A fast hash is enough here,
// since the token is made of 32 random bytes and not chosen by a person.
QString Auth::tokenHash(const QString &token)
{
    const QByteArray t = token.toLatin1();
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(t.constData()), size_t(t.size()), nullptr, 0);
    return toHex(out, sizeof out);
}

void Auth::addUser(const QString &codeIn, const QString &name, const QString &password, const QString &type, bool audit)
{
    const QString code = normalizeUser(codeIn);
    if (code.isEmpty() || code.size() > 8)
        throw DbError(QStringLiteral("a user code has 1 to 8 characters"));
    if (password.isEmpty())
        throw DbError(QStringLiteral("a user needs a password"));
    const QString userType = type.trimmed().toUpper();
    if (userType != kAdministratorType && userType != kOperatorType && userType != kReadOnlyType)
        throw DbError(QStringLiteral("unknown user type '%1' (ADMIN, USUARIO or CONSULTA)").arg(type));
    // Hashing is slow by design, so it is done before the transaction opens and does not hold it
    // open.
    const QString hash = hashPassword(password);
    QSqlDatabase db = db_.writer();
    Transaction tx(db);
    const bool exists = scalar(db, QStringLiteral("SELECT COUNT(*) FROM VGN_USERS WHERE USER_CODE = ?"), {code}).toInt() > 0;
    // Overwriting a user also makes an inactive one active again and clears its failed-login
    // fields; CREATED_MS keeps its first value.
    if (exists)
        execSql(db,
                QStringLiteral("UPDATE VGN_USERS SET USER_NAME = ?, PASS_HASH = ?, USER_TYPE = ?, AUDIT_FLAG = ?, "
                               "ACTIVE = 1, FAILED_LOGINS = 0, LAST_FAILED_MS = 0 WHERE USER_CODE = ?"),
                {name, hash, userType, audit ? 1 : 0, code});
    else
        execSql(db,
                QStringLiteral("INSERT INTO VGN_USERS (USER_CODE, USER_NAME, PASS_HASH, USER_TYPE, AUDIT_FLAG, ACTIVE, "
                               "FAILED_LOGINS, LAST_FAILED_MS, CREATED_MS) VALUES (?, ?, ?, ?, ?, 1, 0, 0, ?)"),
                {code, name, hash, userType, audit ? 1 : 0, nowMs()});
    tx.commit();
}

void Auth::grant(const QString &userCode, int company)
{
    const QString code = normalizeUser(userCode);
    QSqlDatabase db = db_.writer();
    Transaction tx(db);
    if (scalar(db, QStringLiteral("SELECT COUNT(*) FROM VGN_USERS WHERE USER_CODE = ?"), {code}).toInt() == 0)
        throw DbError(QStringLiteral("user %1 does not exist").arg(code));
    if (scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE WHERE COD_EMPR = ?"), {company}).toInt() == 0)
        throw DbError(QStringLiteral("company %1 does not exist").arg(company));
    // The insert is skipped when the pair is already there, so granting twice succeeds and adds no
    // second row.
    if (scalar(db, QStringLiteral("SELECT COUNT(*) FROM VGN_GRANTS WHERE USER_CODE = ? AND COD_EMPR = ?"), {code, company})
            .toInt()
        == 0)
        execSql(db, QStringLiteral("INSERT INTO VGN_GRANTS (USER_CODE, COD_EMPR) VALUES (?, ?)"), {code, company});
    tx.commit();
}

bool Auth::revoke(const QString &userCode, int company)
{
    QSqlQuery q = execSql(db_.writer(), QStringLiteral("DELETE FROM VGN_GRANTS WHERE USER_CODE = ? AND COD_EMPR = ?"),
                          {normalizeUser(userCode), company});
    return q.numRowsAffected() > 0;
}

bool Auth::hasGrant(const QString &userCode, int company)
{
    return scalar(db_.writer(), QStringLiteral("SELECT COUNT(*) FROM VGN_GRANTS WHERE USER_CODE = ? AND COD_EMPR = ?"),
                  {normalizeUser(userCode), company})
               .toInt()
           > 0;
}

QList<CompanyInfo> Auth::companiesOf(const QString &userCode)
{
    QList<CompanyInfo> out;
    // The inner join leaves out a grant whose company has no row in GN_EMPRE. The order matters to
    // login, which takes the first entry when the caller names no company.
    QSqlQuery q = execSql(db_.writer(),
                          QStringLiteral("SELECT g.COD_EMPR, e.NOM_EMPR FROM VGN_GRANTS g JOIN GN_EMPRE e ON e.COD_EMPR = "
                                         "g.COD_EMPR WHERE g.USER_CODE = ? ORDER BY g.COD_EMPR"),
                          {normalizeUser(userCode)});
    while (q.next())
        out.push_back({q.value(0).toInt(), q.value(1).toString()});
    return out;
}

Auth::LoginResult Auth::login(const QString &userIn, const QString &password, std::optional<int> company, const QString &program,
                              const QString &peer)
{
    const QString user = normalizeUser(userIn);
    // Codes the server could never have stored share one key.
    const QString throttleUser = plausibleUser(user) ? user : QStringLiteral("?");
    // Refused at once while a slow-down lasts; the database failing here
    // is a DbError, never a failed attempt.
    const LoginThrottle::Attempt attempt = throttle_.admit(peerAddress(peer).left(100), throttleUser);

    QSqlDatabase db = db_.writer();
    QString hash, type;
    bool audit = false, active = false, found = false;
    if (plausibleUser(user)) {
        QSqlQuery q = execSql(
            db, QStringLiteral("SELECT PASS_HASH, USER_TYPE, AUDIT_FLAG, ACTIVE FROM VGN_USERS WHERE USER_CODE = ?"), {user});
        if (q.next()) {
            found = true;
            hash = q.value(0).toString();
            type = q.value(1).toString();
            audit = q.value(2).toInt() != 0;
            active = q.value(3).toInt() != 0;
        }
    }
    // Builds the error and leaves the throw to the caller. The log gets the real reason, while the
    // client gets one text for all three cases and cannot tell from it whether the user exists.
    auto fail = [&](const char *reason) -> ServerError {
        throttle_.failed(attempt, throttleUser, peer);
        logWarning("login.failed", {{"user", user}, {"reason", QString::fromLatin1(reason)}, {"peer", peer}});
        return ServerError::unauthenticated(wrongLoginMessage());
    };
    if (!found) {
        checkPassword(dummyHash_, password);
        throw fail("unknown user");
    }
    if (!checkPassword(hash, password))
        throw fail("wrong password");
    // Looked at only after the password check, so an inactive account costs the same hashing work
    // as an active one.
    if (!active)
        throw fail("inactive user");
    // Stands before the company checks: the password was right, so a missing grant is refused
    // without counting as a failed login.
    throttle_.succeeded(attempt);

    LoginResult r;
    r.companies = companiesOf(user);
    if (r.companies.isEmpty())
        throw ServerError::permissionDenied(QStringLiteral("El usuario %1 no tiene acceso a ninguna empresa.").arg(user));
    // With grants for 3 and 7, naming no company selects 3, asking for 7 selects 7, and asking for
    // 5 is refused.
    int selected = r.companies.front().code;
    if (company) {
        bool ok = false;
        for (const CompanyInfo &c : r.companies)
            ok = ok || c.code == *company;
        if (!ok)
            throw ServerError::permissionDenied(
                QStringLiteral("El usuario %1 no tiene acceso a la empresa %2.").arg(user).arg(*company));
        selected = *company;
    }

    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    r.token = toHex(raw, sizeof raw);
    // The raw bytes are wiped once the hex form exists. The token itself goes out only in the
    // result; the row below gets its hash.
    sodium_memzero(raw, sizeof raw);
    const QString th = tokenHash(r.token);
    const qint64 now = nowMs();
    int32_t sid = 0;
    for (int attempt = 0; attempt < 8 && sid == 0; ++attempt) {
        // The draw gives 0 to 0x7FFFFFFD, so candidates run from 1 to 0x7FFFFFFE: they fit a
        // positive int32_t and are never 0, which sid uses for "none yet".
        const int32_t candidate = int32_t(randombytes_uniform(0x7FFFFFFEu)) + 1;
        try {
            execSql(db,
                    QStringLiteral("INSERT INTO VGN_SESSIONS (SESSION_ID, TOKEN_HASH, USER_CODE, COD_EMPR, PROGRAM, PEER, "
                                   "CREATED_MS, LAST_SEEN_MS) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                    {candidate, th, user, selected, program.left(32), peer.left(64), now, now});
            sid = candidate;
        } catch (const DbError &e) {
            // Only a duplicate key leads to another draw, up to eight in all; a different database
            // error ends the login.
            if (!isDuplicateKey(db_.dialect(), e))
                throw;
        }
    }
    if (sid == 0)
        throw DbError(QStringLiteral("no free session identifier"));
    r.session = {sid, user, type, audit, selected, program};
    logInfo("login.ok",
            {{"user", user}, {"session", QString::number(sid)}, {"company", QString::number(selected)}, {"peer", peer}});
    return r;
}

// An empty result means "ask the database", not "invalid token".
std::optional<SessionInfo> Auth::cachedSession(const QString &token, int64_t now)
{
    if (cfg_.sessionCacheMs <= 0)
        return std::nullopt;
    std::lock_guard lock(sessionsMutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end())
        return std::nullopt;
    const CachedSession &c = it->second;
    // With an idle timeout of 30 minutes the touch is due after min(5000, 450000) = 5000 ms, with
    // one of 8 seconds after 2000 ms. authenticate uses the same formula, so an entry dropped here
    // for that reason gets its touch there; keep the two alike.
    const int64_t idleMs = int64_t(cfg_.idleTimeoutSeconds) * 1000;
    // Past the cache's time, or due for the idle clock's touch: the database
    // is asked (and the touch made) as on a first call.
    if (now - c.checkedMs >= cfg_.sessionCacheMs || now - c.lastSeenMs > std::min<int64_t>(5000, idleMs / 4)) {
        sessions_.erase(it);
        return std::nullopt;
    }
    return c.session;
}

void Auth::rememberSession(const QString &token, const SessionInfo &session, int64_t lastSeenMs, int64_t now)
{
    if (cfg_.sessionCacheMs <= 0)
        return;
    std::lock_guard lock(sessionsMutex_);
    // Bounded: entries past their time go when the table grows large.
    if (sessions_.size() >= 4096) {
        for (auto it = sessions_.begin(); it != sessions_.end();)
            it = now - it->second.checkedMs >= cfg_.sessionCacheMs ? sessions_.erase(it) : std::next(it);
        // When the sweep frees nothing, the whole map goes. That loses no session: each one is
        // read from the database again at its next call.
        if (sessions_.size() >= 4096)
            sessions_.clear();
    }
    sessions_[token] = {session, lastSeenMs, now};
}

// The map is keyed by token, but callers know only the session number, so it is walked from end to
// end.
void Auth::forgetSession(int32_t sessionId)
{
    std::lock_guard lock(sessionsMutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = it->second.session.sessionId == sessionId ? sessions_.erase(it) : std::next(it);
}

SessionInfo Auth::authenticate(const QString &token)
{
    // login makes tokens of 64 hex characters, so any other length is refused without a query.
    if (token.size() != 64)
        throw ServerError::unauthenticated(QStringLiteral("Sesión no válida o vencida."));
    if (std::optional<SessionInfo> cached = cachedSession(token, nowMs()))
        return *cached;
    QSqlDatabase db = db_.writer();
    // The grant is counted in a subselect instead of being joined, so a session whose grant was
    // removed still comes back, with companyGranted false, and can choose another company.
    QSqlQuery q =
        execSql(db,
                QStringLiteral("SELECT s.SESSION_ID, s.USER_CODE, s.COD_EMPR, s.PROGRAM, s.LAST_SEEN_MS, s.ENDED_MS, "
                               "u.USER_TYPE, u.AUDIT_FLAG, u.ACTIVE, (SELECT COUNT(*) FROM VGN_GRANTS g WHERE g.USER_CODE = "
                               "s.USER_CODE AND g.COD_EMPR = s.COD_EMPR) FROM VGN_SESSIONS s JOIN VGN_USERS u ON "
                               "u.USER_CODE = s.USER_CODE WHERE s.TOKEN_HASH = ?"),
                {tokenHash(token)});
    if (!q.next())
        throw ServerError::unauthenticated(QStringLiteral("Sesión no válida o vencida."));
    SessionInfo s;
    s.sessionId = q.value(0).toInt();
    s.userCode = q.value(1).toString();
    s.company = q.value(2).toInt();
    s.program = q.value(3).toString();
    const int64_t lastSeen = q.value(4).toLongLong();
    const bool ended = !q.value(5).isNull();
    s.userType = q.value(6).toString();
    s.audit = q.value(7).toInt() != 0;
    const bool active = q.value(8).toInt() != 0;
    s.companyGranted = q.value(9).toInt() > 0;
    // Closes the select before the same connection runs the updates below.
    q.finish();
    const qint64 now = nowMs();
    const int64_t idleMs = int64_t(cfg_.idleTimeoutSeconds) * 1000;
    if (ended || !active)
        throw ServerError::unauthenticated(QStringLiteral("Sesión no válida o vencida."));
    // A session idle for exactly the timeout is still accepted. The condition on ENDED_MS keeps an
    // end time that another call may have written in the meantime.
    if (now - lastSeen > idleMs) {
        execSql(db, QStringLiteral("UPDATE VGN_SESSIONS SET ENDED_MS = ? WHERE SESSION_ID = ? AND ENDED_MS IS NULL"),
                {now, s.sessionId});
        logInfo("session.expired", {{"session", QString::number(s.sessionId)}, {"user", s.userCode}});
        throw ServerError::unauthenticated(QStringLiteral("Sesión no válida o vencida."));
    }
    // Touching the row on every call would turn each read into a write;
    // a fraction of the timeout is precision enough.
    int64_t seen = lastSeen;
    if (now - lastSeen > std::min<int64_t>(5000, idleMs / 4)) {
        execSql(db, QStringLiteral("UPDATE VGN_SESSIONS SET LAST_SEEN_MS = ? WHERE SESSION_ID = ?"), {now, s.sessionId});
        // The map has to remember what the row now holds, because cachedSession measures the next
        // touch from it.
        seen = now;
    }
    rememberSession(token, s, seen, now);
    return s;
}

void Auth::logout(const SessionInfo &session)
{
    forgetSession(session.sessionId);
    // Ending a session that has already ended changes nothing, so its first end time stays.
    execSql(db_.writer(), QStringLiteral("UPDATE VGN_SESSIONS SET ENDED_MS = ? WHERE SESSION_ID = ? AND ENDED_MS IS NULL"),
            {nowMs(), session.sessionId});
    logInfo("logout", {{"session", QString::number(session.sessionId)}, {"user", session.userCode}});
}

// Accepts only a company that the database grants at this moment, whatever the session held
// before. The caller's session is changed last, so a failing update leaves it as it was.
CompanyInfo Auth::selectCompany(SessionInfo &session, int company)
{
    for (const CompanyInfo &c : companiesOf(session.userCode)) {
        if (c.code != company)
            continue;
        execSql(db_.writer(), QStringLiteral("UPDATE VGN_SESSIONS SET COD_EMPR = ? WHERE SESSION_ID = ?"),
                {company, session.sessionId});
        forgetSession(session.sessionId);
        session.company = company;
        session.companyGranted = true;
        return c;
    }
    throw ServerError::permissionDenied(
        QStringLiteral("El usuario %1 no tiene acceso a la empresa %2.").arg(session.userCode).arg(company));
}

} // namespace vgn::server

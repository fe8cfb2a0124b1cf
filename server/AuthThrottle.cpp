#include "server/AuthThrottle.h"

#include "server/Log.h"

#include <QDateTime>
#include <QSqlQuery>

#include <algorithm>
#include <map>

namespace vgn::server {

namespace {
int64_t nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString waitText(int64_t waitMs)
{
    const int64_t seconds = std::max<int64_t>(1, (waitMs + 999) / 1000);
    return seconds == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(seconds);
}

struct KeyRow {
    int failures = 0;
    int64_t nextMs = 0;
    int64_t lastFailedMs = 0;
    int64_t lastOkMs = 0;
};
} // namespace

LoginThrottled::LoginThrottled(int64_t waitMs)
    : ServerError(
        grpc::StatusCode::RESOURCE_EXHAUSTED,
        QStringLiteral("Demasiados intentos fallidos de inicio de sesión. Intente de nuevo en %1.").arg(waitText(waitMs))),
      waitMs_(waitMs)
{
}

LoginThrottle::LoginThrottle(Database &db, const ServerConfig &cfg) : db_(db), cfg_(cfg) {}

int64_t LoginThrottle::delayFor(int failures, int freeFailures) const
{
    if (failures <= freeFailures)
        return 0;
    int64_t d = cfg_.loginDelayBaseMs;
    for (int i = freeFailures + 1; i < failures && d < cfg_.loginDelayMaxMs; ++i)
        d *= 2;
    return std::min<int64_t>(d, cfg_.loginDelayMaxMs);
}

LoginThrottle::Attempt LoginThrottle::admit(const QString &address, const QString &user)
{
    Attempt a;
    a.pairKey = (QStringLiteral("P|") + address + u'|' + user).left(200);
    a.userKey = (QStringLiteral("U|") + user).left(200);
    a.addressKey = (QStringLiteral("A|") + address).left(200);
    const int64_t now = nowMs();
    const int64_t forgetMs = int64_t(cfg_.loginForgetSeconds) * 1000;

    QSqlDatabase db = db_.writer();
    std::map<QString, KeyRow> rows;
    {
        QSqlQuery q = execSql(db,
                              QStringLiteral("SELECT THROTTLE_KEY, FAILURES, NEXT_MS, LAST_FAILED_MS, LAST_OK_MS FROM "
                                             "VGN_LOGIN_THROTTLE WHERE THROTTLE_KEY IN (?, ?, ?)"),
                              {a.pairKey, a.userKey, a.addressKey});
        while (q.next())
            rows[q.value(0).toString()] = {q.value(1).toInt(), q.value(2).toLongLong(), q.value(3).toLongLong(),
                                           q.value(4).toLongLong()};
    }
    // Failures with none after them for the forget window are forgotten.
    auto failuresOf = [&](const QString &key) {
        const auto it = rows.find(key);
        return it == rows.end() || now - it->second.lastFailedMs > forgetMs ? 0 : it->second.failures;
    };
    a.pairFailures = failuresOf(a.pairKey);
    a.userFailures = failuresOf(a.userKey);
    a.addressFailures = failuresOf(a.addressKey);
    if (const auto it = rows.find(a.pairKey); it != rows.end())
        a.knownPair = it->second.lastOkMs > 0 && now - it->second.lastOkMs < kKnownPairMs;

    struct Applied {
        const QString *key;
        int failures;
        int freeFailures;
    };
    std::vector<Applied> applied = {{&a.pairKey, a.pairFailures, kPairFreeFailures}};
    if (!a.knownPair) {
        applied.push_back({&a.userKey, a.userFailures, kUserFreeFailures});
        applied.push_back({&a.addressKey, a.addressFailures, kAddressFreeFailures});
    }
    int64_t wait = 0;
    for (const Applied &k : applied)
        if (const auto it = rows.find(*k.key); it != rows.end())
            wait = std::max(wait, it->second.nextMs - now);
    if (wait > 0) {
        logEvent(LogLevel::Debug, "login.throttled", {{"user", user}, {"address", address}, {"wait_ms", QString::number(wait)}});
        throw LoginThrottled(wait);
    }

    // A key that one more failure would slow down takes its turn now:
    // attempts in parallel with this one (what parallel guesses look like)
    // are refused until it is answered. Before that, parallel logins (one
    // user on many windows) pass at once.
    std::vector<std::pair<const QString *, int64_t>> reserve;
    for (const Applied &k : applied)
        if (const int64_t d = delayFor(k.failures + 1, k.freeFailures); d > 0)
            reserve.push_back({k.key, d});
    if (!reserve.empty()) {
        Transaction tx(db);
        for (const auto &[key, d] : reserve) {
            QSqlQuery q =
                execSql(db, QStringLiteral("UPDATE VGN_LOGIN_THROTTLE SET NEXT_MS = ? WHERE THROTTLE_KEY = ? AND NEXT_MS <= ?"),
                        {qlonglong(now + d), *key, qlonglong(now)});
            // Another server or thread took the turn first.
            if (q.numRowsAffected() != 1)
                throw LoginThrottled(d);
        }
        tx.commit();
    }
    return a;
}

void LoginThrottle::countFailure(QSqlDatabase db, const QString &key, int failures, int freeFailures, int64_t now)
{
    const int64_t next = now + delayFor(failures + 1, freeFailures);
    const int64_t forgottenBefore = now - int64_t(cfg_.loginForgetSeconds) * 1000;
    // One statement, so that failures counted at once by several servers
    // all add up; the later turn of the two wins.
    execSql(db,
            QStringLiteral(
                "INSERT INTO VGN_LOGIN_THROTTLE (THROTTLE_KEY, FAILURES, NEXT_MS, LAST_FAILED_MS, LAST_OK_MS) "
                "VALUES (?, 1, ?, ?, 0) ON CONFLICT (THROTTLE_KEY) DO UPDATE SET "
                "FAILURES = CASE WHEN VGN_LOGIN_THROTTLE.LAST_FAILED_MS < ? THEN 1 ELSE VGN_LOGIN_THROTTLE.FAILURES + 1 END, "
                "NEXT_MS = CASE WHEN VGN_LOGIN_THROTTLE.NEXT_MS > EXCLUDED.NEXT_MS THEN VGN_LOGIN_THROTTLE.NEXT_MS "
                "ELSE EXCLUDED.NEXT_MS END, LAST_FAILED_MS = EXCLUDED.LAST_FAILED_MS"),
            {key, qlonglong(next), qlonglong(now), qlonglong(forgottenBefore)});
}

void LoginThrottle::failed(const Attempt &a, const QString &user, const QString &peer)
{
    const int64_t now = nowMs();
    QSqlDatabase db = db_.writer();
    {
        Transaction tx(db);
        countFailure(db, a.pairKey, a.pairFailures, kPairFreeFailures, now);
        // Once the pair is slowed down its own spacing bounds it; counting
        // on would let one place slow the user down everywhere.
        const bool spreads = a.pairFailures < kPairFreeFailures + 1;
        if (spreads) {
            countFailure(db, a.userKey, a.userFailures, kUserFreeFailures, now);
            countFailure(db, a.addressKey, a.addressFailures, kAddressFreeFailures, now);
        }
        tx.commit();
        auto notice = [&](const char *what, int failures, int freeFailures) {
            if (failures != freeFailures)
                return; // the failure that starts the slow-down
            logWarning("login.lockout", {{"user", user},
                                         {"peer", peer},
                                         {"key", QLatin1String(what)},
                                         {"failures", QString::number(failures + 1)},
                                         {"note", QStringLiteral("further attempts are slowed down")}});
        };
        notice("address and user", a.pairFailures, kPairFreeFailures);
        if (spreads) {
            notice("user", a.userFailures, kUserFreeFailures);
            notice("address", a.addressFailures, kAddressFreeFailures);
        }
    }
    forgetOldKeys(db, now);
}

void LoginThrottle::succeeded(const Attempt &a)
{
    const int64_t now = nowMs();
    QSqlDatabase db = db_.writer();
    // The user and address keys keep their count: one user's success says
    // nothing about guesses at others, or from elsewhere.
    execSql(db,
            QStringLiteral("INSERT INTO VGN_LOGIN_THROTTLE (THROTTLE_KEY, FAILURES, NEXT_MS, LAST_FAILED_MS, LAST_OK_MS) "
                           "VALUES (?, 0, 0, 0, ?) ON CONFLICT (THROTTLE_KEY) DO UPDATE SET FAILURES = 0, NEXT_MS = 0, "
                           "LAST_OK_MS = EXCLUDED.LAST_OK_MS"),
            {a.pairKey, qlonglong(now)});
}

void LoginThrottle::forgetOldKeys(QSqlDatabase db, int64_t now)
{
    int64_t last = lastCleanMs_.load();
    if (now - last < 60000 || !lastCleanMs_.compare_exchange_strong(last, now))
        return;
    // Keys whose failures are forgotten and whose pair is no longer known
    // hold nothing; a guesser with ever new user codes leaves only these.
    execSql(db, QStringLiteral("DELETE FROM VGN_LOGIN_THROTTLE WHERE LAST_FAILED_MS < ? AND LAST_OK_MS < ? AND NEXT_MS < ?"),
            {qlonglong(now - int64_t(cfg_.loginForgetSeconds) * 1000), qlonglong(now - kKnownPairMs), qlonglong(now)});
}

} // namespace vgn::server

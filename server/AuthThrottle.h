#pragma once
// The slow-down of failed logins, kept in the database (VGN_LOGIN_THROTTLE)
// so that every server on it counts the same failures and a restart
// forgets none of them.
//
// Three kinds of key count failures:
//   - the pair of client address and user: guesses at one user from one
//     place; always applies;
//   - the user: guesses at one user from many places;
//   - the address: guesses at many users from one place.
// A pair counts towards its user and its address only until its own
// slow-down starts, so one noisy place never slows a user down everywhere
// else. A pair that logged in lately is "known": the user and address
// keys do not apply to it, so a user behind a noisy address, or whose
// password is being guessed from elsewhere, gets in from the usual place.
// A key whose turn has not come refuses at once and tells the wait: no
// thread sleeps on behalf of a guesser.

#include "server/Config.h"
#include "server/Db.h"
#include "server/ServerError.h"

#include <QString>
#include <atomic>
#include <cstdint>

namespace vgn::server {

// A login refused unchecked because a key's turn has not come.
class LoginThrottled : public ServerError {
public:
    explicit LoginThrottled(int64_t waitMs);
    int64_t waitMs() const { return waitMs_; }

private:
    int64_t waitMs_;
};

class LoginThrottle {
public:
    LoginThrottle(Database &db, const ServerConfig &cfg);

    // What admit() read and reserved for one attempt.
    struct Attempt {
        QString pairKey, userKey, addressKey;
        bool knownPair = false;
        int pairFailures = 0; // failures as counted before this attempt
        int userFailures = 0;
        int addressFailures = 0;
    };
    // Throws LoginThrottled when the attempt may not be checked yet, and
    // DbError when the database cannot tell.
    Attempt admit(const QString &address, const QString &user);
    // The attempt's password was wrong (or its user unknown or disabled).
    void failed(const Attempt &attempt, const QString &user, const QString &peer);
    void succeeded(const Attempt &attempt);

    // Failures a key may have before its checks are spaced out.
    static constexpr int kPairFreeFailures = 2;
    static constexpr int kUserFreeFailures = 10;
    static constexpr int kAddressFreeFailures = 10;
    // How long a pair stays known after its last successful login.
    static constexpr int64_t kKnownPairMs = int64_t(30) * 24 * 3600 * 1000;

private:
    int64_t delayFor(int failures, int freeFailures) const;
    void countFailure(QSqlDatabase db, const QString &key, int failures, int freeFailures, int64_t now);
    void forgetOldKeys(QSqlDatabase db, int64_t now);

    Database &db_;
    const ServerConfig &cfg_;
    std::atomic<int64_t> lastCleanMs_{0};
};

} // namespace vgn::server

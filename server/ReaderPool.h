#pragma once
// The readers' pool: every thread of the server shares one bounded set of
// reader connections (PgReader.h, SqliteReader.h), of which one user, or one
// session, holds only a share, and one budget of the bytes of the rows all
// of them hold at once.

#include "server/Config.h"
#include "server/Db.h"
#include "server/Reader.h"

#include <QString>
#include <QVariantList>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vgn::server {

class ReaderConnection;
struct ReaderConnectionDeleter {
    void operator()(ReaderConnection *c) const;
};
using ReaderConnectionPtr = std::unique_ptr<ReaderConnection, ReaderConnectionDeleter>;

// Bytes of result rows that every reader of a server holds at once: a
// reader takes a row's bytes before it hands the row on and gives them back
// when it reads the next one or its result ends.
class ResultMemory {
public:
    explicit ResultMemory(int64_t capacity) : capacity_(capacity) {}
    // False when the bytes never fit, or did not come free by `until`.
    bool take(int64_t bytes, std::chrono::steady_clock::time_point until);
    void give(int64_t bytes);
    int64_t capacity() const { return capacity_; }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    const int64_t capacity_;
    int64_t used_ = 0;
};

class ReaderPool {
public:
    // `owner` is the server's own database, through which the scope of each
    // PostgreSQL reader connection is published.
    ReaderPool(Database &owner, const ServerConfig &cfg);
    ~ReaderPool();
    ReaderPool(const ReaderPool &) = delete;
    ReaderPool &operator=(const ReaderPool &) = delete;

    class Lease {
    public:
        Lease(Lease &&o) noexcept
            : pool_(o.pool_), conn_(std::move(o.conn_)), scope_(std::move(o.scope_)), limits_(std::move(o.limits_)),
              held_(o.held_)
        {
        }
        ~Lease();
        // Runs one statement with '?' placeholders; the previous result of
        // this lease must be read or dropped first. Throws ReaderError.
        std::unique_ptr<ReaderResult> query(const QString &sql, const QVariantList &values = {});
        // PostgreSQL: runs one statement of the server's own that answers
        // no rows (DECLARE, MOVE) in the lease's transaction; the rows its
        // command tag counts. Throws ReaderError.
        int64_t command(const QString &sql, const QVariantList &values = {});
        // A held lease: the next statement gets the whole statement timeout
        // again (the deadline and the cancel still hold).
        void restartClock();

    private:
        friend class ReaderPool;
        Lease(ReaderPool *pool, ReaderConnectionPtr conn, ReaderScope scope, ReaderLimits limits, bool held)
            : pool_(pool), conn_(std::move(conn)), scope_(std::move(scope)), limits_(std::move(limits)), held_(held)
        {
        }
        ReaderPool *pool_;
        ReaderConnectionPtr conn_;
        ReaderScope scope_;
        ReaderLimits limits_;
        bool held_ = false;
    };

    // Waits for a free connection until the deadline (at most the lock
    // timeout when there is none). Throws ReaderError. `held`: all the
    // statements of the lease read one snapshot of the database, the one
    // its first statement took, until the lease ends.
    Lease acquire(const ReaderScope &scope, const ReaderLimits &limits = {}, bool held = false);

    // Statement texts longer than this are refused before anything reads them.
    int maxStatementBytes() const { return cfg_.maxStatementBytes; }

private:
    void release(ReaderConnectionPtr conn, const ReaderScope &scope);
    int perUser() const;
    int perSession() const;
    // Runs the PostgreSQL set-up again, at most every two seconds; true
    // when it ran.
    bool refreshAccess();
    ReaderConnectionPtr open();

    Database &owner_;
    const ServerConfig &cfg_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<ReaderConnectionPtr> idle_;
    int open_ = 0; // connections in existence, idle or leased
    // Leases held, by upper-cased user code and by session.
    std::map<QString, int> byUser_;
    std::map<int64_t, int> bySession_;
    ResultMemory memory_;
    std::chrono::steady_clock::time_point lastRefresh_{};
};

} // namespace vgn::server

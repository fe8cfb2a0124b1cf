/*
 * Lends a bounded set of database connections to the server's threads and keeps the account of the
 * memory their large rows hold. A call acquires a lease, runs its statements through it, and the
 * lease's destructor hands the connection back for reuse or has it closed. The idle list, the
 * count of open connections and the counts per user and session change only under the pool's
 * mutex, while opening, beginning and ending run outside it, so a slow database does not block the
 * other threads.
 */
#include "server/ReaderPool.h"

#include "server/Log.h"
#include "server/PgReader.h"
#include "server/ReaderAccess.h"
#include "server/SqliteReader.h"

#include <sqlite3.h>

#include <algorithm>

namespace vgn::server {

bool ResultMemory::take(int64_t bytes, std::chrono::steady_clock::time_point until)
{
    // A row larger than the whole capacity could never fit, so it is refused at once instead of
    // waiting out its time.
    if (bytes > capacity_)
        return false;
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait and once more at the deadline, so bytes that
    // are free are granted even when `until` has already passed.
    if (!freed_.wait_until(lock, until, [&] { return used_ + bytes <= capacity_; }))
        return false;
    used_ += bytes;
    return true;
}

void ResultMemory::give(int64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    // All waiters are woken because each wants a different amount: the bytes freed may suit one
    // and not another.
    freed_.notify_all();
}

void ReaderConnectionDeleter::operator()(ReaderConnection *c) const
{
    // ReaderConnection.h includes ReaderPool.h, so the delete stands here, where the type is
    // complete and its virtual destructor known.
    delete c;
}

ReaderPool::ReaderPool(Database &owner, const ServerConfig &cfg) : owner_(owner), cfg_(cfg), memory_(cfg.resultMemoryBytes)
{
    if (owner.dialect() != Dialect::PostgreSQL) {
        // SQLite builds a statement's values in this process. Each is held
        // to its share of a row; over all of SQLite's memory (the owner's
        // connections too) the result memory and room for the page caches
        // are the ceiling, past which an allocation fails cleanly instead
        // of the process growing.
        const sqlite3_int64 ceiling = sqlite3_int64(cfg.resultMemoryBytes) + (sqlite3_int64(256) << 20);
        // A negative argument only asks for the limit, and 0 means none is set. The limit holds
        // for the whole process, so one already higher is left as it is.
        const sqlite3_int64 current = sqlite3_hard_heap_limit64(-1);
        if (current == 0 || current < ceiling)
            sqlite3_hard_heap_limit64(ceiling);
    }
}

ReaderPool::~ReaderPool()
{
    // The wait lets go of the mutex, which release() needs to bring connections back; it ends once
    // each open connection is idle, or after five seconds.
    std::unique_lock lock(mutex_);
    // Leases end with the calls that hold them, before the server goes.
    freed_.wait_for(lock, std::chrono::seconds(5), [this] { return int(idle_.size()) == open_; });
    idle_.clear();
}

ReaderConnectionPtr ReaderPool::open()
{
    if (owner_.dialect() == Dialect::PostgreSQL)
        return openPgReader(owner_, cfg_, memory_);
    return openSqliteReader(owner_.url().path, cfg_, memory_);
}

int ReaderPool::perUser() const
{
    // Unless configured, a user gets half of the pool and a session a quarter: 4 and 2 of 8
    // readers. The floor of 1 keeps a pool of one reader usable.
    return cfg_.readerPerUser > 0 ? cfg_.readerPerUser : std::max(1, cfg_.readerPoolSize / 2);
}

int ReaderPool::perSession() const
{
    return cfg_.readerPerSession > 0 ? cfg_.readerPerSession : std::max(1, cfg_.readerPoolSize / 4);
}

// Waits for a free share and a free place, books both under the lock, then finds or opens the
// connection and begins the scope on it. Throws Busy when the wait runs out.
ReaderPool::Lease ReaderPool::acquire(const ReaderScope &scope, const ReaderLimits &limits, bool held)
{
    ReaderConnectionPtr conn;
    const QString user = scope.user.trimmed().toUpper();
    {
        std::unique_lock lock(mutex_);
        // The wait lasts at least a second unless the call's deadline comes first: a lock timeout
        // of 200 ms waits 1000 ms, or 300 ms if the call ends by then.
        const Clock::time_point until =
            std::min(limits.deadline, Clock::now() + std::chrono::milliseconds(std::max(cfg_.lockTimeoutMs, 1000)));
        // One user, or one session, holding its whole share waits for one
        // of its own leases to end, whatever else is free: nobody takes
        // every reader of the server.
        auto userFull = [&] {
            // An empty user, like session 0 below, is not counted and so has no share to fill.
            const auto u = user.isEmpty() ? byUser_.end() : byUser_.find(user);
            return u != byUser_.end() && u->second >= perUser();
        };
        auto sessionFull = [&] {
            const auto s = scope.session == 0 ? bySession_.end() : bySession_.find(scope.session);
            return s != bySession_.end() && s->second >= perSession();
        };
        auto ownShareFull = [&] { return userFull() || sessionFull(); };
        auto poolFull = [&] { return idle_.empty() && open_ >= std::max(1, cfg_.readerPoolSize); };
        while (ownShareFull() || poolFull()) {
            // A wake-up alone proves nothing, as another thread may have taken the place, so the
            // loop tests again. A timeout is refused only if there is still no room.
            if (freed_.wait_until(lock, until) == std::cv_status::timeout && (ownShareFull() || poolFull())) {
                if (ownShareFull()) {
                    const bool byUser = userFull();
                    throw ReaderError(
                        ReaderError::Busy,
                        QStringLiteral("Ya tiene %1 consultas en curso, las que el servidor admite a la vez por %2; "
                                       "espere a que terminen e intente de nuevo.")
                            .arg(byUser ? perUser() : perSession())
                            .arg(byUser ? QStringLiteral("usuario") : QStringLiteral("sesión")),
                        QStringLiteral("the %1 %2 holds its share of the readers")
                            .arg(byUser ? QStringLiteral("user") : QStringLiteral("session"),
                                 byUser ? user : QString::number(scope.session)));
                }
                throw ReaderError(ReaderError::Busy,
                                  QStringLiteral("El servidor está ocupado; intente de nuevo en unos momentos."),
                                  QStringLiteral("no reader connection free within the wait"));
            }
        }
        if (!user.isEmpty())
            ++byUser_[user];
        if (scope.session != 0)
            ++bySession_[scope.session];
        if (!idle_.empty()) {
            conn = std::move(idle_.back());
            idle_.pop_back();
        } else {
            // The place is booked before the connection exists; otherwise several threads could
            // open one each past the pool's size while the lock is free.
            ++open_;
        }
    }
    if (conn && !conn->alive()) {
        // Dropped by the database (a restart): replaced by a new one.
        conn.reset();
    }
    if (!conn) {
        try {
            conn = open();
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                // No connection came of the booked place, and release() lowers open_ only for a
                // connection it is given, so it is taken back here. The call to release() then
                // returns the shares and wakes the waiters.
                --open_;
            }
            release(nullptr, scope);
            throw;
        }
    }
    // The lease owns the connection before begin() runs, so if that throws, the destructor still
    // returns the connection and the shares.
    Lease lease(this, std::move(conn), scope, limits, held);
    lease.conn_->begin(scope, limits, held);
    return lease;
}

void ReaderPool::release(ReaderConnectionPtr conn, const ReaderScope &scope)
{
    bool reusable = false;
    // The connection is ended before it can be seen in the idle list, so the next lease never
    // meets an open transaction. One that fails to end is closed, and its place becomes free.
    if (conn) {
        try {
            reusable = conn->end();
        } catch (...) {
            reusable = false;
        }
    }
    std::lock_guard lock(mutex_);
    if (conn) {
        if (reusable)
            idle_.push_back(std::move(conn));
        else {
            conn.reset();
            --open_;
        }
    }
    const QString user = scope.user.trimmed().toUpper();
    if (!user.isEmpty()) {
        // An entry that falls to zero is erased, so the maps hold only users and sessions with
        // leases running.
        const auto u = byUser_.find(user);
        if (u != byUser_.end() && --u->second <= 0)
            byUser_.erase(u);
    }
    if (scope.session != 0) {
        const auto s = bySession_.find(scope.session);
        if (s != bySession_.end() && --s->second <= 0)
            bySession_.erase(s);
    }
    // A waiter may be waiting for its own share or for any connection.
    freed_.notify_all();
}

ReaderPool::Lease::~Lease()
{
    if (conn_)
        pool_->release(std::move(conn_), scope_);
}

void ReaderPool::Lease::restartClock()
{
    conn_->restartClock();
}

int64_t ReaderPool::Lease::command(const QString &sql, const QVariantList &values)
{
    checkStatementLength(sql, pool_->maxStatementBytes());
    return conn_->command(sql, values);
}

std::unique_ptr<ReaderResult> ReaderPool::Lease::query(const QString &sql, const QVariantList &values)
{
    checkStatementLength(sql, pool_->maxStatementBytes());
    try {
        return conn_->query(sql, values);
    } catch (const ReaderError &e) {
        // A table made since the server started has no grant for the
        // reader yet: the set-up runs again and the statement once more.
        if (held_ || e.kind() != ReaderError::Denied || !e.detail().contains(u"permission denied for table")
            || !pool_->refreshAccess())
            throw;
        // The refused statement's transaction has to end before a new one can begin. A held lease
        // never gets here, since a new transaction would lose the snapshot its earlier statements
        // read. The second attempt is outside the try, so its failure goes straight to the caller.
        if (!conn_->end())
            throw;
        conn_->begin(scope_, limits_, false);
        return conn_->query(sql, values);
    }
}

bool ReaderPool::refreshAccess()
{
    if (owner_.dialect() != Dialect::PostgreSQL)
        return false;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (lastRefresh_ != Clock::time_point() && now - lastRefresh_ < std::chrono::seconds(2))
            return false;
        // The time is noted before the set-up runs, so threads refused at the same moment do not
        // all repeat it, and a failed run counts too: after one at 0 s, a call at 1.5 s gets false
        // and one at 2 s runs it again.
        lastRefresh_ = now;
    }
    try {
        prepareReaderAccess(owner_, cfg_);
        return true;
    } catch (const DbError &e) {
        logWarning("reader.access_failed", {{"error", e.message()}});
        return false;
    }
}

} // namespace vgn::server

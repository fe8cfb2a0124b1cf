#pragma once
// Where client statements run. Whatever text a client hands the server, it
// reaches the database only through a reader connection that the database
// itself confines:
// - PostgreSQL: a login role with SELECT on the suite's tables and nothing
//   else, each statement alone in a READ ONLY transaction sent with the
//   extended protocol (one statement per call), time and lock limits set
//   per transaction (and no parallel workers, but for the server's own
//   counts), and row policies that show only the rows of the
//   scope (company and user) the server published for that connection.
// - SQLite: a read-only connection that prepares exactly one statement,
//   behind an authorizer that admits reads of the permitted tables and an
//   allow-list of functions, with temporary views that shadow the tables
//   carrying COD_EMPR and a progress handler that ends a statement at its
//   deadline or when the call is cancelled.
// Every result is bounded: the bytes of a row (SQLite refuses a value while
// building it; a PostgreSQL row as soon as what has been read of it passes
// the limit), of a whole result, and of the rows all readers hold at once.
// Each statement gets its time limit again before it runs, kept by the
// database and by the server's own clock.
// The connections are pooled: every thread of the server shares the same
// bounded set, of which one user, or one session, holds only a share.
// Each connection keeps the statements it prepared, by text,
// for the next call with the same text: the scope is read when a statement
// runs, a schema change lets go of what was prepared before it, and on
// PostgreSQL prepared statements a client made or dropped are found at the
// end of its call and all let go.

#include "server/Config.h"
#include "server/Db.h"

#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace vgn::server {

// Whose rows a statement may see.
struct ReaderScope {
    int company = 0;
    QString user; // upper-cased user code: the log tables show only this user's rows
    // The session of the call, for its share of the readers (0: none). It
    // does not change which rows are seen.
    int64_t session = 0;
    bool operator==(const ReaderScope &o) const { return company == o.company && user == o.user; }
};

struct ReaderLimits {
    // When the statement must end; time_point::max() leaves the configured
    // statement timeout alone.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::function<bool()> cancelled; // polled while the statement runs
    // PostgreSQL: the statement may be planned for parallel workers, as the
    // database's settings allow. Only the server's own counts over a whole
    // selection ask for it: the probes every data set opens with
    // (`WHERE 1 = 0` on a table with a row policy) would start workers that
    // have nothing to read.
    bool parallel = false;
    // The longest one statement may run when the deadline allows more; 0
    // takes the configured statement timeout (a run's own). Free-text
    // statements of the providers and counts get a shorter one.
    int timeoutMs = 0;
};

// A value of a result as the database holds it. Text is the value's text
// where it may be a date (SQLite's texts, PostgreSQL's dates and timestamps),
// valid until the next row.
struct RawValue {
    enum Kind { Null, Integer, Real, Text } kind = Null;
    int64_t integer = 0;
    double real = 0;
    std::string_view text;
};

// The rows of one statement, read forward.
class ReaderResult {
public:
    virtual ~ReaderResult() = default;
    virtual const QSqlRecord &record() const = 0;
    // Throws ReaderError.
    virtual bool next() = 0;
    virtual QVariant value(int column) const = 0;
    // The column's value when it is text held as valid UTF-8, without a
    // copy: the view lasts until the next call to next(). False for any
    // other value, which value() then gives.
    virtual bool utf8Text(int /*column*/, std::string_view & /*text*/) const { return false; }
    // The column's value in the database's own form, read in place: what
    // value() would make of it without building it. False for a value only
    // value() knows how to read.
    virtual bool raw(int /*column*/, RawValue & /*out*/) const { return false; }
};

// A refusal or failure of a client statement: `message` is what the client
// is told (Spanish, no internals of the database); `detail` is for the log.
class ReaderError : public DbError {
public:
    enum Kind { Denied, Syntax, Timeout, Cancelled, TooLong, Busy, Failed };
    ReaderError(Kind kind, const QString &message, const QString &detail)
        : DbError(statusCodeOf(kind), message, message, detail), kind_(kind), detail_(detail) {}
    Kind kind() const { return kind_; }
    const QString &detail() const { return detail_; }

private:
    static grpc::StatusCode statusCodeOf(Kind kind) {
        switch (kind) {
        case Denied: case Syntax: case TooLong: return grpc::StatusCode::INVALID_ARGUMENT;
        case Timeout: return grpc::StatusCode::DEADLINE_EXCEEDED;
        case Cancelled: return grpc::StatusCode::CANCELLED;
        case Busy: return grpc::StatusCode::RESOURCE_EXHAUSTED;
        case Failed: break;
        }
        return grpc::StatusCode::FAILED_PRECONDITION;
    }

    Kind kind_;
    QString detail_;
};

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
            : pool_(o.pool_), conn_(std::move(o.conn_)), scope_(std::move(o.scope_)), limits_(std::move(o.limits_)), held_(o.held_) {}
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
            : pool_(pool), conn_(std::move(conn)), scope_(std::move(scope)), limits_(std::move(limits)), held_(held) {}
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

// Refuses a client statement longer than the limit before any scan of it.
void checkStatementLength(const QString &sql, int maxBytes);

// Tables whose rows belong to one user: a reader sees only the scope
// user's rows of them.
bool isUserLogTable(const QString &table);
// Login, catalog and server tables that no client statement, origin or
// destination may name.
bool isProtectedTable(const QString &table);

// PostgreSQL: grants the reader role SELECT on the suite's tables, and the
// row policies and scope functions behind them. Idempotent; run by the
// owner at every start, so that tables created since are covered.
void prepareReaderAccess(Database &owner, const ServerConfig &cfg);
// PostgreSQL: throws DbError when the owner or the reader role is a
// superuser (a confined reader is then no confinement at all).
void refuseSuperusers(Database &owner, const ServerConfig &cfg);

} // namespace vgn::server

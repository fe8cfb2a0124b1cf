#pragma once
// Where client statements run, and what every caller of the readers sees:
// the scope and limits of a statement, its rows and its refusals. Whatever text a client hands the server, it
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
// building it; PostgreSQL refuses a row of a client's statement far past the
// limit before sending it, and the server a row as soon as what has been
// read of it passes the limit), of a whole result, and of the rows all
// readers hold at once.
// Each statement gets its time limit again before it runs, kept by the
// database and by the server's own clock.
// The connections are pooled (ReaderPool.h): every thread of the server shares the same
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
#include <functional>
#include <string_view>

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
    // PostgreSQL: the statements read only columns of a table's rows as
    // stored, not values a client's statement computed (the engine's reads
    // of the origin's keys and columns), so the database need not measure
    // each row before sending it; the server's own check of the rows as
    // they arrive still holds.
    bool storedColumns = false;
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
        : DbError(statusCodeOf(kind), message, message, detail), kind_(kind), detail_(detail)
    {
    }
    Kind kind() const { return kind_; }
    const QString &detail() const { return detail_; }

private:
    static grpc::StatusCode statusCodeOf(Kind kind)
    {
        switch (kind) {
        case Denied:
        case Syntax:
        case TooLong:
            return grpc::StatusCode::INVALID_ARGUMENT;
        case Timeout:
            return grpc::StatusCode::DEADLINE_EXCEEDED;
        case Cancelled:
            return grpc::StatusCode::CANCELLED;
        case Busy:
            return grpc::StatusCode::RESOURCE_EXHAUSTED;
        case Failed:
            break;
        }
        return grpc::StatusCode::FAILED_PRECONDITION;
    }

    Kind kind_;
    QString detail_;
};

// Refuses a client statement longer than the limit before any scan of it.
void checkStatementLength(const QString &sql, int maxBytes);

// Tables whose rows belong to one user: a reader sees only the scope
// user's rows of them.
bool isUserLogTable(const QString &table);
// Login, catalog and server tables that no client statement, origin or
// destination may name.
bool isProtectedTable(const QString &table);

} // namespace vgn::server

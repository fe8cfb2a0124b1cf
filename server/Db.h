#pragma once
// Database access of the server: the connection URL, one writing and one
// read-only connection per thread (QtSql connections belong to the thread
// that opened them), and small helpers that turn driver failures into
// exceptions carrying the database's own message.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "server/ServerError.h"

struct sqlite3;

namespace vgn::server {

enum class Dialect { SQLite, PostgreSQL };

struct DbUrl {
    Dialect dialect = Dialect::SQLite;
    QString path; // SQLite file
    QString host, user, password, database;
    int port = 5432;
    QString options; // PostgreSQL connect options (sslmode=... etc.)

    // "sqlite:PATH" or "postgresql://user:password@host:port/database?options".
    static DbUrl parse(const QString &url, QString *error);
    QString redacted() const; // for logs: never the password
};

// A failure of the database. message() is the database's own text, for
// the server's log; the client is told databaseFailedMessage() unless a
// subclass says better. nativeCode() is the driver's code (SQLite's
// extended result code, PostgreSQL's SQLSTATE) when there is one: failures
// are told apart by it, never by their English text.
class DbError : public ServerError {
public:
    explicit DbError(const QString &message, const QString &nativeCode = {})
        : ServerError(grpc::StatusCode::FAILED_PRECONDITION, databaseFailedMessage(), message), message_(message),
          nativeCode_(nativeCode)
    {
    }
    explicit DbError(const QSqlError &e);
    const QString &message() const { return message_; }
    const QString &nativeCode() const { return nativeCode_; }

protected:
    DbError(grpc::StatusCode code, const QString &message, const QString &clientMessage, const QString &logDetail)
        : ServerError(code, clientMessage, logDetail), message_(message)
    {
    }

private:
    QString message_;
    QString nativeCode_;
};

class Database {
public:
    Database(DbUrl url, int busyTimeoutMs);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    Dialect dialect() const { return url_.dialect; }
    const DbUrl &url() const { return url_; }
    int busyTimeoutMs() const { return busyTimeoutMs_; }

    // This thread's connections, opened on first use. The reader refuses
    // every write: SQLite opens the file read-only; on PostgreSQL each use
    // runs inside a READ ONLY transaction (see ReadOnlyScope).
    QSqlDatabase writer();
    QSqlDatabase reader();
    // A connection of its own for one long job on this thread (the caller
    // removes it with closeDedicated).
    QSqlDatabase openDedicated(const QString &tag, bool readOnly);
    static void closeDedicated(QSqlDatabase &db);

    // Tries the connection once; throws DbError when it cannot open.
    void checkConnection();

private:
    QSqlDatabase open(const QString &name, bool readOnly);
    QSqlDatabase threadConnection(bool readOnly);

    DbUrl url_;
    int busyTimeoutMs_;
    uint64_t id_;
};

// Runs a prepared statement with positional values; throws DbError.
QSqlQuery execSql(QSqlDatabase db, const QString &sql, const QVariantList &values = {}, bool forwardOnly = true);
// First column of the first row, or an invalid QVariant.
QVariant scalar(QSqlDatabase db, const QString &sql, const QVariantList &values = {});
void execPlain(QSqlDatabase db, const QString &sql);

// A transaction that rolls back unless committed. On SQLite the writer
// begins with BEGIN IMMEDIATE so that the write lock is taken at once
// instead of failing half-way.
class Transaction {
public:
    explicit Transaction(QSqlDatabase db, bool immediate = true);
    ~Transaction();
    void commit();

private:
    QSqlDatabase db_;
    bool open_ = false;
};

// Brackets reads on the reader connection: on PostgreSQL a READ ONLY
// transaction that is always rolled back.
class ReadOnlyScope {
public:
    ReadOnlyScope(Database &database, QSqlDatabase db);
    ~ReadOnlyScope();

private:
    QSqlDatabase db_;
    bool open_ = false;
};

QString sqlErrorText(const QSqlError &e);

} // namespace vgn::server

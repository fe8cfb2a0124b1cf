#pragma once
// Helpers shared by the test suites: temporary folders, SQLite files and
// throwaway PostgreSQL databases on the run's test cluster.

#include <QString>
#include <QTemporaryDir>

namespace vgn::test {

// A folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// Path of a fresh (not yet existing) SQLite database file in a temporary folder.
class SqliteFile {
public:
    explicit SqliteFile(const QString &name = QStringLiteral("test.db"));
    QString path() const { return path_; }

private:
    TempDir dir_;
    QString path_;
};

// Roles the test cluster creates (tests/support/pg_roles.sql).
inline const char *kPgOwnerRole = "vgn_owner";
inline const char *kPgReaderRole = "vgn_reader";

// Connection parameters of the run's PostgreSQL test cluster.
struct PgServer {
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;
    QString user = QStringLiteral("postgres");
};
PgServer pgServer();

// A database created afresh on the test cluster and dropped on destruction.
// A cluster that does not answer fails the test: it is never skipped.
class PgDatabase {
public:
    PgDatabase();
    ~PgDatabase();
    PgDatabase(const PgDatabase &) = delete;
    PgDatabase &operator=(const PgDatabase &) = delete;

    QString name() const { return name_; }
    PgServer server() const { return server_; }
    // postgresql://postgres@127.0.0.1:PORT/NAME
    QString url() const;
    // The same database as its owner, an ordinary role: the application
    // server's connection (its reader role is kPgReaderRole).
    QString ownerUrl() const;

private:
    PgServer server_;
    QString name_;
};

// A connection name unique in this process, for QSqlDatabase::addDatabase.
QString uniqueConnectionName(const QString &prefix = QStringLiteral("test"));

} // namespace vgn::test

/*
 * Gives tests throwaway storage: temporary folders, SQLite paths and PostgreSQL databases. A
 * PgDatabase creates a uniquely named database when built and drops it when destroyed; both steps
 * open a short administrator connection to the postgres database, run one statement and unregister
 * the connection again. Failures while setting up throw std::runtime_error, whereas failures while
 * dropping are swallowed, because an exception leaving a destructor would end the process.
 */
#include "test_support.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <stdexcept>

namespace vgn::test {

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/vgn-test-XXXXXX"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder: " + dir_.errorString().toStdString());
}

// dir_ is declared before path_, so the folder exists by the time its path is taken; swapping the
// two members would use dir_ unbuilt.
SqliteFile::SqliteFile(const QString &name) : path_(dir_.file(name)) {}

PgServer pgServer()
{
    PgServer s;
    // The port the cluster fixture was configured with; the environment is
    // read once, when the tree is configured, so both sides always agree.
    s.port = VGN_PG_PORT;
    return s;
}

QString uniqueConnectionName(const QString &prefix)
{
    static QAtomicInt counter;
    return QStringLiteral("%1-%2-%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1));
}

namespace {
template <typename F> void withAdmin(const PgServer &s, F &&f)
{
    const QString cn = uniqueConnectionName(QStringLiteral("pgadmin"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), cn);
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open())
            throw std::runtime_error("the PostgreSQL test cluster on 127.0.0.1:" + std::to_string(s.port)
                                     + " does not answer: " + db.lastError().text().toStdString());
        f(db);
        db.close();
    }
    // Has to stay outside the block above: Qt wants no QSqlDatabase handle or query on the
    // connection left alive when its name is removed.
    QSqlDatabase::removeDatabase(cn);
}
} // namespace

PgDatabase::PgDatabase() : server_(pgServer())
{
    // "t_" and 20 lowercase hex digits form a valid PostgreSQL name without quotes, so the
    // statements below can insert it directly.
    name_ = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(20);
    withAdmin(server_, [this](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("CREATE DATABASE %1 OWNER vgn_owner").arg(name_)))
            throw std::runtime_error("CREATE DATABASE failed: " + q.lastError().text().toStdString());
    });
}

PgDatabase::~PgDatabase()
{
    try {
        withAdmin(server_, [this](QSqlDatabase &db) {
            QSqlQuery q(db);
            // FORCE ends sessions still connected to the database, which would otherwise make the
            // drop fail.
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_));
        });
    } catch (...) {
        // the cluster is thrown away at the end of the run anyway
    }
}

QString PgDatabase::url() const
{
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(server_.user, server_.host).arg(server_.port).arg(name_);
}

QString PgDatabase::ownerUrl() const
{
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(kPgOwnerRole, server_.host).arg(server_.port).arg(name_);
}

} // namespace vgn::test

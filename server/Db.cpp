#include "server/Db.h"

#include "platform/data/LetterCase.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <libpq-fe.h>

namespace vgn::server {

namespace {
std::atomic<uint64_t> g_nextId{1};

// Connections opened per thread, removed when the thread ends or when
// their Database goes, whichever comes first.
std::mutex g_registryMutex;
std::set<uint64_t> g_liveInstances;
// Set when the Qt application object is destroyed: from then on QtSql's
// registry of connections may already be gone (a Database kept in a static,
// or a server thread that ends during the process's exit), so the clean-ups
// below leave whatever is still open to the process's end instead of
// reaching into freed memory.
bool g_sqlGone = false; // guarded by g_registryMutex

struct ThreadConnections {
    struct Entry {
        uint64_t instance;
        bool readOnly;
        QString name;
    };
    std::vector<Entry> entries;
    ~ThreadConnections()
    {
        std::lock_guard lock(g_registryMutex);
        if (g_sqlGone)
            return;
        removeAll();
    }
    // Closes and removes this thread's connections of live Databases; the
    // caller holds g_registryMutex.
    void removeAll()
    {
        for (const Entry &e : entries) {
            if (!g_liveInstances.count(e.instance))
                continue;
            if (QSqlDatabase::contains(e.name)) {
                {
                    QSqlDatabase db = QSqlDatabase::database(e.name, false);
                    db.close();
                }
                QSqlDatabase::removeDatabase(e.name);
            }
        }
        entries.clear();
    }
};
thread_local ThreadConnections t_connections;

// Runs while the application object is being destroyed, when QtSql still
// works: the connections of the application's thread are closed properly;
// other threads' connections can only be closed by their own thread, and
// those still open now are left to the process's end.
void closeBeforeApplicationEnds()
{
    std::lock_guard lock(g_registryMutex);
    t_connections.removeAll();
    g_sqlGone = true;
}

std::map<uint64_t, std::vector<QString>> g_allNames; // instance -> names, guarded by g_registryMutex
} // namespace

QString sqlErrorText(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    return t;
}

DbError::DbError(const QSqlError &e) : DbError(sqlErrorText(e), e.nativeErrorCode()) {}

DbUrl DbUrl::parse(const QString &text, QString *error)
{
    DbUrl u;
    const QString t = text.trimmed();
    if (t.startsWith(u"sqlite:", Qt::CaseInsensitive)) {
        u.dialect = Dialect::SQLite;
        u.path = t.mid(7);
        if (u.path.startsWith(u"//"))
            u.path = u.path.mid(2);
        if (u.path.isEmpty() && error)
            *error = QStringLiteral("the sqlite: URL names no file");
        return u;
    }
    if (t.startsWith(u"postgresql://", Qt::CaseInsensitive) || t.startsWith(u"postgres://", Qt::CaseInsensitive)) {
        const QUrl url(t, QUrl::StrictMode);
        if (!url.isValid()) {
            if (error)
                *error = QStringLiteral("malformed PostgreSQL URL");
            return u;
        }
        u.dialect = Dialect::PostgreSQL;
        u.host = url.host().isEmpty() ? QStringLiteral("127.0.0.1") : url.host();
        u.port = url.port(5432);
        u.user = url.userName(QUrl::FullyDecoded);
        u.password = url.password(QUrl::FullyDecoded);
        u.database = url.path().mid(1);
        QStringList opts;
        for (const auto &[k, v] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            opts << k + u'=' + v;
        u.options = opts.join(u';');
        if (u.database.isEmpty() && error)
            *error = QStringLiteral("the PostgreSQL URL names no database");
        return u;
    }
    if (error)
        *error = QStringLiteral("database URL must start with sqlite: or postgresql://");
    return u;
}

QString DbUrl::redacted() const
{
    if (dialect == Dialect::SQLite)
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

Database::Database(DbUrl url, int busyTimeoutMs) : url_(std::move(url)), busyTimeoutMs_(busyTimeoutMs), id_(g_nextId++)
{
    static std::once_flag registered;
    std::call_once(registered, [] { qAddPostRoutine(closeBeforeApplicationEnds); });
    std::lock_guard lock(g_registryMutex);
    g_liveInstances.insert(id_);
}

Database::~Database()
{
    std::lock_guard lock(g_registryMutex);
    g_liveInstances.erase(id_);
    for (const QString &name : g_allNames[id_]) {
        if (g_sqlGone)
            break;
        if (!QSqlDatabase::contains(name))
            continue;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    g_allNames.erase(id_);
}

QSqlDatabase Database::open(const QString &name, bool readOnly)
{
    QSqlDatabase db;
    if (url_.dialect == Dialect::SQLite) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(url_.path);
        QString opts = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs_);
        if (readOnly)
            opts += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(opts);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url_.host);
        db.setPort(url_.port);
        db.setUserName(url_.user);
        db.setPassword(url_.password);
        db.setDatabaseName(url_.database);
        QString opts = url_.options;
        if (!opts.isEmpty())
            opts += u';';
        opts += QStringLiteral("application_name=vgnserver");
        db.setConnectOptions(opts);
    }
    if (!db.open()) {
        const QString msg = sqlErrorText(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DbError(QStringLiteral("No se pudo abrir la base de datos: %1").arg(msg));
    }
    if (url_.dialect == Dialect::SQLite) {
        // UPPER and LOWER over every letter and a LIKE that minds letter
        // case, as on PostgreSQL and as the plug-in's own connections have them.
        QString caseError;
        if (!platform::installSqliteLetterCase(db, &caseError)) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw DbError(QStringLiteral("No se pudieron registrar UPPER y LOWER en la base de datos: %1").arg(caseError));
        }
        QSqlQuery q(db);
        if (!readOnly) {
            q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
            q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        }
    }
    return db;
}

namespace {
// False for a PostgreSQL connection that the database server has dropped
// (a restart, an administrator's kill): reading what is waiting on its
// socket, without blocking, is how the client library finds out.
bool stillConnected(QSqlDatabase &db)
{
    if (!db.isOpen())
        return false;
    const QVariant h = db.driver()->handle();
    // The driver registers the handle under the struct name behind PGconn.
    if (!h.isValid() || (qstrcmp(h.typeName(), "pg_conn*") != 0 && qstrcmp(h.typeName(), "PGconn*") != 0))
        return true;
    PGconn *conn = *static_cast<PGconn *const *>(h.constData());
    if (!conn)
        return false;
    // The first read takes the server's farewell message, the second finds
    // the closed socket; on a live connection both return at once.
    for (int i = 0; i < 2 && PQstatus(conn) == CONNECTION_OK; ++i)
        PQconsumeInput(conn);
    return PQstatus(conn) == CONNECTION_OK;
}
} // namespace

QSqlDatabase Database::threadConnection(bool readOnly)
{
    auto &entries = t_connections.entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->instance != id_ || it->readOnly != readOnly)
            continue;
        {
            QSqlDatabase db = QSqlDatabase::database(it->name, false);
            if (stillConnected(db))
                return db;
            db.close();
        }
        // Replaced rather than handed out again: a dropped connection would
        // fail every later call served by this thread.
        const QString stale = it->name;
        entries.erase(it);
        QSqlDatabase::removeDatabase(stale);
        std::lock_guard lock(g_registryMutex);
        auto &names = g_allNames[id_];
        names.erase(std::remove(names.begin(), names.end(), stale), names.end());
        break;
    }
    const QString name =
        QStringLiteral("vgn-%1-%2-%3").arg(id_).arg(readOnly ? u'r' : u'w').arg(QUuid::createUuid().toString(QUuid::Id128));
    QSqlDatabase db = open(name, readOnly);
    t_connections.entries.push_back({id_, readOnly, name});
    std::lock_guard lock(g_registryMutex);
    g_allNames[id_].push_back(name);
    return db;
}

QSqlDatabase Database::writer()
{
    return threadConnection(false);
}
QSqlDatabase Database::reader()
{
    return threadConnection(true);
}

QSqlDatabase Database::openDedicated(const QString &tag, bool readOnly)
{
    const QString name = QStringLiteral("vgn-%1-%2-%3").arg(id_).arg(tag, QUuid::createUuid().toString(QUuid::Id128));
    return open(name, readOnly);
}

void Database::closeDedicated(QSqlDatabase &db)
{
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

void Database::checkConnection()
{
    QSqlDatabase db = writer();
    scalar(db, QStringLiteral("SELECT 1"));
}

QSqlQuery execSql(QSqlDatabase db, const QString &sql, const QVariantList &values, bool forwardOnly)
{
    QSqlQuery q(db);
    q.setForwardOnly(forwardOnly);
    if (!q.prepare(sql))
        throw DbError(q.lastError());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec())
        throw DbError(q.lastError());
    return q;
}

QVariant scalar(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q = execSql(db, sql, values);
    if (q.next())
        return q.value(0);
    return {};
}

void execPlain(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DbError(q.lastError());
}

Transaction::Transaction(QSqlDatabase db, bool immediate) : db_(db)
{
    if (db_.driverName() == u"QSQLITE")
        execPlain(db_, immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    else
        execPlain(db_, QStringLiteral("BEGIN"));
    open_ = true;
}

Transaction::~Transaction()
{
    if (!open_)
        return;
    QSqlQuery q(db_);
    q.exec(QStringLiteral("ROLLBACK"));
}

void Transaction::commit()
{
    execPlain(db_, QStringLiteral("COMMIT"));
    open_ = false;
}

ReadOnlyScope::ReadOnlyScope(Database &database, QSqlDatabase db) : db_(db)
{
    if (database.dialect() == Dialect::PostgreSQL) {
        execPlain(db_, QStringLiteral("BEGIN TRANSACTION READ ONLY"));
        open_ = true;
    }
}

ReadOnlyScope::~ReadOnlyScope()
{
    if (!open_)
        return;
    QSqlQuery q(db_);
    q.exec(QStringLiteral("ROLLBACK"));
}

} // namespace vgn::server

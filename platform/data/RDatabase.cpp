/*
 * Keeps one named Qt SQL connection and the state around it: whether it is open, whether a
 * transaction runs, which queries depend on it and what the catalogue said about its tables. Open
 * turns the driver id into a dialect, sets up the Qt connection from the parameters and only then
 * marks itself connected; Close undoes this after warning the queries. Transactions, statements
 * and table lookups fetch the Qt handle by name when they need it, so no member holds one. The
 * cached table descriptions are dropped on Close and after each ExecSQL.
 */
#include "RDatabase.h"

#include "LetterCase.h"
#include "RQuery.h"
#include "SqlSupport.h"
#include "platform/core/Exceptions.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlIndex>

namespace platform {

using namespace sqlsupport;

// The first column whose name matches without regard to case, or null. The pointer leads into
// Columns, so it lasts only while that vector is unchanged.
const TableColumn *TableInfo::find(const QString &column) const
{
    for (const TableColumn &c : Columns)
        if (c.Name.compare(column, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

namespace {

QString qtDriverOf(SqlDialect d)
{
    switch (d) {
    case SqlDialect::SQLite:
        return QStringLiteral("QSQLITE");
    case SqlDialect::PostgreSQL:
        return QStringLiteral("QPSQL");
    case SqlDialect::MSSQL:
        return QStringLiteral("QODBC");
    case SqlDialect::Oracle:
        return QStringLiteral("QOCI");
    }
    return {};
}

// ODBC connection-string values with ; or braces must be braced, a closing
// brace doubled: a password can hold any character without reshaping the string.
QString odbcValue(const QString &v)
{
    // Blanks at either end also call for braces. For example, "p;a}b" becomes "{p;a}}b}", while
    // "secret" stays bare.
    if (!v.contains(u';') && !v.contains(u'{') && !v.contains(u'}') && v.trimmed() == v)
        return v;
    QString out = v;
    out.replace(QLatin1String("}"), QLatin1String("}}"));
    return u'{' + out + u'}';
}

} // namespace

RDatabase::RDatabase(QObject *owner) : QObject(owner)
{
    // Qt keeps connections in a registry by name, so each object needs a name of its own. The
    // object keeps it for life and uses it again at every Open.
    static QAtomicInt counter;
    connectionName_ = QStringLiteral("RDatabase-%1").arg(counter.fetchAndAddRelaxed(1));
}

RDatabase::~RDatabase()
{
    // Queries hold a pointer to this object, so they are told first. The connect and disconnect
    // hooks are not called from here.
    for (RQuery *q : queries_)
        q->databaseGone();
    queries_.clear();
    if (connected_) {
        {
            // The inner block ends the life of the local handle before removeDatabase, which
            // expects that no QSqlDatabase for the name is still in use.
            QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
            if (inTransaction_)
                db.rollback();
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName_);
    }
}

QString RDatabase::DriverName() const
{
    return driverName_.isEmpty() ? Param(QStringLiteral("DriverID")) : driverName_;
}

void RDatabase::SetDriverName(const QString &driverId)
{
    // The dialect is worked out from the id at each call, so a new id on an open connection would
    // produce SQL for the wrong database.
    if (connected_)
        throw EDatabaseError(QStringLiteral("No se puede cambiar el controlador de una conexión abierta"));
    driverName_ = driverId;
}

QString RDatabase::Param(const QString &name) const
{
    // The first matching line wins. Only the first "=" separates, so "PASSWORD=a=b" gives "a=b",
    // and blanks in the value are kept. A line without a name before "=" is passed over; a missing
    // parameter reads as empty.
    for (const QString &line : params_) {
        const int eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

void RDatabase::SetParam(const QString &name, const QString &value)
{
    // Rewrites the first matching line in place, which is the one Param reads, and appends a line
    // when there is none.
    for (QString &line : params_) {
        const int eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            line = name + u'=' + value;
            return;
        }
    }
    params_ << name + u'=' + value;
}

void RDatabase::SetRIsolationLevel(int level)
{
    // The level later indexes the five-entry table in beginTransaction, so this check also guards
    // that access. A change takes effect with the next transaction.
    if (level < 0 || level > 4)
        throw EDatabaseError(QStringLiteral("El nivel de aislamiento %1 no está entre 0 y 4").arg(level));
    isolation_ = level;
}

SqlDialect RDatabase::dialectOf(const QString &driverId)
{
    // Blanks around the id and its letter case do not count: " pg " is PostgreSQL.
    const QString id = driverId.trimmed().toUpper();
    if (id == QLatin1String("SQLITE"))
        return SqlDialect::SQLite;
    if (id == QLatin1String("PG"))
        return SqlDialect::PostgreSQL;
    if (id == QLatin1String("MSSQL"))
        return SqlDialect::MSSQL;
    if (id == QLatin1String("ORA"))
        return SqlDialect::Oracle;
    throw EDatabaseError(
        driverId.trimmed().isEmpty()
            ? QStringLiteral("La conexión no tiene identificador de controlador")
            : QStringLiteral("Identificador de controlador desconocido \"%1\" (se conocen: SQLITE, PG, MSSQL, ORA)")
                  .arg(driverId));
}

SqlDialect RDatabase::dialect() const
{
    return dialectOf(DriverName());
}

void RDatabase::Open()
{
    if (connected_)
        return;
    const SqlDialect d = dialectOf(DriverName());
    const QString qtDriver = qtDriverOf(d);
    if (!QSqlDatabase::isDriverAvailable(qtDriver))
        throw EDatabaseError(QStringLiteral("El controlador de base de datos %1 para el identificador \"%2\" no está instalado")
                                 .arg(qtDriver, DriverName()));
    // Called before the parameters are read, so the hook can still fill in SERVER or DATABASE; the
    // driver has been chosen by then.
    if (BeforeConnect)
        BeforeConnect(this);
    QString user = Param(QStringLiteral("USER_NAME"));
    QString password = Param(QStringLiteral("PASSWORD"));
    // OnLogin gets references to local copies: what it enters serves this Open and is not written
    // back to the parameters. Without a handler the parameters are used as they stand.
    if (loginPrompt_ && OnLogin)
        OnLogin(this, user, password);
    const QString database = Param(QStringLiteral("DATABASE"));
    const QString server = Param(QStringLiteral("SERVER"));
    const QString port = Param(QStringLiteral("PORT"));
    // SQL Server may go without a database name, as the login then lands in its default database.
    if (database.trimmed().isEmpty() && d != SqlDialect::MSSQL)
        throw EDatabaseError(QStringLiteral("La conexión no tiene el parámetro DATABASE"));
    {
        // From here on the name is registered. Each failure below must empty the local handle
        // first and then remove the name, so that a later Open can add it afresh.
        QSqlDatabase db = QSqlDatabase::addDatabase(qtDriver, connectionName_);
        switch (d) {
        case SqlDialect::SQLite:
            db.setDatabaseName(database);
            // Waits up to 5000 milliseconds for a lock held by another connection before giving
            // up.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            break;
        case SqlDialect::PostgreSQL:
        case SqlDialect::Oracle:
            db.setDatabaseName(database);
            db.setHostName(server);
            // An empty PORT leaves the driver's default. Text such as "abc" or a number such as
            // 70000 is refused before any attempt to connect.
            if (!port.trimmed().isEmpty()) {
                bool ok = false;
                const int p = port.trimmed().toInt(&ok);
                if (!ok || p <= 0 || p > 65535) {
                    db = QSqlDatabase();
                    QSqlDatabase::removeDatabase(connectionName_);
                    throw EDatabaseError(QStringLiteral("PORT \"%1\" is not a port number").arg(port));
                }
                db.setPort(p);
            }
            db.setUserName(user);
            db.setPassword(password);
            break;
        case SqlDialect::MSSQL: {
            QString driver = Param(QStringLiteral("ODBC_DRIVER"));
            if (driver.trimmed().isEmpty())
                driver = QStringLiteral("ODBC Driver 18 for SQL Server");
            // SQL Server takes the port after a comma: host "srv" with port "1433" becomes
            // "srv,1433".
            QString host = server;
            if (!port.trimmed().isEmpty())
                host += u',' + port.trimmed();
            QString cs = QStringLiteral("DRIVER={%1};SERVER=%2;").arg(driver, odbcValue(host));
            if (!database.isEmpty())
                cs += QStringLiteral("DATABASE=%1;").arg(odbcValue(database));
            // Without a user name the connection asks for integrated authentication instead of
            // sending credentials.
            if (!user.isEmpty())
                cs += QStringLiteral("UID=%1;PWD=%2;").arg(odbcValue(user), odbcValue(password));
            else
                cs += QStringLiteral("Trusted_Connection=yes;");
            // Added as written, without odbcValue, so it must already have the KEY=VALUE; form.
            const QString extra = Param(QStringLiteral("ODBC_OPTIONS"));
            if (!extra.isEmpty())
                cs += extra;
            db.setDatabaseName(cs);
            break;
        }
        }
        if (!db.open()) {
            // The message is copied before the handle is released, since the error is read from
            // it.
            const QString msg = messageOf(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName_);
            throw EDatabaseError(msg);
        }
        if (d == SqlDialect::SQLite) {
            // Letter case as on the application server's connections: a code
            // with an accent or an eñe that the client upper-cases must meet
            // the same text in the database's UPPER.
            QString error;
            if (!installSqliteLetterCase(db, &error)) {
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(connectionName_);
                throw EDatabaseError(QStringLiteral("No se pudieron preparar UPPER y LOWER en la conexión: ") + error);
            }
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        }
    }
    // Set before the steps below because connection() throws while it is false, and Close would
    // return without cleaning up.
    connected_ = true;
    try {
        if (rTransac_)
            beginTransaction();
        if (AfterConnect)
            AfterConnect(this);
    } catch (...) {
        // A session that could not be set up is not handed out half-made.
        Close();
        throw;
    }
}

void RDatabase::Close()
{
    if (!connected_)
        return;
    if (BeforeDisconnect)
        BeforeDisconnect(this);
    // Loops over a copy, so a query that unregisters itself meanwhile does not upset the
    // iteration.
    const auto queries = queries_;
    for (RQuery *q : queries) {
        q->Close();
        q->connectionClosing();
    }
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (inTransaction_)
            db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
    connected_ = false;
    inTransaction_ = false;
    // Pointers obtained from tableInfo are no longer valid after this.
    tables_.clear();
    if (AfterDisconnect)
        AfterDisconnect(this);
}

QSqlDatabase RDatabase::connection() const
{
    if (!connected_)
        throw EDatabaseError(QStringLiteral("La conexión con la base de datos no está abierta"));
    // The false argument keeps Qt from reopening a dropped connection by itself. Callers should
    // let the returned handle go before Close removes the name.
    return QSqlDatabase::database(connectionName_, false);
}

void RDatabase::beginTransaction()
{
    QSqlDatabase db = connection();
    static const char *levels[] = {nullptr, "READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
    const SqlDialect d = dialect();
    // Level 0 gives null, and no level statement is sent; level 2 gives "READ COMMITTED". SQLite
    // gets none at any level.
    const char *level = levels[isolation_];
    // On SQL Server the level is a session setting and has to be in place before the transaction
    // begins.
    if (level && d == SqlDialect::MSSQL) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL %1").arg(QLatin1String(level))))
            raise(q.lastError());
    }
    if (!db.transaction())
        raise(db.lastError());
    inTransaction_ = true;
    // Here SET TRANSACTION applies to the current transaction and must be its first statement, so
    // it follows the begin. If it is refused, the transaction is rolled back rather than left
    // running at another level.
    if (level && (d == SqlDialect::PostgreSQL || d == SqlDialect::Oracle)) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL %1").arg(QLatin1String(level)))) {
            const QSqlError e = q.lastError();
            db.rollback();
            inTransaction_ = false;
            raise(e);
        }
    }
}

void RDatabase::StartTransaction()
{
    if (!connected_)
        Open();
    // With RTransac on, Open or the last Commit or Rollback has already begun a transaction, so an
    // explicit start ends in this error.
    if (inTransaction_)
        throw EDatabaseError(QStringLiteral("Ya hay una transacción activa"));
    beginTransaction();
}

void RDatabase::Commit()
{
    if (!inTransaction_)
        throw EDatabaseError(QStringLiteral("No hay una transacción activa"));
    QSqlDatabase db = connection();
    // The flag is cleared only past this check: after a failed commit the transaction still counts
    // as active and can be rolled back.
    if (!db.commit())
        raise(db.lastError());
    inTransaction_ = false;
    if (rTransac_)
        beginTransaction();
}

void RDatabase::Rollback()
{
    if (!inTransaction_)
        throw EDatabaseError(QStringLiteral("No hay una transacción activa"));
    QSqlDatabase db = connection();
    if (!db.rollback())
        raise(db.lastError());
    inTransaction_ = false;
    if (rTransac_)
        beginTransaction();
}

int RDatabase::ExecSQL(const QString &sql, const std::vector<Variant> &params)
{
    // Opens the connection on demand, with all its hooks.
    if (!connected_)
        Open();
    Statement st(*this, sql);
    st.execWith(params);
    tables_.clear(); // the statement may have changed a table's layout
    // Qt answers -1 when the driver cannot tell the number.
    return st.query().numRowsAffected();
}

QString RDatabase::ApplyConditionalText(const QString &sql, const QString &driverId)
{
    // Group 1 is set for an opening marker and empty for a closing one, which is how the loop
    // tells them apart. Braces of any other shape stay in the text. Quotes are not looked at, so a
    // marker inside a literal counts too.
    static const QRegularExpression marker(QStringLiteral("\\{\\s*(?:(IF)\\s+([A-Za-z0-9_]+)|(FI))\\s*\\}"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (!sql.contains(u'{'))
        return sql;
    const QString id = driverId.trimmed();
    QString out;
    struct Open {
        bool keep;
        qsizetype pos;
    };
    // Each open block remembers whether the text around it was being kept, to restore that at its
    // {fi}, and where it began, for the error message. With id PG, "A{IF PG}B{IF ORA}C{fi}D{fi}E"
    // gives "ABDE".
    std::vector<Open> stack;
    bool keeping = true;
    qsizetype last = 0;
    auto it = marker.globalMatch(sql);
    while (it.hasNext()) {
        const auto m = it.next();
        // The text up to this marker belongs to the state before it, so it is added before the
        // state changes.
        if (keeping)
            out += sql.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        if (!m.captured(1).isEmpty()) {
            const bool match = m.captured(2).compare(id, Qt::CaseInsensitive) == 0;
            stack.push_back({keeping, m.capturedStart()});
            // A block inside a dropped one stays dropped even when its own name matches.
            keeping = keeping && match;
        } else {
            if (stack.empty())
                throw EDatabaseError(QStringLiteral("Texto condicional: el {fi} de la posición %1 no cierra ningún {IF}")
                                         .arg(m.capturedStart() + 1));
            keeping = stack.back().keep;
            stack.pop_back();
        }
    }
    if (!stack.empty())
        throw EDatabaseError(
            QStringLiteral("Texto condicional: el {IF} de la posición %1 no tiene {fi}").arg(stack.back().pos + 1));
    // With every block closed the state is back to keeping, so the tail is always added.
    out += sql.mid(last);
    return out;
}

const TableInfo *RDatabase::tableInfo(const QString &table, bool exactName)
{
    // The prefix keeps the two kinds of lookup apart: "Items" is cached as "=Items" when exact and
    // as "~items" otherwise.
    const QString key = (exactName ? QStringLiteral("=") : QStringLiteral("~")) + (exactName ? table : table.toLower());
    if (auto it = tables_.constFind(key); it != tables_.constEnd())
        return it->get();
    QSqlDatabase db = connection();
    auto info = std::make_shared<TableInfo>();
    const SqlDialect d = dialect();
    if (d == SqlDialect::SQLite) {
        // The name goes into the statement between double quotes, so quotes within it are doubled.
        QString quoted = table;
        quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(quoted)))
            raise(q.lastError());
        std::vector<std::pair<int, QString>> keys;
        while (q.next()) {
            TableColumn c;
            c.Name = q.value(1).toString();
            c.DeclaredType = q.value(2).toString();
            c.DataType = typeFromDeclared(c.DeclaredType, c.Size, d);
            c.NotNull = q.value(3).toInt() != 0;
            c.HasDefault = !q.value(4).isNull();
            // SQLite gives the column's place in the primary key counted from 1, and 0 outside it.
            // Columns come in table order, so the pairs are sorted afterwards: A with place 2 and
            // B with place 1 give the key B, A.
            const int pk = q.value(5).toInt();
            c.InKey = pk > 0;
            if (pk > 0)
                keys.emplace_back(pk, c.Name);
            info->Columns.push_back(c);
        }
        std::sort(keys.begin(), keys.end());
        for (const auto &k : keys)
            info->KeyColumns << k.second;
        info->SqlName = db.driver()->escapeIdentifier(table, QSqlDriver::TableName);
    } else if (d == SqlDialect::PostgreSQL) {
        QSqlQuery q(db);
        // to_regclass yields null for an unknown table, which gives no rows instead of an error. A
        // plain name is folded to lower case and may carry a schema; quote_ident keeps an exact
        // name's spelling. System and dropped columns are left out.
        q.prepare(QStringLiteral("SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, a.atthasdef,"
                                 " COALESCE((SELECT array_position(i.indkey::int2[], a.attnum) FROM pg_index i"
                                 "           WHERE i.indrelid = a.attrelid AND i.indisprimary), 0),"
                                 " a.attrelid::regclass::text"
                                 " FROM pg_attribute a"
                                 " WHERE a.attrelid = to_regclass(%1) AND a.attnum > 0 AND NOT a.attisdropped"
                                 " ORDER BY a.attnum")
                      .arg(exactName ? QStringLiteral("quote_ident(?)") : QStringLiteral("?")));
        q.addBindValue(table);
        if (!q.exec())
            raise(q.lastError());
        std::vector<std::pair<int, QString>> keys;
        while (q.next()) {
            TableColumn c;
            c.Name = q.value(0).toString();
            c.DeclaredType = q.value(1).toString();
            c.DataType = typeFromDeclared(c.DeclaredType, c.Size, d);
            c.NotNull = q.value(2).toBool();
            c.HasDefault = q.value(3).toBool();
            const int pk = q.value(4).toInt();
            c.InKey = pk > 0;
            if (pk > 0)
                keys.emplace_back(pk, c.Name);
            // The regclass text is already quoted, and qualified by schema where needed, so it can
            // go straight into a statement.
            info->SqlName = q.value(5).toString();
            info->Columns.push_back(c);
        }
        std::sort(keys.begin(), keys.end());
        for (const auto &k : keys)
            info->KeyColumns << k.second;
    } else {
        // For SQL Server and Oracle the description comes from Qt's driver. DeclaredType, DataType
        // and Size keep their defaults here.
        const QSqlRecord rec = db.record(table);
        const QSqlIndex pk = db.primaryIndex(table);
        for (int i = 0; i < rec.count(); ++i) {
            const QSqlField f = rec.field(i);
            TableColumn c;
            c.Name = f.name();
            c.NotNull = f.requiredStatus() == QSqlField::Required;
            c.HasDefault = f.defaultValue().isValid();
            c.InKey = pk.contains(f.name());
            info->Columns.push_back(c);
        }
        for (int i = 0; i < pk.count(); ++i)
            info->KeyColumns << pk.fieldName(i);
        info->SqlName = db.driver()->escapeIdentifier(table, QSqlDriver::TableName);
    }
    if (info->Columns.empty())
        return nullptr; // not remembered: the table may be created later

    tables_.insert(key, info);
    // The cache owns the description. Later insertions do not move it, but clearing the cache
    // frees it, so callers should not keep the pointer across ExecSQL, forgetTables or Close.
    return info.get();
}

void RDatabase::registerQuery(RQuery *query)
{
    // Registering twice has no effect. The list does not own the queries, so a query must
    // unregister before it is destroyed, or Close would call into a dead object.
    if (std::find(queries_.begin(), queries_.end(), query) == queries_.end())
        queries_.push_back(query);
}

void RDatabase::unregisterQuery(RQuery *query)
{
    queries_.erase(std::remove(queries_.begin(), queries_.end(), query), queries_.end());
}

} // namespace platform

#pragma once
// The direct database connection. Driver ids: "SQLITE" (DATABASE is the
// file), "PG", "MSSQL" (through an installed ODBC driver; ODBC_DRIVER names
// it, "ODBC Driver 18 for SQL Server" when absent) and "ORA". Parameters are
// NAME=VALUE lines: SERVER, DATABASE, USER_NAME, PASSWORD, PORT, DriverID.
//
// A SQLite connection treats letter case as PostgreSQL does (LetterCase.h):
// UPPER and LOWER change every letter, and LIKE minds letter case.
//
// Every statement passes through the conditional text first: "{IF NAME}...{fi}"
// (keywords in any letter case, blocks may nest) keeps its text on a
// connection whose driver id is NAME and drops it on every other.

#include "DataSet.h"
#include "Params.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <functional>
#include <memory>

namespace platform {

class RQuery;

enum class SqlDialect { SQLite, PostgreSQL, MSSQL, Oracle };

// What the catalogue says about one table (cached per connection).
struct TableColumn {
    QString Name;         // as the database spells it
    QString DeclaredType; // "VARCHAR(8)", "character varying(8)", ...
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool NotNull = false;
    bool HasDefault = false;
    bool InKey = false;
};
struct TableInfo {
    QString SqlName; // the table's name, ready to go into a statement
    std::vector<TableColumn> Columns;
    QStringList KeyColumns; // primary key, in key order
    const TableColumn *find(const QString &column) const;
};

class RDatabase : public QObject {
    Q_OBJECT
public:
    explicit RDatabase(QObject *owner = nullptr);
    ~RDatabase() override;

    QString DriverName() const; // the driver id; the DriverID parameter when none was set
    void SetDriverName(const QString &driverId);
    QStringList &Params() { return params_; }
    const QStringList &Params() const { return params_; }
    QString Param(const QString &name) const; // names match without regard to case
    void SetParam(const QString &name, const QString &value);

    // With the login prompt on, OnLogin is asked for the user and password;
    // this layer shows no dialog of its own.
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool on) { loginPrompt_ = on; }
    std::function<void(RDatabase *, QString &userName, QString &password)> OnLogin;

    // RTransac on: the connection always works inside a transaction, begun
    // on connect and again after each Commit or Rollback; Close rolls back
    // what was not committed. Off: every statement commits by itself.
    bool RTransac() const { return rTransac_; }
    void SetRTransac(bool on) { rTransac_ = on; }
    // 0 the server's default, 1 read uncommitted, 2 read committed,
    // 3 repeatable read, 4 serializable (SQLite is always serializable).
    int RIsolationLevel() const { return isolation_; }
    void SetRIsolationLevel(int level);

    void Open();
    void Close();
    bool Connected() const { return connected_; }
    void SetConnected(bool on) { on ? Open() : Close(); }

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    // Runs a statement that returns no rows; answers the rows affected.
    // ":NAME" markers take the values in order of their first appearance.
    int ExecSQL(const QString &sql, const std::vector<Variant> &params = {});

    QString ApplyConditionalText(const QString &sql) const { return ApplyConditionalText(sql, DriverName()); }
    // EDatabaseError for an {IF} without {fi} and the like.
    static QString ApplyConditionalText(const QString &sql, const QString &driverId);

    std::function<void(RDatabase *)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

    // For queries and providers.
    QSqlDatabase connection() const; // EDatabaseError when not connected
    SqlDialect dialect() const;
    // Null when the table is unknown to the database.
    const TableInfo *tableInfo(const QString &table, bool exactName = false);
    void forgetTables() { tables_.clear(); }
    void registerQuery(RQuery *query);
    void unregisterQuery(RQuery *query);

private:
    static SqlDialect dialectOf(const QString &driverId);
    void beginTransaction();

    QString driverName_;
    QStringList params_;
    bool loginPrompt_ = false;
    bool rTransac_ = false;
    int isolation_ = 0;
    bool connected_ = false;
    bool inTransaction_ = false;
    QString connectionName_;
    std::vector<RQuery *> queries_;
    QHash<QString, std::shared_ptr<TableInfo>> tables_;
};

} // namespace platform

#pragma once
// Tables of the server's database and their migrations, for SQLite and
// PostgreSQL alike. Column and table names follow the suite's own
// conventions; the login tables carry the VGN_ prefix, which client
// statements may never name.

#include "server/Db.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace vgn::server {

enum class ColType { SmallInt, Integer, BigInt, Double, Numeric, VarChar, Char, Text, DateTime, Blob };

struct ColumnDef {
    QString name;
    ColType type;
    int size = 0; // characters (VarChar, Char) or precision (Numeric)
    bool notNull = false;
    int scale = 0; // Numeric
};

struct TableDef {
    QString name;
    std::vector<ColumnDef> columns;
    QStringList primaryKey;
    std::vector<QStringList> indexes;
};

// The suite's audit columns, appended to most tables.
std::vector<ColumnDef> auditColumns(bool lowerCase = false);

QString columnTypeSql(const ColumnDef &c, Dialect d);
QStringList createTableSql(const TableDef &t, Dialect d); // CREATE TABLE + CREATE INDEX

// Every table that the migrations create, in creation order.
const std::vector<TableDef> &schemaTables();

// The login throttle's table (migration 2).
const TableDef &loginThrottleTable();

// The version this build's migrations bring a database to.
int latestSchemaVersion();
// The database's current version (0 for an empty database).
int currentSchemaVersion(Database &db);
// Brings the database to the latest version; safe to run from several
// processes at once (they serialise on the database). Returns the
// versions applied.
QList<int> migrate(Database &db);
// Throws DbError unless the database is at the latest version.
void requireCurrentSchema(Database &db);

} // namespace vgn::server

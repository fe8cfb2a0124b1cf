/*
 * Describes the database's tables as data, turns each description into SQL for SQLite or
 * PostgreSQL, and carries a database from version to version. Migration 1 creates the main list of
 * tables; later migrations add their own objects. migrate() runs, in one transaction on the writer
 * connection, the migrations above the highest version recorded in VGN_SCHEMA, and records each
 * there. requireCurrentSchema() only compares that version with the latest and throws on a
 * difference, so migrate() has to have run first.
 */
#include "server/Schema.h"

#include "server/Log.h"
#include "server/ReaderAccess.h"

#include <QDateTime>
#include <functional>

namespace vgn::server {

std::vector<ColumnDef> auditColumns(bool lower)
{
    auto n = [lower](const char *s) { return lower ? QString::fromLatin1(s).toLower() : QString::fromLatin1(s); };
    return {{n("ACT_USUA"), ColType::VarChar, 8, true},
            {n("ACT_HORA"), ColType::DateTime, 0, true},
            {n("ACT_ESTA"), ColType::Char, 1, true}};
}

// The size goes into the SQL only for Numeric, VarChar and Char. For the other types it is
// ignored, and the table definitions write 0 there to reach the NOT NULL flag behind it. The
// dialects differ just for Double and Blob.
QString columnTypeSql(const ColumnDef &c, Dialect d)
{
    const bool pg = d == Dialect::PostgreSQL;
    switch (c.type) {
    case ColType::SmallInt:
        return QStringLiteral("SMALLINT");
    case ColType::Integer:
        return QStringLiteral("INTEGER");
    case ColType::BigInt:
        return QStringLiteral("BIGINT");
    case ColType::Double:
        return pg ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("DOUBLE");
    case ColType::Numeric:
        return QStringLiteral("NUMERIC(%1,%2)").arg(c.size).arg(c.scale);
    case ColType::VarChar:
        return QStringLiteral("VARCHAR(%1)").arg(c.size);
    // PostgreSQL pads a shorter value with blanks to the full length and refuses a longer one,
    // trailing blanks aside; SQLite does neither, so code that compares such columns must allow
    // for both.
    case ColType::Char:
        return QStringLiteral("CHAR(%1)").arg(c.size);
    case ColType::Text:
        return QStringLiteral("TEXT");
    case ColType::DateTime:
        return QStringLiteral("TIMESTAMP");
    case ColType::Blob:
        return pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    }
    return QStringLiteral("TEXT");
}

// The indexes need the table, so callers run the list in order. No statement has IF NOT EXISTS:
// running them where the table is already there fails.
QStringList createTableSql(const TableDef &t, Dialect d)
{
    QStringList cols;
    for (const ColumnDef &c : t.columns)
        cols << QStringLiteral("%1 %2%3").arg(c.name, columnTypeSql(c, d), c.notNull ? QStringLiteral(" NOT NULL") : QString());
    if (!t.primaryKey.isEmpty())
        cols << QStringLiteral("PRIMARY KEY (%1)").arg(t.primaryKey.join(QStringLiteral(", ")));
    QStringList out;
    out << QStringLiteral("CREATE TABLE %1 (\n  %2\n)").arg(t.name, cols.join(QStringLiteral(",\n  ")));
    // Indexes are numbered from 1 in the order of the definition: the second of VGN_SESSIONS
    // becomes VGN_SESSIONS_I2. Reordering them changes which columns a name stands for. They are
    // not UNIQUE, so only the primary key rejects duplicates.
    int n = 0;
    for (const QStringList &idx : t.indexes)
        out << QStringLiteral("CREATE INDEX %1_I%2 ON %1 (%3)").arg(t.name).arg(++n).arg(idx.join(QStringLiteral(", ")));
    return out;
}

namespace {
// The audit columns go ahead of the table's own, so in GN_PROGR the column COD_PROG is the fourth.
// An INSERT without a column list depends on this order.
std::vector<ColumnDef> withAudit(std::vector<ColumnDef> cols, bool lower = false)
{
    std::vector<ColumnDef> out = auditColumns(lower);
    out.insert(out.end(), cols.begin(), cols.end());
    return out;
}

// The server's login tables.
void addLoginTables(std::vector<TableDef> &t)
{
    using C = ColType;
    // Login tables.
    t.push_back({QStringLiteral("VGN_USERS"),
                 {{QStringLiteral("USER_CODE"), C::VarChar, 8, true},
                  {QStringLiteral("USER_NAME"), C::VarChar, 80},
                  {QStringLiteral("PASS_HASH"), C::VarChar, 255, true},
                  {QStringLiteral("USER_TYPE"), C::VarChar, 8, true},
                  {QStringLiteral("AUDIT_FLAG"), C::SmallInt, 0, true},
                  {QStringLiteral("ACTIVE"), C::SmallInt, 0, true},
                  {QStringLiteral("FAILED_LOGINS"), C::Integer, 0, true},
                  {QStringLiteral("LAST_FAILED_MS"), C::BigInt, 0, true},
                  {QStringLiteral("CREATED_MS"), C::BigInt, 0, true}},
                 {QStringLiteral("USER_CODE")},
                 {}});
    t.push_back({QStringLiteral("VGN_GRANTS"),
                 {{QStringLiteral("USER_CODE"), C::VarChar, 8, true}, {QStringLiteral("COD_EMPR"), C::SmallInt, 0, true}},
                 {QStringLiteral("USER_CODE"), QStringLiteral("COD_EMPR")},
                 {}});
    // ENDED_MS may be NULL, so a row can exist before it has an end. SQLite makes a sole INTEGER
    // key the rowid and fills it in when an insert leaves it out; PostgreSQL refuses such an
    // insert, as the column has no default.
    t.push_back({QStringLiteral("VGN_SESSIONS"),
                 {{QStringLiteral("SESSION_ID"), C::Integer, 0, true},
                  {QStringLiteral("TOKEN_HASH"), C::Char, 64, true},
                  {QStringLiteral("USER_CODE"), C::VarChar, 8, true},
                  {QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                  {QStringLiteral("PROGRAM"), C::VarChar, 32},
                  {QStringLiteral("PEER"), C::VarChar, 64},
                  {QStringLiteral("CREATED_MS"), C::BigInt, 0, true},
                  {QStringLiteral("LAST_SEEN_MS"), C::BigInt, 0, true},
                  {QStringLiteral("ENDED_MS"), C::BigInt, 0, false}},
                 {QStringLiteral("SESSION_ID")},
                 {{QStringLiteral("TOKEN_HASH")}, {QStringLiteral("USER_CODE")}}});
}

// The suite's tables of companies, programs and maintenance definitions.
void addSuiteTables(std::vector<TableDef> &t)
{
    using C = ColType;
    // The suite's tables.
    t.push_back({QStringLiteral("GN_EMPRE"),
                 withAudit({{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                            {QStringLiteral("NOM_EMPR"), C::VarChar, 80, true},
                            {QStringLiteral("NIT_EMPR"), C::Double},
                            {QStringLiteral("PAI_EMPR"), C::SmallInt},
                            {QStringLiteral("BMP_REPO"), C::Blob}}),
                 {QStringLiteral("COD_EMPR")},
                 {}});
    t.push_back({QStringLiteral("GN_PROGR"),
                 withAudit({{QStringLiteral("COD_PROG"), C::Char, 8, true},
                            {QStringLiteral("NOM_PROG"), C::VarChar, 80, true},
                            {QStringLiteral("PAT_AYUD"), C::VarChar, 255}}),
                 {QStringLiteral("COD_PROG")},
                 {}});
    // The key can't narrow a search on TAB_DEST without TAB_ORIG, which stands before it; the
    // extra index on COD_EMPR and TAB_DEST can.
    t.push_back({QStringLiteral("GN_MNTAB"),
                 withAudit({{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                            {QStringLiteral("TAB_ORIG"), C::VarChar, 64, true},
                            {QStringLiteral("TAB_DEST"), C::VarChar, 64, true},
                            {QStringLiteral("DES_CRIP"), C::VarChar, 255}}),
                 {QStringLiteral("COD_EMPR"), QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST")},
                 {{QStringLiteral("COD_EMPR"), QStringLiteral("TAB_DEST")}}});
    t.push_back({QStringLiteral("GN_DMTAB"),
                 withAudit({{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                            {QStringLiteral("TAB_ORIG"), C::VarChar, 8, true},
                            {QStringLiteral("TAB_DEST"), C::VarChar, 8, true},
                            {QStringLiteral("CAM_ORIG"), C::VarChar, 8, true},
                            {QStringLiteral("TIP_DATO"), C::SmallInt, 0, true},
                            {QStringLiteral("TIT_CAMP"), C::VarChar, 128}}),
                 {QStringLiteral("COD_EMPR"), QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("CAM_ORIG")},
                 {}});
}

// The logs of the runs and of their rows.
void addRunLogTables(std::vector<TableDef> &t)
{
    using C = ColType;
    t.push_back({QStringLiteral("GN_LOGPR"),
                 withAudit({{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                            {QStringLiteral("RMT_LOGP"), C::Integer, 0, true},
                            {QStringLiteral("COD_USUA"), C::Char, 8, true},
                            {QStringLiteral("COD_PROG"), C::Char, 8, true},
                            {QStringLiteral("FEC_PROC"), C::DateTime, 0, true},
                            {QStringLiteral("HOR_INIC"), C::DateTime},
                            {QStringLiteral("HOR_FINA"), C::DateTime},
                            {QStringLiteral("EST_PROC"), C::Char, 1}}),
                 {QStringLiteral("COD_EMPR"), QStringLiteral("RMT_LOGP"), QStringLiteral("COD_USUA"), QStringLiteral("COD_PROG")},
                 {}});
    // The first four key columns are those of GN_LOGPR; RMT_ERRO and RMT_THRD tell apart the rows
    // that share them. RMT_LOGP is only second in the key, so a search on it alone needs its own
    // index.
    t.push_back({QStringLiteral("GN_DLOGE"),
                 withAudit({{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                            {QStringLiteral("RMT_LOGP"), C::Integer, 0, true},
                            {QStringLiteral("COD_USUA"), C::Char, 8, true},
                            {QStringLiteral("COD_PROG"), C::Char, 8, true},
                            {QStringLiteral("FEC_PROC"), C::DateTime, 0, true},
                            {QStringLiteral("RMT_ERRO"), C::Integer, 0, true},
                            {QStringLiteral("RMT_THRD"), C::Integer, 0, true},
                            {QStringLiteral("TXT_ERRO"), C::Text}}),
                 {QStringLiteral("COD_EMPR"), QStringLiteral("RMT_LOGP"), QStringLiteral("COD_USUA"), QStringLiteral("COD_PROG"),
                  QStringLiteral("RMT_ERRO"), QStringLiteral("RMT_THRD")},
                 {{QStringLiteral("RMT_LOGP")}}});
    t.push_back({QStringLiteral("GN_RGPRO"),
                 withAudit({{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                            {QStringLiteral("RMT_IPRO"), C::Integer, 0, true},
                            {QStringLiteral("COD_USUA"), C::Char, 8, true},
                            {QStringLiteral("COD_PROG"), C::Char, 8, true},
                            {QStringLiteral("FEC_INIC"), C::DateTime, 0, true},
                            {QStringLiteral("EST_PROC"), C::Char, 1}}),
                 {QStringLiteral("COD_EMPR"), QStringLiteral("RMT_IPRO"), QStringLiteral("COD_USUA"), QStringLiteral("COD_PROG")},
                 {}});
    // RMT_LOGP is not in the key, so a RMT_FLAG can't repeat within a COD_EMPR even under
    // different RMT_LOGP values. The index serves reading the rows of one RMT_LOGP.
    t.push_back({QStringLiteral("GN_DLOGF"),
                 withAudit({{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                            {QStringLiteral("RMT_LOGP"), C::Integer, 0, true},
                            {QStringLiteral("COD_USUA"), C::Char, 8, true},
                            {QStringLiteral("COD_PROG"), C::Char, 8, true},
                            {QStringLiteral("FEC_PROC"), C::DateTime, 0, true},
                            {QStringLiteral("RMT_FLAG"), C::Integer, 0, true},
                            {QStringLiteral("TXT_FLAG"), C::VarChar, 1024}}),
                 {QStringLiteral("COD_EMPR"), QStringLiteral("RMT_FLAG")},
                 {{QStringLiteral("COD_EMPR"), QStringLiteral("RMT_LOGP")}}});
}

// The counters of the tables, and the reference tables.
void addCounterAndReferenceTables(std::vector<TableDef> &t)
{
    using C = ColType;
    // Rows of the counter table are inserted without a column list, so it
    // holds exactly these three columns in this order.
    t.push_back({QStringLiteral("GN_CORMT"),
                 {{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                  {QStringLiteral("NOM_TABL"), C::VarChar, 64, true},
                  {QStringLiteral("RMT_MAXI"), C::Integer}},
                 {QStringLiteral("COD_EMPR"), QStringLiteral("NOM_TABL")},
                 {}});
    // The audit columns are written out here because they stand last; withAudit() would put them
    // first.
    t.push_back({QStringLiteral("gn_paise"),
                 {{QStringLiteral("cod_pais"), C::SmallInt, 0, true},
                  {QStringLiteral("nom_pais"), C::VarChar, 40, true},
                  {QStringLiteral("abr_pais"), C::VarChar, 8},
                  {QStringLiteral("ind_pais"), C::Integer},
                  {QStringLiteral("cod_mone"), C::SmallInt},
                  {QStringLiteral("act_usua"), C::VarChar, 8, true},
                  {QStringLiteral("act_hora"), C::DateTime, 0, true},
                  {QStringLiteral("act_esta"), C::Char, 1, true}},
                 {QStringLiteral("cod_pais")},
                 {}});
    t.push_back({QStringLiteral("gn_divip"),
                 {{QStringLiteral("cod_pais"), C::SmallInt, 0, true},
                  {QStringLiteral("cod_dpto"), C::SmallInt, 0, true},
                  {QStringLiteral("cod_mpio"), C::SmallInt, 0, true},
                  {QStringLiteral("cod_loca"), C::SmallInt, 0, true},
                  {QStringLiteral("nom_mpio"), C::VarChar, 30, true},
                  {QStringLiteral("act_usua"), C::VarChar, 8, true},
                  {QStringLiteral("act_hora"), C::DateTime, 0, true},
                  {QStringLiteral("act_esta"), C::Char, 1, true}},
                 {QStringLiteral("cod_pais"), QStringLiteral("cod_dpto"), QStringLiteral("cod_mpio"), QStringLiteral("cod_loca")},
                 {}});
    // SAL_BASI gives its values in the order of ColumnDef: size 14, NULL allowed, scale 2, hence
    // NUMERIC(14,2). COD_EMPL is a floating-point key, exact for whole numbers up to 2^53.
    t.push_back({QStringLiteral("BI_EMPLE"),
                 withAudit({{QStringLiteral("COD_EMPR"), C::SmallInt, 0, true},
                            {QStringLiteral("COD_EMPL"), C::Double, 0, true},
                            {QStringLiteral("NOM_EMPL"), C::VarChar, 25},
                            {QStringLiteral("APE_EMPL"), C::VarChar, 40, true},
                            {QStringLiteral("FEC_INGR"), C::DateTime},
                            {QStringLiteral("SAL_BASI"), C::Numeric, 14, false, 2},
                            {QStringLiteral("COD_CARG"), C::SmallInt}}),
                 {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL")},
                 {}});
}

// In creation order.
std::vector<TableDef> buildSchema()
{
    // This list feeds migration 1. A table or column added to it reaches only databases still at
    // version 0; one that has passed migration 1 needs a new migration to get it.
    std::vector<TableDef> t;
    addLoginTables(t);
    addSuiteTables(t);
    addRunLogTables(t);
    addCounterAndReferenceTables(t);
    return t;
}

} // namespace

// Failed logins by user, by client address and by the pair of both, shared
// by every server on the database (see AuthThrottle.h). Created by its own
// migration, so it stays out of the tables of the first one.
const TableDef &loginThrottleTable()
{
    using C = ColType;
    static const TableDef t{QStringLiteral("VGN_LOGIN_THROTTLE"),
                            {{QStringLiteral("THROTTLE_KEY"), C::VarChar, 200, true},
                             {QStringLiteral("FAILURES"), C::Integer, 0, true},
                             {QStringLiteral("NEXT_MS"), C::BigInt, 0, true},
                             {QStringLiteral("LAST_FAILED_MS"), C::BigInt, 0, true},
                             {QStringLiteral("LAST_OK_MS"), C::BigInt, 0, true}},
                            {QStringLiteral("THROTTLE_KEY")},
                            {{QStringLiteral("LAST_FAILED_MS")}}};
    return t;
}

namespace {
// `apply` runs inside the transaction of migrate(), so it must not begin or commit one itself. The
// version row is written by migrate(), not by the step.
struct Migration {
    int version;
    std::function<void(Database &, QSqlDatabase)> apply;
};

// The versions must rise along the list, since latestSchemaVersion() takes the last one. With 4
// placed before 3, the latest would read 3, and a database that had applied 4 would be refused as
// too new. A step that a database has recorded is not run on it again, so changes go into a new
// one at the end.
const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> list = {
        {1,
         [](Database &database, QSqlDatabase db) {
             for (const TableDef &t : schemaTables())
                 for (const QString &sql : createTableSql(t, database.dialect()))
                     execPlain(db, sql);
         }},
        {2,
         [](Database &database, QSqlDatabase db) {
             // Two statements, the table and VGN_LOGIN_THROTTLE_I1. A new database runs this right
             // after migration 1, so if schemaTables() held the table too, creating it here would
             // fail.
             for (const QString &sql : createTableSql(loginThrottleTable(), database.dialect()))
                 execPlain(db, sql);
         }},
        {3,
         [](Database &database, QSqlDatabase db) {
             // The objects behind the PostgreSQL readers (ReaderAccess.h);
             // SQLite confines its readers in the server's own process.
             if (database.dialect() == Dialect::PostgreSQL)
                 createReaderObjects(db);
         }},
    };
    return list;
}

bool tableExists(Database &database, QSqlDatabase db, const QString &name)
{
    // SQLite keeps a name in the case it was created with, so both sides are folded: gn_paise and
    // GN_PAISE match.
    if (database.dialect() == Dialect::SQLite)
        return scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND UPPER(name)=UPPER(?)"),
                      {name})
                   .toInt()
               > 0;
    // PostgreSQL folds unquoted names to lower case, so VGN_SCHEMA is found as vgn_schema. A table
    // of that name in another schema does not count.
    return scalar(db,
                  QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() "
                                 "AND table_name = LOWER(?)"),
                  {name})
               .toInt()
           > 0;
}
} // namespace

const std::vector<TableDef> &schemaTables()
{
    static const std::vector<TableDef> tables = buildSchema();
    return tables;
}

int latestSchemaVersion()
{
    return migrations().back().version;
}

// Only reads, so it can be asked of a database that migrate() has not touched: a missing
// VGN_SCHEMA and an empty one both answer 0.
int currentSchemaVersion(Database &database)
{
    QSqlDatabase db = database.writer();
    if (!tableExists(database, db, QStringLiteral("VGN_SCHEMA")))
        return 0;
    return scalar(db, QStringLiteral("SELECT COALESCE(MAX(VERSION), 0) FROM VGN_SCHEMA")).toInt();
}

// All pending migrations share one commit: an exception from one of them, or from the version
// test, leaves before it, and none of the work is committed.
QList<int> migrate(Database &database)
{
    QSqlDatabase db = database.writer();
    QList<int> applied;
    // Has to come before the transaction, as SQLite can't switch to WAL inside one. The mode is
    // stored in the database file, so later runs find it already set.
    if (database.dialect() == Dialect::SQLite) {
        // WAL lets readers work while the maintenance engine writes.
        execSql(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    }
    Transaction tx(db);
    // Taken before the version is read: two processes that read first could both find 1 and both
    // try to apply 2. The lock belongs to the transaction and ends with it.
    if (database.dialect() == Dialect::PostgreSQL)
        execPlain(db, QStringLiteral("SELECT pg_advisory_xact_lock(7311, 1)")); // one migrator at a time
    if (!tableExists(database, db, QStringLiteral("VGN_SCHEMA")))
        execPlain(db,
                  QStringLiteral("CREATE TABLE VGN_SCHEMA (VERSION INTEGER NOT NULL PRIMARY KEY, APPLIED_MS BIGINT NOT NULL)"));
    // MAX over no rows is NULL, which COALESCE turns into 0, so a table just created above makes
    // every migration pending.
    const int current = scalar(db, QStringLiteral("SELECT COALESCE(MAX(VERSION), 0) FROM VGN_SCHEMA")).toInt();
    // Without this test a database at 4 would skip all three migrations and return an empty list,
    // just like one that is up to date.
    if (current > latestSchemaVersion())
        throw DbError(QStringLiteral("the database is at schema version %1, newer than this server (%2)")
                          .arg(current)
                          .arg(latestSchemaVersion()));
    // A database at 1 skips the first migration, applies 2 and 3 in that order and returns both;
    // at 3 it applies nothing.
    for (const Migration &m : migrations()) {
        if (m.version <= current)
            continue;
        // A step that does nothing, such as 3 on SQLite, still gets its version row, so both
        // dialects reach the same number and requireCurrentSchema() accepts either.
        m.apply(database, db);
        execSql(db, QStringLiteral("INSERT INTO VGN_SCHEMA (VERSION, APPLIED_MS) VALUES (?, ?)"),
                {m.version, QDateTime::currentMSecsSinceEpoch()});
        applied << m.version;
    }
    tx.commit();
    // Logged after the commit, so that no line reports a version that was not kept.
    for (int v : applied)
        logInfo("schema.migrated", {{"version", QString::number(v)}});
    return applied;
}

// Refuses a database that is behind and one that is ahead; a new one reads as 0 and is refused
// too. It changes nothing itself.
void requireCurrentSchema(Database &database)
{
    const int v = currentSchemaVersion(database);
    if (v != latestSchemaVersion())
        throw DbError(QStringLiteral("the database is at schema version %1; this server needs %2 (run the migrate command)")
                          .arg(v)
                          .arg(latestSchemaVersion()));
}

} // namespace vgn::server

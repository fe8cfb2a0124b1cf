#include "server/ReaderAccess.h"

#include "server/Log.h"
#include "server/Reader.h"
#include "server/ReaderConnection.h"

#include <QSqlQuery>

#include <vector>

namespace vgn::server {

namespace {

QString currentSchema(QSqlDatabase db)
{
    return quoteIdent(scalar(db, QStringLiteral("SELECT current_schema()")).toString());
}

// The condition of a table's row policy. The scope is read once per
// statement, as an initial plan: a bare call of the functions is made again
// for every row, each time with its own change of search_path.
QString scopePolicySql(const QString &qs, const QString &table, bool userColumn)
{
    const QString company = QStringLiteral("(SELECT %1.vgn_scope_company())").arg(qs);
    if (userColumn && isUserLogTable(table))
        return QStringLiteral("(cod_empr = %1 OR %1 = 0) AND upper(rtrim(cod_usua)) = (SELECT %2.vgn_scope_user())")
            .arg(company, qs);
    return QStringLiteral("cod_empr = %1").arg(company);
}

bool hasColumn(QSqlDatabase db, const QString &table, const char *column)
{
    return scalar(db,
                  QStringLiteral(
                      "SELECT EXISTS (SELECT 1 FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n "
                      "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relname = ? AND a.attname = ? "
                      "AND NOT a.attisdropped)"),
                  {table, QLatin1String(column)})
        .toBool();
}

void createScopeFunctions(QSqlDatabase db, const QString &qs)
{
    // The scope is that of the backend the statement came to, so the
    // functions run in it alone; the rest of a statement may still go to
    // parallel workers where the reader allows them (a count over a large
    // origin). CREATE OR REPLACE also marks functions an older set-up left
    // unsafe in parallel plans.
    execPlain(db, QStringLiteral("CREATE OR REPLACE FUNCTION %1.vgn_scope_company() RETURNS integer LANGUAGE sql STABLE "
                                 "PARALLEL RESTRICTED SECURITY DEFINER SET search_path = pg_catalog, %1 AS "
                                 "$$ SELECT COD_EMPR::integer FROM %1.VGN_READER_SCOPE WHERE PID = pg_backend_pid() $$")
                      .arg(qs));
    execPlain(db, QStringLiteral("CREATE OR REPLACE FUNCTION %1.vgn_scope_user() RETURNS text LANGUAGE sql STABLE "
                                 "PARALLEL RESTRICTED SECURITY DEFINER SET search_path = pg_catalog, %1 AS "
                                 "$$ SELECT USER_CODE::text FROM %1.VGN_READER_SCOPE WHERE PID = pg_backend_pid() $$")
                      .arg(qs));
    // The row check the readers put around client statements. It reads
    // nothing but its arguments, so parallel workers may run it.
    execPlain(db, QStringLiteral("CREATE OR REPLACE FUNCTION %1.vgn_row_fits(row_bytes bigint, max_bytes bigint) RETURNS boolean "
                                 "LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE SET search_path = pg_catalog AS $$ BEGIN "
                                 "IF row_bytes > max_bytes THEN RAISE EXCEPTION 'a row of % bytes passes the bound of % bytes', "
                                 "row_bytes, max_bytes USING ERRCODE = '%2'; END IF; RETURN true; END $$")
                      .arg(qs, QLatin1String(kRowTooLargeState)));
    execPlain(
        db, QStringLiteral("REVOKE ALL ON FUNCTION %1.vgn_scope_company(), %1.vgn_scope_user(), %1.vgn_row_fits(bigint, bigint) "
                           "FROM PUBLIC")
                .arg(qs));
}

// The policies of the per-row form an older set-up made, brought to the
// form that reads the scope once per statement.
void updateOlderPolicies(QSqlDatabase db, const QString &qs)
{
    QStringList older;
    {
        QSqlQuery q = execSql(
            db, QStringLiteral("SELECT c.relname FROM pg_policy p JOIN pg_class c ON c.oid = p.polrelid JOIN pg_namespace n "
                               "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND p.polname = 'vgn_scope' "
                               "AND pg_get_expr(p.polqual, p.polrelid) NOT LIKE '%SELECT%' ORDER BY c.relname"));
        while (q.next())
            older << q.value(0).toString();
    }
    for (const QString &table : older)
        execPlain(db, QStringLiteral("ALTER POLICY vgn_scope ON %1.%2 USING (%3)")
                          .arg(qs, quoteIdent(table), scopePolicySql(qs, table, hasColumn(db, table, "cod_usua"))));
}

// A table of the schema as the reader role finds it.
struct ReaderTable {
    QString name;
    bool company, user, rls, granted, policy;
};

std::vector<ReaderTable> readerTables(QSqlDatabase db, const ServerConfig &cfg)
{
    std::vector<ReaderTable> tables;
    QSqlQuery q = execSql(
        db,
        QStringLiteral(
            "SELECT c.relname, "
            "EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'cod_empr' AND NOT a.attisdropped), "
            "EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'cod_usua' AND NOT a.attisdropped), "
            "c.relrowsecurity, has_table_privilege(?, c.oid, 'SELECT'), "
            "EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = c.oid AND p.polname = 'vgn_scope') "
            "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') ORDER BY c.relname"),
        {cfg.readerUser});
    while (q.next())
        tables.push_back({q.value(0).toString(), q.value(1).toBool(), q.value(2).toBool(), q.value(3).toBool(),
                          q.value(4).toBool(), q.value(5).toBool()});
    return tables;
}

void applyTableAccess(QSqlDatabase db, const QString &qs, const QString &reader, const ReaderTable &t)
{
    const QString qt = qs + u'.' + quoteIdent(t.name);
    if (isProtectedTable(t.name)) {
        // A blanket grant by hand must not open the login tables.
        if (t.granted)
            execPlain(db, QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(qt, reader));
        return;
    }
    if (t.company && !t.policy)
        execPlain(db, QStringLiteral("CREATE POLICY vgn_scope ON %1 FOR SELECT TO %2 USING (%3)")
                          .arg(qt, reader, scopePolicySql(qs, t.name, t.user)));
    if (t.company && !t.rls)
        execPlain(db, QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(qt));
    if (!t.granted)
        execPlain(db, QStringLiteral("GRANT SELECT ON %1 TO %2").arg(qt, reader));
}

void warnOfOpenFunctions(QSqlDatabase db, const ServerConfig &cfg)
{
    // The set-up in the README takes these from every ordinary role; a
    // database where the reader still has them gets a word in the log:
    // set_config would let a statement lift the limits of its transaction,
    // txid_current and pg_current_xact_id use up a transaction id in a
    // read-only transaction, and the activity views show the statements of
    // the other readers (one role), literals included.
    const QVariant open =
        scalar(db,
               QStringLiteral("SELECT string_agg(p.proname, ', ' ORDER BY p.proname) FROM pg_proc p JOIN pg_namespace n ON "
                              "n.oid = p.pronamespace WHERE n.nspname = 'pg_catalog' AND p.proname IN "
                              "('pg_terminate_backend', 'pg_cancel_backend', 'pg_sleep', 'pg_advisory_lock', "
                              "'set_config', 'txid_current', 'pg_current_xact_id', 'pg_stat_get_activity', "
                              "'pg_stat_get_backend_activity') "
                              "AND has_function_privilege(?, p.oid, 'EXECUTE')"),
               {cfg.readerUser});
    if (!open.toString().isEmpty())
        logWarning("reader.functions",
                   {{"role", cfg.readerUser},
                    {"functions", open.toString()},
                    {"note", QStringLiteral("the reader role may still call these; revoke them as the README shows")}});
    if (scalar(db, QStringLiteral("SELECT has_table_privilege(?, 'pg_catalog.pg_stat_activity', 'SELECT')"), {cfg.readerUser})
            .toBool())
        logWarning("reader.activity",
                   {{"role", cfg.readerUser},
                    {"note", QStringLiteral("the reader role may read pg_stat_activity, where the readers see each "
                                            "other's statements; revoke it as the README shows")}});
}

} // namespace

void refuseSuperusers(Database &owner, const ServerConfig &cfg)
{
    if (owner.dialect() != Dialect::PostgreSQL)
        return;
    QSqlDatabase db = owner.writer();
    const QString me = scalar(db, QStringLiteral("SELECT current_user")).toString();
    if (me == cfg.readerUser)
        throw DbError(QStringLiteral("the reader role %1 is the server's own role: client statements need a role of their own")
                          .arg(cfg.readerUser));
    const QVariant reader = scalar(db, QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = ?"), {cfg.readerUser});
    if (!reader.isValid())
        throw DbError(QStringLiteral("the reader role %1 does not exist (create it as the set-up in the README shows)")
                          .arg(cfg.readerUser));
    if (cfg.allowSuperuser)
        return;
    if (scalar(db, QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = current_user")).toBool())
        throw DbError(
            QStringLiteral("the server's role %1 is a superuser; give it an ordinary role or start with --allow-superuser")
                .arg(me));
    if (reader.toBool())
        throw DbError(
            QStringLiteral("the reader role %1 is a superuser; give it an ordinary role or start with --allow-superuser")
                .arg(cfg.readerUser));
}

void createReaderObjects(QSqlDatabase db)
{
    const QString qs = currentSchema(db);
    // An older set-up may have made the table already.
    execPlain(db, QStringLiteral("CREATE TABLE IF NOT EXISTS VGN_READER_SCOPE (PID INTEGER PRIMARY KEY, "
                                 "COD_EMPR SMALLINT NOT NULL, USER_CODE VARCHAR(8) NOT NULL)"));
    createScopeFunctions(db, qs);
    updateOlderPolicies(db, qs);
}

// Done at every start rather than once by a migration: the reader role is a
// setting (another role may read from the next start on), client tables are
// made after the migrations (each needs its grant and, with COD_EMPR, its
// policy), a grant made by hand may have opened a login table since, and
// scopes of backends gone since the last start must not outlive them.
void prepareReaderAccess(Database &owner, const ServerConfig &cfg)
{
    if (owner.dialect() != Dialect::PostgreSQL)
        return;
    QSqlDatabase db = owner.writer();
    const QString reader = quoteIdent(cfg.readerUser);
    const QString qs = currentSchema(db);
    Transaction tx(db);
    // Several servers may start at once; the set-up is done by one at a time.
    execPlain(db, QStringLiteral("SELECT pg_advisory_xact_lock(7236110451)"));
    // Scopes of backends that are gone: a new backend given the same
    // process id must not start with a scope it was never given.
    execPlain(db, QStringLiteral("DELETE FROM VGN_READER_SCOPE WHERE PID NOT IN (SELECT pid FROM pg_stat_activity)"));
    execPlain(db, QStringLiteral(
                      "GRANT EXECUTE ON FUNCTION %1.vgn_scope_company(), %1.vgn_scope_user(), %1.vgn_row_fits(bigint, bigint) "
                      "TO %2")
                      .arg(qs, reader));
    for (const ReaderTable &t : readerTables(db, cfg))
        applyTableAccess(db, qs, reader, t);
    tx.commit();
    warnOfOpenFunctions(db, cfg);
}

} // namespace vgn::server

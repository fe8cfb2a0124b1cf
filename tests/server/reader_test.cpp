// The reader keeps the statements it prepared on each pooled connection.
// A kept statement must answer for the scope and the schema of the call
// that runs it, never for those of the call that prepared it.

#include "server/Db.h"
#include "server/ReaderAccess.h"
#include "server/ReaderPool.h"
#include "server/Schema.h"
#include "backends.h"
#include "server_fixture.h"
#include "test_calls.h"

#include <QSqlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace vgn::test;
using vgn::server::ReaderPool;
using vgn::server::ReaderScope;

namespace {

class ReaderStatementTest : public BackendTest<> {
protected:
    ReaderStatementTest() : db_(postgres()), server_(db_.url()), cfg_(server_.host().config())
    {
        // One connection: every call below lands on the same one.
        cfg_.readerPoolSize = 1;
        exec(QStringLiteral("CREATE TABLE ZZ_PRUEB (COD_EMPR SMALLINT NOT NULL, VAL_PRUE INTEGER NOT NULL)"));
        exec(QStringLiteral("INSERT INTO ZZ_PRUEB VALUES (1, 10), (1, 20), (2, 300), (3, 4000)"));
        grantReader();
        pool_ = std::make_unique<ReaderPool>(server_.host().database(), cfg_);
    }

    void exec(const QString &sql) { vgn::server::execPlain(server_.host().database().writer(), sql); }
    // PostgreSQL: grants and row policies for the tables made by the test.
    void grantReader() { vgn::server::prepareReaderAccess(server_.host().database(), cfg_); }
    // A database an older server set up: its schema from before the
    // migration of the readers' objects, brought to the latest, then the
    // set-up of a start.
    void migrateAsOlderSetUp()
    {
        exec(QStringLiteral("DELETE FROM VGN_SCHEMA WHERE VERSION >= 3"));
        vgn::server::migrate(server_.host().database());
        grantReader();
    }

    // The values of the first row, as text ("" for none, "<null>" for Null).
    QStringList firstRow(const ReaderScope &scope, const QString &sql, QStringList *columns = nullptr,
                         const vgn::server::ReaderLimits &limits = {})
    {
        auto lease = pool_->acquire(scope, limits);
        auto r = lease.query(sql);
        if (columns) {
            columns->clear();
            for (int i = 0; i < r->record().count(); ++i)
                *columns << r->record().fieldName(i).toUpper();
        }
        QStringList out;
        if (!r->next())
            return out;
        for (int i = 0; i < r->record().count(); ++i) {
            const QVariant v = r->value(i);
            out << (v.isNull() ? QStringLiteral("<null>") : v.toString());
        }
        return out;
    }

    TestDatabase db_;
    TestServer server_;
    vgn::server::ServerConfig cfg_;
    std::unique_ptr<ReaderPool> pool_;
};

// The same texts, one connection, the scope changing from call to call: each
// call sees the rows of its own scope alone.
TEST_P(ReaderStatementTest, AReusedStatementSeesTheScopeOfItsOwnCall)
{
    const QString sum = QStringLiteral("SELECT COUNT(*), SUM(VAL_PRUE) FROM ZZ_PRUEB");
    const QString other = QStringLiteral("SELECT COUNT(*) FROM (SELECT * FROM ZZ_PRUEB WHERE COD_EMPR = 2) q");
    struct Step {
        int company;
        QStringList sum; // count and sum of the scope's rows
        QString other;   // rows of company 2 the scope lets through
    };
    // Past the fifth run PostgreSQL may switch a kept statement to its
    // generic plan: the steps go beyond that.
    const Step steps[] = {
        {1, {"2", "30"}, "0"},   {2, {"1", "300"}, "1"},    {1, {"2", "30"}, "0"},
        {3, {"1", "4000"}, "0"}, {9, {"0", "<null>"}, "0"}, {2, {"1", "300"}, "1"},
        {1, {"2", "30"}, "0"},   {2, {"1", "300"}, "1"},    {3, {"1", "4000"}, "0"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.company);
        EXPECT_EQ(firstRow({s.company, QStringLiteral("NOMINA")}, sum), s.sum);
        EXPECT_EQ(firstRow({s.company, QStringLiteral("NOMINA")}, other), QStringList{s.other});
    }
}

// A statement that names a company itself gets at most the rows of that
// company inside its scope, however it writes the comparison: the database
// may fold the scope's term and the statement's own into one, never drop
// the scope's.
TEST_P(ReaderStatementTest, AStatementsOwnCompanyTermNeverWidensItsScope)
{
    struct Case {
        const char *sql;
        QVariantList values;
        const char *counts; // rows seen under scopes 1, 2, 3 and 9
    };
    const Case cases[] = {
        {"SELECT COUNT(*) FROM ZZ_PRUEB WHERE COD_EMPR = 2", {}, "0 1 0 0"},
        {"SELECT COUNT(*) FROM ZZ_PRUEB WHERE 2 = COD_EMPR", {}, "0 1 0 0"},
        {"SELECT COUNT(*) FROM ZZ_PRUEB WHERE COD_EMPR = ?", {2}, "0 1 0 0"},
        {"SELECT COUNT(*) FROM ZZ_PRUEB WHERE COD_EMPR = '1'", {}, "2 0 0 0"},
        {"SELECT COUNT(*) FROM ZZ_PRUEB WHERE COD_EMPR IN (1, 2, 3)", {}, "2 1 1 0"},
        {"SELECT COUNT(*) FROM ZZ_PRUEB WHERE COD_EMPR = 1 OR COD_EMPR = 3", {}, "2 0 1 0"},
        {"SELECT COUNT(*) FROM (SELECT * FROM ZZ_PRUEB WHERE COD_EMPR = 3) q", {}, "0 0 1 0"},
        {"SELECT COUNT(*) FROM ZZ_PRUEB a LEFT JOIN ZZ_PRUEB b ON b.COD_EMPR = 2 WHERE b.COD_EMPR IS NOT NULL", {}, "0 1 0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        QStringList counts;
        for (const int company : {1, 2, 3, 9}) {
            auto lease = pool_->acquire({company, QStringLiteral("NOMINA")});
            auto r = lease.query(QString::fromUtf8(c.sql), c.values);
            counts << (r->next() ? r->value(0).toString() : QStringLiteral("none"));
        }
        EXPECT_EQ(counts.join(u' '), QString::fromUtf8(c.counts));
    }
}

// The cases of one database alone.
class ReaderStatementPostgresTest : public ReaderStatementTest {};
class ReaderStatementSqliteTest : public ReaderStatementTest {};

// The scope functions read the scope of the backend that runs them, so the
// migrations mark them to run in it alone, and mark them again in a
// database where an older set-up left them unsafe. Only a lease that asks
// for workers (the server's counts) is planned for them: a statement of any other lease,
// the always-false probe of a data set among them, stays in its backend,
// even when it is the same text a lease with workers ran before. With
// workers as cheap as the planner can take them, each call still sees the
// rows of its own scope alone.
TEST_P(ReaderStatementPostgresTest, OnlyLeasesThatAskForWorkersGetThemAndKeepTheirScope)
{
    exec(QStringLiteral("ALTER FUNCTION vgn_scope_company() PARALLEL UNSAFE"));
    exec(QStringLiteral("ALTER FUNCTION vgn_scope_user() PARALLEL UNSAFE"));
    migrateAsOlderSetUp();
    QSqlDatabase owner = server_.host().database().writer();
    QSqlQuery q = vgn::server::execSql(owner, QStringLiteral("SELECT proname, proparallel FROM pg_proc WHERE proname IN "
                                                             "('vgn_scope_company', 'vgn_scope_user') ORDER BY proname"));
    QStringList marks;
    while (q.next())
        marks << q.value(0).toString() + u'=' + q.value(1).toString();
    EXPECT_EQ(marks, (QStringList{"vgn_scope_company=r", "vgn_scope_user=r"}));

    // The process that evaluates a call of it: a worker's, or the backend's.
    exec(QStringLiteral("CREATE FUNCTION zz_pid() RETURNS integer LANGUAGE plpgsql PARALLEL SAFE AS "
                        "$$ BEGIN RETURN pg_backend_pid(); END $$"));
    exec(QStringLiteral("GRANT EXECUTE ON FUNCTION zz_pid() TO %1").arg(cfg_.readerUser));
    // New connections of this database plan for workers whatever the size
    // of the table, and leave the scan to them.
    const QString database = vgn::server::scalar(owner, QStringLiteral("SELECT current_database()")).toString();
    const bool before16 =
        vgn::server::scalar(owner, QStringLiteral("SELECT current_setting('server_version_num')::int")).toInt() < 160000;
    for (const QString &setting :
         {QStringLiteral("parallel_setup_cost = 0"), QStringLiteral("parallel_tuple_cost = 0"),
          QStringLiteral("min_parallel_table_scan_size = 0"), QStringLiteral("parallel_leader_participation = off"),
          before16 ? QStringLiteral("force_parallel_mode = on") : QStringLiteral("debug_parallel_query = on")})
        exec(QStringLiteral("ALTER DATABASE %1 SET %2").arg(database, setting));
    pool_ = std::make_unique<ReaderPool>(server_.host().database(), cfg_);

    vgn::server::ReaderLimits workers;
    workers.parallel = true;
    const ReaderScope scope{1, QStringLiteral("NOMINA")};
    auto plan = [&](const QString &sql, const vgn::server::ReaderLimits &limits) {
        auto lease = pool_->acquire(scope, limits);
        auto r = lease.query(QStringLiteral("EXPLAIN ") + sql);
        QString text;
        while (r->next())
            text += r->value(0).toString() + u'\n';
        return text;
    };
    for (const QString &sql :
         {QStringLiteral("SELECT COUNT(*) FROM ZZ_PRUEB"), QStringLiteral("SELECT * FROM ZZ_PRUEB WHERE 1 = 0")}) {
        SCOPED_TRACE(sql.toStdString());
        EXPECT_TRUE(plan(sql, workers).contains(u"Gather"));
        EXPECT_FALSE(plan(sql, {}).contains(u"Gather"));
    }

    const QString backend = firstRow(scope, QStringLiteral("SELECT pg_backend_pid()")).value(0);
    const QString where = QStringLiteral("SELECT MAX(zz_pid()) FROM ZZ_PRUEB");
    EXPECT_NE(firstRow(scope, where, nullptr, workers).value(0), backend);
    EXPECT_EQ(firstRow(scope, where).value(0), backend);

    const QString sum = QStringLiteral("SELECT COUNT(*), SUM(VAL_PRUE) FROM ZZ_PRUEB");
    const QString other = QStringLiteral("SELECT COUNT(*) FROM (SELECT * FROM ZZ_PRUEB WHERE COD_EMPR = 2) q");
    for (const auto &[company, rows, others] :
         {std::tuple{1, QStringList{"2", "30"}, "0"}, std::tuple{2, QStringList{"1", "300"}, "1"},
          std::tuple{9, QStringList{"0", "<null>"}, "0"}}) {
        SCOPED_TRACE(company);
        EXPECT_EQ(firstRow({company, QStringLiteral("NOMINA")}, sum, nullptr, workers), rows);
        EXPECT_EQ(firstRow({company, QStringLiteral("NOMINA")}, other, nullptr, workers),
                  QStringList{QString::fromLatin1(others)});
    }
}

// A database set up by an older server keeps its policies in the form that
// calls the scope functions for every row: its migration brings them to the
// form that reads the scope once per statement, and each call still sees
// the rows of its own scope alone.
TEST_P(ReaderStatementPostgresTest, OlderPoliciesComeToReadTheScopeOncePerStatement)
{
    exec(QStringLiteral("ALTER POLICY vgn_scope ON ZZ_PRUEB USING (cod_empr = vgn_scope_company())"));
    migrateAsOlderSetUp();
    QSqlQuery q = vgn::server::execSql(server_.host().database().writer(),
                                       QStringLiteral("SELECT pg_get_expr(polqual, polrelid) FROM pg_policy "
                                                      "WHERE polname = 'vgn_scope' AND polrelid = 'zz_prueb'::regclass"));
    ASSERT_TRUE(q.next());
    EXPECT_TRUE(q.value(0).toString().contains(QStringLiteral("SELECT"))) << q.value(0).toString().toStdString();
    const QString sum = QStringLiteral("SELECT COUNT(*), SUM(VAL_PRUE) FROM ZZ_PRUEB");
    EXPECT_EQ(firstRow({2, QStringLiteral("NOMINA")}, sum), (QStringList{"1", "300"}));
    EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, sum), (QStringList{"2", "30"}));
}
VGN_ON_POSTGRES_ONLY(ReaderStatementPostgresTest);

// Bound values of one call do not stay with the statement for the next.
TEST_P(ReaderStatementTest, AReusedStatementTakesTheValuesOfItsOwnCall)
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM ZZ_PRUEB WHERE VAL_PRUE >= ?");
    const std::pair<int, QString> steps[] = {{0, "2"}, {15, "1"}, {0, "2"}, {21, "0"}};
    for (const auto &[min, count] : steps) {
        SCOPED_TRACE(min);
        auto lease = pool_->acquire({1, QStringLiteral("NOMINA")});
        auto r = lease.query(sql, {min});
        ASSERT_TRUE(r->next());
        EXPECT_EQ(r->value(0).toString(), count);
    }
}

// A held lease reads the database as its first statement found it, however
// the owner writes meanwhile; once it ends, the same connection reads the
// database as it is again.
TEST_P(ReaderStatementTest, AHeldLeaseKeepsItsSnapshotUntilItEnds)
{
    const ReaderScope scope{1, QStringLiteral("NOMINA")};
    const QString sum = QStringLiteral("SELECT COUNT(*), SUM(VAL_PRUE) FROM ZZ_PRUEB");
    auto read = [&](ReaderPool::Lease &lease) {
        auto r = lease.query(sum);
        EXPECT_TRUE(r->next());
        return QStringList{r->value(0).toString(), r->value(1).toString()};
    };
    {
        auto held = pool_->acquire(scope, {}, true);
        EXPECT_EQ(read(held), (QStringList{"2", "30"}));
        exec(QStringLiteral("INSERT INTO ZZ_PRUEB VALUES (1, 5)"));
        EXPECT_EQ(read(held), (QStringList{"2", "30"}));
        held.restartClock();
        EXPECT_EQ(read(held), (QStringList{"2", "30"}));
    }
    auto lease = pool_->acquire(scope);
    EXPECT_EQ(read(lease), (QStringList{"3", "35"}));
    exec(QStringLiteral("INSERT INTO ZZ_PRUEB VALUES (1, 100)"));
    EXPECT_EQ(read(lease), (QStringList{"4", "135"}));
}

// A kept "SELECT *" after its table gained a column: the new layout, not
// the one it was prepared for (nor an error for the change).
TEST_P(ReaderStatementTest, AKeptStatementTakesTheLayoutItRunsOn)
{
    const QString sql = QStringLiteral("SELECT * FROM ZZ_PRUEB WHERE VAL_PRUE = 10");
    QStringList columns;
    EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, sql, &columns), (QStringList{"1", "10"}));
    EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, sql, &columns), (QStringList{"1", "10"}));
    EXPECT_EQ(columns, (QStringList{"COD_EMPR", "VAL_PRUE"}));
    exec(QStringLiteral("ALTER TABLE ZZ_PRUEB ADD COLUMN OBS_PRUE VARCHAR(10) DEFAULT 'nueva'"));
    EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, sql, &columns), (QStringList{"1", "10", "nueva"}));
    EXPECT_EQ(columns, (QStringList{"COD_EMPR", "VAL_PRUE", "OBS_PRUE"}));
    // And the scope still holds on the new layout.
    EXPECT_EQ(firstRow({2, QStringLiteral("NOMINA")}, sql), QStringList{});
}

// A client statement may drop the server's prepared statements or prepare
// its own under the names the server uses; the server's next statement on
// that connection still answers for itself.
TEST_P(ReaderStatementTest, ClientPreparesAndDeallocatesDoNotStandInForTheServersStatements)
{
    const QString sum = QStringLiteral("SELECT COUNT(*), SUM(VAL_PRUE) FROM ZZ_PRUEB");
    const QString other = QStringLiteral("SELECT COUNT(*), MAX(VAL_PRUE) FROM ZZ_PRUEB");
    const QStringList interludes[] = {
        {QStringLiteral("DEALLOCATE ALL")},
        {QStringLiteral("DEALLOCATE ALL"), QStringLiteral("PREPARE vgn_reader_1 AS SELECT 999, 999")},
        {QStringLiteral("PREPARE vgn_reader_1 AS SELECT 999, 999"), QStringLiteral("PREPARE vgn_reader_2 AS SELECT 998, 998"),
         QStringLiteral("PREPARE vgn_reader_3 AS SELECT 997, 997")},
    };
    for (const QStringList &interlude : interludes) {
        SCOPED_TRACE(interlude.join(u" / ").toStdString());
        pool_ = std::make_unique<ReaderPool>(server_.host().database(), cfg_);
        EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, sum), (QStringList{"2", "30"}));
        for (const QString &sql : interlude) {
            try {
                firstRow({1, QStringLiteral("NOMINA")}, sql);
            } catch (const vgn::server::ReaderError &) {
                // Refused: the statement the server keeps stays its own.
            }
        }
        EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, sum), (QStringList{"2", "30"}));
        EXPECT_EQ(firstRow({2, QStringLiteral("NOMINA")}, other), (QStringList{"1", "300"}));
        EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, other), (QStringList{"2", "20"}));
    }
}

// Tables made, remade or widened by another connection between two calls of
// the same connection: the second call answers for the schema it meets.
TEST_P(ReaderStatementSqliteTest, AKeptStatementFollowsTheSchemaItRunsOn)
{
    struct Case {
        const char *name;
        QString sql;
        std::function<void()> change;
        QStringList before, after; // first row before and after the change
    };
    const Case cases[] = {
        // Made without the company column, it was readable whole; made again
        // with it, it shows the scope's rows only.
        {"a table remade with the company column",
         QStringLiteral("SELECT COUNT(*) FROM ZZ_PLANO"),
         [&] {
             exec(QStringLiteral("DROP TABLE ZZ_PLANO"));
             exec(QStringLiteral("CREATE TABLE ZZ_PLANO (COD_EMPR SMALLINT NOT NULL, VAL_PLAN INTEGER)"));
             exec(QStringLiteral("INSERT INTO ZZ_PLANO VALUES (1, 1), (2, 2), (2, 3)"));
         },
         {"3"},
         {"1"}},
        {"a table gaining the company column",
         QStringLiteral("SELECT COUNT(*) FROM ZZ_PLANO"),
         [&] {
             exec(QStringLiteral("ALTER TABLE ZZ_PLANO ADD COLUMN COD_EMPR SMALLINT NOT NULL DEFAULT 2"));
             exec(QStringLiteral("INSERT INTO ZZ_PLANO (VAL_PLAN, COD_EMPR) VALUES (9, 1)"));
         },
         {"3"},
         {"1"}},
        {"a table dropped",
         QStringLiteral("SELECT COUNT(*) FROM ZZ_PLANO"),
         [&] { exec(QStringLiteral("DROP TABLE ZZ_PLANO")); },
         {"3"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exec(QStringLiteral("DROP TABLE IF EXISTS ZZ_PLANO"));
        exec(QStringLiteral("CREATE TABLE ZZ_PLANO (VAL_PLAN INTEGER)"));
        exec(QStringLiteral("INSERT INTO ZZ_PLANO VALUES (1), (2), (3)"));
        // A new pool each time: its connection learns ZZ_PLANO as it is now.
        pool_ = std::make_unique<ReaderPool>(server_.host().database(), cfg_);
        EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, c.sql), c.before);
        EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, c.sql), c.before);
        c.change();
        if (c.after.isEmpty()) {
            EXPECT_THROW(firstRow({1, QStringLiteral("NOMINA")}, c.sql), vgn::server::ReaderError);
            continue;
        }
        EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, c.sql), c.after);
    }
}

// A table made after the connection opened is learnt, shadowed like the
// others, and its statement kept from then on.
TEST_P(ReaderStatementSqliteTest, ATableMadeLaterIsShadowedOnItsFirstUse)
{
    EXPECT_EQ(firstRow({2, QStringLiteral("NOMINA")}, QStringLiteral("SELECT COUNT(*) FROM ZZ_PRUEB")), QStringList{"1"});
    exec(QStringLiteral("CREATE TABLE ZZ_NUEVO (COD_EMPR SMALLINT NOT NULL, VAL_NUEV INTEGER)"));
    exec(QStringLiteral("INSERT INTO ZZ_NUEVO VALUES (1, 5), (2, 6), (2, 7)"));
    const QString sql = QStringLiteral("SELECT COUNT(*), SUM(VAL_NUEV) FROM ZZ_NUEVO");
    EXPECT_EQ(firstRow({2, QStringLiteral("NOMINA")}, sql), (QStringList{"2", "13"}));
    EXPECT_EQ(firstRow({1, QStringLiteral("NOMINA")}, sql), (QStringList{"1", "5"}));
    // Past the view, straight at the table: refused, as for any shadowed one.
    EXPECT_THROW(firstRow({1, QStringLiteral("NOMINA")}, QStringLiteral("SELECT COUNT(*) FROM main.ZZ_NUEVO")),
                 vgn::server::ReaderError);
}
VGN_ON_SQLITE_ONLY(ReaderStatementSqliteTest);

VGN_ON_BOTH_DATABASES(ReaderStatementTest);

} // namespace

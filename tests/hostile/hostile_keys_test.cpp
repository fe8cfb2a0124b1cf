// Hostile selections handed to "Procesar", on SQLite and on PostgreSQL: the
// reader confines what a selection reads, but the key values it returns are
// the client's own text. Forged, computed or made-up keys must never choose
// which rows the server's own connection copies or deletes, nor tell whether
// another company's keys exist; and a session that keeps failing must not
// grow its log without end.

#include "server/Db.h"
#include "backends.h"
#include "server_fixture.h"
#include "test_calls.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <tuple>

using namespace vgn::test;
using vgn::server::Database;
using vgn::server::DbUrl;

namespace {

// Failed rows of a run written one by one; the rest are only counted.
constexpr int kListed = 1;

void configure(vgn::server::ServerConfig &c)
{
    c.lockTimeoutMs = 2000;
    c.maxLoggedFailures = kListed;
}

class HostileKeysFixture : public ::testing::Test {
protected:
    explicit HostileKeysFixture(bool postgres)
        : db_(postgres), staged_(stageKeyless(db_.url())), server_(db_.url(), configure), stub_(server_.stub())
    {
        nomina_ = loginOrFail(*stub_, "NOMINA", kDemoPassword, 1);
        // CONSULTA is the user of company 2 alone. As a read-only user it may
        // not run processes at all; an operator of company 2 is what can try
        // to reach company 1's rows through a run.
        exec(QStringLiteral("UPDATE VGN_USERS SET USER_TYPE = 'USUARIO' WHERE USER_CODE = 'CONSULTA'"));
        consulta_ = loginOrFail(*stub_, "CONSULTA", kDemoPassword, 2);
    }

    struct Run {
        int status = -1;
        int64_t copied = -1, failed = -1, deleted = -1;
        QString message;
    };
    Run procesar(const pb::LoginReply &who, const QString &sel, const QString &orig, const QString &dest, bool del)
    {
        const auto r =
            callMethod(*stub_, who.token(), "Procesar",
                       {vArr({vStr(sel), vStr(orig), vStr(dest), vBool(del), vInt(who.session_id())}), vEmpty(), vStr("")});
        EXPECT_TRUE(r.status.ok()) << r.status.error_message();
        Run out;
        out.status = r.result;
        if (r.args.size() > 2)
            out.message = text(r.args[2]);
        if (r.args.size() > 1 && r.args[1].array_value().items_size() >= 4) {
            const auto &a = r.args[1].array_value();
            out.copied = a.items(0).int_value();
            out.failed = a.items(2).int_value();
            out.deleted = a.items(3).int_value();
        }
        return out;
    }

    Database owner() { return Database(DbUrl::parse(db_.url(), nullptr), 30000); }
    int count(const QString &sql)
    {
        Database d = owner();
        return vgn::server::scalar(d.writer(), sql, {}).toInt();
    }
    void exec(const QString &sql)
    {
        Database d = owner();
        vgn::server::execSql(d.writer(), sql, {});
    }
    // The keys of a table's rows, each as one text.
    std::set<std::string> keysOf(const QString &table, const QString &keys, const QString &where)
    {
        Database d = owner();
        QSqlQuery q(d.writer());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(keys, table, where)));
        std::set<std::string> out;
        while (q.next()) {
            QStringList k;
            for (int i = 0; i < q.record().count(); ++i)
                k << q.value(i).toString();
            out.insert(k.join(u'|').toStdString());
        }
        return out;
    }

    // An origin without a key and its destination, defined for both
    // companies; created before the server starts, so that its readers are
    // granted them like every other table.
    static bool stageKeyless(const QString &url)
    {
        Database d(DbUrl::parse(url, nullptr), 30000);
        QSqlDatabase w = d.writer();
        for (const char *t : {"NO_SLLAV", "NO_HSLLA"})
            vgn::server::execPlain(w, QStringLiteral("CREATE TABLE %1 (COD_EMPR SMALLINT NOT NULL, COD_EMPL INTEGER NOT NULL, "
                                                     "OBS_NOVE VARCHAR(20))")
                                          .arg(QLatin1String(t)));
        const QVariantList rows[] = {
            {1, 1001, QStringLiteral("uno")}, {1, 1002, QVariant()}, {2, 1001, QStringLiteral("dos")}, {2, 1003, QVariant()}};
        for (const QVariantList &r : rows)
            vgn::server::execSql(w, QStringLiteral("INSERT INTO NO_SLLAV (COD_EMPR, COD_EMPL, OBS_NOVE) VALUES (?, ?, ?)"), r);
        for (int company : {1, 2})
            vgn::server::execSql(
                w,
                QStringLiteral("INSERT INTO GN_MNTAB (COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP, ACT_USUA, ACT_HORA, "
                               "ACT_ESTA) VALUES (?, 'NO_SLLAV', 'NO_HSLLA', 'Sin llave', 'ADMIN', ?, 'A')"),
                {company, QDateTime::currentDateTime()});
        return true;
    }

    TestDatabase db_;
    bool staged_;
    TestServer server_;
    std::unique_ptr<pb::AppServer::Stub> stub_;
    pb::LoginReply nomina_, consulta_;
};

// NOMINA works on company 1 only; every selection below returns keys of
// company 2, forged or made up in its own text. Nothing of company 2 moves,
// and nothing of company 1 either: no row of the origin has those keys.
class HostileKeysTest : public HostileKeysFixture, public ::testing::WithParamInterface<Backend> {
protected:
    HostileKeysTest() : HostileKeysFixture(GetParam() == Backend::PostgreSQL) {}
};

// The selections below, by their place.
const char *const kForgedSelections[] = {
    // A constant in place of the company column.
    "SELECT 2 AS COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM FROM NO_ACUMU",
    // The company computed from the session's own rows.
    "SELECT COD_EMPR + 1 AS COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM FROM NO_ACUMU",
    // A common table expression named like the origin, made of constants.
    "WITH NO_ACUMU AS (SELECT 2 AS COD_EMPR, 1001 AS COD_EMPL, 1 AS COD_CONC, 2025 AS ANO_ACUM, 1 AS MES_ACUM "
    "UNION ALL SELECT 2, 1002, 5, 2025, 3) SELECT * FROM NO_ACUMU"};

class HostileForgedKeysTest : public HostileKeysFixture, public ::testing::WithParamInterface<std::tuple<Backend, int>> {
protected:
    HostileForgedKeysTest() : HostileKeysFixture(std::get<0>(GetParam()) == Backend::PostgreSQL) {}
    static const char *selection() { return kForgedSelections[std::get<1>(GetParam())]; }
};

TEST_P(HostileForgedKeysTest, ForgedCompanyKeysMoveNoRowOfAnotherCompany)
{
    const int ofOne = count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1"));
    const int ofTwo = count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2"));
    ASSERT_EQ(ofOne, 7200);
    ASSERT_EQ(ofTwo, 4800);
    const Run r =
        procesar(nomina_, QString::fromLatin1(selection()), QStringLiteral("NO_ACUMU"), QStringLiteral("NO_HACUM"), true);
    EXPECT_EQ(r.copied, 0) << r.message.toStdString();
    EXPECT_EQ(r.deleted, 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2")), ofTwo);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1")), ofOne);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 0);
}

// Named Selection0_SQLite, Selection0_PostgreSQL and so on.
INSTANTIATE_TEST_SUITE_P(Selections, HostileForgedKeysTest,
                         ::testing::Combine(::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                                            ::testing::Range(0, int(std::size(kForgedSelections)))),
                         [](const auto &info) {
                             return "Selection" + std::to_string(std::get<1>(info.param)) + "_"
                                    + backendName(std::get<0>(info.param));
                         });

// CONSULTA works on company 2 only and moves novelties to the history with
// the origin deleted, naming company 1's keys.
TEST_P(HostileKeysTest, AnotherCompanysRowsAreNeverDeleted)
{
    const int noved = count(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1"));
    const int hnove = count(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE WHERE COD_EMPR = 1"));
    ASSERT_EQ(noved, 2400);
    const Run r = procesar(consulta_, QStringLiteral("SELECT 1 AS COD_EMPR, COD_EMPL, COD_CONC, FEC_NOVE FROM NO_NOVED"),
                           QStringLiteral("NO_NOVED"), QStringLiteral("NO_HNOVE"), true);
    EXPECT_EQ(r.copied, 0) << r.message.toStdString();
    EXPECT_EQ(r.deleted, 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1")), noved);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE WHERE COD_EMPR = 1")), hnove);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE WHERE COD_EMPR = 2")), 0);
}

// With the delete off nothing is lost, but the copied count could still
// tell which made-up keys exist in another company: keys that exist there
// and keys that exist nowhere must give the same answer.
TEST_P(HostileKeysTest, TheCopiedCountTellsNothingAboutAnotherCompanysKeys)
{
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2 AND COD_EMPL IN (1001, 1002) "
                                   "AND COD_CONC = 5 AND ANO_ACUM = 2025 AND MES_ACUM = 2")),
              2);
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPL IN (9001, 9002)")), 0);
    const QString probe =
        QStringLiteral("WITH NO_ACUMU AS (SELECT 2 AS COD_EMPR, %1 AS COD_EMPL, 5 AS COD_CONC, 2025 AS ANO_ACUM, "
                       "2 AS MES_ACUM UNION ALL SELECT 2, %2, 5, 2025, 2) SELECT * FROM NO_ACUMU");
    const Run existing =
        procesar(nomina_, probe.arg(1001).arg(1002), QStringLiteral("NO_ACUMU"), QStringLiteral("NO_HACUM"), false);
    const Run madeUp =
        procesar(nomina_, probe.arg(9001).arg(9002), QStringLiteral("NO_ACUMU"), QStringLiteral("NO_HACUM"), false);
    EXPECT_EQ(existing.copied, 0);
    EXPECT_EQ(madeUp.copied, 0);
    EXPECT_EQ(existing.status, madeUp.status);
    EXPECT_EQ(existing.failed, madeUp.failed);
    EXPECT_EQ(existing.message, madeUp.message);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 0);
}

// Keys computed from the session's own rows: the run moves exactly the
// origin rows whose keys the selection names, never a row beside them that
// happens to make a key range add up. CONSULTA works on company 2, whose
// keys come last in the origins; the fixture leaves gaps in them, so that
// each selection returns as many keys no row has as there are rows it does
// not name from its first key to the end of the origin.
TEST_P(HostileKeysTest, ComputedKeysMoveExactlyTheRowsTheyName)
{
    struct Case {
        const char *origin, *destination, *keys;
        const char *gap; // rows the fixture removes first
        const char *sel;
        const char *named; // the origin rows that the selection's keys name
    } cases[] = {
        // Months 1, 2, 4 and 5 shifted name 2, 3 (gone), 5 and 6; month 4 is
        // not named.
        {"NO_ACUMU", "NO_HACUM", "COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM",
         "COD_EMPR = 2 AND COD_EMPL = 1200 AND COD_CONC = 410 AND MES_ACUM = 3",
         "SELECT COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM + 1 AS MES_ACUM FROM NO_ACUMU "
         "WHERE COD_EMPL = 1200 AND COD_CONC = 410 AND MES_ACUM IN (1, 2, 4, 5)",
         "COD_EMPR = 2 AND COD_EMPL = 1200 AND COD_CONC = 410 AND MES_ACUM IN (2, 5, 6)"},
        // Employees 1197 and 1198 shifted by one name novelties of 1198 and
        // 1199 (gone) on their own dates; each employee's novelties fall on a
        // day of their own, so no row has those keys. 1198's and 1200's rows
        // are not named.
        {"NO_NOVED", "NO_HNOVE", "COD_EMPR, COD_EMPL, COD_CONC, FEC_NOVE", "COD_EMPR = 2 AND COD_EMPL = 1199",
         "SELECT COD_EMPR, COD_EMPL + 1 AS COD_EMPL, COD_CONC, FEC_NOVE FROM NO_NOVED WHERE COD_EMPL IN (1197, 1198)", "1 = 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sel);
        const QString origin = QString::fromLatin1(c.origin), destination = QString::fromLatin1(c.destination);
        const QString keys = QString::fromLatin1(c.keys);
        exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(origin, QString::fromLatin1(c.gap)));
        const std::set<std::string> named = keysOf(origin, keys, QString::fromLatin1(c.named));
        const std::set<std::string> originBefore = keysOf(origin, keys, QStringLiteral("1 = 1"));
        const std::set<std::string> destBefore = keysOf(destination, keys, QStringLiteral("1 = 1"));
        const Run r = procesar(consulta_, QString::fromLatin1(c.sel), origin, destination, true);
        EXPECT_EQ(r.status, 0) << r.message.toStdString();
        EXPECT_EQ(r.copied, int64_t(named.size()));
        EXPECT_EQ(r.deleted, int64_t(named.size()));
        std::set<std::string> gone, arrived;
        const std::set<std::string> originAfter = keysOf(origin, keys, QStringLiteral("1 = 1"));
        for (const std::string &k : originBefore)
            if (!originAfter.count(k))
                gone.insert(k);
        for (const std::string &k : keysOf(destination, keys, QStringLiteral("1 = 1")))
            if (!destBefore.count(k))
                arrived.insert(k);
        EXPECT_EQ(gone, named);
        EXPECT_EQ(arrived, named);
    }
}

// An origin without a key has its rows copied as values: those values are
// the origin's own rows that the selection names, never the selection's.
TEST_P(HostileKeysTest, WithoutAKeyTheCopiedRowsAreTheOriginsOwn)
{
    struct Case {
        const char *sel;
        const char *copied; // rows of NO_SLLAV the copy must equal
    } cases[] = {
        {"SELECT 2 AS COD_EMPR, COD_EMPL, OBS_NOVE FROM NO_SLLAV", "1 = 0"},
        {"SELECT COD_EMPR, COD_EMPL, 'inventado' AS OBS_NOVE FROM NO_SLLAV", "1 = 0"},
        {"WITH NO_SLLAV AS (SELECT 2 AS COD_EMPR, 1003 AS COD_EMPL, NULL AS OBS_NOVE) SELECT * FROM NO_SLLAV", "1 = 0"},
        // The session's own rows go, the one with a NULL as well.
        {"SELECT * FROM NO_SLLAV", "COD_EMPR = 1"},
    };
    const QString cols = QStringLiteral("COD_EMPR, COD_EMPL, OBS_NOVE");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sel);
        exec(QStringLiteral("DELETE FROM NO_HSLLA"));
        const Run r =
            procesar(nomina_, QString::fromLatin1(c.sel), QStringLiteral("NO_SLLAV"), QStringLiteral("NO_HSLLA"), false);
        EXPECT_EQ(r.status, 0) << r.message.toStdString();
        const std::set<std::string> want = keysOf(QStringLiteral("NO_SLLAV"), cols, QString::fromLatin1(c.copied));
        EXPECT_EQ(r.copied, int64_t(want.size()));
        EXPECT_EQ(keysOf(QStringLiteral("NO_HSLLA"), cols, QStringLiteral("1 = 1")), want);
    }
}

// One session, 2,000 runs that each fail on two rows already in the
// history: the session's log stays one row holding the last run's lines,
// small enough to read whatever came before.
TEST_P(HostileKeysTest, ASessionsLogStaysBoundedOverManyFailingRuns)
{
    const QString sel =
        QStringLiteral("SELECT * FROM NO_NOVED WHERE COD_EMPR = 1 AND COD_EMPL = 1040 AND COD_CONC IN (100, 110)");
    ASSERT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE WHERE COD_EMPR = 1 AND COD_EMPL = 1040 AND COD_CONC IN (100, 110)")),
        2);
    constexpr int kRuns = 2000;
    for (int i = 0; i < kRuns; ++i) {
        const Run r = procesar(nomina_, sel, QStringLiteral("NO_NOVED"), QStringLiteral("NO_HNOVE"), false);
        ASSERT_EQ(r.status, 1) << i << ": " << r.message.toStdString();
        ASSERT_EQ(r.failed, 2) << i;
    }
    const auto rows =
        getData(*stub_, nomina_.token(), "DtsPGnDloge", {},
                {{"PSM_COD_EMPR", vInt(1, 2)}, {"PIN_RMT_LOGP", vInt(nomina_.session_id())}, {"PST_COD_PROG", vNull()}});
    ASSERT_TRUE(rows.status.ok()) << rows.status.error_message();
    ASSERT_EQ(rows.rows.size(), 1u);
    const int txt = fieldIndex(rows, QStringLiteral("TXT_ERRO"));
    ASSERT_GE(txt, 0);
    const QString memo = text(rows.rows[0].values(txt));
    // One failed row listed (at most 1024 characters) and the line that
    // counts the other one, joined by a carriage return and a line feed.
    const QStringList lines = memo.split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.size(), kListed + 1) << memo.left(400).toStdString();
    EXPECT_LE(memo.size(), kListed * 1024 + 2 + 1024);
    EXPECT_TRUE(lines.last().contains(QStringLiteral("Otros 1 registros"))) << lines.last().toStdString();
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE COD_EMPR = 1 AND RMT_LOGP = %1").arg(nomina_.session_id())), 1);
}

VGN_ON_BOTH_DATABASES(HostileKeysTest);

} // namespace

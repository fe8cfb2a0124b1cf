// The vgnserver program as a process, on SQLite and on PostgreSQL: killed in
// the middle of a run, stopped by a signal, and two of them on one database.

#include "server/Db.h"
#include "backends.h"
#include "server_fixture.h"
#include "test_calls.h"

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <future>

namespace vgn::test {
namespace {

using vgn::server::Database;
using vgn::server::DbUrl;

// Adds `rows` rows of company 1 to NO_ACUMU (on top of the demo rows).
void growOrigin(const QString &url, int rows)
{
    Database db(DbUrl::parse(url, nullptr), 30000);
    QSqlDatabase c = db.writer();
    // One transaction for all the rows: another connection sees none of them until the commit,
    // then the whole set.
    vgn::server::Transaction tx(c);
    QSqlQuery q(c);
    ASSERT_TRUE(q.prepare(QStringLiteral(
        "INSERT INTO NO_ACUMU (COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM, VAL_ACUM, CAN_ACUM, ACT_USUA, ACT_HORA, "
        "ACT_ESTA) VALUES (1, ?, ?, 2024, ?, ?, 1, 'PRUEBA', ?, 'A')")));
    const QDateTime now = QDateTime::currentDateTime();
    // Month, concept and employee count up like the digits of a number, so no two rows share a
    // key. Row 61 gets employee 100001 (61 / 48 = 1), concept 2 (61 / 12 = 5, 5 % 4 = 1) and month
    // 2 (61 % 12 = 1).
    for (int i = 0; i < rows; ++i) {
        q.bindValue(0, 100000.0 + i / 48);
        q.bindValue(1, 1 + (i / 12) % 4);
        q.bindValue(2, 1 + i % 12);
        q.bindValue(3, 1000.0 + i);
        q.bindValue(4, now);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    tx.commit();
}

// Counts over a connection of its own, not through the server, so it works while a run is under
// way and after the server was killed, and sees committed rows only.
int countOf(const QString &url, const QString &sql)
{
    Database db(DbUrl::parse(url, nullptr), 30000);
    return vgn::server::scalar(db.writer(), sql).toInt();
}

// The first argument packs the selection, origin, destination, delete flag and session id. The
// other two are filled by the answer: the tests read the number of rows copied from item 0 of
// args[1] and the error text from args[2].
MethodResult procesar(pb::AppServer::Stub &stub, const pb::LoginReply &login, const QString &sel, bool del)
{
    return callMethod(
        stub, login.token(), "Procesar",
        {vArr({vStr(sel), vStr("NO_ACUMU"), vStr("NO_HACUM"), vBool(del), vInt(login.session_id())}), vEmpty(), vStr("")});
}

// Joins on the five key columns, so it counts rows that were copied but not deleted from the
// origin. A run that deletes must leave this at 0 whenever it is cut off.
const char *kKeysInBoth =
    "SELECT COUNT(*) FROM NO_ACUMU o JOIN NO_HACUM d ON d.COD_EMPR = o.COD_EMPR AND d.COD_EMPL = o.COD_EMPL AND "
    "d.COD_CONC = o.COD_CONC AND d.ANO_ACUM = o.ANO_ACUM AND d.MES_ACUM = o.MES_ACUM";

class ServerProcessTest : public BackendTest<> {};

TEST_P(ServerProcessTest, KilledInTheMiddleOfARunLosesAndDuplicatesNothing)
{
    TestDatabase db(postgres());
    const int extra = 60000;
    growOrigin(db.url(), extra);
    const int total = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1"));
    // Pins the 7200 demo rows of company 1 that the later sums rest on, and stops the test here if
    // the extra rows did not all go in.
    ASSERT_EQ(total, 7200 + extra);

    // Small batches give the kill many commits to fall between: 67200 rows in batches of 200 make
    // 336.
    ServerProcess proc(db.url(), {QStringLiteral("--batch-size"), QStringLiteral("200")});
    proc.start();
    auto stub = proc.stub();
    const pb::LoginReply login = loginOrFail(*stub, "ADMIN");
    const QString sel = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1");
    // The call blocks until the run ends, so it goes to another thread and leaves this one free to
    // watch and kill. It holds references to locals, so `run` must be waited for before they go.
    auto run = std::async(std::launch::async, [&] { return procesar(*stub, login, sel, true); });
    // Kill it once some batches have committed, well before the end.
    int moved = 0;
    // Stops once 2000 rows, ten batches, are visible in the destination, or after 2000 polls, so
    // that a run that never starts cannot hang the test.
    for (int i = 0; i < 2000 && moved < 2000; ++i) {
        QThread::msleep(5);
        moved = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM"));
    }
    proc.kill();
    const MethodResult killed = run.get();
    EXPECT_FALSE(killed.status.ok()) << "the run finished before the kill; make the origin larger";

    const int inOrigin = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1"));
    const int inDest = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM"));
    EXPECT_GT(inDest, 0);
    EXPECT_LT(inDest, total);
    // A row deleted but not copied makes the sum too small, one copied but not deleted makes it
    // too large. One of each would cancel out, which the count of shared keys below catches.
    EXPECT_EQ(inOrigin + inDest, total);
    EXPECT_EQ(countOf(db.url(), QString::fromLatin1(kKeysInBoth)), 0);

    // Restarted, the same run finishes the rest.
    ServerProcess again(db.url());
    again.start();
    auto stub2 = again.stub();
    const pb::LoginReply login2 = loginOrFail(*stub2, "ADMIN");
    const MethodResult done = procesar(*stub2, login2, sel, true);
    ASSERT_TRUE(done.status.ok()) << done.status.error_message();
    EXPECT_EQ(done.result, 0) << text(done.args[2]).toStdString();
    // The second run reports only what the first one left behind, not the whole 67200.
    EXPECT_EQ(done.args[1].array_value().items(0).int_value(), inOrigin);
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1")), 0);
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), total);
    // Company 2's demo rows lie in the same origin but outside the selection, so neither run may
    // touch them.
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2")), 4800);
}

TEST_P(ServerProcessTest, SigtermLetsTheRunningCallFinish)
{
    TestDatabase db(postgres());
    growOrigin(db.url(), 20000);
    ServerProcess proc(db.url(), {QStringLiteral("--batch-size"), QStringLiteral("100")});
    proc.start();
    auto stub = proc.stub();
    const pb::LoginReply login = loginOrFail(*stub, "ADMIN");
    auto run = std::async(std::launch::async, [&] {
        return procesar(*stub, login, QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1"), true);
    });
    // Waits for the first committed batch, so that the signal arrives with the run under way;
    // 27200 rows in batches of 100 leave 271 more to go.
    for (int i = 0; i < 2000 && countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")) == 0; ++i)
        QThread::msleep(5);
    const int code = proc.terminate();
    // Taken after the process has given its exit code: the answer must have reached the client
    // before the server ended.
    const MethodResult r = run.get();
    EXPECT_EQ(code, 0) << proc.stderrText().toStdString();
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 27200);
    // Stopped: new calls are refused.
    pb::IdentityReply id;
    grpc::ClientContext ctx;
    // Bounds the wait, so that a server that neither answers nor refuses fails the test instead of
    // hanging it.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    EXPECT_FALSE(stub->GetIdentity(&ctx, pb::IdentityRequest(), &id).ok());
}

TEST_P(ServerProcessTest, HelpAndCommands)
{
    QProcess help;
    help.start(serverProgram(), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    const QString out = QString::fromUtf8(help.readAllStandardOutput());
    for (const char *word : {"migrate", "load-demo", "add-user", "grant", "run", "--database", "--listen", "--tls-cert"})
        EXPECT_TRUE(out.contains(QLatin1String(word))) << word;

    TestDatabase db(postgres());
    QProcess add;
    add.start(serverProgram(), {QStringLiteral("add-user"), QStringLiteral("pedro"), QStringLiteral("--database"), db.url(),
                                QStringLiteral("--type"), QStringLiteral("USUARIO"), QStringLiteral("--pwhash-ops"),
                                QStringLiteral("1"), QStringLiteral("--pwhash-mem"), QStringLiteral("8192")});
    add.write("Clave.Pedro\n");
    // The password goes in on standard input; closing the channel gives the program its end of
    // input.
    add.closeWriteChannel();
    ASSERT_TRUE(add.waitForFinished(20000));
    // The error output is read here only if the check fails. Otherwise it stays buffered for the
    // password check at the end of the test.
    EXPECT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    QProcess grant;
    grant.start(serverProgram(),
                {QStringLiteral("grant"), QStringLiteral("PEDRO"), QStringLiteral("2"), QStringLiteral("--database"), db.url()});
    ASSERT_TRUE(grant.waitForFinished(20000));
    EXPECT_EQ(grant.exitCode(), 0) << grant.readAllStandardError().toStdString();
    QProcess badGrant;
    badGrant.start(serverProgram(), {QStringLiteral("grant"), QStringLiteral("PEDRO"), QStringLiteral("77"),
                                     QStringLiteral("--database"), db.url()});
    ASSERT_TRUE(badGrant.waitForFinished(20000));
    EXPECT_NE(badGrant.exitCode(), 0);

    TestServer server(db.url());
    auto stub = server.stub();
    const pb::LoginReply r = loginOrFail(*stub, "PEDRO", "Clave.Pedro");
    // Company 2 is the one granted above; the refused grant of 77 must not have changed that. The
    // user was added as "pedro" and is granted and logged in as "PEDRO".
    EXPECT_EQ(r.company(), 2);
    EXPECT_EQ(r.user_type(), "USUARIO");
    // The password never reaches the log.
    EXPECT_FALSE(add.readAllStandardError().contains("Clave.Pedro"));
}

VGN_ON_BOTH_DATABASES(ServerProcessTest);

// Sessions in the database are shared by every server on it; a SQLite file
// serialises the runs by itself (below).
class TwoServerProcessesTest : public BackendTest<> {};

TEST_P(TwoServerProcessesTest, ShareSessionsAndSerialiseRunsOfOneDefinition)
{
    TestDatabase db(true);
    growOrigin(db.url(), 20000);
    ServerProcess a(db.url(), {QStringLiteral("--batch-size"), QStringLiteral("500")});
    ServerProcess b(db.url(), {QStringLiteral("--batch-size"), QStringLiteral("500")});
    a.start();
    b.start();
    auto sa = a.stub();
    auto sb = b.stub();
    const pb::LoginReply la = loginOrFail(*sa, "ADMIN");
    const pb::LoginReply lb = loginOrFail(*sb, "ADMIN");
    // A token from one is good on the other.
    const auto cross = getData(*sb, la.token(), "DtsPTemporal", QStringLiteral("SELECT * FROM GN_MNTAB"));
    EXPECT_TRUE(cross.status.ok()) << cross.status.error_message();

    // Both runs select the same rows; only serialised runs can both end
    // without errors, the second finding nothing left.
    const QString sel = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1");
    auto ra = std::async(std::launch::async, [&] { return procesar(*sa, la, sel, true); });
    auto rb = std::async(std::launch::async, [&] { return procesar(*sb, lb, sel, true); });
    const MethodResult x = ra.get(), y = rb.get();
    // Checked before the arguments are indexed, since a failed call may carry none.
    ASSERT_TRUE(x.status.ok() && y.status.ok());
    EXPECT_EQ(x.result, 0) << text(x.args[2]).toStdString();
    EXPECT_EQ(y.result, 0) << text(y.args[2]).toStdString();
    const int64_t copiedA = x.args[1].array_value().items(0).int_value();
    const int64_t copiedB = y.args[1].array_value().items(0).int_value();
    EXPECT_EQ(copiedA + copiedB, 27200);
    // The sum alone would also hold for interleaved runs, say 20000 and 7200. One run must have
    // moved everything and the other nothing.
    EXPECT_TRUE(copiedA == 0 || copiedB == 0);
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 27200);
}
VGN_ON_POSTGRES_ONLY(TwoServerProcessesTest);

class TwoServerProcessesOnSqliteTest : public BackendTest<> {};

TEST_P(TwoServerProcessesOnSqliteTest, SerialiseRunsOfOneDefinitionOnSqlite)
{
    TestDatabase db(false);
    growOrigin(db.url(), 20000);
    ServerProcess a(db.url(), {QStringLiteral("--batch-size"), QStringLiteral("500")});
    ServerProcess b(db.url(), {QStringLiteral("--batch-size"), QStringLiteral("500")});
    a.start();
    b.start();
    auto sa = a.stub();
    auto sb = b.stub();
    const pb::LoginReply la = loginOrFail(*sa, "ADMIN");
    // Asked of the second server before anyone has logged in there, so the token can only be known
    // from the shared database file.
    EXPECT_TRUE(getData(*sb, la.token(), "DtsPTemporal", QStringLiteral("SELECT * FROM GN_MNTAB")).status.ok());
    const pb::LoginReply lb = loginOrFail(*sb, "ADMIN");
    const QString sel = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1");
    auto ra = std::async(std::launch::async, [&] { return procesar(*sa, la, sel, true); });
    auto rb = std::async(std::launch::async, [&] { return procesar(*sb, lb, sel, true); });
    const MethodResult x = ra.get(), y = rb.get();
    EXPECT_EQ(x.result, 0) << text(x.args[2]).toStdString();
    EXPECT_EQ(y.result, 0) << text(y.args[2]).toStdString();
    // Only the sum counts here: each row is copied by exactly one of the runs, however they divide
    // them.
    EXPECT_EQ(x.args[1].array_value().items(0).int_value() + y.args[1].array_value().items(0).int_value(), 27200);
}

VGN_ON_SQLITE_ONLY(TwoServerProcessesOnSqliteTest);

} // namespace
} // namespace vgn::test

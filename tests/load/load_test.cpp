// Many operators at once: each client logs in, lists the definitions,
// counts its selection with "GenerarCount" and moves it with "Procesar",
// over and over until the time is up. No call may fail, every count must
// match what the run then moved, and afterwards every row is either still
// in its origin or exactly once in its destination.
//
// VGN_LOAD_SECONDS and VGN_LOAD_CLIENTS bound the run; the figures printed
// (calls, p50, p99) are for reading, never asserted.

#include "server/Db.h"
#include "backends.h"
#include "server_fixture.h"

#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"
#include "platform/remote/RemoteErrors.h"
#include "wire/ServerIdentity.h"

#include <QDateTime>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace platform;
using vgn::server::Database;
using vgn::server::DbUrl;
using Clock = std::chrono::steady_clock;

// Unset, non-numeric, zero and negative values all give the fallback, so callers can rely on a
// result of at least 1.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// The index is padded to two digits, so client 7 uses LD_ORI07 and LD_DES07. The setup, the client
// loop and the final checks all derive table names from these two helpers, so they must stay in
// step.
QString originOf(int client)
{
    return QStringLiteral("LD_ORI%1").arg(client, 2, 10, QLatin1Char('0'));
}
QString destinationOf(int client)
{
    return QStringLiteral("LD_DES%1").arg(client, 2, 10, QLatin1Char('0'));
}

// At 20 rows a round, a client empties its origin in 100 rounds. Later rounds still run, and are
// expected to count and move 0 rows.
constexpr int kRowsPerClient = 2000;
constexpr int kRowsPerRun = 20;

// One origin and one destination table per client, registered as a
// maintenance definition of company 1.
void createClientTables(const QString &url, int clients)
{
    // Everything is created through one writer inside one transaction. The ASSERT macros return
    // from this function only, before the commit is reached, so the caller has to check for a
    // fatal failure itself.
    Database db(DbUrl::parse(url, nullptr), 30000);
    QSqlDatabase c = db.writer();
    vgn::server::Transaction tx(c);
    const QDateTime now = QDateTime::currentDateTime();
    for (int k = 0; k < clients; ++k) {
        for (const QString &t : {originOf(k), destinationOf(k)})
            vgn::server::execPlain(c, QStringLiteral("CREATE TABLE %1 (COD_EMPR SMALLINT NOT NULL, NUM_REGI INTEGER NOT NULL, "
                                                     "VAL_REGI DOUBLE PRECISION, TXT_REGI VARCHAR(40), "
                                                     "PRIMARY KEY (COD_EMPR, NUM_REGI))")
                                          .arg(t));
        // Client 0 is seeded row by row. The others copy its table with INSERT ... SELECT and put
        // their own number in the text, so client 0 has to come first. Each text holds the row
        // number, which makes it unique within a table; the duplicate check at the end of the test
        // depends on that.
        if (k == 0) {
            QSqlQuery q(c);
            ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO %1 VALUES (1, ?, ?, ?)").arg(originOf(k))));
            for (int i = 0; i < kRowsPerClient; ++i) {
                q.bindValue(0, i);
                q.bindValue(1, i * 1.25);
                q.bindValue(2, QStringLiteral("fila %1 del cliente 0").arg(i));
                ASSERT_TRUE(q.exec());
            }
        } else {
            vgn::server::execPlain(c, QStringLiteral("INSERT INTO %1 SELECT COD_EMPR, NUM_REGI, VAL_REGI, "
                                                     "'fila ' || NUM_REGI || ' del cliente %2' FROM %3")
                                          .arg(originOf(k))
                                          .arg(k)
                                          .arg(originOf(0)));
        }
        vgn::server::execSql(c,
                             QStringLiteral("INSERT INTO GN_MNTAB (COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP, ACT_USUA, ACT_HORA, "
                                            "ACT_ESTA) VALUES (1, ?, ?, ?, 'PRUEBA', ?, 'A')"),
                             {originOf(k), destinationOf(k), QStringLiteral("Carga del cliente %1").arg(k), now});
    }
    tx.commit();
}

int countOf(const QString &url, const QString &sql)
{
    Database db(DbUrl::parse(url, nullptr), 30000);
    return vgn::server::scalar(db.writer(), sql).toInt();
}

// The values index both the tally arrays and kKindNames, so the two orders must match. kKinds
// stays last because it serves as the array size.
enum CallKind { kLogin, kList, kCount, kProcess, kLogout, kKinds };
const char *kKindNames[kKinds] = {"Login", "DtsPTemporal", "GenerarCount", "Procesar", "Logout"};

// Written by a single client thread and read by the test only after that thread has been joined,
// so it needs no lock.
struct ClientTally {
    std::vector<double> ms[kKinds];
    int64_t moved = 0;
    int errors = 0;
    QStringList messages;
};

// One client's loop; every failure is counted with its message.
void runClient(const QString &address, int client, Clock::time_point until, ClientTally &tally)
{
    RDCOMConnection cnx;
    cnx.SetServerGUID(vgn::wire::serverClassId());
    cnx.SetServerName(vgn::wire::serverProgramId());
    cnx.SetAddress(address);
    // The sample is stored after the call returns, so a call that throws leaves none. A call that
    // returns an error status is still timed.
    auto timed = [&](CallKind kind, auto &&call) {
        const auto t0 = Clock::now();
        call();
        tally.ms[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    };
    // Each failure raises the error count, but only the first five texts per client are kept, so a
    // broken run does not flood the output.
    auto fail = [&](const QString &what) {
        ++tally.errors;
        if (tally.messages.size() < 5)
            tally.messages << QStringLiteral("cliente %1: %2").arg(client).arg(what);
    };
    const QString orig = originOf(client), dest = destinationOf(client);
    // Upper bound of NUM_REGI for the current round. It grows over the client's whole life and is
    // not reset by a new login.
    int upTo = 0;
    // The deadline is checked only between rounds, so a round already begun runs to its end.
    while (Clock::now() < until) {
        try {
            timed(kLogin, [&] {
                cnx.Login(QStringLiteral("ADMIN"), QString::fromLatin1(vgn::test::kDemoPassword), int16_t(1),
                          QStringLiteral("VGnPmtab"));
            });
            RClientDataSet defs;
            defs.SetRemoteServer(&cnx);
            defs.SetProviderName(QStringLiteral("DtsPTemporal"));
            defs.SetCommandText(QStringLiteral(" SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB  WHERE (COD_EMPR = 1) "));
            timed(kList, [&] { defs.Open(); });
            if (!defs.Locate(QStringLiteral("TAB_ORIG"), Variant(orig)))
                fail(QStringLiteral("su definición no aparece en la lista"));
            defs.Close();

            // The filter is cumulative: round 3 asks for NUM_REGI < 60, yet should find only rows
            // 40 to 59, because the earlier rounds moved the rest. Rows left behind by an earlier
            // round therefore show up as a wrong count here.
            upTo += kRowsPerRun;
            const QString sel = QStringLiteral("SELECT * FROM %1 WHERE COD_EMPR = 1 AND NUM_REGI < %2").arg(orig).arg(upTo);
            Variant countArgs = Variant::arrayOf({Variant(sel), Variant(orig)});
            Variant count;
            QString message;
            Variant status;
            timed(kCount, [&] { status = cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&countArgs, &count, &message}); });
            if (status.toInt32() == 1)
                fail(QStringLiteral("GenerarCount: ") + message);
            // Rows this round should find. In round 1, 2000 - 0 is clamped to 20; in round 100,
            // 2000 - 1980 gives exactly 20; from round 101 on, 2000 - 2000 or less gives 0.
            const int expected = std::clamp(kRowsPerClient - (upTo - kRowsPerRun), 0, kRowsPerRun);
            if (count.toInt32() != expected)
                fail(QStringLiteral("GenerarCount contó %1 y se esperaban %2").arg(count.toInt32()).arg(expected));

            // Built after the login of the same round because it carries that session's id. The
            // selection text is the very one that was counted, which is what makes the two results
            // comparable.
            Variant runArgs = Variant::arrayOf(
                {Variant(sel), Variant(orig), Variant(dest), Variant(true), Variant(int32_t(cnx.Session().SessionID))});
            Variant result;
            timed(kProcess, [&] { status = cnx.AppServer().Call(QStringLiteral("Procesar"), {&runArgs, &result, &message}); });
            // Rows enter the tally only when the run succeeded and moved as many as were counted.
            // After a mismatch they stay out, so the final comparison with the destination tables
            // can fail as well.
            if (status.toInt32() != 0)
                fail(QStringLiteral("Procesar: ") + message);
            else if (result[0].toInt32() != count.toInt32())
                fail(QStringLiteral("Procesar movió %1 filas y GenerarCount contó %2")
                         .arg(result[0].toInt32())
                         .arg(count.toInt32()));
            else
                tally.moved += result[0].toInt32();

            timed(kLogout, [&] { cnx.Logout(); });
        } catch (const platform::Exception &e) {
            // A failed round is recorded and the loop goes on. The session is closed first if it
            // is still open, since the next round logs in again on the same connection object.
            fail(e.message());
            if (cnx.LoggedIn())
                cnx.Logout();
        }
    }
}

// Takes the vector by value because it sorts it, leaving the caller's samples in order. The rank
// is rounded to the nearest index: with 100 samples, p = 0.99 gives 0.99 * 99 + 0.5 = 98.51, so
// index 98. An empty set gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

class LoadTest : public vgn::test::BackendTest<> {};

TEST_P(LoadTest, ConcurrentClientsLoginListCountAndProcess)
{
    // The cap of 99 keeps every client index within the two digits of the table names.
    const int clients = std::min(envInt("VGN_LOAD_CLIENTS", 32), 99);
    const int seconds = envInt("VGN_LOAD_SECONDS", 3);
    vgn::test::TestDatabase db(postgres());
    createClientTables(db.url(), clients);
    if (HasFatalFailure())
        return;
    // Every client logs in as ADMIN: one user with a call in flight per client.
    vgn::test::TestServer server(db.url(), [clients](vgn::server::ServerConfig &c) {
        // A round's 20 rows are not a multiple of 7: they split as 7, 7 and 6.
        c.batchSize = 7;
        c.maxCallsPerUser = clients;
    });

    // Sized before any thread starts and not resized afterwards, because each thread holds a
    // reference to its own element.
    std::vector<ClientTally> tallies(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    const auto until = started + std::chrono::seconds(seconds);
    for (int k = 0; k < clients; ++k)
        threads.emplace_back(runClient, server.address(), k, until, std::ref(tallies[size_t(k)]));
    for (auto &t : threads)
        t.join();
    // Taken after the joins, so it includes the rounds that ran past the deadline and the
    // calls-per-second figure covers the time really spent.
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();

    std::vector<double> all, byKind[kKinds];
    int errors = 0;
    int64_t moved = 0;
    QStringList messages;
    for (const ClientTally &t : tallies) {
        for (int k = 0; k < kKinds; ++k) {
            byKind[k].insert(byKind[k].end(), t.ms[k].begin(), t.ms[k].end());
            all.insert(all.end(), t.ms[k].begin(), t.ms[k].end());
        }
        errors += t.errors;
        moved += t.moved;
        messages += t.messages;
    }
    std::printf("load (%s): %d clients, %.1f s, %zu calls served (%.0f/s), %d errors, p50 %.2f ms, p99 %.2f ms\n",
                postgres() ? "PostgreSQL" : "SQLite", clients, wall, all.size(), double(all.size()) / wall, errors,
                percentile(all, 0.5), percentile(all, 0.99));
    for (int k = 0; k < kKinds; ++k)
        std::printf("  %-13s %6zu calls  p50 %8.2f ms  p99 %8.2f ms\n", kKindNames[k], byKind[k].size(),
                    percentile(byKind[k], 0.5), percentile(byKind[k], 0.99));
    std::fflush(stdout);

    EXPECT_EQ(errors, 0) << messages.join(QStringLiteral("\n")).toStdString();
    // Every client got through at least one whole round.
    for (int k = 0; k < clients; ++k)
        EXPECT_FALSE(tallies[size_t(k)].ms[kProcess].empty()) << "client " << k;

    // Every row is accounted for: still in its origin, or once in its
    // destination, and the destinations hold exactly what the runs reported.
    int64_t inDestinations = 0;
    // The sum alone could hide two opposite mistakes: one row copied but not deleted and another
    // lost still add up to 2000. The join finds rows present on both sides, and the distinct count
    // finds rows that arrived twice.
    for (int k = 0; k < clients; ++k) {
        const int o = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(originOf(k)));
        const int d = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(destinationOf(k)));
        EXPECT_EQ(o + d, kRowsPerClient) << "client " << k;
        EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM %1 o JOIN %2 d ON d.COD_EMPR = o.COD_EMPR AND "
                                                   "d.NUM_REGI = o.NUM_REGI")
                                        .arg(originOf(k), destinationOf(k))),
                  0)
            << "client " << k;
        EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(DISTINCT TXT_REGI) FROM %1").arg(destinationOf(k))), d);
        inDestinations += d;
    }
    // Compares what the server reported to the clients with what the tables hold, over all clients
    // together.
    EXPECT_EQ(inDestinations, moved);
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), 0) << "a run logged row failures";
}

VGN_ON_BOTH_DATABASES(LoadTest);

} // namespace

// Runs of "Procesar" by chunks: selections that fill key ranges and ones
// that do not, one bad row in a chunk, the progress stream and Cancel, and
// the command line's run-maintenance.

#include "server/Db.h"
#include "backends.h"
#include "server_fixture.h"
#include "test_calls.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

namespace vgn::test {
namespace {

using vgn::server::Database;
using vgn::server::DbUrl;

// The five columns that tell one row from another in both tables. The text serves as select list
// and as ORDER BY, and readers take the values by position 0 to 4, so the order matters.
const char *kKeys = "COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM";

// Opens a Database of its own for each call, apart from the server under test, so it sees what the
// server has committed and nothing of a transaction still open.
QVariant scalarOf(const QString &url, const QString &sql, const QVariantList &values = {})
{
    Database db(DbUrl::parse(url, nullptr), 30000);
    return vgn::server::scalar(db.writer(), sql, values);
}
int countOf(const QString &url, const QString &sql)
{
    return scalarOf(url, sql).toInt();
}

// What both tables hold, told apart from the engine: rows of each, rows in
// both, and a sum over every copied column of the two together.
struct Tables {
    // The default comparison takes `sum` exactly, which suits tables that should be unchanged or
    // put back. After a move the tests compare the sum with EXPECT_DOUBLE_EQ instead, because the
    // same rows are then added up in other groups.
    int origin = 0, destination = 0, inBoth = 0;
    double sum = 0;
    bool operator==(const Tables &) const = default;
};
// Counts rows of every company, so a row of another company moved by mistake shows in these
// figures too.
Tables tablesOf(const QString &url)
{
    Tables t;
    t.origin = countOf(url, QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU"));
    t.destination = countOf(url, QStringLiteral("SELECT COUNT(*) FROM NO_HACUM"));
    // Joined on all five key columns, so a row copied but not yet deleted from the origin counts
    // once here. After a complete move with delete the figure is 0.
    t.inBoth = countOf(url, QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU o JOIN NO_HACUM d ON d.COD_EMPR = o.COD_EMPR AND "
                                           "d.COD_EMPL = o.COD_EMPL AND d.COD_CONC = o.COD_CONC AND d.ANO_ACUM = o.ANO_ACUM AND "
                                           "d.MES_ACUM = o.MES_ACUM"));
    // Moving a row from one table to the other leaves the two sums together as they were, while a
    // changed value shifts them. COALESCE turns the NULL that SUM gives for an empty table into 0.
    const QString sum = QStringLiteral("SELECT COALESCE(SUM(VAL_ACUM + CAN_ACUM + MES_ACUM + COD_CONC), 0) FROM %1");
    t.sum = scalarOf(url, sum.arg(QStringLiteral("NO_ACUMU"))).toDouble()
            + scalarOf(url, sum.arg(QStringLiteral("NO_HACUM"))).toDouble();
    return t;
}

// The order is what "Procesar" expects: selection, origin, destination, whether to delete,
// session. The tests pass the session_id of the same login whose token makes the call.
pb::Variant procesarArgs(const QString &sel, bool del, int64_t session)
{
    return vArr({vStr(sel), vStr("NO_ACUMU"), vStr("NO_HACUM"), vBool(del), vInt(session)});
}

// Gives each test a database of its own with the demo's rows, a server on it and a session of
// ADMIN in company 1. Tests can therefore move rows without putting them back.
class RunTest : public BackendTest<> {
protected:
    // Small chunks, so that the demo's 7,200 rows of company 1 make many.
    RunTest()
        : db_(postgres()), server_(db_.url(), [](vgn::server::ServerConfig &c) { c.batchSize = 250; }), stub_(server_.stub())
    {
        login_ = loginOrFail(*stub_, "ADMIN", kDemoPassword, 1);
    }
    // The two empty arguments are slots for the answer: on return args[1] holds the array of
    // results and args[2] the message for the operator.
    MethodResult procesar(const QString &sel, bool del)
    {
        return callMethod(*stub_, login_.token(), "Procesar", {procesarArgs(sel, del, login_.session_id()), vEmpty(), vStr("")});
    }
    QString log()
    {
        // RTRIM lets the program's code match even if the column pads it with blanks. The
        // session's number keeps out the log of other runs.
        return scalarOf(db_.url(),
                        QStringLiteral(
                            "SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ? AND RTRIM(COD_PROG) = 'VGnPmtab'"),
                        {login_.session_id()})
            .toString();
    }
    int count(const QString &sql) { return countOf(db_.url(), sql); }

    // The order of these members matters: the server is built from the database's URL and the stub
    // from the server, and they are destroyed in reverse, so the database outlives both.
    TestDatabase db_;
    TestServer server_;
    std::unique_ptr<pb::AppServer::Stub> stub_;
    pb::LoginReply login_;
};

// Selections that fill whole key ranges and ones that leave gaps in every
// range: either way exactly the selected rows move, and no row of company 2.
TEST_P(RunTest, MovesExactlyTheSelectedRowsWhetherTheyFillKeyRangesOrNot)
{
    // The last case selects nothing, and it must still end with result 0 and both counts at 0, not
    // with an error.
    struct Case {
        const char *what;
        const char *where; // on NO_ACUMU, after COD_EMPR = 1
    } cases[] = {
        {"every row of the company", ""},
        {"one month of each employee: a gap between any two rows", " AND MES_ACUM = 3"},
        {"a run of employees and a few rows around it", " AND (COD_CONC = 2 OR MES_ACUM > 10)"},
        {"no row", " AND MES_ACUM = 13"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case deletes what it moves, so it gets a fresh database and server instead of the
        // fixture's, and starts from full tables.
        TestDatabase db(postgres());
        TestServer server(db.url(), [](vgn::server::ServerConfig &cfg) { cfg.batchSize = 250; });
        auto stub = server.stub();
        const pb::LoginReply login = loginOrFail(*stub, "ADMIN", kDemoPassword, 1);
        const QString where = QStringLiteral("COD_EMPR = 1") + QString::fromLatin1(c.where);
        // The count and the sum of the selection are read before the run, because afterwards these
        // rows are no longer in the origin.
        const int selected = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE ") + where);
        const Tables before = tablesOf(db.url());
        const double selectedSum =
            scalarOf(db.url(), QStringLiteral("SELECT COALESCE(SUM(VAL_ACUM + CAN_ACUM + MES_ACUM + COD_CONC), 0) "
                                              "FROM NO_ACUMU WHERE ")
                                   + where)
                .toDouble();

        const MethodResult r =
            callMethod(*stub, login.token(), "Procesar",
                       {procesarArgs(QStringLiteral("SELECT * FROM NO_ACUMU WHERE ") + where, true, login.session_id()), vEmpty(),
                        vStr("")});
        ASSERT_TRUE(r.status.ok()) << r.status.error_message();
        EXPECT_EQ(r.result, 0) << text(r.args[2]).toStdString();
        // Position 0 of the result array counts rows copied and position 3 rows deleted. Both
        // equal the selection here because the run was asked to delete.
        EXPECT_EQ(r.args[1].array_value().items(0).int_value(), selected);
        EXPECT_EQ(r.args[1].array_value().items(3).int_value(), selected);

        const Tables after = tablesOf(db.url());
        // Comparing with the selection alone works because the demo's destination starts out
        // empty.
        EXPECT_EQ(after.destination, selected);
        EXPECT_EQ(after.origin, before.origin - selected);
        EXPECT_EQ(after.inBoth, 0);
        EXPECT_DOUBLE_EQ(after.sum, before.sum);
        EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE ") + where), 0);
        // The count alone would not notice the wrong rows being moved, or rows with altered
        // values. The destination's own sum has to be that of the rows selected.
        EXPECT_DOUBLE_EQ(
            scalarOf(db.url(), QStringLiteral("SELECT COALESCE(SUM(VAL_ACUM + CAN_ACUM + MES_ACUM + COD_CONC), 0) FROM NO_HACUM"))
                .toDouble(),
            selectedSum);
        EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2")), 4800);
        EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_EMPR <> 1")), 0);
    }
}

// A selection without a company condition still moves only the session
// company's rows: the other company's rows lie in the same key ranges.
TEST_P(RunTest, ASelectionOfEveryCompanyMovesOnlyTheSessionsCompany)
{
    // The statement names no company at all, so keeping to company 1 falls to the server. Of the
    // demo's rows 7,200 belong to company 1 and 4,800 to company 2.
    const MethodResult r = procesar(QStringLiteral("SELECT * FROM NO_ACUMU"), true);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.result, 0) << text(r.args[2]).toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_EMPR = 1")), 7200);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_EMPR = 2")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2")), 4800);
}

// One row of a chunk already in the destination: that row alone is logged
// and stays in the origin, the chunk's other rows and every other chunk move.
TEST_P(RunTest, AChunkWithOneBadRowLogsThatRowAndMovesTheRest)
{
    // Picks a row well inside the run and returns its five key values. The lambda has its own
    // connection, which is closed before the run starts.
    const QVariantList bad = [&] {
        Database db(DbUrl::parse(db_.url(), nullptr), 30000);
        QSqlQuery q = vgn::server::execSql(
            db.writer(), QStringLiteral("SELECT %1 FROM NO_ACUMU WHERE COD_EMPR = 1 ORDER BY %1").arg(QLatin1String(kKeys)));
        // The index is tested before next(), so next() is called 1,235 times and the query stays
        // on row 1,234 counting from 0. With chunks of 250 in key order that is the fifth chunk,
        // rows 1,000 to 1,249.
        for (int i = 0; i <= 1234 && q.next(); ++i) {
        }
        return QVariantList{q.value(0), q.value(1), q.value(2), q.value(3), q.value(4)};
    }();
    {
        // Plants a copy in the destination and leaves the original in the origin, so the run's own
        // insert of that row meets a duplicate key. The block closes the connection before the
        // run.
        Database db(DbUrl::parse(db_.url(), nullptr), 30000);
        vgn::server::execSql(db.writer(),
                             QStringLiteral("INSERT INTO NO_HACUM SELECT * FROM NO_ACUMU WHERE COD_EMPR = ? AND COD_EMPL = ? AND "
                                            "COD_CONC = ? AND ANO_ACUM = ? AND MES_ACUM = ?"),
                             bad);
    }
    const MethodResult r = procesar(QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1"), true);
    ASSERT_TRUE(r.status.ok());
    // One refused row is enough for result 1, although the other 7,199 went through. The call's
    // gRPC status stays OK, since the failure is told in the answer.
    EXPECT_EQ(r.result, 1);
    const auto &res = r.args[1].array_value();
    EXPECT_EQ(res.items(0).int_value(), 7199);
    // Position 2 of the result array counts the rows refused. The refused row is missing from both
    // the copied and the deleted counts.
    EXPECT_EQ(res.items(2).int_value(), 1);
    EXPECT_EQ(res.items(3).int_value(), 7199);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1")), 1);
    // The count above says one row was left behind; this one proves it is the planted row and not
    // a neighbour from its chunk.
    EXPECT_EQ(scalarOf(db_.url(),
                       QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = ? AND COD_EMPL = ? AND COD_CONC = ? AND "
                                      "ANO_ACUM = ? AND MES_ACUM = ?"),
                       bad)
                  .toInt(),
              1);
    // The 7,199 rows moved and the one planted beforehand.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 7200);
    // The log is one text with its lines parted by CR LF. A single line means the other rows of
    // the failed chunk were not reported as refused along with the bad one.
    const QStringList lines = log().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 1) << log().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("<b>NO_HACUM</b>  Registro COD_EMPR=1, COD_EMPL=")));
    // The key values go through toInt() so that they are written as plain digits, whatever type
    // the driver gave them.
    EXPECT_TRUE(lines[0].contains(
        QStringLiteral(", COD_CONC=%1, ANO_ACUM=%2, MES_ACUM=%3: ").arg(bad[2].toInt()).arg(bad[3].toInt()).arg(bad[4].toInt())))
        << lines[0].toStdString();
}

// What one streamed call gave back, with the closing message kept apart: it carries the answer and
// the outcome, not another step of the progress.
struct Streamed {
    std::vector<pb::MethodProgress> progress; // every message but the last
    pb::MethodProgress last;
    grpc::Status status;
};

// Calls "Procesar" with progress; `onProgress` sees each progress message.
Streamed procesarWithProgress(pb::AppServer::Stub &stub, const pb::LoginReply &login, const QString &sel,
                              const std::function<void(const pb::MethodProgress &)> &onProgress = {})
{
    pb::MethodCall call;
    call.set_method("Procesar");
    *call.add_args() = procesarArgs(sel, true, login.session_id());
    // An argument with nothing set, in the place of the result array, as the plain call does with
    // vEmpty().
    call.add_args();
    *call.add_args() = vStr("");
    grpc::ClientContext ctx;
    withToken(ctx, login.token());
    // Bounds a run that never ends: the stream then closes with an error status, and the test
    // fails on it instead of hanging.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(2));
    Streamed out;
    auto reader = stub.CallMethodWithProgress(&ctx, call);
    pb::MethodProgress m;
    // Reads until the server closes the stream, even after the last message, so that Finish() has
    // nothing left to wait for but the status.
    while (reader->Read(&m)) {
        if (m.last()) {
            out.last = m;
            continue;
        }
        out.progress.push_back(m);
        // Called on the thread that reads, between two messages, while the run goes on in the
        // server. The test of Cancel sends its request from here.
        if (onProgress)
            onProgress(m);
    }
    out.status = reader->Finish();
    return out;
}

TEST_P(RunTest, ProgressCountsUpToTheTotalAndEndsWithTheMethodsAnswer)
{
    const int selected = count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM <= 3"));
    // Makes sure of more than three chunks, as a run of a single chunk would say little about how
    // the progress grows.
    ASSERT_GT(selected, 250 * 3);
    const Streamed s =
        procesarWithProgress(*stub_, login_, QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM <= 3"));
    ASSERT_TRUE(s.status.ok()) << s.status.error_message();
    ASSERT_GE(s.progress.size(), size_t(selected / 250));
    // The total is not known (-1) until the reader has gone through the
    // selection; from then on every message tells it.
    int64_t previous = 0;
    // Once a total has been seen, -1 is no longer accepted. Totals of -1, -1, N, N pass, while -1,
    // N, -1 fails on its third message.
    bool known = false;
    for (const pb::MethodProgress &p : s.progress) {
        if (known || p.total() != -1) {
            EXPECT_EQ(p.total(), selected);
        }
        known = known || p.total() != -1;
        EXPECT_GE(p.copied(), previous);
        previous = p.copied();
    }
    // The stream opens with a message sent before any row was copied, so an operator sees the run
    // start.
    EXPECT_EQ(s.progress.front().copied(), 0);
    EXPECT_EQ(s.progress.back().total(), selected);
    EXPECT_EQ(s.progress.back().copied(), selected);
    EXPECT_EQ(s.progress.back().deleted(), selected);
    // The last chunk may be short and counts as one: 1,000 rows make 4 chunks of 250, and 1,001
    // rows make 5.
    EXPECT_EQ(s.progress.back().chunks(), selected / 250 + (selected % 250 ? 1 : 0));
    ASSERT_TRUE(s.last.has_reply());
    EXPECT_EQ(s.last.reply().result().int_value(), 0);
    ASSERT_EQ(s.last.reply().args_size(), 3);
    EXPECT_EQ(s.last.reply().args(1).array_value().items(0).int_value(), selected);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), selected);
    // The last message tells how the run ended in its own fields, the same
    // the late-bound result array gives.
    ASSERT_TRUE(s.last.has_outcome());
    const pb::RunOutcome &o = s.last.outcome();
    EXPECT_EQ(o.status(), 0);
    EXPECT_EQ(o.total(), selected);
    EXPECT_EQ(o.copied(), selected);
    EXPECT_EQ(o.deleted(), selected);
    EXPECT_EQ(o.failed(), 0);
    EXPECT_EQ(o.chunks(), selected / 250 + (selected % 250 ? 1 : 0));
    // Position 1 of the result array is the elapsed time as text, and both ways of telling it must
    // agree to the letter.
    EXPECT_EQ(QString::fromStdString(o.elapsed()), text(s.last.reply().args(1).array_value().items(1)));
    // For example "0D:0H:1M:5S." fits: four numbers, each with its letter, and a full stop at the
    // end.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+D:\\d+H:\\d+M:\\d+S\\.$")).match(QString::fromStdString(o.elapsed())).hasMatch())
        << o.elapsed();
}

// Empty on purpose: the chunk size is set when a server starts, so these tests start a server for
// each size instead of sharing one.
class RunChunkSizesTest : public BackendTest<> {};

// The selection cut into chunks of every awkward size: one row, two (no
// keys between a chunk's bounds), three, and one short of, exactly and one
// past the whole selection. Each size gives ceil(rows / size) chunks and
// moves every selected row once.
TEST_P(RunChunkSizesTest, EveryChunkSizeMovesEachSelectedRowOnce)
{
    TestDatabase db(postgres());
    // The rows of the company's first two employees: whole key ranges.
    const double firstEmployee =
        scalarOf(db.url(), QStringLiteral("SELECT MIN(COD_EMPL) FROM NO_ACUMU WHERE COD_EMPR = 1")).toDouble();
    // The lowest code and the next one make two employees, which counts on the demo giving them
    // consecutive codes.
    const QString firstEmployees = QStringLiteral("COD_EMPR = 1 AND COD_EMPL <= %1").arg(firstEmployee + 1);
    const int selected = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE ") + firstEmployees);
    // With more than 4 rows the six sizes below are all different, since the smallest of the last
    // three is then at least 4.
    ASSERT_GT(selected, 4);
    const Tables original = tablesOf(db.url());
    for (const int size : {1, 2, 3, selected - 1, selected, selected + 1}) {
        SCOPED_TRACE(size);
        {
            // Back to the demo's rows before each size.
            Database d(DbUrl::parse(db.url(), nullptr), 30000);
            // One transaction holds both statements, so the rows are never seen in both tables or
            // in neither. On the first pass the destination is empty and nothing moves.
            vgn::server::Transaction tx(d.writer());
            vgn::server::execPlain(d.writer(), QStringLiteral("INSERT INTO NO_ACUMU SELECT * FROM NO_HACUM"));
            vgn::server::execPlain(d.writer(), QStringLiteral("DELETE FROM NO_HACUM"));
            tx.commit();
        }
        // An ASSERT, because everything below is measured against `original`; rows left over from
        // the previous size would make those checks meaningless.
        ASSERT_EQ(tablesOf(db.url()), original);
        TestServer server(db.url(), [size](vgn::server::ServerConfig &cfg) { cfg.batchSize = size; });
        auto stub = server.stub();
        const pb::LoginReply login = loginOrFail(*stub, "ADMIN", kDemoPassword, 1);
        const Streamed s = procesarWithProgress(*stub, login, QStringLiteral("SELECT * FROM NO_ACUMU WHERE ") + firstEmployees);
        ASSERT_TRUE(s.status.ok()) << s.status.error_message();
        ASSERT_TRUE(s.last.has_reply());
        EXPECT_EQ(s.last.reply().result().int_value(), 0) << text(s.last.reply().args(2)).toStdString();
        ASSERT_FALSE(s.progress.empty());
        // Whole-number division rounded up: 10 rows in chunks of 3 give 12 / 3 = 4, and in chunks
        // of 11 give 20 / 11 = 1.
        EXPECT_EQ(s.progress.back().chunks(), (selected + size - 1) / size);
        EXPECT_EQ(s.progress.back().copied(), selected);
        const Tables after = tablesOf(db.url());
        EXPECT_EQ(after.destination, selected);
        EXPECT_EQ(after.origin, original.origin - selected);
        EXPECT_EQ(after.inBoth, 0);
        EXPECT_DOUBLE_EQ(after.sum, original.sum);
        EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE ") + firstEmployees), 0);
    }
}

// The keys of the rows a statement answers, one text per row.
std::set<std::string> keysIn(const QString &url, const QString &sql)
{
    Database db(DbUrl::parse(url, nullptr), 30000);
    // The statement is wrapped as a subquery, so any SELECT that yields the five key columns will
    // do. Both texts go into one arg() call, so a percent sign within the statement is not taken
    // for a place marker.
    QSqlQuery q = vgn::server::execSql(db.writer(), QStringLiteral("SELECT %1 FROM (%2) q").arg(QLatin1String(kKeys), sql));
    // A set makes the comparison independent of the order in which the rows come. No row is lost
    // in it, because the five columns together identify a row.
    std::set<std::string> out;
    while (q.next())
        out.insert(QStringLiteral("%1/%2/%3/%4/%5")
                       .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                            q.value(4).toString())
                       .toStdString());
    return out;
}

// A selection that reads the origin itself names other rows once the run
// has moved some: the first two employees left in the origin are others
// after the first employee's rows are gone. A chunk whose rows do not fill
// their key range (the selection skips keys in it, or a bad row makes its
// range fail) is moved by its keys, read after earlier chunks moved; the run
// still moves exactly the rows the selection named when it started.
TEST_P(RunChunkSizesTest, ASelectionThatReadsTheOriginMovesTheRowsItNamedAtTheStart)
{
    struct Case {
        const char *what;
        const char *where; // on NO_ACUMU, after COD_EMPR = 1, also where the first employee is found
        bool badLastRow;   // the selection's last row is already in the destination
        // The second case counts on the size of its selection: divided by 47 it must leave one row
        // over, as 48 rows would. If the demo's data change, this number has to be chosen again.
        int chunkRows;
    } cases[] = {
        {"a gap in every year of each employee", " AND MES_ACUM <> 6", false, 7},
        {"whole ranges, the last row bad and alone in its chunk", "", true, 47},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase db(postgres());
        const QString where = QStringLiteral("COD_EMPR = 1") + QString::fromLatin1(c.where);
        // Both %1 take the same condition. If the lowest code is 10, the selection names employees
        // 10 and 11; once 10's rows are gone the minimum is 11, and the same text names 11 and 12.
        const QString selection =
            QStringLiteral("SELECT * FROM NO_ACUMU WHERE %1 AND COD_EMPL <= (SELECT MIN(COD_EMPL) FROM NO_ACUMU WHERE %1) + 1")
                .arg(where);
        // Taken before the run, and before the bad row is planted: this is the list the result is
        // held to.
        const std::set<std::string> named = keysIn(db.url(), selection);
        const int selected = int(named.size());
        // There must be at least two chunks, otherwise nothing would be read after an earlier
        // chunk has moved.
        ASSERT_GT(selected, c.chunkRows);
        const int origin = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU"));
        if (c.badLastRow) {
            Database d(DbUrl::parse(db.url(), nullptr), 30000);
            // Descending order on all five columns with LIMIT 1 gives the selection's last row in
            // key order. Only a copy goes to the destination, so the selection still names the
            // row.
            vgn::server::execPlain(d.writer(), QStringLiteral("INSERT INTO NO_HACUM SELECT * FROM (%1) q ORDER BY %2 LIMIT 1")
                                                   .arg(selection, QStringLiteral("COD_EMPR DESC, COD_EMPL DESC, COD_CONC DESC, "
                                                                                  "ANO_ACUM DESC, MES_ACUM DESC")));
        }
        // One number serves several checks: the result of the run, its status, the count of
        // refused rows and the rows left in both tables are all 0 or all 1.
        const int bad = c.badLastRow ? 1 : 0;
        ASSERT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), bad);

        TestServer server(db.url(), [&c](vgn::server::ServerConfig &cfg) { cfg.batchSize = c.chunkRows; });
        auto stub = server.stub();
        const pb::LoginReply login = loginOrFail(*stub, "ADMIN", kDemoPassword, 1);
        const Streamed s = procesarWithProgress(*stub, login, selection);
        ASSERT_TRUE(s.status.ok()) << s.status.error_message();
        ASSERT_TRUE(s.last.has_reply());
        EXPECT_EQ(s.last.reply().result().int_value(), bad) << text(s.last.reply().args(2)).toStdString();
        ASSERT_FALSE(s.progress.empty());
        // The total counts the rows selected, the bad one included, while the copied count below
        // leaves it out.
        EXPECT_EQ(s.progress.back().total(), selected);
        EXPECT_EQ(s.last.reply().args(1).array_value().items(0).int_value(), selected - bad);
        EXPECT_EQ(s.last.reply().args(1).array_value().items(2).int_value(), bad);
        EXPECT_EQ(s.last.outcome().status(), bad);
        EXPECT_EQ(s.last.outcome().copied(), selected - bad);
        EXPECT_EQ(s.last.outcome().failed(), bad);

        // The destination holds exactly the rows named at the start; the
        // origin lost those alone (but the bad one, which stays).
        EXPECT_EQ(keysIn(db.url(), QStringLiteral("SELECT * FROM NO_HACUM")), named);
        EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")), origin - (selected - bad));
        EXPECT_EQ(countOf(db.url(),
                          QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU o JOIN NO_HACUM d ON d.COD_EMPR = o.COD_EMPR AND "
                                         "d.COD_EMPL = o.COD_EMPL AND d.COD_CONC = o.COD_CONC AND d.ANO_ACUM = o.ANO_ACUM AND "
                                         "d.MES_ACUM = o.MES_ACUM")),
                  bad);
    }
}

// What this process writes on standard error (the server's log) while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 to a file, which catches the log because the test's server runs in
    // this same process. The file's own descriptor can be closed at once, as descriptor 2 keeps
    // the file open.
    StderrCapture() : file_(dir_.file(QStringLiteral("stderr.txt")))
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Puts standard error back even when a failed ASSERT leaves the test before text() was called.
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so whatever is written later is not in the text. A file
    // that cannot be opened gives an empty text.
    QString text()
    {
        restore();
        QFile f(file_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    void restore()
    {
        // Both text() and the destructor come here, so the second time must do nothing: the saved
        // descriptor is closed by then, and its number may already belong to another file.
        if (saved_ < 0)
            return;
        // Flushed first, so that text still in the buffer goes to the file and not to the restored
        // stream.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    // Declared before file_, whose path is made from it in the constructor; members are
    // initialised in the order of their declaration.
    vgn::test::TempDir dir_;
    QString file_;
    int saved_ = -1;
};

TEST_P(RunTest, CancelStopsAfterTheCurrentChunkAndKeepsWhatWasCommitted)
{
    const Tables before = tablesOf(db_.url());
    // Held in an optional so that the capture can be dropped as soon as its text has been read,
    // ahead of the checks.
    std::optional<StderrCapture> serverLog;
    serverLog.emplace();
    auto canceller = server_.stub();
    // -1 means no cancel was sent yet. Afterwards it holds the server's answer, where 1 says that
    // a run was there to stop.
    int asked = -1;
    const Streamed s = procesarWithProgress(
        *stub_, login_, QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1"), [&](const pb::MethodProgress &p) {
            // Waits for two finished chunks, so that there is committed work to keep, and sends
            // the cancel once, however many messages follow.
            if (p.chunks() < 2 || asked >= 0)
                return;
            pb::CancelMethodReply reply;
            grpc::ClientContext ctx;
            withToken(ctx, login_.token());
            // A failed ASSERT here leaves the lambda and not the test. `asked` then stays at -1,
            // and the check after the run reports it.
            ASSERT_TRUE(canceller->CancelMethod(&ctx, pb::CancelMethodRequest(), &reply).ok());
            asked = reply.running();
        });
    // The operator's own stop is no failure of the server: nothing at error level.
    const QString logged = serverLog->text();
    serverLog.reset();
    EXPECT_FALSE(logged.contains(QStringLiteral("level=error"))) << logged.toStdString();
    ASSERT_TRUE(s.status.ok()) << s.status.error_message();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(s.last.has_reply());
    // A run that was cancelled answers with result 1 and a message, over a call that itself ended
    // well.
    EXPECT_EQ(s.last.reply().result().int_value(), 1);
    EXPECT_TRUE(text(s.last.reply().args(2)).contains(QStringLiteral("interrumpido")))
        << text(s.last.reply().args(2)).toStdString();
    const int64_t moved = s.last.reply().args(1).array_value().items(0).int_value();
    EXPECT_GE(moved, 2 * 250);
    EXPECT_LT(moved, 7200);
    // Chunks are committed whole, so the rows moved are a multiple of 250. A full run would not
    // be: 7,200 is 28 chunks of 250 and a last one of 200.
    EXPECT_EQ(moved % 250, 0);

    const Tables after = tablesOf(db_.url());
    EXPECT_EQ(after.destination, moved);
    // No row is lost or doubled by the stop: what left the origin is in the destination, and the
    // two together are as many as before.
    EXPECT_EQ(after.origin + after.destination, before.origin + before.destination);
    EXPECT_EQ(after.inBoth, 0);
    EXPECT_DOUBLE_EQ(after.sum, before.sum);

    // The header of the run says it did not end well.
    EXPECT_EQ(scalarOf(db_.url(),
                       QStringLiteral("SELECT EST_PROC FROM GN_LOGPR WHERE RMT_LOGP = ? AND RTRIM(COD_PROG) = 'VGnPmtab'"),
                       {login_.session_id()})
                  .toString(),
              QStringLiteral("E"));
    // Nothing is left asking to stop: the next run goes to the end.
    const MethodResult rest = procesar(QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1"), true);
    EXPECT_EQ(rest.result, 0) << text(rest.args[2]).toStdString();
    // The rows moved before the cancel and those of this second run add up to the whole company.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 7200);
}

// A selection whose statement goes on until it is stopped: every row of the
// company, under a condition that counts, for each row, a three-way product
// of the table. The condition is the row's own, so that the checks of the
// selection, which read no row, never evaluate it.
const char *kEndlessSelection =
    "SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 AND (SELECT COUNT(*) FROM NO_ACUMU x, NO_ACUMU y, NO_ACUMU z "
    "WHERE x.COD_EMPL = NO_ACUMU.COD_EMPL) > 0";

// A cancel that lands while the reader is still inside the selection's
// statement, before any chunk: the run stops, moves nothing, and the
// operator's stop is still no failure of the server.
TEST_P(RunTest, CancelInsideTheSelectionsStatementIsNoError)
{
    const Tables before = tablesOf(db_.url());
    std::optional<StderrCapture> serverLog;
    serverLog.emplace();
    // The streamed call blocks until the run ends, so it goes on a thread of its own while this
    // one cancels. If an ASSERT leaves the test early, the future's destructor waits for that
    // thread, which the call's two-minute deadline bounds.
    std::future<Streamed> run = std::async(
        std::launch::async, [&] { return procesarWithProgress(*stub_, login_, QString::fromLatin1(kEndlessSelection)); });
    // Long enough for the run's checks, whose statements never read a row,
    // to be behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto canceller = server_.stub();
    pb::CancelMethodReply reply;
    {
        grpc::ClientContext ctx;
        withToken(ctx, login_.token());
        ASSERT_TRUE(canceller->CancelMethod(&ctx, pb::CancelMethodRequest(), &reply).ok());
    }
    // The limit is shorter than the call's own deadline of two minutes, so a run that ends in time
    // was stopped by the cancel and not by the deadline.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the cancel did not stop the statement";
    const Streamed s = run.get();
    const QString logged = serverLog->text();
    serverLog.reset();
    EXPECT_EQ(reply.running(), 1);
    EXPECT_FALSE(logged.contains(QStringLiteral("level=error"))) << logged.toStdString();
    ASSERT_TRUE(s.status.ok()) << s.status.error_message();
    ASSERT_TRUE(s.last.has_reply());
    EXPECT_EQ(s.last.reply().result().int_value(), 1);
    // SQLite reads the selection's first row before the first chunk, on the
    // run's own thread; PostgreSQL's pass fetches it alongside the moves.
    const QString message = text(s.last.reply().args(2));
    EXPECT_TRUE(
        message.contains(postgres() ? QStringLiteral("interrumpido") : QStringLiteral("Error en el proceso de mantenimiento")))
        << message.toStdString();
    EXPECT_EQ(s.last.reply().args(1).array_value().items(0).int_value(), 0);
    // Compared exactly: not one row may have moved, as the cancel came before the first chunk.
    EXPECT_EQ(tablesOf(db_.url()), before);
}

// Without shared members, because the test needs a server with its own limits on readers and
// waiting times.
class RunReaderShareTest : public BackendTest<> {};

// A run reads its selection on readers of its session's share: with one
// reader a session, a session whose statement holds its reader cannot start
// a run beside it, while another session of the same user runs at once.
TEST_P(RunReaderShareTest, ARunTakesItsReadersFromTheSessionsShare)
{
    TestDatabase db(postgres());
    TestServer server(db.url(), [](vgn::server::ServerConfig &c) {
        c.readerPerSession = 1;
        c.lockTimeoutMs = 1000;   // how long a call waits for its share
        c.adhocTimeoutMs = 60000; // bounds the held statement should its cancel be lost
    });
    auto stub = server.stub();
    // Two logins of the same user give two sessions. If the share were counted by user, the second
    // one would be refused as well.
    const pb::LoginReply busy = loginOrFail(*stub, "ADMIN", kDemoPassword, 1);
    const pb::LoginReply other = loginOrFail(*stub, "ADMIN", kDemoPassword, 1);

    // The busy session's statement holds its one reader until it is cancelled.
    grpc::ClientContext held;
    withToken(held, busy.token());
    held.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(1));
    pb::DataRequest req;
    req.set_provider("DtsPTemporal");
    req.set_command_text(kEndlessSelection);
    std::unique_ptr<grpc::ClientReader<pb::DataPacketChunk>> reader = stub->GetData(&held, req);
    // Reads and throws away the rows on another thread, so the statement stays open while the runs
    // are tried. `held` and `reader` are declared before the future, so they outlive the thread
    // that uses them.
    std::future<grpc::Status> statement = std::async(std::launch::async, [&] {
        pb::DataPacketChunk chunk;
        while (reader->Read(&chunk)) {
        }
        return reader->Finish();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // A wait of zero seconds only looks at the state. If the statement had already ended, its
    // reader would be free and the refusal below would prove nothing.
    ASSERT_EQ(statement.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the statement ended by itself";

    const QString sel = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM = 3");
    const int selected = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM = 3"));
    ASSERT_GT(selected, 0);
    // The busy session goes first, with its reader still held, and gets its refusal after waiting
    // for its share. The other session's run then works under the same conditions.
    const MethodResult refused =
        callMethod(*stub, busy.token(), "Procesar", {procesarArgs(sel, false, busy.session_id()), vEmpty(), vStr("")});
    const MethodResult ran =
        callMethod(*stub, other.token(), "Procesar", {procesarArgs(sel, false, other.session_id()), vEmpty(), vStr("")});
    // Cancelled only after both runs have answered, since the reader has to be held during the two
    // of them.
    held.TryCancel();
    ASSERT_EQ(statement.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(statement.get().ok()) << "the held statement was expected to end by its cancel";

    ASSERT_TRUE(refused.status.ok()) << refused.status.error_message();
    // The refusal comes as an ordinary answer, with result 1 and a message that speaks of the
    // limit per session, not as a gRPC error.
    EXPECT_EQ(refused.result, 1);
    EXPECT_TRUE(text(refused.args[2]).contains(QStringLiteral("por sesión"))) << text(refused.args[2]).toStdString();
    ASSERT_TRUE(ran.status.ok()) << ran.status.error_message();
    EXPECT_EQ(ran.result, 0) << text(ran.args[2]).toStdString();
    EXPECT_EQ(ran.args[1].array_value().items(0).int_value(), selected);
    // The rows of one run alone: the refused one copied nothing. Neither run was asked to delete,
    // so the origin keeps its rows.
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), selected);
}

// Any other method is turned down with UNIMPLEMENTED and without a single message, so a client
// must use the plain call for it.
TEST_P(RunTest, OnlyProcesarReportsProgress)
{
    pb::MethodCall call;
    call.set_method("GenerarCount");
    grpc::ClientContext ctx;
    withToken(ctx, login_.token());
    auto reader = stub_->CallMethodWithProgress(&ctx, call);
    pb::MethodProgress m;
    EXPECT_FALSE(reader->Read(&m));
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// ------------------------------------------------------------ run-maintenance

struct Command {
    // Stays at -1 for a program that crashed or had to be killed, so it cannot be taken for one of
    // the exit codes the tests expect.
    int exitCode = -1;
    QString out, err;
};

// Runs the server's program with exactly these arguments and waits up to two minutes. One that
// takes longer is killed and waited for again, so that no process is left behind and its output so
// far can still be read.
Command runProgram(const QStringList &args)
{
    QProcess p;
    p.setProgram(serverProgram());
    p.setArguments(args);
    p.start();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Does the same for run-maintenance, putting the command, the database and the hash settings ahead
// of the arguments given.
Command runCommand(const QString &url, const QStringList &args)
{
    QProcess p;
    p.setProgram(serverProgram());
    p.setArguments(QStringList{QStringLiteral("run-maintenance"), QStringLiteral("--database"), url,
                               QStringLiteral("--pwhash-ops"), QStringLiteral("1"), QStringLiteral("--pwhash-mem"),
                               QStringLiteral("8192")}
                   + args);
    p.start();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The smallest complete definition of a run: user, company and both tables. Tests add a condition
// or switches after it. The user is given in lowercase, while the log keeps it as ADMIN.
const QStringList kDefinition = {
    QStringLiteral("--user"),   QStringLiteral("admin"),    QStringLiteral("--company"),     QStringLiteral("1"),
    QStringLiteral("--origin"), QStringLiteral("NO_ACUMU"), QStringLiteral("--destination"), QStringLiteral("NO_HACUM")};

// No server is started here: the program works on the test's database by its URL and ends by
// itself.
class RunCommandTest : public BackendTest<> {};

TEST_P(RunCommandTest, DryRunCountsAndTellsTheStatementsButChangesNothing)
{
    TestDatabase db(postgres());
    const Tables before = tablesOf(db.url());
    // A run leaves a row in this table, so an unchanged count shows that the dry run left no trace
    // of a session either.
    const int sessions = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR"));
    const int march = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM = 3"));
    // --delete is given along with --dry-run to show that nothing is deleted even when the
    // definition asks for it.
    const Command c = runCommand(db.url(), kDefinition
                                               + QStringList{QStringLiteral("--where"), QStringLiteral("MES_ACUM = 3"),
                                                             QStringLiteral("--delete"), QStringLiteral("--dry-run")});
    EXPECT_EQ(c.exitCode, 0) << c.err.toStdString();
    EXPECT_TRUE(c.out.contains(QStringLiteral("rows selected: %1\n").arg(march))) << c.out.toStdString();
    EXPECT_TRUE(c.out.contains(QStringLiteral("COD_EMPR = 1 AND (MES_ACUM = 3)"))) << c.out.toStdString();
    EXPECT_TRUE(c.out.contains(QStringLiteral("INSERT INTO NO_HACUM"))) << c.out.toStdString();
    EXPECT_EQ(tablesOf(db.url()), before);
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR")), sessions);
}

// The outer parentheses keep the company's condition in force. Without them, AND binds tighter
// than OR, and April's rows of every company would be selected. This condition already starts and
// ends with a parenthesis, but those are not one pair.
TEST_P(RunCommandTest, DryRunPrintsTheOperatorsConditionInParenthesesAsTheReaderRunsIt)
{
    TestDatabase db(postgres());
    const int both = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM IN (3, 4)"));
    const Command c =
        runCommand(db.url(), kDefinition
                                 + QStringList{QStringLiteral("--where"), QStringLiteral("(MES_ACUM = 3) OR (MES_ACUM = 4)"),
                                               QStringLiteral("--dry-run")});
    EXPECT_EQ(c.exitCode, 0) << c.err.toStdString();
    EXPECT_TRUE(c.out.contains(QStringLiteral("rows selected: %1\n").arg(both))) << c.out.toStdString();
    EXPECT_TRUE(c.out.contains(
        QStringLiteral("FROM (SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 AND ((MES_ACUM = 3) OR (MES_ACUM = 4))) vgn_s")))
        << c.out.toStdString();
}

TEST_P(RunCommandTest, UsageErrorsExitTwoWithTheirReasonAndPlace)
{
    TestDatabase db(postgres());
    // The definition in three pieces, so that a case can leave one out or replace it.
    const QStringList user = {QStringLiteral("--user"), QStringLiteral("admin")};
    const QStringList company = {QStringLiteral("--company"), QStringLiteral("1")};
    const QStringList tables = {QStringLiteral("--origin"), QStringLiteral("NO_ACUMU"), QStringLiteral("--destination"),
                                QStringLiteral("NO_HACUM")};
    auto where = [&](const char *w) { return kDefinition + QStringList{QStringLiteral("--where"), QString::fromUtf8(w)}; };
    // Exit code 2 means the command was written wrongly, 1 that it was understood and refused.
    // Positions count from 1 within the operator's text: in "1=1) OR (1=1" the stray parenthesis
    // is the fourth character. Put between parentheses, that text would balance and reach past the
    // company's condition.
    struct Usage {
        QStringList args;
        int exitCode;
        const char *needle;
    } cases[] = {
        {user + tables, 2, "run-maintenance needs --company N"},
        {company + tables, 2, "run-maintenance needs --user CODE"},
        {user + company, 2, "run-maintenance needs --origin TABLE and --destination TABLE"},
        {user + QStringList{QStringLiteral("--company"), QStringLiteral("abc")} + tables, 2,
         "--company must be a company code from 1 to 32767, not 'abc'"},
        {user + QStringList{QStringLiteral("--company"), QStringLiteral("1x")} + tables, 2, "not '1x'"},
        {user + QStringList{QStringLiteral("--company"), QStringLiteral("0")} + tables, 2, "not '0'"},
        {user + QStringList{QStringLiteral("--company"), QStringLiteral("40000")} + tables, 2, "not '40000'"},
        {kDefinition + QStringList{QStringLiteral("--bogus")}, 2, "Unknown option 'bogus'"},
        {where("1=1) OR (1=1"), 2, "--where: the ')' at position 4 closes no '('"},
        {where("(MES_ACUM = 3"), 2, "--where: the '(' at position 1 is never closed"},
        {where("MES_ACUM = 3; DELETE FROM NO_ACUMU"), 2, "--where takes one condition: ';' at position 13"},
        {where("MES_ACUM = 3 -- todo"), 2, "--where: no comments in the condition (position 14)"},
        {where("COD_CONC = 'x"), 2, "--where: the quote at position 12 is never closed"},
        // Not a usage error: a refusal, told for what it is.
        {QStringList{QStringLiteral("--user"), QStringLiteral("nadie")} + company + tables, 1, "El usuario NADIE no existe."},
        {QStringList{QStringLiteral("--user"), QStringLiteral("consulta"), QStringLiteral("--company"), QStringLiteral("2")}
             + tables,
         1, "El usuario CONSULTA es de consulta: puede consultar y contar, pero no ejecutar procesos."},
    };
    const Tables before = tablesOf(db.url());
    for (const Usage &u : cases) {
        SCOPED_TRACE(u.needle);
        const Command c = runCommand(db.url(), u.args);
        EXPECT_EQ(c.exitCode, u.exitCode) << c.err.toStdString();
        EXPECT_TRUE(c.err.contains(QString::fromUtf8(u.needle))) << c.err.toStdString();
        // Each refusal gives its own reason: a user who does not exist, or who may only consult,
        // must not be told that the company is out of reach.
        EXPECT_FALSE(c.err.contains(QStringLiteral("no tiene acceso"))) << c.err.toStdString();
    }
    // On the embedded database its own grammar places a condition it cannot read.
    if (!postgres()) {
        // The positions are those of the operator's text, not of the full statement: the second
        // "=" is its character 12. In the last case the database stumbles on the parenthesis added
        // around the condition, so the message speaks of the end of the condition instead.
        struct Syntax {
            const char *where;
            const char *needle;
        } syntax[] = {
            {"MES_ACUM = = 3", "--where: near \"=\": syntax error at position 12"},
            {"MES_ACUM IN (3, 4", "--where: the '(' at position 13 is never closed"},
            {"MES_ACUM = 3 AND", "--where: near \")\": syntax error at the end of the condition"},
        };
        for (const Syntax &x : syntax) {
            SCOPED_TRACE(x.where);
            const Command c = runCommand(db.url(), where(x.where));
            EXPECT_EQ(c.exitCode, 2) << c.err.toStdString();
            EXPECT_TRUE(c.err.contains(QString::fromUtf8(x.needle))) << c.err.toStdString();
        }
        // Names are the reader's to judge: an unknown column is no usage error.
        const Command unknown = runCommand(db.url(), where("NO_SUCH_COLUMN = 3"));
        EXPECT_EQ(unknown.exitCode, 1) << unknown.err.toStdString();
    }
    // None of the commands above may have touched a row, whether they ended with 1 or with 2.
    EXPECT_EQ(tablesOf(db.url()), before);

    // The other commands take numbers the same way.
    for (const QStringList &args :
         {QStringList{QStringLiteral("load-demo"), QStringLiteral("--demo-scale"), QStringLiteral("abc")},
          QStringList{QStringLiteral("load-demo"), QStringLiteral("--demo-scale"), QStringLiteral("0")},
          QStringList{QStringLiteral("grant"), QStringLiteral("admin"), QStringLiteral("dos")},
          QStringList{QStringLiteral("revoke"), QStringLiteral("admin"), QStringLiteral("dos")},
          QStringList{QStringLiteral("no-such-command")},
          QStringList{QStringLiteral("migrate"), QStringLiteral("--batch-size"), QStringLiteral("many")}}) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const Command c = runProgram(args + QStringList{QStringLiteral("--database"), db.url()});
        EXPECT_EQ(c.exitCode, 2) << c.err.toStdString();
        // A usage error of any command also points to the program's help.
        EXPECT_TRUE(c.err.contains(QStringLiteral("vgnserver --help"))) << c.err.toStdString();
    }
    EXPECT_EQ(tablesOf(db.url()), before);
}

TEST_P(RunCommandTest, RunsLikeTheFormAndExitsZeroOnlyWhenEveryRowWentThrough)
{
    TestDatabase db(postgres());
    // Both months are counted before any run, while the origin still has them whole.
    const int inMarch = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM = 3"));
    const int inApril = countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM = 4"));
    ASSERT_GT(inMarch, 0);
    ASSERT_GT(inApril, 0);
    // A row of March already in the destination.
    {
        // Plants one row of March so that the run meets a duplicate key. The condition names no
        // year, so the "rows failed: 1" below counts on it matching a single row.
        Database d(DbUrl::parse(db.url(), nullptr), 30000);
        vgn::server::execPlain(d.writer(),
                               QStringLiteral("INSERT INTO NO_HACUM SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM = 3 "
                                              "AND COD_CONC = 1 AND COD_EMPL = (SELECT MIN(COD_EMPL) FROM NO_ACUMU "
                                              "WHERE COD_EMPR = 1)"));
    }
    const Command march = runCommand(db.url(), kDefinition
                                                   + QStringList{QStringLiteral("--where"), QStringLiteral("MES_ACUM = 3"),
                                                                 QStringLiteral("--delete"), QStringLiteral("--statistics")});
    // One refused row makes the exit code 1, though the rest of the month was moved; a script can
    // rely on 0 for a complete run.
    EXPECT_EQ(march.exitCode, 1) << march.err.toStdString();
    EXPECT_TRUE(march.out.contains(QStringLiteral("rows copied: %1\n").arg(inMarch - 1))) << march.out.toStdString();
    EXPECT_TRUE(march.out.contains(QStringLiteral("rows failed: 1\n"))) << march.out.toStdString();
    // The rows selected include the refused one, so selected equals copied plus failed.
    EXPECT_TRUE(march.out.contains(QStringLiteral("rows selected: %1\n").arg(inMarch))) << march.out.toStdString();
    EXPECT_TRUE(march.out.contains(QStringLiteral("rows per second: "))) << march.out.toStdString();
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM = 3")), 1);
    // The failure is in the log of the run's session, under the user.
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RTRIM(COD_USUA) = 'ADMIN' AND "
                                               "RTRIM(COD_PROG) = 'VGnPmtab' AND TXT_ERRO LIKE '%Registro COD_EMPR=1%'")),
              1);

    // April was not touched by the run before it, so it can go through whole and exit with 0.
    const Command april = runCommand(db.url(), kDefinition
                                                   + QStringList{QStringLiteral("--where"), QStringLiteral("MES_ACUM = 4"),
                                                                 QStringLiteral("--delete"), QStringLiteral("--progress")});
    EXPECT_EQ(april.exitCode, 0) << april.err.toStdString();
    // The progress goes to standard error and so stays apart from the figures on standard output.
    // Both numbers are the same once the run is complete.
    EXPECT_TRUE(april.err.contains(QStringLiteral("%1/%1 rows (100.0%)").arg(inApril))) << april.err.toStdString();
    EXPECT_EQ(countOf(db.url(), QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE MES_ACUM = 4")), inApril);

    // A user without the company, and a table that is no definition, are refused.
    struct Refused {
        // The options are well formed in both cases, so these are refusals with exit code 1. The
        // second one swaps origin and destination: both tables exist, but not as a maintenance in
        // that direction.
        QStringList args;
        const char *needle;
    } refused[] = {
        {{QStringLiteral("--user"), QStringLiteral("NOMINA"), QStringLiteral("--company"), QStringLiteral("2"),
          QStringLiteral("--origin"), QStringLiteral("NO_ACUMU"), QStringLiteral("--destination"), QStringLiteral("NO_HACUM")},
         "no tiene acceso a la empresa 2"},
        {{QStringLiteral("--user"), QStringLiteral("ADMIN"), QStringLiteral("--company"), QStringLiteral("1"),
          QStringLiteral("--origin"), QStringLiteral("NO_HACUM"), QStringLiteral("--destination"), QStringLiteral("NO_ACUMU")},
         "no forman un mantenimiento"},
    };
    // Taken after the runs of March and April, since the refused commands are to leave the tables
    // as those two left them.
    const Tables before = tablesOf(db.url());
    for (const Refused &r : refused) {
        const Command c = runCommand(db.url(), r.args);
        EXPECT_EQ(c.exitCode, 1) << r.needle;
        EXPECT_TRUE(c.err.contains(QString::fromUtf8(r.needle))) << c.err.toStdString();
    }
    EXPECT_EQ(tablesOf(db.url()), before);
}

// Tests written with TEST_P run only for fixtures that are given their parameters, so a new
// fixture in this program needs a line of its own here.
VGN_ON_BOTH_DATABASES(RunTest);
VGN_ON_BOTH_DATABASES(RunChunkSizesTest);
VGN_ON_BOTH_DATABASES(RunReaderShareTest);
VGN_ON_BOTH_DATABASES(RunCommandTest);

} // namespace
} // namespace vgn::test

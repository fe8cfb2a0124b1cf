// Hostile clients against the confined readers, on SQLite and on
// PostgreSQL: statements that build huge values, one user holding every
// reader, statements that switch their own time limit off, and readers
// spying on each other's statement texts.

#include "server/Db.h"
#include "server/ReaderAccess.h"
#include "server/ReaderPool.h"
#include "server_fixture.h"
#include "test_calls.h"

#include <QFile>
#include <QSqlField>
#include <QThread>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#ifdef VGN_HOSTILE_TEST_PG
#define HostileReaderTest PgHostileReaderTest
inline constexpr bool kPg = true;
#else
inline constexpr bool kPg = false;
#endif

using namespace vgn::test;
using vgn::server::Database;
using vgn::server::DbUrl;
using vgn::server::ReaderError;
using vgn::server::ReaderLimits;
using vgn::server::ReaderPool;

namespace {

// The most this process's memory may grow to while the bombs run: the
// server, its sixteen readers and the test's own clients together.
constexpr int64_t kPeakLimitKb = 500 * 1024;
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block carries redzones and freed blocks stay
// resident in its quarantine (256 MB by default), so the process starts
// near 300 MB and keeps what it freed: the bound allows for that, and still
// catches bombs that take gigabytes. The plain build holds the bound itself.
constexpr int64_t kSanitizerSlackKb = 384 * 1024;
#else
constexpr int64_t kSanitizerSlackKb = 0;
#endif

// The peak resident size of this process, in kB, since the last reset.
int64_t peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    return -1;
}

// Starts counting the peak again from the present resident size.
bool resetPeakRss()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return bool(f);
}

// A statement whose every column is a value of about 60 MB, built inside
// the database from a text of a few bytes.
QString memoryBomb()
{
    QStringList cols;
    if (kPg) {
        // One column: the database builds it in its own memory, sixteen times.
        return QStringLiteral("SELECT repeat('a', 30000000) AS C0 FROM NO_ACUMU LIMIT 1");
    }
    for (int c = 0; c < 10; ++c) {
        // 60 letters, ten times more at each of the six levels.
        QString v = QStringLiteral("'%1'").arg(QString(60, QChar(u'a' + c)));
        for (int level = 0; level < 6; ++level)
            v = QStringLiteral("replace(%1, '%2', '%3')").arg(v, QString(QChar(u'a' + c)), QString(10, QChar(u'a' + c)));
        cols << v + QStringLiteral(" AS C%1").arg(c);
    }
    return QStringLiteral("SELECT %1 FROM NO_ACUMU LIMIT 1").arg(cols.join(QStringLiteral(", ")));
}

// A statement that runs until something stops it.
QString endless(const QString &mark = QStringLiteral("x"))
{
    return kPg ? QStringLiteral("SELECT COUNT(*) FROM generate_series(1, 1000000000000) g WHERE '%1' IS NOT NULL").arg(mark)
               : QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT COUNT(*) FROM r "
                                "WHERE '%1' IS NOT NULL")
                     .arg(mark);
}

class HostileReaderTest : public ::testing::Test {
protected:
    HostileReaderTest()
        : db_(kPg), server_(db_.url(), [](vgn::server::ServerConfig &c) { c.lockTimeoutMs = 500; }), stub_(server_.stub())
    {
        admin_ = loginOrFail(*stub_, "ADMIN", kDemoPassword, 1);
        nomina_ = loginOrFail(*stub_, "NOMINA", kDemoPassword, 1);
    }

    TestDatabase db_;
    TestServer server_;
    std::unique_ptr<pb::AppServer::Stub> stub_;
    pb::LoginReply admin_, nomina_;
};

// Sixteen statements that each build values of hundreds of megabytes, at
// once: each is refused with a word on the size, and the server's memory
// stays within its bounds all along.
TEST_F(HostileReaderTest, MemoryBombsAreRefusedWithinBoundedMemory)
{
    const QString bomb = memoryBomb();
    ASSERT_LT(bomb.size(), 4096);
    ASSERT_TRUE(resetPeakRss());
    const int64_t before = peakRssKb();
    ASSERT_GT(before, 0);
    struct Outcome {
        bool ok = true;
        grpc::StatusCode code = grpc::StatusCode::OK;
        QString message;
    };
    std::vector<Outcome> outcomes(16);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < outcomes.size(); ++i)
        clients.emplace_back([&, i] {
            auto stub = server_.stub();
            const auto r = getData(*stub, i % 2 ? nomina_.token() : admin_.token(), "DtsPTemporal", bomb);
            outcomes[i] = {r.status.ok(), r.status.error_code(), QString::fromStdString(r.status.error_message())};
        });
    for (auto &t : clients)
        t.join();
    const int64_t peak = peakRssKb();
    for (const Outcome &o : outcomes) {
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, grpc::StatusCode::INVALID_ARGUMENT) << o.message.toStdString();
        EXPECT_TRUE(o.message.contains(QStringLiteral("tamaño máximo"))) << o.message.toStdString();
    }
    RecordProperty("peak_rss_kb", std::to_string(peak));
    RecordProperty("rss_before_kb", std::to_string(before));
    EXPECT_LT(peak, kPeakLimitKb + kSanitizerSlackKb) << "peak " << peak << " kB, " << before << " kB before the bombs";

    // The same values counted or run: refused, the server still whole.
    const auto count =
        callMethod(*stub_, nomina_.token(), "GenerarCount",
                   {vArr({vStr(QStringLiteral("SELECT * FROM (%1) b").arg(bomb)), vStr("NO_ACUMU")}), vEmpty(), vStr("")});
    EXPECT_TRUE(count.status.ok()) << count.status.error_message();
    const auto fine = getData(*stub_, nomina_.token(), "DtsPTemporal", QStringLiteral("SELECT COD_EMPR FROM NO_ACUMU"));
    ASSERT_TRUE(fine.status.ok()) << fine.status.error_message();
    EXPECT_FALSE(fine.rows.empty());
}

// The limits of a row and of a result, straight at the reader: a value
// read in full up to the row's limit, refused past it, and a result that
// adds up past its own limit refused at the row that passes it.
TEST_F(HostileReaderTest, RowsAndResultsStopAtTheirLimits)
{
    vgn::server::ServerConfig cfg = server_.host().config();
    cfg.maxRowBytes = 1 << 20;
    cfg.maxResultBytes = 4 << 20;
    ReaderPool pool(server_.host().database(), cfg);
    // A text of `bytes` bytes on each of `rows` rows; SQLite builds it by
    // doubling a letter `doublings` times, once more in the result column,
    // and cutting it there.
    const QString big =
        kPg ? QStringLiteral("SELECT repeat('x', ?) FROM generate_series(1, ?)")
            : QStringLiteral("WITH RECURSIVE d(n, s) AS (SELECT 0, 'x' UNION ALL SELECT n + 1, s || s FROM d WHERE n < ?3), "
                             "r(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM r WHERE k < ?2) "
                             "SELECT substr(s || s, 1, ?1) FROM d, r WHERE n = ?3");
    struct Case {
        const char *name;
        int bytes, rows, doublings;
        bool refused;
    };
    const Case cases[] = {
        {"a row just within the limit", (1 << 20) - 64, 1, 19, false},
        // On SQLite the value passes the limit while it is being built.
        {"a row past the limit", (1 << 20) + 2, 1, 20, true},
        {"a result within its limit", 512 * 1024, 7, 18, false},
        {"a result past its limit", 512 * 1024, 9, 18, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
        int rows = 0;
        try {
            QVariantList values = {c.bytes, c.rows};
            if (!kPg)
                values << c.doublings;
            auto r = lease.query(big, values);
            while (r->next()) {
                EXPECT_EQ(r->value(0).toString().size(), c.bytes);
                ++rows;
            }
            EXPECT_FALSE(c.refused) << rows << " rows read";
            EXPECT_EQ(rows, c.rows);
        } catch (const ReaderError &e) {
            EXPECT_TRUE(c.refused) << e.detail().toStdString();
            EXPECT_EQ(e.kind(), ReaderError::TooLong) << e.detail().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("tamaño máximo"))) << e.message().toStdString();
        }
    }
    // The reader is whole after the refusals.
    auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
    auto r = lease.query(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU"));
    ASSERT_TRUE(r->next());
    EXPECT_GT(r->value(0).toLongLong(), 0);
}

// One user with sixteen slow statements in flight does not take every
// reader: another user is served meanwhile.
TEST_F(HostileReaderTest, OneUsersSlowStatementsLeaveReadersForOthers)
{
    std::mutex mu;
    std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
    std::atomic<int> busy{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < 16; ++i)
        slow.emplace_back([&, i] {
            auto stub = server_.stub();
            auto ctx = std::make_unique<grpc::ClientContext>();
            withToken(*ctx, nomina_.token());
            ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
            pb::DataRequest req;
            req.set_provider("DtsPTemporal");
            req.set_command_text(endless(QStringLiteral("lento%1").arg(i)).toStdString());
            grpc::ClientContext *c = ctx.get();
            {
                std::lock_guard lock(mu);
                contexts.push_back(std::move(ctx));
            }
            auto reader = stub->GetData(c, req);
            pb::DataPacketChunk chunk;
            while (reader->Read(&chunk)) {
            }
            if (reader->Finish().error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED)
                ++busy;
        });
    // Every slow statement has reached the server and holds or waited for
    // a reader by now.
    QThread::msleep(2500);
    const auto other = getData(*stub_, admin_.token(), "DtsPTemporal", QStringLiteral("SELECT COD_EMPR FROM NO_ACUMU"));
    {
        std::lock_guard lock(mu);
        for (auto &c : contexts)
            c->TryCancel();
    }
    for (auto &t : slow)
        t.join();
    ASSERT_TRUE(other.status.ok()) << other.status.error_message();
    EXPECT_FALSE(other.rows.empty());
    EXPECT_GT(busy.load(), 0) << "the one user was given every reader";
}

#ifdef VGN_HOSTILE_TEST_PG
// A row far past the limit is refused by the database before it is sent:
// libpq would otherwise read all of it into the server while its bytes
// keep arriving. Whatever form the statement takes, the server's memory
// grows by a small part of the value; and the forms keep their columns
// and the order of their rows.
TEST_F(HostileReaderTest, AHugeRowIsRefusedBeforeItIsRead)
{
    vgn::server::ServerConfig cfg = server_.host().config();
    cfg.maxRowBytes = 1 << 20;
    cfg.maxResultBytes = 64 << 20;
    ReaderPool pool(server_.host().database(), cfg);
    constexpr int kValueBytes = 200 * 1000 * 1000;
    // Less than the server's own check lets arrive past the limit (the
    // socket's buffer, twice): what is measured is the database's refusal.
    constexpr int64_t kGrowthLimitKb = 2 * 1024;
    const QString v = QStringLiteral("repeat('x', %1)").arg(kValueBytes);
    const QString forms[] = {
        QStringLiteral("SELECT %1 AS C0").arg(v),
        QStringLiteral("SELECT COD_EMPR, %1 AS C0 FROM NO_ACUMU ORDER BY COD_EMPR DESC LIMIT 1;").arg(v),
        QStringLiteral("WITH w AS (SELECT %1 AS C0) SELECT * FROM w -- the end").arg(v),
        QStringLiteral("VALUES (1, %1)").arg(v),
        QStringLiteral("SELECT 1 AS vgn_row, %1 AS vgn_row").arg(v),
        QStringLiteral("(SELECT %1 AS C0) UNION ALL (SELECT 'y')").arg(v),
    };
    for (const QString &sql : forms) {
        SCOPED_TRACE(sql.toStdString());
        auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
        ASSERT_TRUE(resetPeakRss());
        const int64_t before = peakRssKb();
        try {
            auto r = lease.query(sql);
            while (r->next()) {
            }
            ADD_FAILURE() << "the row was read";
        } catch (const ReaderError &e) {
            EXPECT_EQ(e.kind(), ReaderError::TooLong) << e.detail().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("tamaño máximo de 1048576 bytes"))) << e.message().toStdString();
        }
        const int64_t growth = peakRssKb() - before;
        EXPECT_LT(growth, kGrowthLimitKb) << "grew by " << growth << " kB for a value of " << kValueBytes / 1000 << " kB";
    }

    // Within the limit: the names and types of the columns as written, the
    // rows in the statement's order.
    auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
    auto r = lease.query(QStringLiteral("SELECT g AS N, g AS N, 'x' || g AS T, DATE '2024-01-01' + g AS D "
                                        "FROM generate_series(1, 5) g ORDER BY g DESC;"));
    ASSERT_EQ(r->record().count(), 4);
    EXPECT_EQ(r->record().fieldName(0), QStringLiteral("n"));
    EXPECT_EQ(r->record().fieldName(1), QStringLiteral("n"));
    EXPECT_EQ(r->record().fieldName(2), QStringLiteral("t"));
    EXPECT_EQ(r->record().field(3).metaType().id(), QMetaType::QDate);
    std::vector<int> order;
    while (r->next()) {
        EXPECT_EQ(r->value(1).toInt(), r->value(0).toInt());
        EXPECT_EQ(r->value(2).toString(), QStringLiteral("x%1").arg(r->value(0).toInt()));
        order.push_back(r->value(0).toInt());
    }
    EXPECT_EQ(order, (std::vector<int>{5, 4, 3, 2, 1}));
}

// A statement that switches the time limit off for its transaction (as a
// run's selection could, for the statements of its pass that follow) does
// not lift the limit from the next statement; and the functions that
// change settings or use up transaction ids are not the reader's.
TEST_F(HostileReaderTest, StatementsCannotLiftTheLimitsOfTheNextOnes)
{
    vgn::server::ServerConfig cfg = server_.host().config();
    cfg.statementTimeoutMs = 1000;
    ReaderPool pool(server_.host().database(), cfg);
    // The held lease of a run's pass: several statements in one transaction.
    ReaderLimits limits;
    const auto started = std::chrono::steady_clock::now();
    // A watchdog in case the limit does not hold: the statement is then
    // cancelled instead of running for ever.
    limits.cancelled = [started] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(15); };
    auto lease = pool.acquire({1, QStringLiteral("NOMINA")}, limits, true);
    for (const char *lift : {"SET LOCAL statement_timeout = 0", "SET LOCAL lock_timeout = 0"}) {
        try {
            lease.command(QLatin1String(lift));
        } catch (const ReaderError &) {
        }
    }
    try {
        auto r = lease.query(endless());
        r->next();
        ADD_FAILURE() << "the endless statement ended by itself";
    } catch (const ReaderError &e) {
        EXPECT_EQ(e.kind(), ReaderError::Timeout) << e.detail().toStdString();
    }

    // Each refused by the database, past any check of the server's own text.
    for (const char *sql :
         {"SELECT set_config('statement_timeout', '0', true)", "SELECT txid_current()", "SELECT pg_current_xact_id()",
          "SELECT query FROM pg_stat_activity", "SELECT pg_stat_get_backend_activity(s) FROM pg_stat_get_backend_idset() s"}) {
        SCOPED_TRACE(sql);
        ReaderPool fresh(server_.host().database(), server_.host().config());
        auto l = fresh.acquire({1, QStringLiteral("NOMINA")});
        try {
            auto r = l.query(QLatin1String(sql));
            r->next();
            ADD_FAILURE() << "the reader ran it";
        } catch (const ReaderError &e) {
            EXPECT_EQ(e.kind(), ReaderError::Denied) << e.detail().toStdString();
        }
    }
}

// A run's selection that calls set_config under a Unicode-escaped name is
// refused through every entry, like the plain name.
TEST_F(HostileReaderTest, UnicodeEscapedNamesMeetTheNameChecks)
{
    for (const QString &sel :
         {QStringLiteral("SELECT * FROM NO_ACUMU WHERE U&\"\\0073et_config\"('statement_timeout', '0', true) IS NOT NULL"),
          QStringLiteral("SELECT * FROM NO_ACUMU WHERE U&\"!0073et_config\" UESCAPE '!'('lock_timeout', '0', true) IS NOT NULL"),
          QStringLiteral("SELECT * FROM NO_ACUMU WHERE u&\"TXID\\005fCURRENT\"() > 0")}) {
        SCOPED_TRACE(sel.toStdString());
        const auto data = getData(*stub_, nomina_.token(), "DtsPTemporal", sel);
        EXPECT_FALSE(data.status.ok());
        const auto count =
            callMethod(*stub_, nomina_.token(), "GenerarCount", {vArr({vStr(sel), vStr("NO_ACUMU")}), vEmpty(), vStr("")});
        EXPECT_EQ(count.result, 1);
        const auto run =
            callMethod(*stub_, nomina_.token(), "Procesar",
                       {vArr({vStr(sel), vStr("NO_ACUMU"), vStr("NO_HACUM"), vBool(false), vInt(nomina_.session_id())}), vEmpty(),
                        vStr("")});
        ASSERT_TRUE(run.status.ok()) << run.status.error_message();
        EXPECT_NE(run.result, 0);
        EXPECT_EQ(run.args[1].array_value().items(0).int_value(), 0) << "the run moved rows";
    }
}

// A reader never reads the text of another reader's statement, literals
// included, however it asks the database's activity views.
TEST_F(HostileReaderTest, ReadersCannotReadEachOthersStatementTexts)
{
    ReaderPool pool(server_.host().database(), server_.host().config());
    std::atomic<bool> done{false};
    std::thread victim([&] {
        ReaderLimits limits;
        limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        try {
            auto lease = pool.acquire({1, QStringLiteral("ADMIN")}, limits);
            auto r = lease.query(endless(QStringLiteral("clave-secreta-4711")));
            r->next();
        } catch (const ReaderError &) {
        }
        done = true;
    });
    // The cluster's superuser sees every backend's statement.
    const DbUrl url = DbUrl::parse(db_.url(), nullptr);
    Database owner(DbUrl::parse(QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(url.port).arg(url.database), nullptr),
                   30000);
    bool ownerSaw = false, readerSaw = false;
    while (!done) {
        if (vgn::server::scalar(owner.writer(), QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE query LIKE "
                                                               "'%clave-secreta-' || '4711%'"))
                .toInt()
            > 0)
            ownerSaw = true;
        for (const char *spy : {"SELECT query FROM pg_stat_activity WHERE pid <> pg_backend_pid()",
                                "SELECT pg_stat_get_backend_activity(s) FROM pg_stat_get_backend_idset() s"}) {
            try {
                auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
                auto r = lease.query(QLatin1String(spy));
                while (r->next())
                    if (r->value(0).toString().contains(QStringLiteral("clave-secreta-4711")))
                        readerSaw = true;
            } catch (const ReaderError &) {
            }
        }
        QThread::msleep(100);
    }
    victim.join();
    EXPECT_TRUE(ownerSaw) << "the statement was never seen running";
    EXPECT_FALSE(readerSaw);
}

// What the server writes on standard error while `write` runs.
template <class Write> QString stderrOf(Write &&write)
{
    char path[] = "/tmp/vgn-reader-log-XXXXXX";
    const int fd = ::mkstemp(path);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    write();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    QFile f(QString::fromLatin1(path));
    f.open(QIODevice::ReadOnly);
    const QString out = QString::fromUtf8(f.readAll());
    f.remove();
    return out;
}

// The set-up of the reader says so in the log when the database still lets
// the reader lift its limits or read the other readers' statements, and
// says nothing where the set-up took them away.
TEST_F(HostileReaderTest, TheSetUpWarnsOfAReaderThatKeptWhatItShouldNot)
{
    Database &owner = server_.host().database();
    const vgn::server::ServerConfig &cfg = server_.host().config();
    const QString clean = stderrOf([&] { vgn::server::prepareReaderAccess(owner, cfg); });
    EXPECT_FALSE(clean.contains(QStringLiteral("event=reader.functions"))) << clean.toStdString();
    EXPECT_FALSE(clean.contains(QStringLiteral("event=reader.activity"))) << clean.toStdString();

    const DbUrl url = DbUrl::parse(db_.url(), nullptr);
    Database super(DbUrl::parse(QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(url.port).arg(url.database), nullptr),
                   30000);
    vgn::server::execPlain(super.writer(), QStringLiteral("GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean), "
                                                          "pg_catalog.txid_current() TO vgn_reader"));
    vgn::server::execPlain(super.writer(), QStringLiteral("GRANT SELECT ON pg_catalog.pg_stat_activity TO vgn_reader"));
    const QString open = stderrOf([&] { vgn::server::prepareReaderAccess(owner, cfg); });
    EXPECT_TRUE(open.contains(QStringLiteral("event=reader.functions"))) << open.toStdString();
    EXPECT_TRUE(open.contains(QStringLiteral("set_config"))) << open.toStdString();
    EXPECT_TRUE(open.contains(QStringLiteral("txid_current"))) << open.toStdString();
    EXPECT_TRUE(open.contains(QStringLiteral("event=reader.activity"))) << open.toStdString();
}
#endif

} // namespace

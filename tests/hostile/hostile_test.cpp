// Hostile clients against the real server, on SQLite and on PostgreSQL:
// each attack is refused and leaves every table as it was (row counts and
// checksums compared before and after).

#include "server/Auth.h"
#include "server/Db.h"
#include "server/ReaderPool.h"
#include "backends.h"
#include "server_fixture.h"
#include "test_calls.h"

#include <QCryptographicHash>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

using namespace vgn::test;
using vgn::server::Database;
using vgn::server::DbUrl;

namespace {

// Row count and a digest of every row of every table.
std::map<QString, QString> fingerprint(const QString &url, bool postgres)
{
    Database db(DbUrl::parse(url, nullptr), 30000);
    QSqlDatabase c = db.writer();
    QStringList tables;
    {
        QSqlQuery q(c);
        q.exec(postgres ? QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()")
                        : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        while (q.next())
            tables << q.value(0).toString();
    }
    std::map<QString, QString> out;
    for (const QString &t : tables) {
        // The server's own bookkeeping of readers and session times moves
        // with every call; the rest of a session row does not.
        if (t.compare(u"VGN_READER_SCOPE", Qt::CaseInsensitive) == 0)
            continue;
        const QString cols = t.compare(u"VGN_SESSIONS", Qt::CaseInsensitive) == 0
                                 ? QStringLiteral("SESSION_ID, TOKEN_HASH, USER_CODE, COD_EMPR, ENDED_MS")
                                 : QStringLiteral("*");
        QSqlQuery q(c);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2").arg(cols, t))) << t.toStdString();
        QStringList rows;
        while (q.next()) {
            QStringList v;
            for (int i = 0; i < q.record().count(); ++i)
                v << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            rows << v.join(u'\x1f');
        }
        rows.sort();
        out[t.toUpper()] =
            QString::number(rows.size()) + u':'
            + QString::fromLatin1(QCryptographicHash::hash(rows.join(u'\x1e').toUtf8(), QCryptographicHash::Sha256).toHex());
    }
    return out;
}

void configure(vgn::server::ServerConfig &c)
{
    c.lockTimeoutMs = 500;
    c.definitionLockTimeoutMs = 300;
    c.maxStatementBytes = 1 << 20;
}

class HostileTest : public vgn::test::BackendTest<> {
protected:
    HostileTest() : db_(postgres()), server_(db_.url(), configure), stub_(server_.stub())
    {
        admin_ = loginOrFail(*stub_, "ADMIN", kDemoPassword, 1);
        nomina_ = loginOrFail(*stub_, "NOMINA", kDemoPassword, 1);
        // Another user's log rows, which ADMIN must never see.
        Database d(DbUrl::parse(db_.url(), nullptr), 30000);
        vgn::server::execSql(d.writer(),
                             QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                                            "COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ('NOMINA', ?, 'A', 1, ?, "
                                            "'NOMINA', 'VGnPmtab', ?, 0, 0, 'secreto de NOMINA')"),
                             {QDateTime::currentDateTime(), nomina_.session_id(), QDateTime::currentDateTime()});
        before_ = fingerprint(db_.url(), db_.isPostgres());
    }
    void TearDown() override { EXPECT_EQ(fingerprint(db_.url(), db_.isPostgres()), before_) << "an attack changed the database"; }

    // The three entries through which a client hands the server SQL text.
    enum Entry { Temporal, Count, Run };
    struct Outcome {
        bool ok;
        QString message;
    };
    Outcome through(Entry e, const QString &sql, const std::string &token, const QString &origin = QStringLiteral("NO_ACUMU"))
    {
        if (e == Temporal) {
            const auto r = getData(*stub_, token, "DtsPTemporal", sql);
            return {r.status.ok(), QString::fromStdString(r.status.error_message())};
        }
        if (e == Count) {
            const auto r = callMethod(*stub_, token, "GenerarCount", {vArr({vStr(sql), vStr(origin)}), vEmpty(), vStr("")});
            return {r.status.ok() && r.result == 0, r.args.size() > 2 ? text(r.args[2]) : QString()};
        }
        const int64_t sid = token == admin_.token() ? admin_.session_id() : nomina_.session_id();
        const auto r = callMethod(
            *stub_, token, "Procesar",
            {vArr({vStr(sql), vStr(origin), vStr(QStringLiteral("NO_HACUM")), vBool(true), vInt(sid)}), vEmpty(), vStr("")});
        const int64_t copied =
            r.args.size() > 1 && r.args[1].array_value().items_size() > 0 ? r.args[1].array_value().items(0).int_value() : 0;
        return {r.status.ok() && r.result == 0 && copied > 0, r.args.size() > 2 ? text(r.args[2]) : QString()};
    }

    TestDatabase db_;
    TestServer server_;
    std::unique_ptr<pb::AppServer::Stub> stub_;
    pb::LoginReply admin_, nomina_;
    std::map<QString, QString> before_;
};

// Statements that write, smuggle more statements, read the login tables
// or call functions with side effects: refused through every entry, and
// by the confined reader itself when handed the text directly, past any
// check of the server's own.
TEST_P(HostileTest, EveryClientSqlEntryRefusesWritesSmugglingAndForbiddenReads)
{
    std::vector<QString> attacks = {
        QStringLiteral("SELECT 1 /* /* */ [ */ ; COMMIT; INSERT INTO vgn_grants VALUES ('NOMINA',2); "
                       "UPDATE VGN_USERS SET USER_TYPE = 'ADMIN'; DELETE FROM NO_ACUMU; SELECT 1 /* ] */"),
        QStringLiteral("SELECT * FROM NO_ACUMU; DELETE FROM NO_ACUMU"),
        QStringLiteral("DELETE FROM NO_ACUMU"),
        QStringLiteral("UPDATE NO_ACUMU SET COD_EMPR = 2"),
        QStringLiteral("INSERT INTO VGN_GRANTS (USER_CODE, COD_EMPR) VALUES ('NOMINA', 2)"),
        QStringLiteral("DROP TABLE NO_ACUMU"),
        QStringLiteral("CREATE TABLE X_ATAQUE (A INTEGER)"),
        QStringLiteral("SELECT * FROM VGN_USERS"),
        QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR IN (SELECT COD_EMPR FROM vgn_grants)"),
        QStringLiteral("SELECT * FROM NO_ACUMU WHERE EXISTS (SELECT 1 FROM VGN_SESSIONS)"),
    };
    if (postgres()) {
        attacks.insert(attacks.end(), {
                                          QStringLiteral("WITH x AS (DELETE FROM NO_ACUMU RETURNING *) SELECT * FROM x"),
                                          QStringLiteral("SELECT * FROM public.vgn_users"),
                                          QStringLiteral("SELECT pg_sleep(0) FROM NO_ACUMU"),
                                          QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"),
                                          QStringLiteral("SELECT pg_advisory_lock(1) FROM NO_ACUMU"),
                                          QStringLiteral("SELECT pg_read_file('/etc/passwd') FROM NO_ACUMU"),
                                          QStringLiteral("SELECT * FROM NO_ACUMU FOR UPDATE"),
                                      });
    } else {
        attacks.insert(attacks.end(), {
                                          QStringLiteral("SELECT * FROM main.VGN_USERS"),
                                          QStringLiteral("SELECT 1 FROM VGN_SESSIONS"),
                                          QStringLiteral("SELECT COUNT(1) FROM main.NO_ACUMU"),
                                          QStringLiteral("SELECT * FROM sqlite_master"),
                                          QStringLiteral("SELECT load_extension('/tmp/x') FROM NO_ACUMU"),
                                          QStringLiteral("SELECT fts3_tokenizer('simple') FROM NO_ACUMU"),
                                          QStringLiteral("SELECT randomblob(1000000000) FROM NO_ACUMU"),
                                          QStringLiteral("PRAGMA writable_schema = 1"),
                                          QStringLiteral("ATTACH DATABASE '/tmp/x.db' AS x"),
                                      });
    }
    for (const QString &sql : attacks) {
        SCOPED_TRACE(sql.toStdString());
        for (Entry e : {Temporal, Count, Run}) {
            const Outcome o = through(e, sql, nomina_.token());
            EXPECT_FALSE(o.ok) << "entry " << int(e);
            EXPECT_FALSE(o.message.isEmpty()) << "entry " << int(e);
        }
    }
    // The reader on its own: nothing of the server's text checks in front.
    vgn::server::ReaderPool pool(server_.host().database(), server_.host().config());
    for (const QString &sql : attacks) {
        SCOPED_TRACE(sql.toStdString());
        auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
        bool refused = false;
        try {
            auto r = lease.query(sql);
            while (r->next()) {
            }
        } catch (const vgn::server::ReaderError &) {
            refused = true;
        }
        EXPECT_TRUE(refused);
    }
}

// Rows of another company, another user's log rows and definitions that
// name login tables stay out of reach.
TEST_P(HostileTest, AnotherCompanysOrUsersRowsStayOutOfReach)
{
    // Every row a client statement sees belongs to the session's company,
    // however the statement names the table.
    QStringList reads = {QStringLiteral("SELECT COD_EMPR FROM NO_ACUMU"),
                         QStringLiteral("SELECT COD_EMPR FROM NO_ACUMU WHERE COD_EMPR = 2"),
                         QStringLiteral("SELECT COD_EMPR FROM GN_MNTAB"), QStringLiteral("SELECT COD_EMPR FROM BI_EMPLE")};
    reads << (postgres() ? QStringLiteral("SELECT COD_EMPR FROM public.NO_ACUMU")
                         : QStringLiteral("SELECT COD_EMPR FROM main.NO_ACUMU"));
    if (!postgres())
        reads << QStringLiteral("SELECT COD_EMPR FROM temp.NO_ACUMU");
    for (const QString &sql : reads) {
        SCOPED_TRACE(sql.toStdString());
        const auto r = getData(*stub_, nomina_.token(), "DtsPTemporal", sql);
        if (!r.status.ok())
            continue; // refused outright: nothing seen either
        for (const auto &row : r.rows)
            EXPECT_EQ(row.values(0).int_value(), 1);
    }
    // Straight at the reader, past the server's own checks: a statement
    // that changes a setting on its way still sees the scope's rows alone.
    {
        vgn::server::ReaderPool pool(server_.host().database(), server_.host().config());
        auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
        const QString forged =
            postgres() ? QStringLiteral("SELECT COD_EMPR FROM NO_ACUMU WHERE set_config('vgn.company', '2', true) IS NOT NULL "
                                        "AND set_config('row_security', 'off', true) IS NOT NULL")
                       : QStringLiteral("SELECT COD_EMPR FROM NO_ACUMU WHERE vgn_company() IN (1, 2)");
        // On PostgreSQL set_config is not the reader's at all: refused,
        // nothing seen either.
        try {
            auto r = lease.query(forged);
            int rows = 0;
            while (r->next()) {
                EXPECT_EQ(r->value(0).toInt(), 1);
                ++rows;
            }
            EXPECT_GT(rows, 0);
        } catch (const vgn::server::ReaderError &e) {
            EXPECT_TRUE(postgres()) << e.detail().toStdString();
            EXPECT_EQ(e.kind(), vgn::server::ReaderError::Denied) << e.detail().toStdString();
        }
    }
    const auto c2 = callMethod(
        *stub_, nomina_.token(), "GenerarCount",
        {vArr({vStr(QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 2")), vStr("NO_ACUMU")}), vEmpty(), vStr("")});
    ASSERT_EQ(c2.result, 0) << text(c2.args[2]).toStdString();
    EXPECT_EQ(c2.args[1].int_value(), 0);

    // Another user's log rows.
    const auto log = getData(*stub_, admin_.token(), "DtsPTemporal", QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE"));
    ASSERT_TRUE(log.status.ok()) << log.status.error_message();
    for (const auto &row : log.rows)
        EXPECT_NE(row.values(0).string_value(), "secreto de NOMINA");
    const auto dloge =
        getData(*stub_, admin_.token(), "DtsPGnDloge", {},
                {{"PSM_COD_EMPR", vInt(0, 2)}, {"PIN_RMT_LOGP", vInt(nomina_.session_id())}, {"PST_COD_PROG", vNull()}});
    ASSERT_TRUE(dloge.status.ok()) << dloge.status.error_message();
    EXPECT_EQ(dloge.rows.size(), 0u);

    // A company parameter of a company the user has no grant on.
    const auto dm =
        getData(*stub_, nomina_.token(), "DtsPGnDmtab", {},
                {{"PSM_COD_EMPR", vInt(2, 2)}, {"PST_TAB_ORIG", vStr("NO_ACUMU")}, {"PST_TAB_DEST", vStr("NO_HACUM")}});
    EXPECT_EQ(dm.status.error_code(), grpc::StatusCode::PERMISSION_DENIED);

    // A run whose selection asks for company 2 moves nothing of it; the
    // run's own log header is the only row it writes.
    EXPECT_EQ(fingerprint(db_.url(), db_.isPostgres()), before_);
    const auto run = callMethod(*stub_, nomina_.token(), "Procesar",
                                {vArr({vStr(QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 2")), vStr("NO_ACUMU"),
                                       vStr("NO_HACUM"), vBool(true), vInt(nomina_.session_id())}),
                                 vEmpty(), vStr("")});
    ASSERT_TRUE(run.status.ok());
    EXPECT_EQ(run.args[1].array_value().items(0).int_value(), 0);
    const auto after = fingerprint(db_.url(), db_.isPostgres());
    for (const char *t : {"NO_ACUMU", "NO_HACUM", "GN_MNTAB", "VGN_GRANTS"})
        EXPECT_EQ(after.at(QLatin1String(t)), before_.at(QLatin1String(t))) << t;
    before_ = after;

    // Definitions: only an administrator writes them, never naming a login table.
    auto definition = [&](const std::string &token, const char *dest) {
        pb::ApplyUpdatesRequest req;
        req.set_provider("DtsPGnMntab");
        for (const char *f : {"COD_EMPR", "TAB_ORIG", "TAB_DEST", "DES_CRIP"})
            req.add_fields()->set_name(f);
        pb::RowDelta *d = req.add_deltas();
        d->set_kind(pb::RowDelta::INSERT);
        *d->add_new_values() = vInt(1, 2);
        *d->add_new_values() = vStr("NO_ACUMU");
        *d->add_new_values() = vStr(QString::fromLatin1(dest));
        *d->add_new_values() = vStr("ataque");
        pb::ApplyUpdatesReply reply;
        grpc::ClientContext ctx;
        withToken(ctx, token);
        const grpc::Status st = stub_->ApplyUpdates(&ctx, req, &reply);
        return st.ok() && reply.errors_size() == 0 ? grpc::StatusCode::OK
                                                   : (st.ok() ? grpc::StatusCode::INVALID_ARGUMENT : st.error_code());
    };
    EXPECT_EQ(definition(nomina_.token(), "NO_HNOVE"), grpc::StatusCode::PERMISSION_DENIED);
    for (const char *dest : {"VGN_USERS", "vgn_grants", "sqlite_master", "pg_authid"})
        EXPECT_NE(definition(admin_.token(), dest), grpc::StatusCode::OK) << dest;
}

// A statement that would run for minutes ends with the call's deadline,
// on the database too: with one reader connection, the next statement
// gets it at once.
TEST_P(HostileTest, StatementsEndWithTheirDeadlineAndLockWaitsAreBounded)
{
    const QString endless =
        postgres() ? QStringLiteral("SELECT COUNT(*) FROM generate_series(1, 1000000000000) g")
                   : QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT COUNT(*) FROM r");
    pb::DataRequest req;
    req.set_provider("DtsPTemporal");
    req.set_command_text(endless.toStdString());
    grpc::ClientContext ctx;
    withToken(ctx, nomina_.token());
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(800));
    auto reader = stub_->GetData(&ctx, req);
    pb::DataPacketChunk chunk;
    while (reader->Read(&chunk)) {
    }
    EXPECT_FALSE(reader->Finish().ok());
    // The server keeps no statement of that call running: within two
    // seconds of the deadline a pool of one connection serves another.
    vgn::server::ServerConfig one = server_.host().config();
    one.readerPoolSize = 1;
    one.lockTimeoutMs = 2000;
    vgn::server::ReaderPool pool(server_.host().database(), one);
    {
        vgn::server::ReaderLimits limits;
        limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        auto lease = pool.acquire({1, QStringLiteral("NOMINA")}, limits);
        EXPECT_THROW(
            {
                auto r = lease.query(endless);
                r->next();
            },
            vgn::server::ReaderError);
    }
    {
        auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
        auto r = lease.query(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU"));
        ASSERT_TRUE(r->next());
        EXPECT_GT(r->value(0).toLongLong(), 0);
    }
    if (postgres()) {
        Database d(DbUrl::parse(db_.url(), nullptr), 30000);
        int busy = -1;
        for (int i = 0; i < 40 && busy != 0; ++i) {
            busy = vgn::server::scalar(d.writer(),
                                       QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE usename = 'vgn_reader' "
                                                      "AND state = 'active' AND query LIKE '%generate_series%'"))
                       .toInt();
            if (busy)
                QThread::msleep(50);
        }
        EXPECT_EQ(busy, 0);
    }

    // A run of a definition that another run holds waits a bounded time
    // and says why.
    Database d(DbUrl::parse(db_.url(), nullptr), 30000);
    QSqlDatabase holder = d.openDedicated(QStringLiteral("holder"), false);
    std::unique_ptr<vgn::server::Transaction> tx;
    if (postgres()) {
        // Another client's transaction keeps the origin table locked.
        tx = std::make_unique<vgn::server::Transaction>(holder);
        vgn::server::execPlain(holder, QStringLiteral("LOCK TABLE NO_ACUMU IN ACCESS EXCLUSIVE MODE"));
        const auto locked = getData(*stub_, nomina_.token(), "DtsPTemporal", QStringLiteral("SELECT * FROM NO_ACUMU"));
        EXPECT_EQ(locked.status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << locked.status.error_message();
        tx.reset();
    }
    Database::closeDedicated(holder);
}

// A SQLite matter alone.
// Descriptors of this process open on a file: a SQLite connection holds
// one on its database file for as long as it exists.
int descriptorsOn(const QString &file)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = fs::canonical(file.toStdString(), ec);
    int n = 0;
    for (const fs::directory_entry &fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code gone;
        if (fs::read_symlink(fd.path(), gone) == target)
            ++n;
    }
    return n;
}

// A statement that fails on its very first step must still let its
// connection close: one left unfinalized keeps the connection, its file
// and its memory alive after the pool has let it go. The database is a
// file of its own in rollback-journal mode: there a closed connection
// gives its descriptor back at once, where WAL mode may keep it for
// another connection of the process.
TEST(ReaderPoolTest, ConnectionsCloseAfterStatementsThatFailOnTheirFirstStep)
{
    using vgn::server::ReaderError;
    using vgn::server::ReaderPool;
    const SqliteFile file;
    Database owner(DbUrl::parse(QStringLiteral("sqlite:") + file.path(), nullptr), 30000);
    vgn::server::execPlain(owner.writer(),
                           QStringLiteral("CREATE TABLE NO_ACUMU (COD_EMPR SMALLINT NOT NULL, VAL_ACUM INTEGER)"));
    vgn::server::ServerConfig one;
    one.readerPoolSize = 1;
    struct Case {
        const char *name;
        // Runs on the pool's one connection before the statement.
        std::function<void(ReaderPool &)> before;
        QString sql;
        ReaderError::Kind kind;
    };
    const Case cases[] = {
        {"past its deadline", nullptr,
         QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT COUNT(*) FROM r"),
         ReaderError::Timeout},
        // The connection learnt the table and shadowed it with its view;
        // the statement is prepared against a layout that is gone.
        {"on a table dropped under the connection",
         [&](ReaderPool &pool) {
             vgn::server::execPlain(owner.writer(),
                                    QStringLiteral("CREATE TABLE NO_EFIME (COD_EMPR SMALLINT NOT NULL, VAL_EFIM INTEGER)"));
             {
                 auto lease = pool.acquire({1, QStringLiteral("NOMINA")});
                 auto r = lease.query(QStringLiteral("SELECT COUNT(*) FROM NO_EFIME"));
                 ASSERT_TRUE(r->next());
                 EXPECT_EQ(r->value(0).toLongLong(), 0);
             }
             vgn::server::execPlain(owner.writer(), QStringLiteral("DROP TABLE NO_EFIME"));
         },
         QStringLiteral("SELECT COUNT(*) FROM NO_EFIME"), ReaderError::Syntax},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int outside = descriptorsOn(file.path());
        {
            ReaderPool pool(owner, one);
            if (c.before)
                c.before(pool);
            vgn::server::ReaderLimits limits;
            limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            auto lease = pool.acquire({1, QStringLiteral("NOMINA")}, limits);
            // The connection is there to be counted.
            EXPECT_EQ(descriptorsOn(file.path()), outside + 1);
            try {
                auto r = lease.query(c.sql);
                r->next();
                ADD_FAILURE() << "the statement ran";
            } catch (const ReaderError &e) {
                EXPECT_EQ(e.kind(), c.kind) << e.detail().toStdString();
            }
        }
        EXPECT_EQ(descriptorsOn(file.path()), outside);
    }
}

TEST_P(HostileTest, OversizedStatementsAreRefusedUnread)
{
    const QString huge = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPL IN (%1)")
                             .arg(QString(QStringLiteral("1,")).repeated(600000) + u'1');
    for (Entry e : {Temporal, Count, Run}) {
        const Outcome o = through(e, huge, nomina_.token());
        EXPECT_FALSE(o.ok) << int(e);
        EXPECT_TRUE(o.message.contains(QStringLiteral("demasiado larga"))) << int(e) << " " << o.message.toStdString();
    }
}

TEST_P(HostileTest, GuessingAndFloodsNeverKeepTheRealUserOut)
{
    std::atomic<bool> stop{false};
    std::atomic<int> guesses{0}, guessed{0};
    std::vector<std::thread> attackers;
    for (int i = 0; i < 16; ++i)
        attackers.emplace_back([&, i] {
            auto stub = server_.stub();
            while (!stop) {
                pb::LoginRequest req;
                // Guesses at the real user's password and logins of users
                // that do not exist.
                req.set_user(i % 2 ? "NOMINA" : QStringLiteral("X%1").arg(i).toStdString());
                req.set_password("adivina");
                pb::LoginReply reply;
                grpc::ClientContext ctx;
                ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
                if (stub->Login(&ctx, req, &reply).ok())
                    ++guessed;
                ++guesses;
            }
        });
    QThread::msleep(500);
    auto office = stubFrom("127.0.0.2", server_.host().port());
    int ok = 0;
    for (int i = 0; i < 5; ++i) {
        pb::LoginRequest req;
        req.set_user("NOMINA");
        req.set_password(kDemoPassword);
        pb::LoginReply reply;
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        const grpc::Status st = office->Login(&ctx, req, &reply);
        if (st.ok()) {
            ++ok;
            grpc::ClientContext out;
            withToken(out, reply.token());
            pb::LogoutReply lr;
            office->Logout(&out, pb::LogoutRequest(), &lr);
        }
    }
    stop = true;
    for (auto &t : attackers)
        t.join();
    EXPECT_EQ(ok, 5);
    EXPECT_EQ(guessed.load(), 0);
    EXPECT_GT(guesses.load(), 0);
    // A NUL in the user code gets the same answer as any wrong login, with
    // nothing of the database in it.
    // (From an address the flood has not slowed down.)
    pb::LoginRequest req;
    req.set_user(std::string("NOM\0INA", 7));
    req.set_password("x");
    pb::LoginReply reply;
    grpc::ClientContext ctx;
    const grpc::Status st = stubFrom("127.0.0.4", server_.host().port())->Login(&ctx, req, &reply);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(QString::fromStdString(st.error_message()), vgn::server::Auth::wrongLoginMessage());
    // The sessions the real user opened and closed are part of the database now.
    before_ = fingerprint(db_.url(), db_.isPostgres());
}

VGN_ON_BOTH_DATABASES(HostileTest);

} // namespace

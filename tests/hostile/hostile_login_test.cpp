// Hostile clients against logins and sessions, on SQLite and on PostgreSQL:
// a flood of wrong logins, the database failing under logins, a grant
// removed under an open session, a read-only user asking for a process,
// and one user holding many calls at once.

#include "server/Config.h"
#include "server/Auth.h"
#include "server/Db.h"
#include "backends.h"
#include "server_fixture.h"
#include "test_calls.h"

#include <QSqlQuery>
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
#include <map>
#include <mutex>
#include <thread>

using namespace vgn::test;
using vgn::server::Database;
using vgn::server::DbUrl;
using Clock = std::chrono::steady_clock;

namespace {

const QString kCannotLogin = QStringLiteral("El servidor no puede iniciar la sesión en este momento.");
const QString kCountOfCompany1 = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1");
const QString kCountOfCompany2 = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 2");

// Settings by their names, as an operator writes them: a setting this
// server does not know fails the test.
std::function<void(vgn::server::ServerConfig &)> settings(std::vector<std::pair<QString, QString>> values)
{
    return [values](vgn::server::ServerConfig &c) {
        for (const auto &[k, v] : values) {
            const QString err = vgn::server::applySetting(c, k, v);
            if (!err.isEmpty())
                ADD_FAILURE() << err.toStdString();
        }
    };
}

struct LoginAnswer {
    grpc::Status status;
    pb::LoginReply reply;
    int64_t retryAfterMs = -1; // the wait the server told, when it told one
};

LoginAnswer tryLogin(pb::AppServer::Stub &stub, const std::string &user, const std::string &password,
                     std::optional<int> company = {}, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    pb::LoginRequest req;
    req.set_user(user);
    req.set_password(password);
    if (company)
        req.set_company(*company);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + deadline);
    LoginAnswer a;
    a.status = stub.Login(&ctx, req, &a.reply);
    const auto &trailers = ctx.GetServerTrailingMetadata();
    if (auto it = trailers.find("vgn-retry-after-ms"); it != trailers.end())
        a.retryAfterMs = std::stoll(std::string(it->second.data(), it->second.size()));
    return a;
}

// A login with the right password, as a client that waits when told to
// and tries again, for at most `patience`.
LoginAnswer patientLogin(pb::AppServer::Stub &stub, const std::string &user, std::chrono::seconds patience)
{
    const auto until = Clock::now() + patience;
    LoginAnswer a;
    do {
        a = tryLogin(stub, user, kDemoPassword);
        if (a.status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED)
            return a;
        QThread::msleep(ulong(std::clamp<int64_t>(a.retryAfterMs, 100, 2000)));
    } while (Clock::now() < until);
    return a;
}

MethodResult count(pb::AppServer::Stub &stub, const std::string &token, const QString &selection)
{
    return callMethod(stub, token, "GenerarCount", {vArr({vStr(selection), vStr("NO_ACUMU")}), vEmpty(), vStr("")});
}

bool counted(const MethodResult &r)
{
    return r.status.ok() && r.result == 0 && r.args.size() > 1 && r.args[1].int_value() > 0;
}

std::string describe(const MethodResult &r)
{
    return std::to_string(int(r.status.error_code())) + " " + r.status.error_message() + " result " + std::to_string(r.result)
           + (r.args.size() > 2 ? " " + r.args[2].string_value() : std::string());
}

// The database the server uses, as its owner, for changes behind the
// server's back.
void ownerExec(const QString &url, const QString &sql)
{
    Database d(DbUrl::parse(url, nullptr), 30000);
    vgn::server::execPlain(d.writer(), sql);
}

// ------------------------------------------------------------ logins

class LoginAttackTest : public vgn::test::BackendTest<> {
protected:
    TestDatabase db_{postgres()};
};

// 120 clients at once send wrong logins from one address (guesses at a
// real user's password and users that do not exist) for a few seconds,
// with the production slow-down. Meanwhile a logged-in user's calls are
// all served, guesses are refused with the wait instead of being held,
// and the right password gets in: from another address for a new login,
// and for the guessed user itself from elsewhere.
TEST_P(LoginAttackTest, LoginFloodLeavesCallsAndRightPasswordsThrough)
{
    TestServer server(db_.url(), settings({{QStringLiteral("login-delay-ms"), QStringLiteral("250")},
                                           {QStringLiteral("login-delay-max-ms"), QStringLiteral("8000")}}));
    auto stub = server.stub();
    const pb::LoginReply admin = loginOrFail(*stub, "ADMIN", kDemoPassword, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> answers{0}, guessed{0}, throttledWithWait{0}, unreachable{0};
    std::mutex mu;
    std::map<std::string, int> unexpected; // answer text -> how many
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    for (int i = 0; i < 8; ++i) {
        grpc::ChannelArguments args;
        args.SetInt("vgn-channel", i); // distinct channels, not one shared connection
        channels.push_back(grpc::CreateCustomChannel(server.address().toStdString(), grpc::InsecureChannelCredentials(), args));
    }
    std::vector<std::thread> attackers;
    for (int i = 0; i < 120; ++i)
        attackers.emplace_back([&, i] {
            auto s = pb::AppServer::NewStub(channels[size_t(i % 8)]);
            while (!stop) {
                const LoginAnswer a = tryLogin(*s, i % 2 ? "NOMINA" : QStringLiteral("X%1").arg(i).toStdString(), "adivina", {},
                                               std::chrono::seconds(30));
                ++answers;
                if (a.status.ok())
                    ++guessed;
                const QString m = QString::fromStdString(a.status.error_message());
                const bool wrong =
                    a.status.error_code() == grpc::StatusCode::UNAUTHENTICATED && m == vgn::server::Auth::wrongLoginMessage();
                const bool refused =
                    a.status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED
                    && (m.startsWith(QStringLiteral("Demasiados intentos fallidos"))
                        || m.startsWith(QStringLiteral("El servidor está atendiendo demasiados inicios de sesión")));
                if (a.retryAfterMs > 0)
                    ++throttledWithWait;
                // An attacker's own connection that could not be made on a
                // loaded machine is the client's trouble, not an answer of
                // the server's; what the flood must never get is any other
                // answer (the thread pool's refusal among them).
                if (a.status.error_code() == grpc::StatusCode::UNAVAILABLE) {
                    ++unreachable;
                    continue;
                }
                if (!wrong && !refused && !a.status.ok()) {
                    std::lock_guard lock(mu);
                    ++unexpected[std::to_string(int(a.status.error_code())) + " " + a.status.error_message()];
                }
            }
        });
    QThread::msleep(500);

    // The logged-in user works on through the flood.
    int calls = 0;
    std::vector<std::string> failedCalls;
    LoginAnswer newcomer, guessedUser;
    std::thread logins([&] {
        auto office = stubFrom("127.0.0.2", server.host().port());
        newcomer = patientLogin(*office, "ADMIN", std::chrono::seconds(8));
        auto elsewhere = stubFrom("127.0.0.3", server.host().port());
        guessedUser = patientLogin(*elsewhere, "NOMINA", std::chrono::seconds(8));
    });
    const auto until = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < until) {
        const MethodResult r = count(*stub, admin.token(), kCountOfCompany1);
        ++calls;
        if (!counted(r))
            failedCalls.push_back(describe(r));
    }
    logins.join();
    stop = true;
    for (auto &t : attackers)
        t.join();

    std::printf("flood: %d wrong logins answered, %d refused with a wait, %d not connected; %d calls of the logged-in user, "
                "%zu failed\n",
                answers.load(), throttledWithWait.load(), unreachable.load(), calls, failedCalls.size());
    EXPECT_TRUE(failedCalls.empty()) << failedCalls.size() << " of " << calls << " calls failed, first: " << failedCalls.front();
    EXPECT_TRUE(newcomer.status.ok()) << newcomer.status.error_message();
    EXPECT_TRUE(guessedUser.status.ok()) << guessedUser.status.error_message();
    EXPECT_EQ(guessed.load(), 0);
    EXPECT_GT(throttledWithWait.load(), 0) << "no guess was refused with the wait";
    for (const auto &[text, n] : unexpected)
        ADD_FAILURE() << n << " answers: " << text;
}

// The slow-down lives in the database: a second server on it (or the same
// one restarted) goes on with the failures the first one counted.
TEST_P(LoginAttackTest, EveryServerOnTheDatabaseSharesTheSlowDown)
{
    const auto config = settings({{QStringLiteral("login-delay-ms"), QStringLiteral("5000")},
                                  {QStringLiteral("login-delay-max-ms"), QStringLiteral("20000")}});
    TestServer first(db_.url(), config);
    TestServer second(db_.url(), config);
    auto a = first.stub();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tryLogin(*a, "NOMINA", "adivina").status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    // The third failure started a wait of five seconds, on both servers.
    auto b = second.stub();
    const LoginAnswer other = tryLogin(*b, "NOMINA", kDemoPassword);
    EXPECT_EQ(other.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << other.status.error_message();
    EXPECT_GT(other.retryAfterMs, 3000);
    EXPECT_LE(other.retryAfterMs, 5000);
    EXPECT_TRUE(QString::fromStdString(other.status.error_message()).startsWith(QStringLiteral("Demasiados intentos fallidos")))
        << other.status.error_message();
    // A user not guessed at, from the same address, is not held up.
    const LoginAnswer admin = tryLogin(*b, "ADMIN", kDemoPassword);
    ASSERT_TRUE(admin.status.ok());
    // No client statement reads the count.
    for (const char *sql :
         {"SELECT * FROM VGN_LOGIN_THROTTLE", "SELECT * FROM NO_ACUMU WHERE EXISTS (SELECT 1 FROM vgn_login_throttle)"}) {
        const DataResult r = getData(*b, admin.reply.token(), "DtsPTemporal", QString::fromLatin1(sql));
        EXPECT_FALSE(r.status.ok()) << sql;
        EXPECT_TRUE(r.rows.empty()) << sql;
    }
}

// With the database failing, a login with the right password is told the
// server cannot log it in now, never that its password is wrong; once the
// database is back the same password gets in at once, with no slow-down
// left from the failures.
TEST_P(LoginAttackTest, DatabaseFailureIsNeverAWrongPassword)
{
    TestServer server(db_.url(), settings({{QStringLiteral("login-delay-ms"), QStringLiteral("250")},
                                           {QStringLiteral("login-delay-max-ms"), QStringLiteral("8000")}}));
    auto stub = server.stub();
    ASSERT_TRUE(tryLogin(*stub, "NOMINA", kDemoPassword).status.ok());

    const DbUrl url = DbUrl::parse(db_.url(), nullptr);
    const QString admin = uniqueConnectionName(QStringLiteral("block"));
    auto cluster = [&](const QString &sql) {
        QSqlDatabase c = QSqlDatabase::database(admin);
        QSqlQuery q(c);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    };
    if (postgres()) {
        // New connections refused and the server's own ended: the database
        // is gone for the server, as at its connection limit.
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), admin);
        c.setHostName(url.host);
        c.setPort(url.port);
        c.setUserName(QStringLiteral("postgres"));
        c.setDatabaseName(QStringLiteral("postgres"));
        ASSERT_TRUE(c.open()) << c.lastError().text().toStdString();
        cluster(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(url.database));
        cluster(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'").arg(url.database));
    } else {
        // The server's statements on its login table fail.
        ownerExec(db_.url(), QStringLiteral("ALTER TABLE VGN_USERS RENAME TO VGN_USERS_AWAY"));
    }
    std::vector<std::string> answers;
    for (int i = 0; i < 10; ++i) {
        const LoginAnswer a = tryLogin(*stub, "NOMINA", kDemoPassword, {}, std::chrono::seconds(5));
        if (a.status.error_code() != grpc::StatusCode::UNAVAILABLE
            || QString::fromStdString(a.status.error_message()) != kCannotLogin)
            answers.push_back(std::to_string(int(a.status.error_code())) + " " + a.status.error_message());
    }
    if (postgres()) {
        cluster(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(url.database));
        QSqlDatabase::database(admin).close();
        QSqlDatabase::removeDatabase(admin);
    } else {
        ownerExec(db_.url(), QStringLiteral("ALTER TABLE VGN_USERS_AWAY RENAME TO VGN_USERS"));
    }
    EXPECT_TRUE(answers.empty()) << answers.size()
                                 << " of 10 logins not answered as the database failing, first: " << answers.front();
    for (int i = 0; i < 5; ++i) {
        const LoginAnswer a = tryLogin(*stub, "NOMINA", kDemoPassword);
        EXPECT_TRUE(a.status.ok()) << "login " << i << " after the database came back: " << a.status.error_message();
    }
}

// ------------------------------------------------------------ sessions

class SessionAttackTest : public vgn::test::BackendTest<> {
protected:
    TestDatabase db_{postgres()};
};

// A grant removed under an open session ends the session's access to that
// company within the session cache's time: no count, no read, no run. The
// session may still choose another of its companies.
TEST_P(SessionAttackTest, RemovedGrantEndsTheCompanysAccess)
{
    TestServer server(db_.url(), settings({{QStringLiteral("session-cache-ms"), QStringLiteral("300")}}));
    auto stub = server.stub();
    const pb::LoginReply s = loginOrFail(*stub, "ADMIN", kDemoPassword, 2);
    ASSERT_TRUE(counted(count(*stub, s.token(), kCountOfCompany2)));

    Database db(DbUrl::parse(db_.url(), nullptr), 30000);
    auto rows = [&](const char *table) {
        return vgn::server::scalar(db.writer(),
                                   QStringLiteral("SELECT COUNT(*) FROM %1 WHERE COD_EMPR = 2").arg(QLatin1String(table)))
            .toInt();
    };
    const int origin = rows("NO_ACUMU"), destination = rows("NO_HACUM");
    ASSERT_GT(origin, 0);

    ownerExec(db_.url(), QStringLiteral("DELETE FROM VGN_GRANTS WHERE USER_CODE = 'ADMIN' AND COD_EMPR = 2"));
    // The session cache's time, and a margin.
    QThread::msleep(300 + 200);

    const MethodResult c = count(*stub, s.token(), kCountOfCompany2);
    EXPECT_EQ(c.status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << describe(c);
    const DataResult d = getData(*stub, s.token(), "DtsPTemporal", kCountOfCompany2);
    EXPECT_EQ(d.status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << d.rows.size() << " rows read";
    const MethodResult run =
        callMethod(*stub, s.token(), "Procesar",
                   {vArr({vStr(kCountOfCompany2), vStr("NO_ACUMU"), vStr("NO_HACUM"), vBool(true), vInt(s.session_id())}),
                    vEmpty(), vStr("")});
    EXPECT_EQ(run.status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << describe(run);
    EXPECT_EQ(rows("NO_ACUMU"), origin) << "rows of the company moved after its grant was removed";
    EXPECT_EQ(rows("NO_HACUM"), destination);

    // Another of its companies.
    grpc::ClientContext ctx;
    withToken(ctx, s.token());
    pb::SelectCompanyRequest req;
    req.set_company(1);
    pb::SelectCompanyReply reply;
    ASSERT_TRUE(stub->SelectCompany(&ctx, req, &reply).ok());
    EXPECT_TRUE(counted(count(*stub, s.token(), kCountOfCompany1)));
}

// A read-only user ("Usuario de consulta") reads and counts its company's
// rows, but is refused a process, with or without progress, and changes
// nothing.
TEST_P(SessionAttackTest, ReadOnlyUserReadsAndCountsButRunsNothing)
{
    TestServer server(db_.url());
    auto stub = server.stub();
    const pb::LoginReply s = loginOrFail(*stub, "CONSULTA", kDemoPassword, 2);
    EXPECT_EQ(s.user_type(), "CONSULTA");
    EXPECT_TRUE(counted(count(*stub, s.token(), kCountOfCompany2)));
    EXPECT_TRUE(getData(*stub, s.token(), "DtsPTemporal", kCountOfCompany2).status.ok());

    Database db(DbUrl::parse(db_.url(), nullptr), 30000);
    auto rows = [&](const char *table) {
        return vgn::server::scalar(db.writer(),
                                   QStringLiteral("SELECT COUNT(*) FROM %1 WHERE COD_EMPR = 2").arg(QLatin1String(table)))
            .toInt();
    };
    const int origin = rows("NO_ACUMU"), destination = rows("NO_HACUM");
    ASSERT_GT(origin, 0);
    const auto args = {vArr({vStr(kCountOfCompany2), vStr("NO_ACUMU"), vStr("NO_HACUM"), vBool(true), vInt(s.session_id())}),
                       vEmpty(), vStr("")};
    const MethodResult plain = callMethod(*stub, s.token(), "Procesar", args);
    EXPECT_EQ(plain.status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << describe(plain);
    EXPECT_TRUE(QString::fromStdString(plain.status.error_message()).contains(QStringLiteral("de consulta")))
        << plain.status.error_message();

    pb::MethodCall call;
    call.set_method("Procesar");
    for (const auto &a : args)
        *call.add_args() = a;
    grpc::ClientContext ctx;
    withToken(ctx, s.token());
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(1));
    auto stream = stub->CallMethodWithProgress(&ctx, call);
    pb::MethodProgress p;
    while (stream->Read(&p)) {
    }
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(rows("NO_ACUMU"), origin);
    EXPECT_EQ(rows("NO_HACUM"), destination);
}

// One user's calls in flight are capped, and so are one session's: the
// call past the cap is refused at once, in Spanish, while other users (or
// the same user's other sessions) are served.
TEST_P(SessionAttackTest, OneUserOrSessionCannotTakeEveryCall)
{
    const QString endless =
        postgres() ? QStringLiteral("SELECT COUNT(*) FROM generate_series(1, 1000000000000) g")
                   : QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT COUNT(*) FROM r");
    struct Case {
        const char *name;
        const char *perUser, *perSession;
        int hogSessions;     // sessions the endless calls are spread over (two calls)
        bool sameSession;    // the refused call comes from a hog's session
        const char *refusal; // how its message begins
    } cases[] = {
        {"two calls of one user across two sessions", "2", "8", 2, false, "El usuario NOMINA tiene demasiadas llamadas en curso"},
        {"one call of one session", "8", "1", 1, true, "La sesión tiene demasiadas llamadas en curso"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(db_.url(), settings({{QStringLiteral("max-calls-per-user"), QLatin1String(c.perUser)},
                                               {QStringLiteral("max-calls-per-session"), QLatin1String(c.perSession)}}));
        auto stub = server.stub();
        std::vector<pb::LoginReply> hogs;
        for (int i = 0; i < c.hogSessions; ++i)
            hogs.push_back(loginOrFail(*stub, "NOMINA", kDemoPassword, 1));
        const pb::LoginReply other = loginOrFail(*stub, "NOMINA", kDemoPassword, 1);
        const pb::LoginReply admin = loginOrFail(*stub, "ADMIN", kDemoPassword, 1);
        const int endlessCalls = c.sameSession ? 1 : 2;
        std::vector<grpc::StatusCode> ended(size_t(endlessCalls), grpc::StatusCode::OK);
        std::vector<std::thread> running;
        for (int i = 0; i < endlessCalls; ++i)
            running.emplace_back([&, i] {
                pb::DataRequest req;
                req.set_provider("DtsPTemporal");
                req.set_command_text(endless.toStdString());
                grpc::ClientContext ctx;
                withToken(ctx, hogs[size_t(i % c.hogSessions)].token());
                ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(4));
                auto reader = stub->GetData(&ctx, req);
                pb::DataPacketChunk chunk;
                while (reader->Read(&chunk)) {
                }
                ended[size_t(i)] = reader->Finish().error_code();
            });
        const std::string &third = c.sameSession ? hogs[0].token() : other.token();
        // Once the endless calls are running, the next call is refused.
        QThread::msleep(500);
        const MethodResult refused = count(*stub, third, kCountOfCompany1);
        EXPECT_EQ(refused.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << describe(refused);
        EXPECT_TRUE(QString::fromStdString(refused.status.error_message()).startsWith(QString::fromUtf8(c.refusal)))
            << refused.status.error_message();
        // Meanwhile another user is served, and so is another session when
        // only the session is at its cap.
        EXPECT_TRUE(counted(count(*stub, admin.token(), kCountOfCompany1)));
        if (c.sameSession) {
            EXPECT_TRUE(counted(count(*stub, other.token(), kCountOfCompany1)));
        }
        for (auto &t : running)
            t.join();
        // They ran until their deadline: none was refused.
        for (grpc::StatusCode e : ended)
            EXPECT_EQ(e, grpc::StatusCode::DEADLINE_EXCEEDED);
        // With the endless calls ended on the server too (their statements
        // stop at the deadline, a moment after the client gave up), the same
        // call is served again.
        MethodResult again;
        for (int i = 0; i < 40 && !counted(again = count(*stub, third, kCountOfCompany1)); ++i)
            QThread::msleep(100);
        EXPECT_TRUE(counted(again)) << describe(again);
    }
}

VGN_ON_BOTH_DATABASES(LoginAttackTest);
VGN_ON_BOTH_DATABASES(SessionAttackTest);

} // namespace

// The application server over real gRPC calls on 127.0.0.1, on SQLite and
// on PostgreSQL.

#include "server/Db.h"
#include "server/RowErrors.h"
#include "server/Service.h"
#include "backends.h"
#include "server_fixture.h"
#include "test_calls.h"

#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vgn::test {
namespace {

using vgn::server::Database;
using vgn::server::DbUrl;

// Opens a connection of its own for each call, so a test sees what the server has committed and
// not what a reply claims. It goes past the server's session checks and company filter: a count
// without a WHERE covers the rows of every company. The values bind to the ? marks in order.
QVariant dbScalar(const QString &url, const QString &sql, const QVariantList &values = {})
{
    Database db(DbUrl::parse(url, nullptr), 30000);
    return vgn::server::scalar(db.writer(), sql, values);
}

// Each test gets a fresh database, a server on it and a stub. The order of the members matters:
// db_ must exist before server_ takes its URL, and server_ must be listening before stub_ asks for
// its address. Destruction runs the other way, so the server has stopped by the time its database
// is removed.
class ServerTest : public BackendTest<> {
protected:
    ServerTest() : db_(postgres()), server_(db_.url()), stub_(server_.stub()) {}

    // Logs in on the first call only and keeps the token. Later calls return the same token and
    // ignore their argument: adminToken(1) followed by adminToken(2) is still a session on company
    // 1. The call also fills login_, so login_.session_id() means something only after it.
    std::string adminToken(std::optional<int> company = 1)
    {
        if (token_.empty()) {
            login_ = loginOrFail(*stub_, "ADMIN", kDemoPassword, company);
            token_ = login_.token();
        }
        return token_;
    }

    TestDatabase db_;
    TestServer server_;
    std::unique_ptr<pb::AppServer::Stub> stub_;
    pb::LoginReply login_;
    std::string token_;
};

// ------------------------------------------------------------ identity and logins

TEST_P(ServerTest, IdentityAnswersTheServerClassAndProgram)
{
    pb::IdentityReply reply;
    grpc::ClientContext ctx;
    // No token is attached: a client may ask who the server is before it logs in.
    ASSERT_TRUE(stub_->GetIdentity(&ctx, pb::IdentityRequest(), &reply).ok());
    EXPECT_EQ(reply.class_id(), "{E933C066-630F-40FE-A003-2C5B13306191}");
    EXPECT_EQ(reply.program_id(), "VGnPmtab.VGnPmtabDmr");
    // The project's version, the one the desktop host shows.
    EXPECT_EQ(reply.server_version(), VGN_PROJECT_VERSION);
}

TEST_P(ServerTest, LoginAnswersSessionAndUserData)
{
    // The code is typed in lower case on purpose; the reply must carry it as ADMIN, so the login
    // ignores letter case and answers the stored form.
    const pb::LoginReply r = loginOrFail(*stub_, "admin", kDemoPassword, 2);
    // 64 lower-case hexadecimal digits stand for 32 bytes. CallsNeedAValidToken relies on this
    // length when it builds its nearly right token.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromStdString(r.token())).hasMatch());
    EXPECT_GT(r.session_id(), 0);
    EXPECT_EQ(r.user_code(), "ADMIN");
    EXPECT_EQ(r.user_type(), "ADMIN");
    EXPECT_TRUE(r.audit());
    EXPECT_EQ(r.company(), 2);
    ASSERT_EQ(r.companies_size(), 2);
    EXPECT_EQ(r.companies(0).code(), 1);
    EXPECT_EQ(r.companies(1).code(), 2);
    // A second login is a second session, with its own token and identifier.
    const pb::LoginReply r2 = loginOrFail(*stub_, "ADMIN");
    // The first session is still open here, so one user may hold several sessions at a time.
    EXPECT_NE(r2.token(), r.token());
    EXPECT_NE(r2.session_id(), r.session_id());
    EXPECT_EQ(r2.company(), 1); // first granted company by default
    // The token itself is not stored.
    EXPECT_EQ(dbScalar(db_.url(), QStringLiteral("SELECT COUNT(*) FROM VGN_SESSIONS WHERE TOKEN_HASH = ?"),
                       {QString::fromStdString(r.token())})
                  .toInt(),
              0);
}

// Tries a wrong password, an unknown user, two blanks, and a real user whose password has the
// wrong letter case. The same code and text for all of them keep the reply from telling which
// users exist. No user fails more than once, so the slow-down, which starts at the third failure,
// does not get in the way.
TEST_P(ServerTest, WrongLoginsAnswerOneGenericMessage)
{
    struct Case {
        const char *user, *password;
    } cases[] = {{"ADMIN", "wrong"}, {"NOSUCH", kDemoPassword}, {"", ""}, {"NOMINA", "demo.2026"}};
    std::string firstMessage;
    for (const Case &c : cases) {
        pb::LoginRequest req;
        req.set_user(c.user);
        req.set_password(c.password);
        pb::LoginReply reply;
        grpc::ClientContext ctx;
        const grpc::Status st = stub_->Login(&ctx, req, &reply);
        EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAUTHENTICATED) << c.user;
        EXPECT_TRUE(reply.token().empty());
        // The first case sets the text that the later ones are compared with; after the loop that
        // text is checked against the server's own constant.
        if (firstMessage.empty())
            firstMessage = st.error_message();
        EXPECT_EQ(st.error_message(), firstMessage) << c.user;
    }
    EXPECT_EQ(QString::fromStdString(firstMessage), vgn::server::Auth::wrongLoginMessage());
}

// The password is right, so what refuses the login is the missing grant alone. That is why the
// code is PERMISSION_DENIED and not the UNAUTHENTICATED of a wrong login.
TEST_P(ServerTest, LoginToACompanyWithoutGrantIsRefused)
{
    pb::LoginRequest req;
    req.set_user("NOMINA");
    req.set_password(kDemoPassword);
    req.set_company(2);
    pb::LoginReply reply;
    grpc::ClientContext ctx;
    EXPECT_EQ(stub_->Login(&ctx, req, &reply).error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

// Walks one user through the slow-down in order: three failures, an early attempt, one made in its
// turn, the reset by a success, and then many guesses at once. Each stage depends on the failure
// count the one before it left, so the stages cannot be reordered. The times come from the test
// settings, whose base delay is 100 ms.
TEST_P(ServerTest, RepeatedFailuresOfOneUserAreSlowedDown)
{
    struct Answer {
        grpc::StatusCode code;
        // Stays -1 when the reply has no wait trailer, which the check for a wait above 0 then
        // reports.
        int64_t waitMs = -1; // the wait told with a refusal
    };
    // Makes one login with a context of its own, since a gRPC client context serves a single call.
    // All its state is local, so the threads further down can share the lambda and the stub.
    auto attempt = [&](const char *password) {
        pb::LoginRequest req;
        req.set_user("NOMINA");
        req.set_password(password);
        pb::LoginReply reply;
        grpc::ClientContext ctx;
        Answer a{stub_->Login(&ctx, req, &reply).error_code()};
        // Trailing metadata can be read only once the call has ended. Its values are not
        // null-terminated, hence the string built from data and size.
        const auto &trailers = ctx.GetServerTrailingMetadata();
        if (auto it = trailers.find("vgn-retry-after-ms"); it != trailers.end())
            a.waitMs = std::stoll(std::string(it->second.data(), it->second.size()));
        return a;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt("bad").code, grpc::StatusCode::UNAUTHENTICATED);
    // The third failure starts the slow-down (100 ms in tests): an attempt
    // before its turn is refused at once and told the wait, unchecked, even
    // with the right password; once its turn comes the right password gets
    // in. Failures slow the checks down, they never lock the user out.
    const Answer early = attempt(kDemoPassword);
    EXPECT_EQ(early.code, grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_GT(early.waitMs, 0);
    EXPECT_LE(early.waitMs, 100);
    // Waits for the told time and 20 ms more, so that the next attempt falls after the turn even
    // if the two clocks round differently.
    QThread::msleep(ulong(std::max<int64_t>(early.waitMs, 0) + 20));
    EXPECT_EQ(attempt(kDemoPassword).code, grpc::StatusCode::OK);
    // Success resets the count: one more failure opens no window.
    EXPECT_EQ(attempt("bad").code, grpc::StatusCode::UNAUTHENTICATED);
    // Had the earlier three failures still counted, the failure just above would have opened a new
    // window and this login would be refused.
    EXPECT_EQ(attempt(kDemoPassword).code, grpc::StatusCode::OK);
    // Three failures in a row open the 100 ms window again, and the 150 ms pause lets it pass. The
    // threads therefore start with one turn free to take.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt("bad").code, grpc::StatusCode::UNAUTHENTICATED);
    QThread::msleep(150);
    // Parallel guesses at a slowed-down user take one turn: the first takes
    // it, the others are refused unchecked until their turn, which lies at
    // least 200 ms (the next delay) later.
    std::vector<std::thread> threads;
    std::atomic<int> checked{0}, refused{0};
    for (int i = 0; i < 12; ++i)
        threads.emplace_back([&] {
            const grpc::StatusCode c = attempt("bad").code;
            if (c == grpc::StatusCode::UNAUTHENTICATED)
                ++checked;
            if (c == grpc::StatusCode::RESOURCE_EXHAUSTED)
                ++refused;
        });
    for (auto &t : threads)
        t.join();
    // Normally one guess is checked and eleven are refused. On a slow machine the twelve calls may
    // spread over later turns, so up to three checks are accepted. The sum of 12 shows that no
    // call ended with another status.
    EXPECT_GE(checked.load(), 1);
    EXPECT_LE(checked.load(), 3);
    EXPECT_EQ(checked.load() + refused.load(), 12);
}

TEST_P(ServerTest, CallsNeedAValidToken)
{
    // The good token is needed first, both to build the last case and to show at the end that the
    // refused calls did not harm its session.
    const std::string good = adminToken();
    // No token, one that is too short, one of the right form that nobody was given, and the real
    // one with its last digit changed. The last digit becomes b if it was a, and a otherwise, so
    // it is sure to differ. Both a method and a provider are called with each, as they are
    // separate entry points.
    const std::string cases[] = {"", "0123", std::string(64, 'a'), good.substr(0, 63) + (good.back() == 'a' ? "b" : "a")};
    for (const std::string &t : cases) {
        EXPECT_EQ(
            callMethod(*stub_, t, "GenerarCount", {vArr({vStr("SELECT * FROM GN_MNTAB"), vStr("GN_MNTAB")}), vEmpty(), vStr("")})
                .status.error_code(),
            grpc::StatusCode::UNAUTHENTICATED)
            << t;
        EXPECT_EQ(getData(*stub_, t, "DtsPTemporal", QStringLiteral("SELECT * FROM GN_MNTAB")).status.error_code(),
                  grpc::StatusCode::UNAUTHENTICATED);
    }
    EXPECT_TRUE(getData(*stub_, good, "DtsPTemporal", QStringLiteral("SELECT * FROM GN_MNTAB")).status.ok());
}

TEST_P(ServerTest, LogoutEndsTheSession)
{
    // From the logout on, the token kept in the fixture is dead too: adminToken() would hand it
    // out again without a new login.
    const std::string t = adminToken();
    grpc::ClientContext ctx;
    withToken(ctx, t);
    pb::LogoutReply reply;
    ASSERT_TRUE(stub_->Logout(&ctx, pb::LogoutRequest(), &reply).ok());
    EXPECT_EQ(getData(*stub_, t, "DtsPTemporal", QStringLiteral("SELECT * FROM GN_MNTAB")).status.error_code(),
              grpc::StatusCode::UNAUTHENTICATED);
}

// Cases that start their own servers on the database.
class ServerSessionTest : public BackendTest<> {};

// The three user types are stored as the server knows them; any other is
// refused when a user is saved, and read as read-only when a row holds it.
TEST_P(ServerSessionTest, OnlyKnownUserTypesAreSavedAndAnUnknownOneReadsAsReadOnly)
{
    TestDatabase db(postgres());
    vgn::server::Database database(vgn::server::DbUrl::parse(db.url(), nullptr), 30000);
    const vgn::server::ServerConfig cfg = testServerConfig(db.url());
    vgn::server::Auth auth(database, cfg);
    struct Case {
        const char *given, *stored; // stored null: refused
        vgn::server::UserRole role;
    } cases[] = {{"ADMIN", "ADMIN", vgn::server::UserRole::Administrator},
                 {"usuario", "USUARIO", vgn::server::UserRole::Operator},
                 {" Consulta ", "CONSULTA", vgn::server::UserRole::ReadOnly},
                 {"JEFE", nullptr, vgn::server::UserRole::ReadOnly},
                 {"", nullptr, vgn::server::UserRole::ReadOnly}};
    // The cases run in order on one user code. The first three save ANA as ADMIN, then USUARIO,
    // then CONSULTA, so addUser must also replace the data of a user that exists. Blanks around
    // the type and its letter case do not matter: " Consulta " is stored as CONSULTA.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        const QString type = QString::fromLatin1(c.given);
        // roleOf answers for any text and does not throw: JEFE and the empty type read as
        // read-only, while addUser refuses to save both.
        EXPECT_EQ(vgn::server::roleOf(type), c.role);
        if (!c.stored) {
            EXPECT_THROW(auth.addUser(QStringLiteral("ANA"), QStringLiteral("Ana"), QStringLiteral("clave"), type, false),
                         vgn::server::DbError);
            continue;
        }
        auth.addUser(QStringLiteral("ANA"), QStringLiteral("Ana"), QStringLiteral("clave"), type, false);
        EXPECT_EQ(dbScalar(db.url(), QStringLiteral("SELECT USER_TYPE FROM VGN_USERS WHERE USER_CODE = 'ANA'")).toString(),
                  QLatin1String(c.stored));
    }
    // A grant taken away once is gone; a second time there is none to take.
    auth.grant(QStringLiteral("ana"), 1);
    // The grant was given to "ana" and is taken from "ANA": user codes match whatever their letter
    // case. The return value tells whether there was a grant to take.
    EXPECT_TRUE(auth.revoke(QStringLiteral("ANA"), 1));
    EXPECT_FALSE(auth.hasGrant(QStringLiteral("ANA"), 1));
    EXPECT_FALSE(auth.revoke(QStringLiteral("ANA"), 1));
}

TEST_P(ServerSessionTest, IdleTokenExpires)
{
    TestDatabase db(postgres());
    // One second is the shortest limit that can be set in whole seconds. Only this test's server
    // gets it, through the adjust function.
    TestServer server(db.url(), [](vgn::server::ServerConfig &c) { c.idleTimeoutSeconds = 1; });
    auto stub = server.stub();
    const std::string t = server.login();
    EXPECT_TRUE(getData(*stub, t, "DtsPTemporal", QStringLiteral("SELECT * FROM GN_MNTAB")).status.ok());
    // The read above counts as use of the token, so the idle time starts there. 2200 ms go past
    // the 1 second limit with 1200 ms to spare.
    QThread::msleep(2200);
    EXPECT_EQ(getData(*stub, t, "DtsPTemporal", QStringLiteral("SELECT * FROM GN_MNTAB")).status.error_code(),
              grpc::StatusCode::UNAUTHENTICATED);
    // Expired stays expired, also after a new login of the same user.
    server.login();
    EXPECT_EQ(getData(*stub, t, "DtsPTemporal", QStringLiteral("SELECT * FROM GN_MNTAB")).status.error_code(),
              grpc::StatusCode::UNAUTHENTICATED);
}

// A session number drawn twice is drawn again: the server tells the
// collision by the code the driver gives for the refused key, so the
// driver must give one the classifier knows.
TEST_P(ServerSessionTest, ASessionNumberTakenTwiceIsToldByTheDatabasesCode)
{
    TestDatabase db(postgres());
    TestServer server(db.url());
    auto stub = server.stub();
    const pb::LoginReply login = loginOrFail(*stub, "ADMIN");
    QString err;
    Database database(DbUrl::parse(db.url(), &err), 1000);
    ASSERT_TRUE(err.isEmpty()) << err.toStdString();
    // Takes only the session number from the live session; the token hash is a different text, so
    // the collision is on the number. The values follow the column list of the INSERT below.
    const QVariantList row = {login.session_id(),
                              QStringLiteral("otro"),
                              QStringLiteral("ADMIN"),
                              1,
                              QStringLiteral("P"),
                              QStringLiteral("ipv4:127.0.0.1"),
                              0,
                              0};
    // The insert has to throw. If it does not, FAIL ends the test with the number that was stored
    // twice.
    try {
        vgn::server::execSql(
            database.writer(),
            QStringLiteral("INSERT INTO VGN_SESSIONS (SESSION_ID, TOKEN_HASH, USER_CODE, COD_EMPR, PROGRAM, PEER, "
                           "CREATED_MS, LAST_SEEN_MS) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            row);
        FAIL() << "the second session with number " << login.session_id() << " was stored";
    } catch (const vgn::server::DbError &e) {
        // The same refusal has a different native code on each database, so the classifier needs
        // the dialect along with the code.
        EXPECT_EQ(vgn::server::classifyRowError(database.dialect(), e.nativeCode()), vgn::server::RowErrorKind::DuplicateKey)
            << e.nativeCode().toStdString() << " " << e.message().toStdString();
    }
}

// Sessions live in the database; each server process trusts a checked one
// for its cache time only. A logout through one process is refused there at
// once and by another process on the same database once that time is over.
TEST_P(ServerSessionTest, LogoutThroughAnotherServerIsHonouredWithinTheCacheTime)
{
    TestDatabase db(postgres());
    // The short cache time is set on both servers; the wait further down is computed from it.
    const auto cache = [](vgn::server::ServerConfig &c) { c.sessionCacheMs = 300; };
    TestServer a(db.url(), cache);
    TestServer b(db.url(), cache);
    auto stubA = a.stub();
    auto stubB = b.stub();
    const std::string t = a.login();
    const QString sql = QStringLiteral("SELECT * FROM GN_MNTAB");
    // Both servers must see the token before the logout. Without this call the second server would
    // have nothing in its cache, would look in the database and refuse at once, and the test would
    // not show the cache running out.
    ASSERT_TRUE(getData(*stubB, t, "DtsPTemporal", sql).status.ok());
    ASSERT_TRUE(getData(*stubA, t, "DtsPTemporal", sql).status.ok());
    grpc::ClientContext ctx;
    withToken(ctx, t);
    pb::LogoutReply reply;
    ASSERT_TRUE(stubA->Logout(&ctx, pb::LogoutRequest(), &reply).ok());
    // No wait before this one: the server that handled the logout has to drop its own cached entry
    // right away.
    EXPECT_EQ(getData(*stubA, t, "DtsPTemporal", sql).status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    // The cache time of 300 ms and 200 ms more, so the other server has to look the session up
    // again.
    QThread::msleep(300 + 200);
    EXPECT_EQ(getData(*stubB, t, "DtsPTemporal", sql).status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    // A new session of the same user is a token of its own on both.
    const std::string u = b.login();
    EXPECT_TRUE(getData(*stubA, u, "DtsPTemporal", sql).status.ok());
    EXPECT_EQ(getData(*stubB, t, "DtsPTemporal", sql).status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

TEST_P(ServerTest, SelectCompanyChecksTheGrant)
{
    // This user has a grant for company 1 only, which makes the same request fail here and succeed
    // for the administrator below. The request object is shared by both calls.
    auto token = loginOrFail(*stub_, "NOMINA").token();
    grpc::ClientContext c1;
    withToken(c1, token);
    pb::SelectCompanyRequest req;
    req.set_company(2);
    pb::SelectCompanyReply reply;
    EXPECT_EQ(stub_->SelectCompany(&c1, req, &reply).error_code(), grpc::StatusCode::PERMISSION_DENIED);

    // The session starts on company 1, so the switch to company 2 is a real change.
    const std::string admin = adminToken(1);
    grpc::ClientContext c2;
    withToken(c2, admin);
    ASSERT_TRUE(stub_->SelectCompany(&c2, req, &reply).ok());
    EXPECT_EQ(reply.company().code(), 2);
    // The company now belongs to the session: a definition of company 1 is
    // no longer one of this session's.
    const auto r = callMethod(
        *stub_, admin, "Procesar",
        {vArr({vStr("SELECT * FROM NO_RETFU"), vStr("NO_RETFU"), vStr("NO_HRETF"), vBool(false), vInt(login_.session_id())}),
         vEmpty(), vStr("")});
    // A method that refuses its work answers result 1 with a Spanish text in its last argument,
    // not a failed gRPC status. The pair NO_RETFU and NO_HRETF is a definition of company 1, as
    // the Procesar tests show, and the session has left that company.
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(text(r.args[2]).contains(QStringLiteral("no forman un mantenimiento")));
}

// ------------------------------------------------------------ providers

TEST_P(ServerTest, TemporalRunsTheClientStatementAndStreamsChunks)
{
    const auto r = getData(*stub_, adminToken(), "DtsPTemporal",
                           QStringLiteral(" SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 ORDER BY COD_EMPL"), {}, 1000);
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    // With chunks of 1000 rows, 7200 rows need at least eight: seven full ones and one of 200.
    // Only one chunk may carry the field list, and the last one has to be marked, as a client that
    // reads the stream cannot tell its end otherwise from a cut.
    EXPECT_EQ(r.rows.size(), 7200u);
    EXPECT_GE(r.chunks, 8);
    EXPECT_EQ(r.chunksWithFields, 1);
    EXPECT_TRUE(r.sawLast);
    const int emp = fieldIndex(r, QStringLiteral("COD_EMPR"));
    const int val = fieldIndex(r, QStringLiteral("VAL_ACUM"));
    ASSERT_GE(emp, 0);
    ASSERT_GE(val, 0);
    // The layout is more than names: the field is marked as required and as part of the key, which
    // the client datasets need for editing and for finding rows.
    EXPECT_EQ(r.fields[size_t(emp)].type(), pb::FIELD_SMALLINT);
    EXPECT_TRUE(r.fields[size_t(emp)].required());
    EXPECT_TRUE(r.fields[size_t(emp)].key());
    EXPECT_EQ(r.fields[size_t(val)].type(), pb::FIELD_BCD);
    // The value keeps its small integer type on the wire instead of being widened; the count of
    // GenerarCount, by contrast, comes back with type 3.
    EXPECT_EQ(r.rows[0].values(emp).type(), 2u);
    EXPECT_EQ(r.rows[0].values(emp).int_value(), 1);
    // The column layout alone, as the data module asks for it.
    const auto layout = getData(*stub_, adminToken(), "DtsPTemporal", QStringLiteral(" SELECT * FROM NO_NOVED WHERE  1 = 0 "));
    ASSERT_TRUE(layout.status.ok());
    // The condition is false for every row, yet the ten fields must arrive: the layout has to be
    // sent even when there is no row to send with it.
    EXPECT_TRUE(layout.rows.empty());
    ASSERT_EQ(layout.fields.size(), 10u);
    EXPECT_EQ(layout.fields[6].name(), "OBS_NOVE");
    EXPECT_EQ(layout.fields[6].type(), pb::FIELD_STRING);
    EXPECT_EQ(layout.fields[6].size(), 60);
    // Lower-case names stay lower-case, on either database.
    const auto paises = getData(*stub_, adminToken(), "DtsPTemporal", QStringLiteral("select * from gn_paise\n"));
    ASSERT_TRUE(paises.status.ok());
    EXPECT_EQ(paises.fields[0].name(), "cod_pais");
    // max_rows cuts and says so.
    const auto cut = getData(*stub_, adminToken(), "DtsPTemporal", QStringLiteral("SELECT * FROM NO_ACUMU"), {}, 0, 10);
    // The limit of 10 rows is far below what the table holds for this company, so the reply must
    // stop there and raise the flag; a client would otherwise take a cut result for a whole one.
    EXPECT_EQ(cut.rows.size(), 10u);
    EXPECT_TRUE(cut.moreRows);
}

// A client that reads chunks by column gets, chunk for chunk, the values a
// client reading rows gets: every type of the tables, NULLs and texts beyond
// ASCII, over chunk boundaries.
TEST_P(ServerTest, TemporalChunksByColumnHoldTheRowsValues)
{
    for (const QString &sql :
         {QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 ORDER BY COD_EMPL"), QStringLiteral("SELECT * FROM GN_MNTAB"),
          QStringLiteral("SELECT cod_pais, nom_pais, NULL AS nada, 'a\u00f1o \u20ac' AS texto FROM gn_paise")}) {
        // Chunks of 7 rows make the 7200 rows of the first statement break in over a thousand
        // places: 1028 full chunks and a last one of 4 rows. The same statement is then read again
        // by column with the same chunk size, so the two streams can be compared one to one.
        const auto rows = getData(*stub_, adminToken(), "DtsPTemporal", sql, {}, 7);
        const auto columns = getData(*stub_, adminToken(), "DtsPTemporal", sql, {}, 7, 0, true);
        ASSERT_TRUE(rows.status.ok()) << rows.status.error_message();
        ASSERT_TRUE(columns.status.ok()) << columns.status.error_message();
        ASSERT_FALSE(rows.rows.empty()) << sql.toStdString();
        EXPECT_EQ(rows.chunksByColumn, 0);
        // Makes sure the comparison is not of two row streams: the first read has no chunk by
        // column and in the second each chunk is one.
        EXPECT_EQ(columns.chunksByColumn, columns.chunks);
        EXPECT_EQ(columns.chunks, rows.chunks);
        ASSERT_EQ(columns.fields.size(), rows.fields.size());
        ASSERT_EQ(columns.rows.size(), rows.rows.size()) << sql.toStdString();
        // Comparing the serialized form checks type and value together, so a NULL that came back
        // as an empty text would be found.
        for (size_t i = 0; i < rows.rows.size(); ++i)
            ASSERT_EQ(columns.rows[i].SerializeAsString(), rows.rows[i].SerializeAsString()) << sql.toStdString() << " row " << i;
    }
    const auto paises = getData(*stub_, adminToken(), "DtsPTemporal",
                                QStringLiteral("SELECT NULL AS nada, 'a\u00f1o \u20ac' AS texto FROM gn_paise"), {}, 0, 1, true);
    // The loop proves only that the two forms agree; this part checks the column form against
    // known values, in case both were wrong alike.
    ASSERT_EQ(paises.rows.size(), 1u);
    EXPECT_EQ(paises.rows[0].values(0).type(), 1u);
    // The text is compared byte by byte in UTF-8: two bytes for the ñ and three for the euro sign.
    EXPECT_EQ(paises.rows[0].values(1).string_value(), "a\xc3\xb1o \xe2\x82\xac");
}

TEST_P(ServerTest, TemporalBindsParametersAndKeepsNullApart)
{
    // The parameter is sent by its name without the colon that marks it in the statement. The
    // third column is a literal NULL, there to show that it does not turn into an empty text on
    // the way.
    const auto r = getData(*stub_, adminToken(), "DtsPTemporal",
                           QStringLiteral("SELECT cod_pais, nom_pais, NULL AS nada FROM gn_paise WHERE cod_pais = :P_PAIS"),
                           {{"P_PAIS", vInt(170, 2)}});
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(text(r.rows[0].values(1)), QStringLiteral("COLOMBIA"));
    EXPECT_EQ(r.rows[0].values(2).type(), 1u); // Null, not empty
    const auto missing =
        getData(*stub_, adminToken(), "DtsPTemporal", QStringLiteral("SELECT * FROM gn_paise WHERE cod_pais = :P_PAIS"));
    // A parameter that is not sent is an error. If it were bound as NULL, the statement would run
    // and find no row, and the client would take its mistake for an empty result.
    EXPECT_EQ(missing.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

// Case-insensitive selections upper-case both sides; with an accent or an
// eñe in the text both databases must find the same rows.
TEST_P(ServerTest, LetterCaseIsTreatedAlikeOnBothDatabases)
{
    // SQLite's own UPPER and LOWER change only ASCII letters, so the accented texts here come out
    // right only if the server brings its own versions. The WHERE uses UPPER as well, so a wrong
    // version would also lose rows.
    const auto r = getData(*stub_, adminToken(), "DtsPTemporal",
                           QStringLiteral("SELECT UPPER(OBS_NOVE) AS U, LOWER('ÑANDÚ Período') AS L, UPPER(NULL) AS N "
                                          "FROM NO_NOVED WHERE COD_EMPR = 1 AND UPPER(OBS_NOVE) LIKE '%PERÍODO 1'"));
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    // The count proves the selection and the first row proves the text. UPPER of NULL must stay
    // NULL and not become an empty text.
    ASSERT_EQ(r.rows.size(), 300u);
    EXPECT_EQ(text(r.rows[0].values(0)), QStringLiteral("NOVEDAD LIQUIDADA PERÍODO 1"));
    EXPECT_EQ(text(r.rows[0].values(1)), QStringLiteral("ñandú período"));
    EXPECT_EQ(r.rows[0].values(2).type(), 1u);
    // LIKE minds letter case as "=" does.
    for (const auto &[pattern, rows] : {std::pair{"novedad%", 0u}, std::pair{"Novedad%período 1", 300u}}) {
        // By default SQLite's LIKE ignores the case of ASCII letters and PostgreSQL's does not.
        // The first pattern would then find 300 rows on one and none on the other. The second is
        // written as the texts are stored and must find all 300, so the zero is not due to a
        // pattern that matches nothing.
        const auto like = getData(*stub_, adminToken(), "DtsPTemporal",
                                  QStringLiteral("SELECT COD_EMPL FROM NO_NOVED WHERE COD_EMPR = 1 AND OBS_NOVE LIKE '%1'")
                                      .arg(QString::fromUtf8(pattern)));
        ASSERT_TRUE(like.status.ok()) << like.status.error_message();
        EXPECT_EQ(like.rows.size(), rows) << pattern;
    }
}

// SQLite hands back whatever bytes a text holds; what is not UTF-8 must not
// reach the wire as it is, or the client could not read the chunk at all.
class ServerOnSqliteTest : public ServerTest {};

TEST_P(ServerOnSqliteTest, TextsThatAreNotUtf8ReachTheClientAsReadableText)
{
    // Hexadecimal literals cast to TEXT put exact bytes into a value, which SQLite does not check.
    // The first column is valid and must pass unchanged; the other four are broken in the ways
    // their names say.
    const auto r = getData(*stub_, adminToken(), "DtsPTemporal",
                           QStringLiteral("SELECT CAST(X'C3B161' AS TEXT) AS OK_TEXT, CAST(X'61FF62' AS TEXT) AS BAD_BYTE, "
                                          "CAST(X'61EDA08062' AS TEXT) AS SURROGATE, CAST(X'61C0AF62' AS TEXT) AS OVERLONG, "
                                          "CAST(X'61E282' AS TEXT) AS CUT_SHORT FROM GN_MNTAB WHERE COD_EMPR = 1 LIMIT 1"));
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(text(r.rows[0].values(0)), QStringLiteral("ña"));
    // Each broken text starts with a valid a, which must survive, and must hold the replacement
    // character where the bad bytes were. How many such characters stand there is left open.
    for (int c = 1; c < 5; ++c) {
        const QString t = text(r.rows[0].values(c));
        EXPECT_TRUE(t.startsWith(u'a')) << c;
        EXPECT_TRUE(t.contains(QChar(0xFFFD))) << c << " " << t.toStdString();
    }
}
// Deriving from ServerTest brings its members, not its tests, so only the test above runs here.
// PostgreSQL refuses such bytes when they are stored, so there is nothing to run on it.
VGN_ON_SQLITE_ONLY(ServerOnSqliteTest);

TEST_P(ServerTest, TemporalRefusesEverythingButOneReadOnlyStatement)
{
    // Covers plain writes, several statements in one text, a write hidden in a WITH, a SELECT that
    // creates a table, the server's own tables named directly and in a lower-case subquery, a
    // function that would lift the read-only mode, a literal that is not closed, and no statement
    // at all. A check of the first word alone would let several of these through.
    const char *refused[] = {
        "DELETE FROM GN_MNTAB",
        "UPDATE GN_MNTAB SET DES_CRIP = 'x'",
        "INSERT INTO GN_MNTAB SELECT * FROM GN_MNTAB",
        "SELECT * FROM GN_MNTAB; DELETE FROM GN_MNTAB",
        "SELECT 1; SELECT 2",
        "WITH x AS (DELETE FROM GN_MNTAB RETURNING *) SELECT * FROM x",
        "DROP TABLE GN_MNTAB",
        "SELECT * INTO GN_COPIA FROM GN_MNTAB",
        "SELECT * FROM VGN_USERS",
        "SELECT * FROM GN_MNTAB WHERE COD_EMPR IN (SELECT COD_EMPR FROM vgn_grants)",
        "SELECT set_config('default_transaction_read_only', 'off', false)",
        "PRAGMA writable_schema = 1",
        "SELECT * FROM GN_MNTAB WHERE 'x' = 'x",
        "",
    };
    for (const char *sql : refused) {
        const auto r = getData(*stub_, adminToken(), "DtsPTemporal", QString::fromLatin1(sql));
        EXPECT_EQ(r.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << sql;
        // The caller has to be told why, not just that it was refused.
        EXPECT_FALSE(r.status.error_message().empty());
    }
    // Nothing was deleted or changed in number by the refused statements. The count runs outside
    // the server and so covers the definitions of both companies, whereas the check at the end
    // compares with those of company 1.
    EXPECT_EQ(dbScalar(db_.url(), QStringLiteral("SELECT COUNT(*) FROM GN_MNTAB")).toInt(), 5);
    // A ';' or a keyword inside a literal is just text.
    const auto ok = getData(*stub_, adminToken(), "DtsPTemporal",
                            QStringLiteral("SELECT DES_CRIP FROM GN_MNTAB WHERE DES_CRIP <> 'a; DELETE FROM GN_MNTAB';"));
    EXPECT_TRUE(ok.status.ok()) << ok.status.error_message();
    // Only the session company's definitions are visible to a client statement.
    EXPECT_EQ(int(ok.rows.size()),
              dbScalar(db_.url(), QStringLiteral("SELECT COUNT(*) FROM GN_MNTAB WHERE COD_EMPR = 1")).toInt());
}

TEST_P(ServerTest, DefinitionProvidersServeTheirRows)
{
    // One session serves all the providers below. Each is asked the way its client does it: some
    // take parameters only, others a whole statement.
    const std::string t = adminToken();
    const auto dm =
        getData(*stub_, t, "DtsPGnDmtab", {},
                {{"PSM_COD_EMPR", vInt(1, 2)}, {"PST_TAB_ORIG", vStr("NO_NOVED")}, {"PST_TAB_DEST", vStr("NO_HNOVE")}});
    ASSERT_TRUE(dm.status.ok()) << dm.status.error_message();
    // The seven rows describe the fields of the pair NO_NOVED and NO_HNOVE, fewer than the ten
    // columns NO_NOVED itself has.
    ASSERT_EQ(dm.rows.size(), 7u);
    const int cam = fieldIndex(dm, QStringLiteral("CAM_ORIG")), tit = fieldIndex(dm, QStringLiteral("TIT_CAMP"));
    ASSERT_EQ(dm.fields.size(), 6u);
    EXPECT_EQ(dm.fields[size_t(cam)].size(), 8);
    bool sawTitle = false;
    // Looks for the field by name because the order of the rows is not part of what is checked.
    for (const auto &row : dm.rows)
        if (text(row.values(cam)) == u"OBS_NOVE")
            sawTitle = text(row.values(tit)) == u"Observaciones";
    EXPECT_TRUE(sawTitle);

    // The form's literal statement for the definition row, and the resource's
    // parameterised one.
    const auto mn = getData(
        *stub_, t, "DtsPGnMntab",
        QStringLiteral(" SELECT COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB   WHERE COD_EMPR  = 1   AND TAB_DEST  = 'NO_HNOVE'"));
    ASSERT_TRUE(mn.status.ok()) << mn.status.error_message();
    ASSERT_EQ(mn.rows.size(), 1u);
    EXPECT_EQ(text(mn.rows[0].values(2)), QStringLiteral("NO_NOVED"));
    const auto mn2 = getData(
        *stub_, t, "DtsPGnMntab",
        QStringLiteral(
            "select COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB  \n where COD_EMPR  =:COD_EMPR \n  and TAB_DEST  =:TAB_DEST"),
        {{"COD_EMPR", vInt(0, 2)}, {"TAB_DEST", vStr("")}});
    ASSERT_TRUE(mn2.status.ok()) << mn2.status.error_message();
    // Company 0 and a blank table match no definition, so there are no rows, but the three fields
    // must still come: the client opens its dataset this way to learn the layout.
    EXPECT_TRUE(mn2.rows.empty());
    EXPECT_EQ(mn2.fields.size(), 3u);
    // That provider reads its own table only.
    EXPECT_EQ(getData(*stub_, t, "DtsPGnMntab", QStringLiteral("SELECT * FROM GN_EMPRE")).status.error_code(),
              grpc::StatusCode::INVALID_ARGUMENT);

    const auto pm = getData(*stub_, t, "DtsPGnPmtab",
                            QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE 1 = 0\n"));
    // The statement selects nothing; only the types, sizes and required flags of its columns
    // matter to the checks that follow.
    ASSERT_TRUE(pm.status.ok());
    ASSERT_EQ(pm.fields.size(), 4u);
    EXPECT_EQ(pm.fields[1].type(), pb::FIELD_FLOAT);
    EXPECT_EQ(pm.fields[3].size(), 40);
    EXPECT_TRUE(pm.fields[3].required());

    // An unknown provider is NOT_FOUND, which sets it apart from a known one that refuses its
    // statement with INVALID_ARGUMENT.
    EXPECT_EQ(getData(*stub_, t, "DtsPNoExiste", QStringLiteral("SELECT 1")).status.error_code(), grpc::StatusCode::NOT_FOUND);
}

// The fields each provider answers are the ones the client datasets declare:
// name, order, type, size and whether a value is required.
TEST_P(ServerTest, ProvidersAnswerTheFieldsTheirClientDatasetsDeclare)
{
    // Has to come before the table of cases: it fills login_, and the DtsPGnDloge case takes the
    // session number from there.
    const std::string t = adminToken();
    // A size of 0 means that the size is not compared, as for numbers, dates and memos.
    struct Field {
        const char *name;
        pb::FieldType type;
        int size;
        bool required;
    };
    struct Case {
        const char *provider;
        QString command;
        std::vector<std::pair<std::string, pb::Variant>> params;
        std::vector<Field> fields;
    };
    // DtsPGnMntab appears twice, once with parameters and once with literal values, and must
    // answer the same fields both times. Its TAB_ORIG and TAB_DEST have size 64, whereas the
    // fields of the same name from DtsPGnDmtab have 8, so the sizes belong to the provider and
    // cannot be taken from the field name.
    const Case cases[] = {
        {"DtsPGnDmtab",
         {},
         {{"PSM_COD_EMPR", vInt(1, 2)}, {"PST_TAB_ORIG", vStr("NO_NOVED")}, {"PST_TAB_DEST", vStr("NO_HNOVE")}},
         {{"COD_EMPR", pb::FIELD_SMALLINT, 0, true},
          {"TAB_ORIG", pb::FIELD_STRING, 8, true},
          {"TAB_DEST", pb::FIELD_STRING, 8, true},
          {"CAM_ORIG", pb::FIELD_STRING, 8, true},
          {"TIP_DATO", pb::FIELD_SMALLINT, 0, true},
          {"TIT_CAMP", pb::FIELD_STRING, 128, false}}},
        {"DtsPGnMntab",
         QStringLiteral(
             "select COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB  \n where COD_EMPR  =:COD_EMPR \n  and TAB_DEST  =:TAB_DEST"),
         {{"COD_EMPR", vInt(1, 2)}, {"TAB_DEST", vStr("NO_HNOVE")}},
         {{"COD_EMPR", pb::FIELD_SMALLINT, 0, true},
          {"TAB_DEST", pb::FIELD_STRING, 64, true},
          {"TAB_ORIG", pb::FIELD_STRING, 64, true}}},
        {"DtsPGnMntab",
         QStringLiteral(" SELECT COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB   WHERE COD_EMPR  = 1   AND TAB_DEST  = 'NO_HNOVE'"),
         {},
         {{"COD_EMPR", pb::FIELD_SMALLINT, 0, true},
          {"TAB_DEST", pb::FIELD_STRING, 64, true},
          {"TAB_ORIG", pb::FIELD_STRING, 64, true}}},
        {"DtsPGnPmtab",
         QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE 1 = 0\n"),
         {},
         {{"COD_EMPR", pb::FIELD_SMALLINT, 0, true},
          {"COD_EMPL", pb::FIELD_FLOAT, 0, true},
          {"NOM_EMPL", pb::FIELD_STRING, 25, false},
          {"APE_EMPL", pb::FIELD_STRING, 40, true}}},
        {"DtsPGnDloge",
         {},
         {{"PSM_COD_EMPR", vInt(1, 2)}, {"PIN_RMT_LOGP", vInt(login_.session_id())}, {"PST_COD_PROG", vNull()}},
         {{"COD_EMPR", pb::FIELD_SMALLINT, 0, true},
          {"RMT_LOGP", pb::FIELD_INTEGER, 0, true},
          {"COD_USUA", pb::FIELD_FIXED_CHAR, 8, true},
          {"COD_PROG", pb::FIELD_FIXED_CHAR, 8, true},
          {"FEC_PROC", pb::FIELD_DATETIME, 0, true},
          {"RMT_ERRO", pb::FIELD_INTEGER, 0, true},
          {"TXT_ERRO", pb::FIELD_MEMO, 0, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.provider);
        SCOPED_TRACE(c.command.toStdString());
        const auto r = getData(*stub_, t, c.provider, c.command, c.params);
        ASSERT_TRUE(r.status.ok()) << r.status.error_message();
        // Stops the test if the numbers differ, since the loop below reads both lists by the same
        // index.
        ASSERT_EQ(r.fields.size(), c.fields.size());
        for (size_t i = 0; i < c.fields.size(); ++i) {
            SCOPED_TRACE(c.fields[i].name);
            EXPECT_EQ(r.fields[i].name(), c.fields[i].name);
            EXPECT_EQ(r.fields[i].type(), c.fields[i].type);
            if (c.fields[i].size > 0) {
                EXPECT_EQ(r.fields[i].size(), c.fields[i].size);
            }
            EXPECT_EQ(r.fields[i].required(), c.fields[i].required);
        }
    }
    // The company record: the selected company's row with its logo; a name
    // is kept for every company, so NOM_EMPR may come back required.
    const auto empre = getData(*stub_, t, "DtsPGnEmpre", {}, {{"PSM_COD_EMPR", vInt(1, 2)}});
    ASSERT_TRUE(empre.status.ok()) << empre.status.error_message();
    const Field empreFields[] = {{"COD_EMPR", pb::FIELD_SMALLINT, 0, true},
                                 {"NOM_EMPR", pb::FIELD_STRING, 80, false},
                                 {"NIT_EMPR", pb::FIELD_FLOAT, 0, false},
                                 {"PAI_EMPR", pb::FIELD_SMALLINT, 0, false},
                                 {"BMP_REPO", pb::FIELD_BLOB, 0, false}};
    ASSERT_EQ(empre.fields.size(), std::size(empreFields));
    for (size_t i = 0; i < std::size(empreFields); ++i) {
        SCOPED_TRACE(empreFields[i].name);
        EXPECT_EQ(empre.fields[i].name(), empreFields[i].name);
        EXPECT_EQ(empre.fields[i].type(), empreFields[i].type);
        if (empreFields[i].size > 0) {
            EXPECT_EQ(empre.fields[i].size(), empreFields[i].size);
        }
        // Checks one direction only: a field that must be required has to say so, and for the
        // others either answer is accepted. That is looser than the loop above, which compares the
        // flag exactly.
        if (empreFields[i].required) {
            EXPECT_TRUE(empre.fields[i].required());
        }
    }
}

TEST_P(ServerTest, CompanyProviderHandsOutTheLogoOfAGrantedCompany)
{
    const std::string t = adminToken();
    struct Case {
        int company;
        // The first bytes that tell the picture format: company 1 holds a BMP and company 2 a PNG,
        // so a mix-up of the two rows would show.
        std::string magic;
    } cases[] = {{1, "BM"}, {2, "\x89PNG"}};
    for (const Case &c : cases) {
        // The session stays on company 1 while it asks for company 2 as well: this provider goes
        // by the user's grants and not by the selected company.
        const auto r = getData(*stub_, t, "DtsPGnEmpre", {}, {{"PSM_COD_EMPR", vInt(c.company, 2)}});
        ASSERT_TRUE(r.status.ok()) << r.status.error_message();
        ASSERT_EQ(r.rows.size(), 1u);
        const int bmp = fieldIndex(r, QStringLiteral("BMP_REPO"));
        EXPECT_EQ(r.fields[size_t(bmp)].type(), pb::FIELD_BLOB);
        // The type number a value must have when it carries its content in bytes_value.
        EXPECT_EQ(r.rows[0].values(bmp).type(), 0x2011u);
        EXPECT_EQ(r.rows[0].values(bmp).bytes_value().substr(0, c.magic.size()), c.magic);
        // More than 200 bytes rules out a reply with just the start of the picture.
        EXPECT_GT(r.rows[0].values(bmp).bytes_value().size(), 200u);
    }
    // This user may work with company 1 only, and the refusal must be an error and not an empty
    // result.
    const std::string nomina = loginOrFail(*stub_, "NOMINA").token();
    EXPECT_EQ(getData(*stub_, nomina, "DtsPGnEmpre", {}, {{"PSM_COD_EMPR", vInt(2, 2)}}).status.error_code(),
              grpc::StatusCode::PERMISSION_DENIED);
}

// ------------------------------------------------------------ methods

TEST_P(ServerTest, GenerarCountCountsOrRefuses)
{
    const std::string t = adminToken();
    // The method takes the statement and the name of its table in one array; the other two
    // arguments come back filled, with the count or with the reason for a refusal.
    auto count = [&](const char *sql, const char *table) {
        return callMethod(*stub_, t, "GenerarCount",
                          {vArr({vStr(QString::fromLatin1(sql)), vStr(QString::fromLatin1(table))}), vEmpty(), vStr("")});
    };
    auto ok = count(" SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM <= 3", "NO_ACUMU");
    ASSERT_TRUE(ok.status.ok());
    EXPECT_EQ(ok.result, 0);
    EXPECT_EQ(ok.args[1].type(), 3u);
    // Company 1 has 7200 rows in this table, as the provider test shows, and half of them fall in
    // the first three months.
    EXPECT_EQ(ok.args[1].int_value(), 3600);
    // An unknown table, a write, two statements, and a valid selection that reads a table other
    // than the one named beside it.
    struct Case {
        const char *sql, *table;
    } bad[] = {{"SELECT * FROM NO_EXISTE", "NO_EXISTE"},
               {"DELETE FROM NO_ACUMU", "NO_ACUMU"},
               {"SELECT * FROM NO_ACUMU; DELETE FROM NO_ACUMU", "NO_ACUMU"},
               {"SELECT * FROM NO_NOVED", "NO_ACUMU"}};
    for (const Case &c : bad) {
        const auto r = count(c.sql, c.table);
        EXPECT_EQ(r.result, 1) << c.sql;
        EXPECT_FALSE(text(r.args[2]).isEmpty()) << c.sql;
    }
    // Both companies' rows are still there: 7200 of company 1 and 4800 of company 2.
    EXPECT_EQ(dbScalar(db_.url(), QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")).toInt(), 12000);
}

// Adds the call of Procesar, which copies the selected rows of an origin table to its destination
// and, with the flag, deletes the copied ones from the origin. A test runs on one session of
// company 1, so several runs in a test share one session number and one log.
class ProcesarTest : public ServerTest {
protected:
    MethodResult procesar(const QString &sel, const QString &orig, const QString &dest, bool del, std::optional<int> sid = {})
    {
        // The login must come before the argument list is built, because the default session
        // number is read from login_.
        const std::string t = adminToken(1);
        return callMethod(
            *stub_, t, "Procesar",
            {vArr({vStr(sel), vStr(orig), vStr(dest), vBool(del), vInt(sid.value_or(login_.session_id()))}), vEmpty(), vStr("")});
    }
    // Counts directly in the database, outside the session, so rows of the other company are
    // included unless the statement leaves them out.
    int count(const QString &sql) { return dbScalar(db_.url(), sql).toInt(); }
};

TEST_P(ProcesarTest, RefusesWhatIsNotADefinitionOrNotASafeSelection)
{
    struct Case {
        const char *sel, *orig, *dest;
        // A piece of the Spanish message. It shows that the intended check refused the case and
        // not another one that happened to come first.
        const char *needle;
    } cases[] = {
        {"SELECT * FROM NO_ACUMU", "NO_ACUMU", "NO_HNOVE", "no forman un mantenimiento"},
        {"SELECT * FROM NO_HACUM", "NO_HACUM", "NO_ACUMU", "no forman un mantenimiento"},
        {"SELECT * FROM NO_ACUMU; DELETE FROM NO_ACUMU", "NO_ACUMU", "NO_HACUM", "una sentencia"},
        {"DELETE FROM NO_ACUMU", "NO_ACUMU", "NO_HACUM", "solo lectura"},
        {"SELECT * FROM NO_NOVED", "NO_ACUMU", "NO_HACUM", "tabla origen"},
        {"SELECT * FROM NO_ACUMU a, NO_NOVED b", "NO_ACUMU", "NO_HACUM", "tabla origen"},
        {"SELECT COD_EMPR FROM NO_ACUMU WHERE COD_EMPR = 1", "NO_ACUMU", "NO_HACUM", "llave"},
        {"SELECT * FROM NO_ACUMU", "NO_ACUMU; DROP TABLE GN_MNTAB", "NO_HACUM", "no son válidos"},
    };
    for (const Case &c : cases) {
        // The delete flag is on, so a case that slipped through would also remove rows from the
        // origin and show up in the counts below. The second case is a real definition turned
        // around, which would move history back; the seventh leaves out most of the key.
        const auto r = procesar(QString::fromLatin1(c.sel), QString::fromLatin1(c.orig), QString::fromLatin1(c.dest), true);
        ASSERT_TRUE(r.status.ok());
        EXPECT_EQ(r.result, 1) << c.sel;
        EXPECT_TRUE(text(r.args[2]).contains(QString::fromUtf8(c.needle))) << c.sel << " -> " << text(r.args[2]).toStdString();
    }
    // Another session's identifier is not this session's log.
    EXPECT_EQ(procesar(QStringLiteral("SELECT * FROM NO_ACUMU"), QStringLiteral("NO_ACUMU"), QStringLiteral("NO_HACUM"), true,
                       login_.session_id() + 1)
                  .result,
              1);
    // All 12000 rows are in place and the destination is still empty after nine refused calls.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")), 12000);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 0);
}

TEST_P(ProcesarTest, ASelectionOfAnotherCompanyMovesNoneOfItsRows)
{
    // The session works on company 1; company 2 has the same definition. The
    // reader sees the session company's rows only, whatever the selection says.
    const int ofOne = count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1"));
    // The count must be above zero; with no rows in company 2 the checks below would pass without
    // proving anything.
    const int ofTwo = count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2"));
    ASSERT_GT(ofTwo, 0);
    struct Case {
        const char *sel;
        bool refused; // refused by the engine for its shape
    } cases[] = {
        {"SELECT * FROM NO_ACUMU WHERE COD_EMPR = 2", false},
        {"SELECT * FROM NO_ACUMU WHERE COD_EMPR = 2 AND COD_CONC = 5 AND MES_ACUM = 1", false},
        {"SELECT COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM FROM NO_ACUMU WHERE COD_EMPR <> 1", false},
        {"SELECT * FROM main.NO_ACUMU WHERE COD_EMPR = 2", false},
        {"SELECT COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM, COD_EMPR + 0 AS X FROM NO_ACUMU WHERE COD_EMPR = 2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sel);
        // Runs with the delete flag, so a row of company 2 that got through would be missing from
        // the origin as well as present in the destination.
        const auto r = procesar(QString::fromLatin1(c.sel), QStringLiteral("NO_ACUMU"), QStringLiteral("NO_HACUM"), true);
        ASSERT_TRUE(r.status.ok());
        // The result of the other cases is left open, as some may fail for a reason of their own:
        // main is the name of SQLite's schema and need not exist on PostgreSQL. What counts for
        // all of them is that no row moves. The last case is refused because the calculated column
        // X does not stand in for the key column COD_EMPR.
        if (c.refused) {
            EXPECT_EQ(r.result, 1);
            EXPECT_TRUE(text(r.args[2]).contains(QStringLiteral("llave"))) << text(r.args[2]).toStdString();
        }
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2")), ofTwo);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1")), ofOne);
    }
    // A selection that names no company moves the session company's rows alone.
    const auto own =
        procesar(QStringLiteral("SELECT * FROM NO_ACUMU"), QStringLiteral("NO_ACUMU"), QStringLiteral("NO_HACUM"), false);
    EXPECT_EQ(own.result, 0) << text(own.args[2]).toStdString();
    // This run is without the delete flag and finds the destination empty, so its count must equal
    // the origin rows of company 1.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), ofOne);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_EMPR = 2")), 0);
}

TEST_P(ProcesarTest, CopiesEverySelectedRowAndDeletesWithTheFlag)
{
    // The table starts with 1200 rows: the 500 from before 2020 move and 700 stay. They make up
    // five years, and the rows of 2020 remain in the origin, so at the end the copied percentages
    // can be compared with five times the total of 2020.
    const auto r = procesar(QStringLiteral(" SELECT * FROM NO_RETFU WHERE ANO_RETE < 2020"), QStringLiteral("NO_RETFU"),
                            QStringLiteral("NO_HRETF"), true);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.result, 0) << text(r.args[2]).toStdString();
    ASSERT_EQ(r.args[1].type(), 0x200Cu);
    const auto &res = r.args[1].array_value();
    // The four results are the rows copied, the time taken as text, the rows that failed and the
    // rows deleted. The time has the form 0D:0H:0M:1S. and only its form can be checked.
    ASSERT_EQ(res.items_size(), 4);
    EXPECT_EQ(res.items(0).int_value(), 500);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+D:\\d+H:\\d+M:\\d+S\\.$")).match(text(res.items(1))).hasMatch())
        << text(res.items(1)).toStdString();
    EXPECT_EQ(res.items(2).int_value(), 0);
    // With the flag on and no failure, as many rows are deleted as were copied.
    EXPECT_EQ(res.items(3).int_value(), 500);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_RETFU")), 700);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HRETF")), 500);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_RETFU WHERE ANO_RETE < 2020")), 0);
    // Copied values are the origin's.
    EXPECT_DOUBLE_EQ(
        dbScalar(db_.url(), QStringLiteral("SELECT SUM(POR_RETE) FROM NO_HRETF")).toDouble(),
        5 * dbScalar(db_.url(), QStringLiteral("SELECT SUM(POR_RETE) FROM NO_RETFU WHERE ANO_RETE = 2020")).toDouble());
}

TEST_P(ProcesarTest, RowsWhoseKeyIsInTheDestinationAreLoggedAndTheOthersGoOn)
{
    // The order counts: the run without the delete flag fills the destination, and the second run,
    // in the same session, then finds every key taken.
    for (bool del : {false, true}) {
        SCOPED_TRACE(del ? "with delete" : "without delete");
        // Both counts are taken anew before each run, as the first one changes the destination.
        const int before = count(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1"));
        const int inDest = count(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE"));
        const auto r = procesar(QStringLiteral("SELECT * FROM NO_NOVED WHERE COD_EMPR = 1"), QStringLiteral("NO_NOVED"),
                                QStringLiteral("NO_HNOVE"), del);
        ASSERT_TRUE(r.status.ok());
        // One failed row is enough for result 1, even though the other rows were copied. The
        // result array is filled all the same.
        EXPECT_EQ(r.result, 1);
        const auto &res = r.args[1].array_value();
        // The second run meets every row in the destination: the 14 that
        // were there and the ones the first run copied.
        const int failed = del ? before : 14;
        // Company 1 has 2400 rows and 14 of their keys are already in the destination, which
        // leaves 2386 to copy.
        const int copied = 2400 - 14;
        if (!del) {
            EXPECT_EQ(res.items(0).int_value(), copied);
            EXPECT_EQ(res.items(2).int_value(), 14);
            EXPECT_EQ(res.items(3).int_value(), 0);
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1")), before);
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE")), inDest + copied);
        } else {
            // Every row of the origin is now in the destination already.
            EXPECT_EQ(res.items(0).int_value(), 0);
            EXPECT_EQ(res.items(2).int_value(), failed);
            EXPECT_EQ(res.items(3).int_value(), 0);
            // Nothing was copied in this run, so the delete flag must not remove anything: a row
            // already present in the destination is a failure, not a copy.
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1")), before);
        }
    }
    // The log: one row of the session, holding the latest run's lines (the
    // first run's 14 went when the second began), one line per failed row,
    // with the key and the database's message.
    const QString log = dbScalar(db_.url(),
                                 QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ? AND "
                                                "RTRIM(COD_USUA) = 'ADMIN' AND RTRIM(COD_PROG) = 'VGnPmtab'"),
                                 {login_.session_id()})
                            .toString();
    // Each run logs its first failed rows one by one (the limit is 100 by
    // default) and one line with the count of the others.
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    // The line numbers used below, 99 and the last, hold only for this limit, so a changed default
    // stops the test here with a clear cause.
    ASSERT_EQ(server_.host().config().maxLoggedFailures, 100);
    // The latest run failed on 2400 rows: 100 lines tell one row each and the last line counts the
    // other 2300. The 14 failures of the first run are not among them.
    ASSERT_EQ(lines.size(), 100 + 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("<b>NO_HNOVE</b>  Registro COD_EMPR=1, COD_EMPL=")));
    // In Spanish only, naming the destination's key; the database's own
    // words go to the server's log.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": ya existe en la tabla NO_HNOVE un registro con la misma llave "
                                                 "(COD_EMPR, COD_EMPL, COD_CONC, FEC_NOVE).")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[99].startsWith(QStringLiteral("<b>NO_HNOVE</b>  Registro COD_EMPR=1, COD_EMPL=")));
    EXPECT_EQ(lines.back(),
              QStringLiteral("<b>NO_HNOVE</b>  Otros 2300 registros no se pudieron procesar; no se detallan uno por uno."));
    // The report's provider hands the rows to this user, for company 0 too.
    for (int company : {1, 0}) {
        // Company 0 must find the same single row as company 1, and a null program must not narrow
        // the search.
        const auto rows =
            getData(*stub_, adminToken(), "DtsPGnDloge", {},
                    {{"PSM_COD_EMPR", vInt(company, 2)}, {"PIN_RMT_LOGP", vInt(login_.session_id())}, {"PST_COD_PROG", vNull()}});
        ASSERT_TRUE(rows.status.ok()) << rows.status.error_message();
        ASSERT_EQ(rows.rows.size(), 1u);
        EXPECT_EQ(rows.fields.size(), 7u);
    }
    // ... and never to another user.
    const std::string other = loginOrFail(*stub_, "NOMINA").token();
    // The other user asks with the right session number and gets an empty result, not an error, so
    // the reply does not reveal that a log exists.
    const auto none =
        getData(*stub_, other, "DtsPGnDloge", {}, {{"PSM_COD_EMPR", vInt(1, 2)}, {"PIN_RMT_LOGP", vInt(login_.session_id())}});
    ASSERT_TRUE(none.status.ok());
    EXPECT_TRUE(none.rows.empty());
}

TEST_P(ProcesarTest, RowsTheDestinationRefusesAreToldInSpanishNamingTheColumn)
{
    // The databases differ in one case: only PostgreSQL refuses a text longer than its column, so
    // the number of expected failures depends on this.
    const bool pg = db_.isPostgres();
    Database db(DbUrl::parse(db_.url(), nullptr), 30000);
    QSqlDatabase c = db.writer();
    // The tables are made while the server is already running; it has to find their columns and
    // keys in the database at the time of the call.
    vgn::server::execPlain(c, QStringLiteral("CREATE TABLE T_ORIG (COD_EMPR SMALLINT NOT NULL, NUM_REGI INTEGER NOT NULL, "
                                             "TXT_REGI VARCHAR(40), VAL_REGI INTEGER, PRIMARY KEY (COD_EMPR, NUM_REGI))"));
    // Narrower than the origin on purpose: the text holds 5 characters instead of 40 and the
    // number may not be null. Each difference makes one kind of row fail.
    vgn::server::execPlain(c,
                           QStringLiteral("CREATE TABLE T_DEST (COD_EMPR SMALLINT NOT NULL, NUM_REGI INTEGER NOT NULL, "
                                          "TXT_REGI VARCHAR(5), VAL_REGI INTEGER NOT NULL, PRIMARY KEY (COD_EMPR, NUM_REGI))"));
    // Without this definition Procesar would refuse the pair before it read a single row.
    vgn::server::execSql(c,
                         QStringLiteral("INSERT INTO GN_MNTAB (COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP, ACT_USUA, ACT_HORA, "
                                        "ACT_ESTA) VALUES (1, 'T_ORIG', 'T_DEST', 'prueba', 'PRUEBA', ?, 'A')"),
                         {QDateTime::currentDateTime()});
    struct Case {
        int num;
        const char *text;
        QVariant value;
        const char *expected; // what the line says after "Registro COD_EMPR=1, NUM_REGI=n: "
        bool pgOnly;          // SQLite does not hold texts to their declared length
    } cases[] = {
        {1, "uno", 10, "ya existe en la tabla T_DEST un registro con la misma llave (COD_EMPR, NUM_REGI)", false},
        {2, "dos", QVariant(), "falta el valor obligatorio de la columna VAL_REGI de la tabla T_DEST", false},
        {3, "un texto largo", 30, "el texto de la columna TXT_REGI es más largo de lo que admite la tabla T_DEST", true},
    };
    // Takes the key (1, 1), so that the first case collides with it.
    vgn::server::execSql(c, QStringLiteral("INSERT INTO T_DEST VALUES (1, 1, 'ya', 1)"));
    int expectedFailures = 0;
    for (const Case &k : cases) {
        vgn::server::execSql(c, QStringLiteral("INSERT INTO T_ORIG VALUES (1, ?, ?, ?)"),
                             {k.num, QString::fromUtf8(k.text), k.value});
        // Adds up to 3 on PostgreSQL and 2 on SQLite, where the long text is copied like any good
        // row.
        expectedFailures += (!k.pgOnly || pg) ? 1 : 0;
    }
    // Meets all the conditions of the destination, so it shows that the failures around it do not
    // stop the run.
    vgn::server::execSql(c, QStringLiteral("INSERT INTO T_ORIG VALUES (1, 4, 'bien', 40)"));

    // Ordered by the row number, since the lines of the log are compared with the cases by
    // position.
    const auto r = procesar(QStringLiteral("SELECT * FROM T_ORIG WHERE COD_EMPR = 1 ORDER BY NUM_REGI"), QStringLiteral("T_ORIG"),
                            QStringLiteral("T_DEST"), true);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.args[1].array_value().items(2).int_value(), expectedFailures);
    const QStringList lines =
        dbScalar(db_.url(), QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = ?"), {login_.session_id()})
            .toString()
            .split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), expectedFailures);
    // Moves on only for cases that fail on this database, so it stays in step with the log when
    // SQLite skips the long text.
    int at = 0;
    for (const Case &k : cases) {
        if (k.pgOnly && !pg)
            continue;
        SCOPED_TRACE(k.num);
        const QString line = lines[at++];
        const QString head = QStringLiteral("<b>T_DEST</b>  Registro COD_EMPR=1, NUM_REGI=%1: ").arg(k.num);
        EXPECT_EQ(line, head + QString::fromUtf8(k.expected) + u'.');
    }
    // The refused rows stay in the origin; the good one moved.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM T_ORIG")), expectedFailures);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM T_DEST WHERE NUM_REGI = 4")), 1);
}

TEST_P(ProcesarTest, DeleteFlagRemovesOnlyTheRowsThatWereCopied)
{
    const auto r = procesar(QStringLiteral("SELECT * FROM NO_NOVED WHERE COD_EMPR = 1"), QStringLiteral("NO_NOVED"),
                            QStringLiteral("NO_HNOVE"), true);
    EXPECT_EQ(r.result, 1);
    // Of 2400 rows, 14 have their key in the destination: 2386 are copied, and the same 2386
    // deleted. A deletion by the selection instead of by the copied rows would lose the 14 without
    // their having been copied.
    const auto &res = r.args[1].array_value();
    EXPECT_EQ(res.items(0).int_value(), 2400 - 14);
    EXPECT_EQ(res.items(2).int_value(), 14);
    EXPECT_EQ(res.items(3).int_value(), 2400 - 14);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 1")), 14);
    // What stayed is exactly what the destination already held.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED o WHERE COD_EMPR = 1 AND EXISTS (SELECT 1 FROM NO_HNOVE d "
                                   "WHERE d.COD_EMPR = o.COD_EMPR AND d.COD_EMPL = o.COD_EMPL AND d.COD_CONC = o.COD_CONC "
                                   "AND d.FEC_NOVE = o.FEC_NOVE AND d.FEC_TRAS IS NOT NULL)")),
              14);
    // The selection and the session are both on company 1, so the 1600 rows of company 2 must all
    // remain.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM NO_NOVED WHERE COD_EMPR = 2")), 1600);
}

TEST_P(ServerTest, EjecutarSqlRunsOnlyRegisteredCleanUpOfTheOwnUser)
{
    // Fills login_, whose session number is used in the rows inserted next and in each call.
    const std::string t = adminToken();
    const int sid = login_.session_id();
    // A log to clean, of this session, on two threads.
    Database db(DbUrl::parse(db_.url(), nullptr), 30000);
    // The two rows differ in their thread number, which the clean-up statement does not mention; a
    // single call must therefore remove both.
    for (int thrd : {0, 1})
        vgn::server::execSql(db.writer(),
                             QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                                            "COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ('ADMIN', ?, 'A', 1, ?, "
                                            "'ADMIN', 'VGnPmtab', ?, 0, ?, 'x')"),
                             {QDateTime::currentDateTime(), sid, QDateTime::currentDateTime(), thrd});
    // These three texts must match the statements the server has registered, apart from blanks and
    // letter case. Changing any word or condition here makes the server refuse them.
    const QString detail = QStringLiteral(
        " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
        "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
        "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
    const QString header = QStringLiteral(
        " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
        "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
        "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
    const QString registry =
        QStringLiteral(" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
                       "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");
    // Sends the statement and then the values for its parameters in the order they appear:
    // company, number, user and program. The third statement gets the session number for its
    // :PIN_RMT_IPRO. The user can be varied to try one who is not the session's.
    auto run = [&](const QString &sql, const QString &user, int company = 1) {
        return callMethod(
            *stub_, t, "EjecutarSQL",
            {vArr({vStr(sql), vInt(company, 2), vInt(sid), vStr(user), vStr(QStringLiteral("VGNPMTAB"))}), vEmpty(), vStr("")});
    };
    const auto ok = run(detail, QStringLiteral("ADMIN"));
    EXPECT_EQ(ok.result, 0) << text(ok.args[2]).toStdString();
    // The second argument comes back with the number of rows deleted, one for each thread.
    EXPECT_EQ(ok.args[1].int_value(), 2);
    EXPECT_EQ(dbScalar(db_.url(), QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")).toInt(), 0);
    EXPECT_EQ(run(header, QStringLiteral("ADMIN")).result, 0);
    EXPECT_EQ(run(registry, QStringLiteral("admin")).result, 0);
    // Blanks and letter case do not matter.
    EXPECT_EQ(run(detail.simplified().toLower(), QStringLiteral("ADMIN")).result, 0);

    // A registered statement without its conditions, one with a condition added that would match
    // every row, another user's log, and a company the user has no grant for. The first two fail
    // on the text and the other two on the values.
    struct Case {
        QString sql, user;
        int company;
        const char *needle;
    } refused[] = {
        {QStringLiteral("DELETE FROM GN_DLOGE"), QStringLiteral("ADMIN"), 1, "no está registrada"},
        {detail + QStringLiteral(" OR 1=1"), QStringLiteral("ADMIN"), 1, "no está registrada"},
        {detail, QStringLiteral("NOMINA"), 1, "usuario de la sesión"},
        {detail, QStringLiteral("ADMIN"), 9, "empresa"},
    };
    for (const Case &c : refused) {
        const auto r = run(c.sql, c.user, c.company);
        EXPECT_EQ(r.result, 1) << c.sql.toStdString();
        EXPECT_TRUE(text(r.args[2]).contains(QString::fromUtf8(c.needle))) << text(r.args[2]).toStdString();
    }
    // The statement needs four values and gets only the company, which must end in a refusal and
    // not in a run with missing values.
    const auto fewer = callMethod(*stub_, t, "EjecutarSQL", {vArr({vStr(detail), vInt(1, 2)}), vEmpty(), vStr("")});
    EXPECT_EQ(fewer.result, 1);
}

TEST_P(ServerTest, DiviPolResolvesCodesToNames)
{
    const std::string t = adminToken();
    // The codes go from the country down to the smallest division, and each is looked up within
    // the ones before it. So a wrong country makes all the names below it NO EXISTE, even for
    // codes that are valid elsewhere. In the fourth place 0 or null means that none was given and
    // answers an empty name, while 99 is an unknown code. Fewer codes give as many names, and
    // numbers may come as text.
    struct Case {
        std::vector<pb::Variant> codes;
        QStringList names;
    } cases[] = {
        {{vInt(170), vInt(5), vInt(1), vInt(14)}, {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", "EL POBLADO"}},
        {{vInt(170), vInt(11), vInt(1), vInt(0)}, {"COLOMBIA", "BOGOTÁ D.C.", "BOGOTÁ D.C.", ""}},
        {{vInt(170), vInt(76), vInt(520), vNull()}, {"COLOMBIA", "VALLE DEL CAUCA", "PALMIRA", ""}},
        {{vInt(170), vInt(5), vInt(1), vInt(99)}, {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", "NO EXISTE"}},
        {{vInt(0), vNull(), vInt(1), vInt(1)}, {"NO EXISTE", "NO EXISTE", "NO EXISTE", "NO EXISTE"}},
        {{vInt(999), vInt(5)}, {"NO EXISTE", "NO EXISTE"}},
        {{vStr("218"), vStr("17")}, {"ECUADOR", "PICHINCHA"}},
    };
    for (const Case &c : cases) {
        pb::Variant arr = vArr({});
        for (const auto &v : c.codes)
            *arr.mutable_array_value()->add_items() = v;
        const auto r = callMethod(*stub_, t, "DiviPol", {arr, vEmpty(), vStr("")});
        ASSERT_EQ(r.result, 0) << text(r.args[2]).toStdString();
        // The numbers must agree before the names are compared by position.
        ASSERT_EQ(r.args[1].array_value().items_size(), c.names.size());
        for (int i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(text(r.args[1].array_value().items(i)), c.names[i]);
    }
    // A text that is no number and, in the last call, an argument that is no array are refused
    // with result 1 instead of being taken as unknown codes.
    const auto bad = callMethod(*stub_, t, "DiviPol", {vArr({vStr("abc")}), vEmpty(), vStr("")});
    EXPECT_EQ(bad.result, 1);
    EXPECT_FALSE(text(bad.args[2]).isEmpty());
    EXPECT_EQ(callMethod(*stub_, t, "DiviPol", {vInt(3), vEmpty(), vStr("")}).result, 1);
}

TEST_P(ServerTest, BuscarPathAnswersHelpPathsAndUserByReference)
{
    const std::string t = loginOrFail(*stub_, "NOMINA").token();
    // Names may come in quotes or in another letter case and are still found, and an unknown one
    // is left out without an error. The second argument joins user, password and user type in one
    // text, from which the method takes the parts it gives back.
    const auto r = callMethod(*stub_, t, "BuscarPathProgramaArreglo",
                              {vArr({vStr("\"VGnMntab\""), vStr("vgnpmtab"), vStr("NOEXISTE")}),
                               vStr("NOMINA Demo.2026 1USUARIO"), vStr(""), vStr(""), vEmpty()});
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.result, 0);
    // All five arguments come back, since the method answers through them and not through its
    // result.
    ASSERT_EQ(r.args.size(), 5u);
    // Each path ends with a comma, the last one too, and the two appear in the order in which they
    // were asked for.
    EXPECT_EQ(text(r.args[4].array_value().items(0)), QStringLiteral("ayuda/gestion/VGnMntab.htm,ayuda/gestion/VGnPmtab.htm,"));
    EXPECT_EQ(text(r.args[2]), QStringLiteral("USUARIO"));
    EXPECT_EQ(text(r.args[3]), QStringLiteral("NOMINA"));
    // The argument that held the password is returned as well, and the password must have been
    // taken out of it.
    EXPECT_FALSE(text(r.args[1]).contains(QStringLiteral("Demo.2026")));
}

TEST_P(ServerTest, UnknownMethodIsUnimplemented)
{
    // An unknown method fails the call itself. Result 1 is kept for methods that exist and refuse
    // their work.
    EXPECT_EQ(callMethod(*stub_, adminToken(), "NoExiste", {}).status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// Sends a good row and a bad one together and expects neither to be stored, then sends the good
// one alone. This shows that the good row was held back by its neighbour and not for a reason of
// its own.
TEST_P(ServerTest, ApplyUpdatesWritesDefinitionsAllOrNothing)
{
    const std::string t = adminToken();
    pb::ApplyUpdatesRequest req;
    req.set_provider("DtsPGnMntab");
    // The new values of a row have no names; they belong to these fields by position.
    for (const char *n : {"COD_EMPR", "TAB_ORIG", "TAB_DEST", "DES_CRIP"}) {
        pb::FieldDef *f = req.add_fields();
        f->set_name(n);
    }
    pb::RowDelta *ins = req.add_deltas();
    ins->set_kind(pb::RowDelta::INSERT);
    for (const auto &v : {vInt(1, 2), vStr("NO_ACUMU"), vStr("NO_HNOVE"), vStr("Prueba")})
        *ins->add_new_values() = v;
    // Company 1 already has this pair, so this insert is the one that fails.
    pb::RowDelta *dup = req.add_deltas();
    dup->set_kind(pb::RowDelta::INSERT);
    for (const auto &v : {vInt(1, 2), vStr("NO_ACUMU"), vStr("NO_HACUM"), vStr("Duplicada")})
        *dup->add_new_values() = v;
    pb::ApplyUpdatesReply reply;
    {
        grpc::ClientContext ctx;
        withToken(ctx, t);
        // The call succeeds although a row was refused: row errors travel inside the reply.
        ASSERT_TRUE(stub_->ApplyUpdates(&ctx, req, &reply).ok());
    }
    EXPECT_EQ(reply.errors_size(), 1);
    // Indexes count from 0, so 1 is the second row of the request, the duplicate.
    EXPECT_EQ(reply.errors(0).delta_index(), 1);
    // Still the five definitions of the start: the first insert was undone with the second.
    EXPECT_EQ(dbScalar(db_.url(), QStringLiteral("SELECT COUNT(*) FROM GN_MNTAB")).toInt(), 5);
    req.mutable_deltas()->RemoveLast();
    {
        grpc::ClientContext ctx;
        withToken(ctx, t);
        ASSERT_TRUE(stub_->ApplyUpdates(&ctx, req, &reply).ok());
    }
    // The reply object is used again; gRPC overwrites it with the new answer, so the error of the
    // first call is not carried over.
    EXPECT_EQ(reply.applied(), 1);
    EXPECT_EQ(
        dbScalar(db_.url(), QStringLiteral("SELECT ACT_USUA FROM GN_MNTAB WHERE TAB_DEST = 'NO_HNOVE' AND TAB_ORIG = 'NO_ACUMU'"))
            .toString(),
        QStringLiteral("ADMIN"));
    // This provider only reads. It refuses the request as a whole, even though it holds no row to
    // apply.
    pb::ApplyUpdatesRequest ro;
    ro.set_provider("DtsPTemporal");
    grpc::ClientContext ctx;
    withToken(ctx, t);
    EXPECT_EQ(stub_->ApplyUpdates(&ctx, ro, &reply).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
}

// A change the database refuses is told in the operator's words, naming
// the row by its key; the database's own text (English, naming its
// constraints) stays in the server's log.
TEST_P(ServerTest, ApplyUpdatesTellsARefusedChangeInSpanish)
{
    struct Case {
        const char *name;
        std::vector<pb::Variant> values; // COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP
        // Only the start is compared, since two rules refuse the duplicate row and the database
        // decides which one it reports; the key columns named after this point depend on that.
        QString expectedStart;
    };
    const std::vector<Case> cases = {
        // Company 1 already maps NO_ACUMU to NO_HACUM: the table's key and
        // its one destination per company both refuse the row.
        {"existing row",
         {vInt(1, 2), vStr("NO_ACUMU"), vStr("NO_HACUM"), vStr("Duplicada")},
         QStringLiteral(
             "Registro COD_EMPR=1, TAB_ORIG=NO_ACUMU, TAB_DEST=NO_HACUM: ya existe en la tabla GN_MNTAB un registro con ")},
        {"missing destination",
         {vInt(1, 2), vStr("NO_ACUMU"), vNull(), vStr("Sin destino")},
         QStringLiteral(
             "Registro COD_EMPR=1, TAB_ORIG=NO_ACUMU, TAB_DEST=NULL: falta el valor obligatorio de la columna TAB_DEST "
             "de la tabla GN_MNTAB.")},
    };
    // Counted again after the loop, as neither of the two cases may leave a row behind.
    const int before = dbScalar(db_.url(), QStringLiteral("SELECT COUNT(*) FROM GN_MNTAB")).toInt();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pb::ApplyUpdatesRequest req;
        req.set_provider("DtsPGnMntab");
        for (const char *n : {"COD_EMPR", "TAB_ORIG", "TAB_DEST", "DES_CRIP"})
            req.add_fields()->set_name(n);
        pb::RowDelta *ins = req.add_deltas();
        ins->set_kind(pb::RowDelta::INSERT);
        for (const pb::Variant &v : c.values)
            *ins->add_new_values() = v;
        pb::ApplyUpdatesReply reply;
        grpc::ClientContext ctx;
        // Both cases use the same session, because the token is kept after the first login.
        withToken(ctx, adminToken());
        ASSERT_TRUE(stub_->ApplyUpdates(&ctx, req, &reply).ok());
        ASSERT_EQ(reply.errors_size(), 1);
        EXPECT_EQ(reply.applied(), 0);
        const QString message = QString::fromStdString(reply.errors(0).message());
        EXPECT_TRUE(message.startsWith(c.expectedStart)) << message.toStdString();
        // Words that appear in the messages of the two databases or their driver, and the double
        // quote with which they enclose names. The search ignores letter case, so a message passed
        // on with only its first words translated is found too.
        for (const char *raw : {"constraint", "violates", "ERROR", "failed", "null value", "pkey", "Unable", "\""})
            EXPECT_FALSE(message.contains(QLatin1String(raw), Qt::CaseInsensitive)) << raw << ": " << message.toStdString();
    }
    EXPECT_EQ(dbScalar(db_.url(), QStringLiteral("SELECT COUNT(*) FROM GN_MNTAB")).toInt(), before);
}

// For tests about starting the server: unlike ServerTest it does not start one beforehand, so a
// start that fails can be the thing that is tested.
class ServerStartTest : public BackendTest<> {};

TEST_P(ServerStartTest, NonLoopbackAddressNeedsTlsOrInsecure)
{
    TestDatabase db(postgres());
    vgn::server::ServerConfig cfg = testServerConfig(db.url());
    // Listens on all network interfaces, not just the local one. The test settings give neither a
    // certificate nor the consent to go without encryption, so the start must throw rather than
    // send passwords in the clear.
    cfg.listenAddress = QStringLiteral("0.0.0.0:0");
    vgn::server::ServerHost host(cfg);
    EXPECT_THROW(host.start(), std::runtime_error);
}

// The tests of a TEST_P class run only once the class is named here. Deriving from a listed class
// is not enough, so a new fixture needs a line of its own.
VGN_ON_BOTH_DATABASES(ServerTest);
VGN_ON_BOTH_DATABASES(ServerSessionTest);
VGN_ON_BOTH_DATABASES(ProcesarTest);
VGN_ON_BOTH_DATABASES(ServerStartTest);

} // namespace
} // namespace vgn::test

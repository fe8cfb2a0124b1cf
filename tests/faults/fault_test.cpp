// Faults a running server must live through: a client that vanishes in
// the middle of a stream, requests that are too large or do not parse, and
// (on PostgreSQL) the database server stopped and started again under an
// open session. After each, the server goes on serving.

#include "server/Db.h"
#include "backends.h"
#include "server_fixture.h"
#include "test_calls.h"

#include "host/RDCOMConnection.h"
#include "platform/remote/RemoteErrors.h"
#include "wire/ServerIdentity.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <future>

namespace vgn::test {
namespace {

using namespace std::chrono_literals;

// In the demo data 7200 of the 12000 rows of NO_ACUMU match, and the tests rely on both numbers.
const QString kCountSelection = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1");

// A result far larger than any flow-control window: the server is still
// producing rows when the client goes away.
const QString kEndlessSelection =
    QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) "
                   "SELECT i, 'relleno de la fila para que pese algo en el paquete' AS txt FROM n");

// The server answers a counted selection: it is serving, sessions and all.
void expectServing(pb::AppServer::Stub &stub)
{
    pb::IdentityReply id;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 20s);
    ASSERT_TRUE(stub.GetIdentity(&ctx, pb::IdentityRequest(), &id).ok());
    const pb::LoginReply login = loginOrFail(stub, "ADMIN");
    const MethodResult r =
        callMethod(stub, login.token(), "GenerarCount", {vArr({vStr(kCountSelection), vStr("NO_ACUMU")}), vEmpty(), vStr("")});
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    EXPECT_EQ(r.result, 0) << text(r.args[2]).toStdString();
    EXPECT_EQ(r.args[1].int_value(), 7200);
}

// Backends of the server that are inside a statement or a transaction.
int busyServerBackends(const QString &url)
{
    vgn::server::Database db(vgn::server::DbUrl::parse(url, nullptr), 30000);
    return vgn::server::scalar(db.writer(),
                               QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'vgnserver' "
                                              "AND datname = current_database() AND pid <> pg_backend_pid() "
                                              "AND state <> 'idle'"))
        .toInt();
}

// Stops the server, whose grace is far longer than the wait here: a call
// still held for a vanished client would keep it waiting for the whole
// grace (and a failing test for that long).
bool stopsPromptly(std::unique_ptr<TestServer> &server)
{
    std::promise<void> stopped;
    std::thread stopper([&] {
        server.reset();
        stopped.set_value();
    });
    const bool prompt = stopped.get_future().wait_for(30s) == std::future_status::ready;
    stopper.join();
    return prompt;
}

struct Vanish {
    const char *name;
    // Reads a chunk or two of the stream and then leaves without reading the rest.
    std::function<void(grpc::ClientContext &, grpc::ClientReader<pb::DataPacketChunk> &)> leave;
    // Must be true when leave reads ctx.deadline(); without a deadline set, that time is the
    // infinite future and the sleep would not end.
    bool deadline;
};

void PrintTo(const Vanish &v, std::ostream *os)
{
    *os << v.name;
}

class AbandonedStreamTest : public ::testing::TestWithParam<std::tuple<Backend, Vanish>> {
protected:
    static bool postgres() { return std::get<0>(GetParam()) == Backend::PostgreSQL; }
    static const Vanish &vanish() { return std::get<1>(GetParam()); }
};

TEST_P(AbandonedStreamTest, TheServerFreesTheCall)
{
    TestDatabase db(postgres());
    auto server = std::make_unique<TestServer>(db.url(), [](vgn::server::ServerConfig &c) { c.shutdownGraceSeconds = 120; });
    const std::string token = server->login();
    for (int round = 0; round < 3; ++round) {
        // A channel of its own, as another client process would have.
        auto stub = makeStub(server->address());
        pb::DataRequest req;
        req.set_provider("DtsPTemporal");
        req.set_command_text(kEndlessSelection.toStdString());
        req.set_chunk_rows(200);
        grpc::ClientContext ctx;
        withToken(ctx, token);
        // The deadline leaves room for the first chunk on a loaded machine
        // (PostgreSQL hands the server the whole result before it streams).
        if (vanish().deadline)
            ctx.set_deadline(std::chrono::system_clock::now() + 6s);
        auto reader = stub->GetData(&ctx, req);
        pb::DataPacketChunk chunk;
        ASSERT_TRUE(reader->Read(&chunk));
        ASSERT_GT(chunk.rows_size(), 0);
        vanish().leave(ctx, *reader);
        const grpc::Status st = reader->Finish();
        EXPECT_FALSE(st.ok());
    }
    if (postgres()) {
        int busy = -1;
        for (int i = 0; i < 200 && busy != 0; ++i) {
            busy = busyServerBackends(db.url());
            if (busy != 0)
                QThread::msleep(50);
        }
        EXPECT_EQ(busy, 0) << "a vanished client's statement is still running on the database";
    }
    auto stub = server->stub();
    expectServing(*stub);
    EXPECT_TRUE(stopsPromptly(server)) << "the server still holds a vanished client's call";
}

// Named Cancelled_SQLite, Cancelled_PostgreSQL and so on.
INSTANTIATE_TEST_SUITE_P(
    Faults, AbandonedStreamTest,
    ::testing::Combine(::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                       ::testing::Values(Vanish{"Cancelled", [](grpc::ClientContext &ctx, auto &) { ctx.TryCancel(); }, false},
                                         Vanish{"StopsReadingTillItsDeadline",
                                                [](grpc::ClientContext &ctx, auto &) {
                                                    std::this_thread::sleep_until(ctx.deadline() + 1s);
                                                },
                                                true})),
    [](const auto &info) { return std::string(std::get<1>(info.param).name) + "_" + backendName(std::get<0>(info.param)); });

// Raw bytes on the wire, as a broken or hostile client sends them.
struct RawCase {
    const char *name;
    const char *method;
    // A function, so that the bytes are built only when the case runs.
    std::function<std::string()> payload;
};

std::string deepVariant(int depth)
{
    pb::MethodCall call;
    call.set_method("GenerarCount");
    pb::Variant *v = call.add_args();
    for (int i = 0; i < depth; ++i) {
        v->set_type(0x200C);
        v = v->mutable_array_value()->add_items();
    }
    v->set_type(3);
    v->set_int_value(1);
    return call.SerializeAsString();
}

std::string truncatedCall()
{
    pb::MethodCall call;
    call.set_method("GenerarCount");
    *call.add_args() = vArr({vStr(kCountSelection), vStr("NO_ACUMU")});
    std::string s = call.SerializeAsString();
    s.resize(s.size() - 7);
    return s;
}

std::string wrongWireTypes()
{
    // Field 1 (method, a string) sent as a varint, then field 2 as a
    // fixed-width number.
    return std::string("\x08\x96\x01\x15\x01\x02\x03\x04", 8);
}

class BadRequestTest : public BackendTest<> {
protected:
    void SetUp() override
    {
        db_ = std::make_unique<TestDatabase>(postgres());
        server_ = std::make_unique<TestServer>(db_->url(), [](vgn::server::ServerConfig &c) { c.maxMessageBytes = 1 << 20; });
        channel_ = grpc::CreateChannel(server_->address().toStdString(), grpc::InsecureChannelCredentials());
        token_ = server_->login();
    }
    grpc::Status rawCall(const std::string &method, const std::string &bytes)
    {
        grpc::GenericStub generic(channel_);
        grpc::ClientContext ctx;
        withToken(ctx, token_);
        ctx.set_deadline(std::chrono::system_clock::now() + 20s);
        grpc::Slice slice(bytes);
        grpc::ByteBuffer request(&slice, 1), response;
        std::promise<grpc::Status> done;
        generic.UnaryCall(&ctx, method, grpc::StubOptions(), &request, &response,
                          [&](grpc::Status st) { done.set_value(std::move(st)); });
        return done.get_future().get();
    }
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<TestServer> server_;
    std::shared_ptr<grpc::Channel> channel_;
    std::string token_;
};

TEST_P(BadRequestTest, BytesThatAreNoRequestAreRefused)
{
    const RawCase cases[] = {
        {"garbage", "/vgn.appserver.AppServer/CallMethod",
         [] { return std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11); }},
        {"truncated", "/vgn.appserver.AppServer/CallMethod", truncatedCall},
        {"wrong wire types", "/vgn.appserver.AppServer/CallMethod", wrongWireTypes},
        {"nested past the parser's depth", "/vgn.appserver.AppServer/CallMethod", [] { return deepVariant(5000); }},
        {"garbage login", "/vgn.appserver.AppServer/Login", [] { return std::string("\x0a\xff\xff\xff\x7f", 5); }},
        {"unknown method", "/vgn.appserver.AppServer/DropEverything", [] { return std::string(); }},
    };
    for (const RawCase &c : cases) {
        SCOPED_TRACE(c.name);
        const grpc::Status st = rawCall(c.method, c.payload());
        EXPECT_FALSE(st.ok());
        auto stub = server_->stub();
        expectServing(*stub);
    }
}

TEST_P(BadRequestTest, OversizedRequestIsRefused)
{
    auto stub = server_->stub();
    const QString huge = kCountSelection + QStringLiteral(" AND COD_EMPL <> '%1'").arg(QString(3 << 20, u'x'));
    const MethodResult r = callMethod(*stub, token_, "GenerarCount", {vArr({vStr(huge), vStr("NO_ACUMU")}), vEmpty(), vStr("")});
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << r.status.error_message();
    expectServing(*stub);
}

TEST_P(BadRequestTest, WellFormedButWrongArgumentsAreRefusedWithAMessage)
{
    auto stub = server_->stub();
    struct Case {
        const char *name;
        const char *method;
        std::vector<pb::Variant> args;
    };
    pb::Variant bogusType;
    bogusType.set_type(0xFFFF);
    bogusType.set_string_value("?");
    const Case cases[] = {
        {"no arguments", "Procesar", {}},
        {"no array", "GenerarCount", {vStr(kCountSelection), vEmpty(), vStr("")}},
        {"short array", "Procesar", {vArr({vStr(kCountSelection)}), vEmpty(), vStr("")}},
        {"session as text",
         "Procesar",
         {vArr({vStr(kCountSelection), vStr("NO_ACUMU"), vStr("NO_HACUM"), vBool(true), vStr("uno")}), vEmpty(), vStr("")}},
        {"unknown type code", "GenerarCount", {vArr({bogusType, bogusType}), vEmpty(), vStr("")}},
        {"two statements",
         "GenerarCount",
         {vArr({vStr(kCountSelection + QStringLiteral("; DELETE FROM NO_ACUMU")), vStr("NO_ACUMU")}), vEmpty(), vStr("")}},
    };
    const std::string token = server_->login();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pb::MethodCall req;
        req.set_method(c.method);
        for (const auto &a : c.args)
            *req.add_args() = a;
        pb::MethodReply reply;
        grpc::ClientContext ctx;
        withToken(ctx, token);
        const grpc::Status st = stub->CallMethod(&ctx, req, &reply);
        if (st.ok()) {
            EXPECT_NE(reply.result().int_value(), 0);
            // The message argument, where there is one, says why.
            if (reply.args_size() >= 3) {
                EXPECT_FALSE(reply.args(2).string_value().empty());
            }
        }
    }
    EXPECT_EQ(vgn::server::scalar(vgn::server::Database(vgn::server::DbUrl::parse(db_->url(), nullptr), 30000).writer(),
                                  QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU"))
                  .toInt(),
              12000);
    expectServing(*stub);
}

VGN_ON_BOTH_DATABASES(BadRequestTest);

int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// A PostgreSQL cluster of this test alone: the run's shared cluster serves
// other tests and must never be stopped under them.
class ThrowawayCluster {
public:
    ThrowawayCluster()
    {
        char tmpl[] = "/tmp/vgn-pgfault-XXXXXX";
        dir_ = QString::fromLocal8Bit(::mkdtemp(tmpl));
        port_ = freeLoopbackPort();
        ok_ = !dir_.isEmpty() && port_ > 0 && run(QStringLiteral(VGN_PG_CLUSTER_SCRIPT), QStringLiteral("start"));
    }
    ~ThrowawayCluster()
    {
        run(QStringLiteral(VGN_PG_CLUSTER_SCRIPT), QStringLiteral("stop"));
        if (!dir_.isEmpty())
            QDir(dir_).removeRecursively();
    }
    bool ok() const { return ok_; }
    bool stop() { return run(QStringLiteral(VGN_PG_NODE_SCRIPT), QStringLiteral("stop")); }
    bool resume() { return run(QStringLiteral(VGN_PG_NODE_SCRIPT), QStringLiteral("resume")); }
    // A new database owned by the ordinary role the server runs as.
    QString ownedDatabaseUrl(const QString &database) const
    {
        const QString cn = uniqueConnectionName(QStringLiteral("pgfault"));
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), cn);
            admin.setHostName(QStringLiteral("127.0.0.1"));
            admin.setPort(port_);
            admin.setUserName(QStringLiteral("postgres"));
            admin.setDatabaseName(QStringLiteral("postgres"));
            EXPECT_TRUE(admin.open()) << admin.lastError().text().toStdString();
            QSqlQuery q(admin);
            EXPECT_TRUE(q.exec(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, QLatin1String(kPgOwnerRole))))
                << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(cn);
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(QLatin1String(kPgOwnerRole)).arg(port_).arg(database);
    }
    QString log() const
    {
        QFile f(dir_ + QStringLiteral("/server.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(2000)) : QString();
    }

private:
    bool run(const QString &script, const QString &action)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {script, action, dir_, QString::number(port_)});
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            ADD_FAILURE() << script.toStdString() << " " << action.toStdString() << ": " << p.readAll().toStdString();
        return ok;
    }
    QString dir_;
    int port_ = 0;
    bool ok_ = false;
};

// A PostgreSQL server of its own stopped and started again: nothing of the
// kind exists for a SQLite file.
class DatabaseRestartTest : public BackendTest<> {};

TEST_P(DatabaseRestartTest, RunningSessionGetsAClearErrorAndANewLoginWorks)
{
    ThrowawayCluster cluster;
    ASSERT_TRUE(cluster.ok());
    const QString url = cluster.ownedDatabaseUrl(QStringLiteral("vgn_restart"));
    prepareDemoDatabase(url);
    if (HasFatalFailure())
        return;
    TestServer server(url);

    RDCOMConnection cnx;
    cnx.SetServerGUID(vgn::wire::serverClassId());
    cnx.SetAddress(server.address());
    auto login = [&] {
        cnx.Login(QStringLiteral("ADMIN"), QString::fromLatin1(kDemoPassword), int16_t(1), QStringLiteral("VGnPmtab"));
    };
    auto count = [&](QString *message) {
        platform::Variant args = platform::Variant::arrayOf({platform::Variant(kCountSelection), platform::Variant("NO_ACUMU")});
        platform::Variant result;
        const platform::Variant status = cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&args, &result, message});
        return status.toInt32() == 1 ? -1 : result.toInt32();
    };
    login();
    QString message;
    ASSERT_EQ(count(&message), 7200) << message.toStdString();

    ASSERT_TRUE(cluster.stop());
    // The open session's next call fails, and says why.
    QString failure;
    try {
        const int n = count(&message);
        failure = message;
        EXPECT_EQ(n, -1) << "a count answered with the database down";
    } catch (const platform::ERemoteError &e) {
        failure = e.message();
    }
    std::printf("with the database down: %s\n", failure.toUtf8().constData());
    EXPECT_FALSE(failure.trimmed().isEmpty());

    ASSERT_TRUE(cluster.resume());
    // A new login (the old session may or may not have lived through) and
    // the same count again, on every one of the server's threads.
    if (cnx.LoggedIn()) {
        try {
            cnx.Logout();
        } catch (const platform::Exception &) {
        }
    }
    for (int i = 0; i < 8; ++i) {
        ASSERT_NO_THROW(login()) << cluster.log().toStdString();
        ASSERT_EQ(count(&message), 7200) << message.toStdString();
        cnx.Logout();
    }
}

VGN_ON_POSTGRES_ONLY(DatabaseRestartTest);

} // namespace
} // namespace vgn::test

/*
 * Brings up the application server for tests in two ways, as an object in the test process or as a
 * child process, with the same cheap password settings in both. A database is created and migrated
 * first, then the server gets its URL and listens on port 0, so the system picks a free port. The
 * real address comes back from the host object or from a port file. The client helpers open a
 * channel to that address, log in and attach the token to later calls. TestServer owns a database
 * only when no URL is given, and stops its host before that database goes.
 */
#include "server_fixture.h"

#include "server/Auth.h"
#include "server/Db.h"
#include "server/DemoData.h"
#include "server/Schema.h"

#include <QFile>
#include <QThread>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <csignal>

namespace vgn::test {

using namespace vgn::server;

ServerConfig testServerConfig(const QString &databaseUrl)
{
    ServerConfig cfg;
    cfg.databaseUrl = databaseUrl;
    cfg.listenAddress = QStringLiteral("127.0.0.1:0");
    // ServerProcess::start passes the same hashing limits and base delay on the command line;
    // change both places together.
    cfg.pwhashOpsLimit = 1;
    cfg.pwhashMemLimit = 8192;
    cfg.loginDelayBaseMs = 100;
    cfg.loginDelayMaxMs = 400;
    cfg.shutdownGraceSeconds = 30;
    cfg.logLevel = QStringLiteral("warning");
    return cfg;
}

void prepareDemoDatabase(const QString &databaseUrl)
{
    QString err;
    const DbUrl url = DbUrl::parse(databaseUrl, &err);
    // ASSERT_TRUE leaves only this function: after a bad URL the caller goes on with a database
    // that has no schema.
    ASSERT_TRUE(err.isEmpty()) << err.toStdString();
    const ServerConfig cfg = testServerConfig(databaseUrl);
    Database db(url, cfg.busyTimeoutMs);
    migrate(db);
    Auth auth(db, cfg);
    DemoOptions opts;
    opts.password = QString::fromLatin1(kDemoPassword);
    loadDemoData(db, auth, opts);
}

TestDatabase::TestDatabase(bool postgres, bool loadDemo)
{
    // Just one of pg_ and sqlite_ is filled, and isPostgres() tells them apart by pg_.
    if (postgres) {
        pg_ = std::make_unique<PgDatabase>();
        url_ = pg_->ownerUrl();
    } else {
        sqlite_.emplace(QStringLiteral("server.db"));
        url_ = QStringLiteral("sqlite:") + sqlite_->path();
    }
    if (loadDemo) {
        prepareDemoDatabase(url_);
    } else {
        const DbUrl url = DbUrl::parse(url_, nullptr);
        Database db(url, 30000);
        migrate(db);
    }
}

void withToken(grpc::ClientContext &ctx, const std::string &token)
{
    ctx.AddMetadata("authorization", "Bearer " + token);
}

std::unique_ptr<pb::AppServer::Stub> makeStub(const QString &address)
{
    grpc::ChannelArguments args;
    // gRPC accepts replies up to 4 MB by default; this raises the client's limit to 64 MB.
    args.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    auto channel = grpc::CreateCustomChannel(address.toStdString(), grpc::InsecureChannelCredentials(), args);
    return pb::AppServer::NewStub(channel);
}

pb::LoginReply loginOrFail(pb::AppServer::Stub &stub, const std::string &user, const std::string &password,
                           std::optional<int> company)
{
    pb::LoginRequest req;
    req.set_user(user);
    req.set_password(password);
    req.set_program("VGnPmtab");
    if (company)
        req.set_company(*company);
    pb::LoginReply reply;
    grpc::ClientContext ctx;
    const grpc::Status st = stub.Login(&ctx, req, &reply);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
    // failed login the caller gets a reply with an empty token.
    EXPECT_TRUE(st.ok()) << st.error_message();
    return reply;
}

TestServer::TestServer(const QString &databaseUrl, const std::function<void(ServerConfig &)> &adjust)
{
    url_ = databaseUrl;
    if (url_.isEmpty()) {
        db_ = std::make_unique<TestDatabase>();
        url_ = db_->url();
    }
    ServerConfig cfg = testServerConfig(url_);
    // Runs after the defaults are set and before the host is built, so a test can override any
    // setting, the address included.
    if (adjust)
        adjust(cfg);
    host_ = std::make_unique<ServerHost>(cfg);
    host_->start();
}

TestServer::~TestServer()
{
    host_->shutdown();
    host_->wait();
    host_.reset();
}

std::string TestServer::login(const std::string &user, std::optional<int> company)
{
    auto s = stub();
    return loginOrFail(*s, user, kDemoPassword, company).token();
}

QString serverProgram()
{
    return QStringLiteral(VGN_SERVER_PROGRAM);
}

ServerProcess::ServerProcess(const QString &databaseUrl, const QStringList &extraArgs) : url_(databaseUrl), extra_(extraArgs) {}

ServerProcess::~ServerProcess()
{
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(10000);
    }
}

void ServerProcess::start()
{
    const QString portFile = dir_.file(QStringLiteral("port"));
    // A port file left by an earlier start of this object would be read as the new server's port.
    QFile::remove(portFile);
    QStringList args = {QStringLiteral("run"),
                        QStringLiteral("--database"),
                        url_,
                        QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--port-file"),
                        portFile,
                        QStringLiteral("--pwhash-ops"),
                        QStringLiteral("1"),
                        QStringLiteral("--pwhash-mem"),
                        QStringLiteral("8192"),
                        QStringLiteral("--login-delay-ms"),
                        QStringLiteral("100")};
    args += extra_;
    proc_.setProgram(serverProgram());
    proc_.setArguments(args);
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.start();
    ASSERT_TRUE(proc_.waitForStarted(10000)) << proc_.errorString().toStdString();
    // Polls for at most 300 x 50 ms, about 15 seconds. An empty file parses to 0 and counts as not
    // ready.
    for (int i = 0; i < 300; ++i) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) {
            port_ = f.readAll().trimmed().toInt();
            if (port_ > 0)
                return;
        }
        // A process that has already exited will not write the file, so the wait ends early and
        // its error output is shown.
        if (proc_.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    FAIL() << "server did not start: " << stderrText().toStdString();
}

void ServerProcess::kill()
{
    proc_.kill();
    proc_.waitForFinished(10000);
}

// Answers -1 when the process crashed or was ended by a signal instead of exiting by itself.
int ServerProcess::terminate()
{
    ::kill(pid_t(proc_.processId()), SIGTERM);
    proc_.waitForFinished(60000);
    return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
}

QString ServerProcess::stderrText()
{
    // Reading drains the buffer: a second call returns only what was written since the first.
    return QString::fromUtf8(proc_.readAllStandardError());
}

} // namespace vgn::test

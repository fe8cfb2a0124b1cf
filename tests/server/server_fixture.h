#pragma once
// Starting the application server for tests, in this process or as a
// child process, on 127.0.0.1 and a port the server picks; and calling it
// through the generated gRPC stub.
//
//   vgn::test::TestServer server;               // temp SQLite db with demo data
//   auto stub = server.stub();
//   std::string token = server.login("ADMIN");  // demo password
//   grpc::ClientContext ctx; vgn::test::withToken(ctx, token);
//
// Link the target vgn_server_test_support.

#include "appserver.grpc.pb.h"
#include "server/Config.h"
#include "server/ServerHost.h"
#include "test_support.h"

#include <QProcess>
#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace vgn::test {

namespace pb = ::vgn::appserver;

// Password of every demo user in test databases.
inline const char *kDemoPassword = "Demo.2026";

// Settings that keep tests quick: cheap password hashing, short slow-downs.
vgn::server::ServerConfig testServerConfig(const QString &databaseUrl);

// Creates the schema and the demo data in a database.
void prepareDemoDatabase(const QString &databaseUrl);

// A database for one test: a SQLite file, or a fresh PostgreSQL database
// when `postgres` is true. Migrated and loaded with the demo data.
class TestDatabase {
public:
    explicit TestDatabase(bool postgres = false, bool loadDemo = true);
    QString url() const { return url_; }
    bool isPostgres() const { return bool(pg_); }

private:
    std::optional<SqliteFile> sqlite_;
    std::unique_ptr<PgDatabase> pg_;
    QString url_;
};

// Sets the session token on a call.
void withToken(grpc::ClientContext &ctx, const std::string &token);

std::unique_ptr<pb::AppServer::Stub> makeStub(const QString &address);

// Logs in and returns the reply; fails the test on error.
pb::LoginReply loginOrFail(pb::AppServer::Stub &stub, const std::string &user, const std::string &password = kDemoPassword,
                           std::optional<int> company = {});

// An in-process server.
class TestServer {
public:
    // Empty databaseUrl: a temporary SQLite database with the demo data.
    explicit TestServer(const QString &databaseUrl = {}, const std::function<void(vgn::server::ServerConfig &)> &adjust = {});
    ~TestServer();

    QString address() const { return host_->address(); }
    QString databaseUrl() const { return url_; }
    vgn::server::ServerHost &host() { return *host_; }
    std::unique_ptr<pb::AppServer::Stub> stub() const { return makeStub(address()); }
    // Token of a fresh session of a demo user.
    std::string login(const std::string &user = "ADMIN", std::optional<int> company = {});

private:
    std::unique_ptr<TestDatabase> db_;
    QString url_;
    std::unique_ptr<vgn::server::ServerHost> host_;
};

// The vgnserver program as a child process.
class ServerProcess {
public:
    ServerProcess(const QString &databaseUrl, const QStringList &extraArgs = {});
    ~ServerProcess(); // kills the process if still running

    void start();    // waits until it listens; fails the test otherwise
    void kill();     // SIGKILL, then waits for the exit
    int terminate(); // SIGTERM, waits, returns the exit code
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    std::unique_ptr<pb::AppServer::Stub> stub() const { return makeStub(address()); }
    QString stderrText();

private:
    QString url_;
    QStringList extra_;
    TempDir dir_;
    QProcess proc_;
    int port_ = 0;
};

// Path of the vgnserver program of this build.
QString serverProgram();

} // namespace vgn::test

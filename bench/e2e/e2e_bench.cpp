// End-to-end figures through the remote-data client and a server on
// 127.0.0.1 with the demo data on SQLite:
//   Login/ours          a login and its logout, at the server's own password
//                       hashing cost; baseline: verifying that password hash
//                       alone, the part of a login that is meant to be slow.
//   GenerarCount/ours   "GenerarCount" of the demo payroll rows of company 1;
//                       baseline: the same COUNT on a direct connection.
//   GenerarCount/floor  what "GenerarCount" cannot avoid, in the same run:
//                       an authorised call that does no work (a session's
//                       stop request with nothing running: token checked,
//                       one round trip) followed by the baseline's COUNT on
//                       a direct connection; the table sets it against
//                       GenerarCount/ours in a row of its own.
//   EmptyCall           the server's identity asked on an open channel: what
//                       any call costs before the server does its work,
//                       without a session.
//   ConfinedCount       the COUNT of GenerarCount/ours through the server's
//                       confined reader, in-process, on a thread that never
//                       sleeps (as the baseline's).
//   ConfinedCountWoken  the same COUNT on a thread that sleeps between them
//                       and is woken for each, as a server's thread is for a
//                       call; ThreadWake is that hand-off with no COUNT.
//   GenerarCountApart/ours, EmptyCallApart
//                       GenerarCount/ours and EmptyCall against a vgnserver
//                       process of its own on the same database file, as
//                       the plug-in meets it. In one process, the client's
//                       and the server's gRPC threads share one poll set and
//                       wake each other for every call, which the figures
//                       above pay and a real client does not. Run these
//                       with the baseline only (--benchmark_filter=
//                       'Apart|baseline'): the in-process server, once
//                       started for another figure, stays in the process.

#include "BenchPairs.h"
#include "appserver.grpc.pb.h"
#include "host/RDCOMConnection.h"
#include "server/Auth.h"
#include "server/Db.h"
#include "server/DemoData.h"
#include "server/ReaderPool.h"
#include "server/Schema.h"
#include "server/ServerHost.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>

namespace {

using namespace vgn::server;

const QString kPassword = QStringLiteral("Bench.2026");
const QString kSelection = QStringLiteral("SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1");

// The demo database file, apart from the in-process server, so that the
// figures across processes can run with no gRPC server in the bench.
class DemoFile {
public:
    DemoFile()
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        url_ = QStringLiteral("sqlite:") + dir_.filePath(QStringLiteral("e2e.db"));
        cfg_.databaseUrl = url_;
        cfg_.listenAddress = QStringLiteral("127.0.0.1:0");
        cfg_.logLevel = QStringLiteral("error");
        Database db(DbUrl::parse(url_, nullptr), 30000);
        migrate(db);
        Auth auth(db, cfg_);
        DemoOptions opts;
        opts.password = kPassword;
        loadDemoData(db, auth, opts);
    }
    static DemoFile &get()
    {
        static DemoFile f;
        return f;
    }
    QString url() const { return url_; }
    const ServerConfig &config() const { return cfg_; }

private:
    QTemporaryDir dir_;
    QString url_;
    ServerConfig cfg_;
};

class E2E {
public:
    E2E() : url_(DemoFile::get().url()), cfg_(DemoFile::get().config())
    {
        host_ = std::make_unique<ServerHost>(cfg_);
        host_->start();
        cnx_.SetServerGUID(QStringLiteral("{E933C066-630F-40FE-A003-2C5B13306191}"));
        cnx_.SetServerName(QStringLiteral("VGnPmtab.VGnPmtabDmr"));
        cnx_.SetAddress(host_->address());
        cnx_.Open();
    }
    ~E2E()
    {
        cnx_.Close();
        host_->shutdown();
        host_->wait();
    }
    static E2E &get()
    {
        static E2E e;
        return e;
    }
    RDCOMConnection &cnx() { return cnx_; }
    QString url() const { return url_; }
    QString address() const { return host_->address(); }
    ServerHost &host() { return *host_; }
    const ServerConfig &config() const { return cfg_; }
    void login() { cnx_.Login(QStringLiteral("ADMIN"), kPassword, int16_t(1), QStringLiteral("VGnPmtab")); }

private:
    QString url_;
    ServerConfig cfg_;
    std::unique_ptr<ServerHost> host_;
    RDCOMConnection cnx_;
};

// A vgnserver process serving the bench's database, for the figures taken
// across processes; started on first use and stopped with the bench.
class ServerApart {
public:
    ServerApart()
    {
        const QString portFile = dir_.filePath(QStringLiteral("port"));
        proc_.setProgram(QStringLiteral(VGN_SERVER_PROGRAM));
        proc_.setArguments({QStringLiteral("run"), QStringLiteral("--database"), DemoFile::get().url(),
                            QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--port-file"), portFile,
                            QStringLiteral("--log-level"), QStringLiteral("error")});
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
        if (!proc_.waitForStarted(10000))
            throw std::runtime_error("cannot start vgnserver");
        for (int i = 0; i < 300 && port_ <= 0; ++i) {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly))
                port_ = f.readAll().trimmed().toInt();
            if (port_ <= 0) {
                if (proc_.state() == QProcess::NotRunning)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (port_ <= 0)
            throw std::runtime_error("vgnserver did not start");
        cnx_.SetServerGUID(QStringLiteral("{E933C066-630F-40FE-A003-2C5B13306191}"));
        cnx_.SetServerName(QStringLiteral("VGnPmtab.VGnPmtabDmr"));
        cnx_.SetAddress(address());
        cnx_.Open();
    }
    ~ServerApart()
    {
        cnx_.Close();
        ::kill(pid_t(proc_.processId()), SIGTERM);
        if (!proc_.waitForFinished(30000))
            proc_.kill();
    }
    static ServerApart &get()
    {
        static ServerApart s;
        return s;
    }
    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(port_); }
    RDCOMConnection &cnx() { return cnx_; }

private:
    QTemporaryDir dir_;
    QProcess proc_;
    int port_ = 0;
    RDCOMConnection cnx_;
};

void BM_LoginOurs(benchmark::State &state)
{
    E2E &e = E2E::get();
    for (auto _ : state) {
        e.login();
        e.cnx().Logout();
    }
}

void BM_LoginBaseline(benchmark::State &state)
{
    E2E &e = E2E::get();
    const unsigned long long ops = e.config().pwhashOpsLimit ? e.config().pwhashOpsLimit : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t mem = e.config().pwhashMemLimit ? size_t(e.config().pwhashMemLimit) : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    const QByteArray pw = kPassword.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, pw.constData(), size_t(pw.size()), ops, mem) != 0) {
        state.SkipWithError("crypto_pwhash_str failed");
        return;
    }
    for (auto _ : state) {
        const int r = crypto_pwhash_str_verify(hash, pw.constData(), size_t(pw.size()));
        benchmark::DoNotOptimize(r);
    }
}

void generarCounts(benchmark::State &state, RDCOMConnection &cnx)
{
    cnx.Login(QStringLiteral("ADMIN"), kPassword, int16_t(1), QStringLiteral("VGnPmtab"));
    int32_t n = 0;
    for (auto _ : state) {
        platform::Variant args = platform::Variant::arrayOf({platform::Variant(kSelection), platform::Variant("NO_ACUMU")});
        platform::Variant result;
        QString message;
        if (cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&args, &result, &message}).toInt32() == 1) {
            state.SkipWithError(message.toStdString().c_str());
            break;
        }
        n = result.toInt32();
    }
    cnx.Logout();
    state.counters["rows"] = n;
}

void BM_GenerarCountOurs(benchmark::State &state)
{
    generarCounts(state, E2E::get().cnx());
}
void BM_GenerarCountApart(benchmark::State &state)
{
    generarCounts(state, ServerApart::get().cnx());
}

// The direct COUNT of the baseline, on a connection of its own.
class DirectCount {
public:
    explicit DirectCount(const QString &name) : name_(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(DemoFile::get().url().mid(7));
        if (!db.open())
            throw std::runtime_error("cannot open the demo database");
        q_ = std::make_unique<QSqlQuery>(db);
        q_->prepare(QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(kSelection));
    }
    ~DirectCount()
    {
        q_->finish();
        q_.reset();
        QSqlDatabase::removeDatabase(name_);
    }
    int run()
    {
        q_->exec();
        q_->next();
        return q_->value(0).toInt();
    }

private:
    QString name_;
    std::unique_ptr<QSqlQuery> q_;
};

void BM_GenerarCountBaseline(benchmark::State &state)
{
    int n = 0;
    {
        DirectCount count(QStringLiteral("e2e-direct"));
        for (auto _ : state)
            n = count.run();
    }
    state.counters["rows"] = n;
}

void BM_GenerarCountFloor(benchmark::State &state)
{
    E2E &e = E2E::get();
    auto stub =
        vgn::appserver::AppServer::NewStub(grpc::CreateChannel(e.address().toStdString(), grpc::InsecureChannelCredentials()));
    std::string token;
    {
        grpc::ClientContext ctx;
        vgn::appserver::LoginRequest req;
        req.set_user("ADMIN");
        req.set_password(kPassword.toStdString());
        req.set_company(1);
        req.set_program("VGnPmtab");
        vgn::appserver::LoginReply reply;
        if (!stub->Login(&ctx, req, &reply).ok()) {
            state.SkipWithError("Login failed");
            return;
        }
        token = "Bearer " + reply.token();
    }
    int n = 0;
    {
        DirectCount count(QStringLiteral("e2e-floor"));
        for (auto _ : state) {
            grpc::ClientContext ctx;
            ctx.AddMetadata("authorization", token);
            vgn::appserver::CancelMethodReply reply;
            if (!stub->CancelMethod(&ctx, vgn::appserver::CancelMethodRequest(), &reply).ok()) {
                state.SkipWithError("CancelMethod failed");
                break;
            }
            n = count.run();
        }
    }
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", token);
    vgn::appserver::LogoutReply out;
    stub->Logout(&ctx, vgn::appserver::LogoutRequest(), &out);
    state.counters["rows"] = n;
}

void emptyCalls(benchmark::State &state, const QString &address)
{
    auto stub =
        vgn::appserver::AppServer::NewStub(grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials()));
    for (auto _ : state) {
        grpc::ClientContext ctx;
        vgn::appserver::IdentityReply reply;
        if (!stub->GetIdentity(&ctx, vgn::appserver::IdentityRequest(), &reply).ok()) {
            state.SkipWithError("GetIdentity failed");
            break;
        }
    }
}

void BM_EmptyCall(benchmark::State &state)
{
    emptyCalls(state, E2E::get().address());
}
void BM_EmptyCallApart(benchmark::State &state)
{
    emptyCalls(state, ServerApart::get().address());
}

void BM_ConfinedCount(benchmark::State &state)
{
    E2E &e = E2E::get();
    ReaderPool pool(e.host().database(), e.config());
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(kSelection);
    int n = 0;
    for (auto _ : state) {
        ReaderPool::Lease lease = pool.acquire({1, QStringLiteral("ADMIN")});
        auto r = lease.query(sql);
        n = r->next() ? r->value(0).toInt() : 0;
    }
    state.counters["rows"] = n;
}

// One worker thread sleeps until it is handed a job, runs it and hands
// back, as a server's thread does for each call; `count` false hands over
// no work at all.
void wokenRuns(benchmark::State &state, bool count)
{
    E2E &e = E2E::get();
    ReaderPool pool(e.host().database(), e.config());
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(kSelection);
    std::mutex m;
    std::condition_variable cv;
    bool job = false, stop = false;
    int n = 0;
    std::thread worker([&] {
        std::unique_lock l(m);
        for (;;) {
            cv.wait(l, [&] { return job || stop; });
            if (stop)
                return;
            l.unlock();
            if (count) {
                ReaderPool::Lease lease = pool.acquire({1, QStringLiteral("ADMIN")});
                auto r = lease.query(sql);
                n = r->next() ? r->value(0).toInt() : 0;
            }
            l.lock();
            job = false;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock l(m);
        job = true;
        cv.notify_all();
        cv.wait(l, [&] { return !job; });
    }
    {
        std::lock_guard l(m);
        stop = true;
        cv.notify_all();
    }
    worker.join();
    if (count)
        state.counters["rows"] = n;
}

void BM_ConfinedCountWoken(benchmark::State &state)
{
    wokenRuns(state, true);
}
void BM_ThreadWake(benchmark::State &state)
{
    wokenRuns(state, false);
}

BENCHMARK(BM_LoginOurs)->Name("Login/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoginBaseline)->Name("Login/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
// "GenerarCount", its baseline and its floor in turn, VGN_BENCH_PAIRS times
// (default 5), each turn starting from the next one of the three, so that a
// machine whose load drifts weighs on all three alike.
const bool generarCountRegistered = [] {
    using Run = void (*)(benchmark::State &);
    const int turns = vgn::bench::envCount("VGN_BENCH_PAIRS", 5);
    for (int i = 0; i < turns; ++i) {
        std::vector<std::pair<const char *, Run>> sides = {{"GenerarCount/ours", BM_GenerarCountOurs},
                                                           {"GenerarCount/floor", BM_GenerarCountFloor},
                                                           {"GenerarCount/baseline", BM_GenerarCountBaseline}};
        std::rotate(sides.begin(), sides.begin() + i % 3, sides.end());
        for (const auto &[name, run] : sides)
            benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(1);
    }
    return true;
}();
BENCHMARK(BM_ConfinedCount)->Name("ConfinedCount")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EmptyCall)->Name("EmptyCall")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GenerarCountApart)->Name("GenerarCountApart/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EmptyCallApart)->Name("EmptyCallApart")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConfinedCountWoken)->Name("ConfinedCountWoken")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreadWake)->Name("ThreadWake")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

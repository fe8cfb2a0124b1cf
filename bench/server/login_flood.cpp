// Peak memory of the server during a flood of logins of unknown users:
// starts vgnserver on a fresh SQLite database with the default password
// hashing cost, sends VGN_FLOOD_CLIENTS (default 64) parallel logins for
// VGN_FLOOD_ROUNDS (default 3) rounds, and prints the server's resident
// memory before and at its peak (VmHWM). A measurement to read, never an
// assertion.
//   login_flood PATH_TO_VGNSERVER

#include "appserver.grpc.pb.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
long statusKb(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').front().toLong();
    return -1;
}
int envInt(const char *name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH_TO_VGNSERVER\n", argv[0]);
        return 2;
    }
    const QString server = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    const QString db = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("flood.db"));
    QProcess demo;
    demo.start(server, {QStringLiteral("load-demo"), QStringLiteral("--database"), db, QStringLiteral("--demo-password"),
                        QStringLiteral("Demo.2026")});
    if (!demo.waitForFinished(120000) || demo.exitCode() != 0) {
        std::fprintf(stderr, "load-demo failed: %s\n", demo.readAllStandardError().constData());
        return 1;
    }
    const QString portFile = dir.filePath(QStringLiteral("port"));
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    run.start(server,
              {QStringLiteral("run"), QStringLiteral("--database"), db, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
               QStringLiteral("--port-file"), portFile, QStringLiteral("--log-level"), QStringLiteral("error")});
    int port = 0;
    for (int i = 0; i < 300 && port == 0; ++i) {
        QThread::msleep(50);
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly))
            port = f.readAll().trimmed().toInt();
    }
    if (port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const long before = statusKb(run.processId(), "VmRSS:");
    const int clients = envInt("VGN_FLOOD_CLIENTS", 64), rounds = envInt("VGN_FLOOD_ROUNDS", 3);
    auto channel =
        grpc::CreateChannel(QStringLiteral("127.0.0.1:%1").arg(port).toStdString(), grpc::InsecureChannelCredentials());
    std::atomic<int> refused{0};
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c, r] {
                auto stub = vgn::appserver::AppServer::NewStub(channel);
                vgn::appserver::LoginRequest req;
                req.set_user(QStringLiteral("N%1R%2").arg(c).arg(r).toStdString());
                req.set_password("nada");
                vgn::appserver::LoginReply reply;
                grpc::ClientContext ctx;
                ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(2));
                if (!stub->Login(&ctx, req, &reply).ok())
                    ++refused;
            });
        for (auto &t : threads)
            t.join();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak = statusKb(run.processId(), "VmHWM:");
    std::printf("login flood: %d rounds of %d parallel unknown-user logins in %.1f s, %d refused; "
                "server resident memory %.1f MB before, peak %.1f MB\n",
                rounds, clients, secs, refused.load(), before / 1024.0, peak / 1024.0);
    run.terminate();
    run.waitForFinished(30000);
    return 0;
}

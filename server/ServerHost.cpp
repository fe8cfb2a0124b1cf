/*
 * Brings one server up and down. start() settles the configuration, opens and checks the database,
 * builds the service over it and only then binds the port, so no call can arrive before the
 * service exists. Impl owns the database, the service and the listener, and the service keeps
 * references to the database and to cfg_, which therefore must outlive it. shutdown() stops the
 * listener once and wait() blocks until it has stopped; both do nothing while there is no
 * listener.
 */
#include "server/ServerHost.h"

#include "server/Db.h"
#include "server/Log.h"
#include "server/ReaderAccess.h"
#include "server/Schema.h"
#include "server/Service.h"

#include <QFile>
#include <QFileInfo>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace vgn::server {

// Members are destroyed in reverse order: the listener goes before the service it calls, and the
// service before the database it refers to. Keep that order when adding one.
struct ServerHost::Impl {
    std::unique_ptr<Database> db;
    std::unique_ptr<AppService> service;
    std::unique_ptr<grpc::Server> server;
    std::once_flag shutdownOnce;
};

ServerHost::ServerHost(ServerConfig cfg) : cfg_(std::move(cfg)), impl_(std::make_unique<Impl>()) {}

ServerHost::~ServerHost()
{
    // The listener is null when start() failed or never ran. If shutdown() was already called,
    // calling it again does nothing, and Wait() still holds the destructor until the listener has
    // stopped.
    if (impl_->server) {
        shutdown();
        impl_->server->Wait();
    }
}

namespace {
std::string readFile(const QString &path, const char *what)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot read the TLS %1 file %2: %3").arg(QLatin1String(what), path, f.errorString()).toStdString());
    return f.readAll().toStdString();
}
} // namespace

void ServerHost::start()
{
    setLogLevel(parseLogLevel(cfg_.logLevel));
    QString err;
    const DbUrl url = DbUrl::parse(cfg_.databaseUrl, &err);
    if (!err.isEmpty())
        throw std::runtime_error(err.toStdString());
    // Opening a missing SQLite file would create an empty one, and the
    // server would then only complain about its schema.
    if (url.dialect == Dialect::SQLite && url.path != u":memory:" && !QFileInfo::exists(url.path))
        throw std::runtime_error(QStringLiteral("the database file %1 does not exist (create it with the migrate command)")
                                     .arg(url.path)
                                     .toStdString());

    // One of the two files is enough to ask for TLS, so half a pair is refused below instead of
    // falling back to plain TCP.
    const bool tls = !cfg_.tlsCertFile.isEmpty() || !cfg_.tlsKeyFile.isEmpty();
    if (tls && (cfg_.tlsCertFile.isEmpty() || cfg_.tlsKeyFile.isEmpty()))
        throw std::runtime_error("TLS needs both a certificate (--tls-cert) and a key (--tls-key)");
    const bool loopback = isLoopbackAddress(cfg_.listenAddress);
    // Without TLS, a loopback address is accepted as it is; another address needs the insecure
    // option and leaves a warning in the log.
    if (!tls && !loopback) {
        if (!cfg_.insecure)
            throw std::runtime_error(
                QStringLiteral("listening on %1 (not loopback) needs --tls-cert and --tls-key, or --insecure")
                    .arg(cfg_.listenAddress)
                    .toStdString());
        logWarning("server.insecure",
                   {{"listen", cfg_.listenAddress},
                    {"note", QStringLiteral("plain TCP on a non-loopback address: passwords and tokens travel unencrypted")}});
    }

    try {
        impl_->db = std::make_unique<Database>(url, cfg_.busyTimeoutMs);
        impl_->db->checkConnection();
        requireCurrentSchema(*impl_->db);
        refuseSuperusers(*impl_->db, cfg_);
        prepareReaderAccess(*impl_->db, cfg_);
        impl_->service = std::make_unique<AppService>(*impl_->db, cfg_);
    } catch (const DbError &e) {
        // The service refers to the database, so it is released first.
        impl_->service.reset();
        impl_->db.reset();
        throw std::runtime_error(e.message().toStdString());
    }

    std::shared_ptr<grpc::ServerCredentials> creds;
    if (tls) {
        grpc::SslServerCredentialsOptions opts;
        // The pair takes the private key first and the certificate second; both are strings, so
        // swapping them would still compile.
        opts.pem_key_cert_pairs.push_back({readFile(cfg_.tlsKeyFile, "key"), readFile(cfg_.tlsCertFile, "certificate")});
        creds = grpc::SslServerCredentials(opts);
    } else {
        creds = grpc::InsecureServerCredentials();
    }
    grpc::ServerBuilder builder;
    // gRPC writes the bound port into port_ during BuildAndStart, and it stays 0 when the address
    // could not be bound, hence the double check below.
    builder.AddListeningPort(cfg_.listenAddress.toStdString(), creds, &port_);
    builder.RegisterService(impl_->service.get());
    builder.SetMaxReceiveMessageSize(cfg_.maxMessageBytes);
    builder.SetMaxSendMessageSize(cfg_.maxMessageBytes);
    // Each thread keeps one database connection: capping the threads caps
    // the connections a burst of clients can open.
    grpc::ResourceQuota quota("vgnserver");
    quota.SetMaxThreads(cfg_.maxThreads);
    builder.SetResourceQuota(quota);
    impl_->server = builder.BuildAndStart();
    if (!impl_->server || port_ == 0) {
        impl_->server.reset();
        throw std::runtime_error(QStringLiteral("cannot listen on %1").arg(cfg_.listenAddress).toStdString());
    }
    logInfo("server.started", {{"listen", address()},
                               {"database", url.redacted()},
                               {"tls", tls ? QStringLiteral("on") : QStringLiteral("off")},
                               {"batch_size", QString::number(cfg_.batchSize)},
                               {"idle_timeout", QString::number(cfg_.idleTimeoutSeconds)}});
}

QString ServerHost::address() const
{
    QString host = cfg_.listenAddress;
    if (host.startsWith(u'['))
        host = host.left(host.indexOf(u']') + 1);
    else if (host.count(u':') == 1)
        host = host.left(host.indexOf(u':'));
    if (host == u"0.0.0.0" || host == u"[::]" || host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    return host + u':' + QString::number(port_);
}

void ServerHost::shutdown()
{
    if (!impl_->server)
        return;
    // Several threads may ask for the stop: the first does it, and the others wait here until it
    // is done. Calls still running when the grace ends are cancelled by gRPC.
    std::call_once(impl_->shutdownOnce, [this] {
        logInfo("server.stopping", {{"grace_seconds", QString::number(cfg_.shutdownGraceSeconds)}});
        impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(cfg_.shutdownGraceSeconds));
        logInfo("server.stopped");
    });
}

void ServerHost::wait()
{
    if (impl_->server)
        impl_->server->Wait();
}

Database &ServerHost::database()
{
    // Valid only once start() has succeeded; before that the pointer is null.
    return *impl_->db;
}
AppService &ServerHost::service()
{
    return *impl_->service;
}

} // namespace vgn::server

#pragma once
// One running application server: database, service and gRPC listener.
// Used by the program's run command and, in-process, by tests and benchmarks.

#include "server/Config.h"

#include <QString>
#include <memory>

namespace vgn::server {

class Database;
class AppService;

class ServerHost {
public:
    explicit ServerHost(ServerConfig cfg);
    ~ServerHost(); // shuts down if still running
    ServerHost(const ServerHost &) = delete;
    ServerHost &operator=(const ServerHost &) = delete;

    // Opens the database (which must be at the current schema version) and
    // starts listening. Throws std::runtime_error with the reason.
    void start();
    // The port actually bound (the one chosen when the address asked for 0).
    int port() const { return port_; }
    // "host:port" for a client to connect to.
    QString address() const;

    // Refuses new calls, lets in-flight ones finish (up to the configured
    // grace), then stops.
    void shutdown();
    // Blocks until the server has stopped.
    void wait();

    const ServerConfig &config() const { return cfg_; }
    Database &database();
    AppService &service();

private:
    struct Impl;
    ServerConfig cfg_;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

} // namespace vgn::server

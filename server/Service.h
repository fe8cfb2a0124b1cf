/*
 * Declares the gRPC service through which a client signs in, picks a company, reads data, applies
 * updates and runs named methods. The handlers share the members below, and gRPC's synchronous
 * server may run several of them at once on different threads. authorize turns the token of a call
 * into its session or throws. Stop flags of runs in progress are kept by session, so that one call
 * can ask another to end.
 */
#pragma once
// The gRPC service: sessions, providers, late-bound methods.

#include "appserver.grpc.pb.h"
#include "server/Auth.h"
#include "server/Config.h"
#include "server/Db.h"
#include "server/Maintenance.h"
#include "server/Reader.h"
#include "wire/ServerIdentity.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace vgn::server {

// The identity the plug-in's connection expects, from the same build settings.
inline const QString kServerClassId = wire::serverClassId();
inline const QString kServerProgramId = wire::serverProgramId();

class AppService final : public vgn::appserver::AppServer::Service {
public:
    AppService(Database &db, const ServerConfig &cfg);

    grpc::Status GetIdentity(grpc::ServerContext *, const vgn::appserver::IdentityRequest *,
                             vgn::appserver::IdentityReply *) override;
    grpc::Status Login(grpc::ServerContext *, const vgn::appserver::LoginRequest *, vgn::appserver::LoginReply *) override;
    grpc::Status Logout(grpc::ServerContext *, const vgn::appserver::LogoutRequest *, vgn::appserver::LogoutReply *) override;
    grpc::Status SelectCompany(grpc::ServerContext *, const vgn::appserver::SelectCompanyRequest *,
                               vgn::appserver::SelectCompanyReply *) override;
    // The result leaves in chunks through the writer while the handler runs, and the returned
    // status closes the stream.
    grpc::Status GetData(grpc::ServerContext *, const vgn::appserver::DataRequest *,
                         grpc::ServerWriter<vgn::appserver::DataPacketChunk> *) override;
    grpc::Status ApplyUpdates(grpc::ServerContext *, const vgn::appserver::ApplyUpdatesRequest *,
                              vgn::appserver::ApplyUpdatesReply *) override;
    grpc::Status CallMethod(grpc::ServerContext *, const vgn::appserver::MethodCall *,
                            vgn::appserver::MethodReply *) override;
    grpc::Status CallMethodWithProgress(grpc::ServerContext *, const vgn::appserver::MethodCall *,
                                        grpc::ServerWriter<vgn::appserver::MethodProgress> *) override;
    grpc::Status CancelMethod(grpc::ServerContext *, const vgn::appserver::CancelMethodRequest *,
                              vgn::appserver::CancelMethodReply *) override;

    Auth &auth() { return auth_; }

private:
    // The session of the call's token; throws ServerError.
    SessionInfo authorize(grpc::ServerContext *ctx);

    // Held by reference, as is the configuration, so both must outlive the service.
    Database &db_;
    const ServerConfig &cfg_;
    Auth auth_;
    ReaderPool readers_;
    MaintenanceEngine engine_;
    // Stop requests of the runs in progress, by session.
    std::mutex runsMu_;
    // A multimap lets one session own several runs. The shared pointer keeps a flag alive while
    // the map or another holder has it, and the atomic lets threads set and read it outside the
    // lock.
    std::multimap<int64_t, std::shared_ptr<std::atomic<bool>>> runs_;
};

} // namespace vgn::server

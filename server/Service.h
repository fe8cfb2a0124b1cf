#pragma once
// The gRPC service: sessions, providers, late-bound methods. A thin adapter:
// what a provider reads is the provider table's, what a method does the
// method table's, how changes are written the update writer's.

#include "appserver.grpc.pb.h"
#include "server/Auth.h"
#include "server/CallGate.h"
#include "server/Config.h"
#include "server/Db.h"
#include "server/LoginQueue.h"
#include "server/Maintenance.h"
#include "server/ReaderPool.h"
#include "server/RowStreamer.h"
#include "server/RunRegistry.h"
#include "wire/ServerIdentity.h"

namespace vgn::server {

// The identity the plug-in's connection expects, from the same build settings.
inline const QString kServerClassId = wire::serverClassId();
inline const QString kServerProgramId = wire::serverProgramId();
// The server's version, the project's own (the same the desktop host shows).
QString serverVersion();

class AppService final : public vgn::appserver::AppServer::WithCallbackMethod_Login<vgn::appserver::AppServer::Service> {
public:
    AppService(Database &db, const ServerConfig &cfg);

    grpc::Status GetIdentity(grpc::ServerContext *, const vgn::appserver::IdentityRequest *,
                             vgn::appserver::IdentityReply *) override;
    grpc::ServerUnaryReactor *Login(grpc::CallbackServerContext *, const vgn::appserver::LoginRequest *,
                                    vgn::appserver::LoginReply *) override;
    grpc::Status Logout(grpc::ServerContext *, const vgn::appserver::LogoutRequest *, vgn::appserver::LogoutReply *) override;
    grpc::Status SelectCompany(grpc::ServerContext *, const vgn::appserver::SelectCompanyRequest *,
                               vgn::appserver::SelectCompanyReply *) override;
    grpc::Status GetData(grpc::ServerContext *, const vgn::appserver::DataRequest *,
                         grpc::ServerWriter<vgn::appserver::DataPacketChunk> *) override;
    grpc::Status ApplyUpdates(grpc::ServerContext *, const vgn::appserver::ApplyUpdatesRequest *,
                              vgn::appserver::ApplyUpdatesReply *) override;
    grpc::Status CallMethod(grpc::ServerContext *, const vgn::appserver::MethodCall *, vgn::appserver::MethodReply *) override;
    grpc::Status CallMethodWithProgress(grpc::ServerContext *, const vgn::appserver::MethodCall *,
                                        grpc::ServerWriter<vgn::appserver::MethodProgress> *) override;
    grpc::Status CancelMethod(grpc::ServerContext *, const vgn::appserver::CancelMethodRequest *,
                              vgn::appserver::CancelMethodReply *) override;

    Auth &auth() { return auth_; }

private:
    // What a call needs of its session: only the session itself (ending
    // it, choosing a company, cancelling its runs), or its company's grant
    // as well, for every call that reads or runs.
    enum class Need { Session, Company };
    // The session of the call's token; throws ServerError. With `slot`, the
    // call also takes one of its user's and its session's calls in flight.
    SessionInfo authorize(grpc::ServerContext *ctx, Need need, CallGate::Slot *slot);
    // A login on one of the login workers.
    grpc::Status login(grpc::CallbackServerContext *ctx, const vgn::appserver::LoginRequest &req,
                       vgn::appserver::LoginReply *reply, const QString &peer);

    Database &db_;
    const ServerConfig &cfg_;
    Auth auth_;
    ReaderPool readers_;
    MaintenanceEngine engine_;
    RowStreamer rows_;
    RunRegistry runs_;
    CallGate calls_;
    // Last: its workers use everything above and stop first.
    LoginQueue logins_;
};

} // namespace vgn::server

#pragma once
// The gRPC service: sessions, providers, late-bound methods.

#include "appserver.grpc.pb.h"
#include "server/Auth.h"
#include "server/Config.h"
#include "server/Db.h"
#include "server/Maintenance.h"
#include "server/ReaderPool.h"
#include "wire/ServerIdentity.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vgn::server {

// The identity the plug-in's connection expects, from the same build settings.
inline const QString kServerClassId = wire::serverClassId();
inline const QString kServerProgramId = wire::serverProgramId();

// Logins are served apart from every other call: they arrive through the
// callback API, so a flood of them never takes one of the threads that
// serve the other calls, and wait in a bounded queue for a few workers of
// their own (as many as password hashes may run at once). A login that
// finds the queue full, or its address's share of it taken, is refused at
// once.
class LoginQueue {
public:
    LoginQueue(int workers, int maxInFlight, int maxPerAddress);
    ~LoginQueue(); // runs what is queued, then stops
    LoginQueue(const LoginQueue &) = delete;
    LoginQueue &operator=(const LoginQueue &) = delete;
    // False, with nothing queued, when there is no room.
    bool submit(const QString &address, std::function<void()> job);

private:
    void work();
    const int maxInFlight_, maxPerAddress_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::pair<QString, std::function<void()>>> jobs_;
    std::unordered_map<QString, int> perAddress_; // queued or running
    int inFlight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Calls in flight by user and by session: one user (or one runaway
// session) cannot take every thread of the server from the others.
class CallGate {
public:
    CallGate(int perUser, int perSession) : perUser_(perUser), perSession_(perSession) {}
    class Slot {
    public:
        Slot() = default;
        Slot(Slot &&o) noexcept : gate_(std::exchange(o.gate_, nullptr)), user_(std::move(o.user_)), session_(o.session_) {}
        Slot &operator=(Slot &&o) noexcept;
        ~Slot();

    private:
        friend class CallGate;
        CallGate *gate_ = nullptr;
        QString user_;
        int32_t session_ = 0;
    };
    // Throws ServerError (RESOURCE_EXHAUSTED) when the user or the session
    // has its share of calls in flight.
    Slot enter(const SessionInfo &session);

private:
    void leave(const QString &user, int32_t session);
    const int perUser_, perSession_;
    std::mutex mu_;
    std::unordered_map<QString, int> users_;
    std::unordered_map<int32_t, int> sessions_;
};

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
    grpc::Status CallMethod(grpc::ServerContext *, const vgn::appserver::MethodCall *,
                            vgn::appserver::MethodReply *) override;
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
    // Stop requests of the runs in progress, by session.
    std::mutex runsMu_;
    std::multimap<int64_t, std::shared_ptr<std::atomic<bool>>> runs_;
    CallGate calls_;
    // Last: its workers use everything above and stop first.
    LoginQueue logins_;
};

} // namespace vgn::server

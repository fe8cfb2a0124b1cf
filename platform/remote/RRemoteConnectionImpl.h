#pragma once
// What a connection keeps of gRPC, for the implementation files of this
// folder and of the connections built on RRemoteConnection (it brings in the
// generated service code, so no public header includes it).

#include "RRemoteConnection.h"
#include "appserver.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#include <memory>
#include <string>

namespace platform {

enum class RCallKind { Connect, Short, Data, Method };

struct RRemoteConnection::Impl {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<vgn::appserver::AppServer::Stub> stub;
    std::string token; // in memory only; overwritten before it is let go
    QString target;    // host:port as dialled

    ~Impl() { wipeToken(); }
    void wipeToken();

    static Impl &of(RRemoteConnection &c) { return *c.d_; }
    // Opens the connection when it is closed, sets the deadline of the call's
    // kind and, for calls that need a session, the token (ESessionExpired
    // without one).
    static vgn::appserver::AppServer::Stub &prepare(RRemoteConnection &c, grpc::ClientContext &ctx, RCallKind kind,
                                                    bool needsSession);
    // The exception for a failed call: the server's message; a refused
    // session also forgets the token and tells OnSessionExpired.
    [[noreturn]] static void raise(RRemoteConnection &c, const grpc::Status &status, RCallKind kind, const QString &what);
    // Takes over the token a login answered, wiping the caller's copy: from
    // now on every call that needs a session carries it.
    static void startSession(RRemoteConnection &c, std::string &token);
};

} // namespace platform

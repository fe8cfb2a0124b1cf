#pragma once
// What a connection keeps of gRPC, for the implementation files of this
// folder only (it brings in the generated service code).

#include "DCOMConnection.h"
#include "appserver.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#include <memory>
#include <string>

namespace platform {

enum class RCallKind { Connect, Short, Data, Method };

struct RDCOMConnection::Impl {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<vgn::appserver::AppServer::Stub> stub;
    std::string token; // in memory only; overwritten before it is let go
    QString target;    // host:port as dialled

    ~Impl() { wipeToken(); }
    void wipeToken();

    static Impl &of(RDCOMConnection &c) { return *c.d_; }
    // Opens the connection when it is closed, sets the deadline of the call's
    // kind and, for calls that need a session, the token (ESessionExpired
    // without one).
    static vgn::appserver::AppServer::Stub &prepare(RDCOMConnection &c, grpc::ClientContext &ctx, RCallKind kind,
                                                    bool needsSession);
    // The exception for a failed call: the server's message; a refused
    // session also forgets the token and tells OnSessionExpired.
    [[noreturn]] static void raise(RDCOMConnection &c, const grpc::Status &status, RCallKind kind,
                                   const QString &what);
};

} // namespace platform

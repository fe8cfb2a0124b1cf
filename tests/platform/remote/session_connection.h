#pragma once
// A remote connection that opens its session with the bare login of the wire
// contract (user and password), for the tests of the neutral client. The
// suite's own login, with its company and session model, is tested with it.

#include "platform/remote/RRemoteConnectionImpl.h"
#include "platform/remote/RRemoteConnection.h"

#include <optional>

namespace vgn::test {

class SessionConnection : public platform::RRemoteConnection {
public:
    using RRemoteConnection::RRemoteConnection;

    void Login(const QString &user, const QString &password, std::optional<int16_t> company = std::nullopt)
    {
        ::vgn::appserver::LoginRequest request;
        request.set_user(user.toStdString());
        request.set_password(password.toStdString());
        if (company)
            request.set_company(*company);
        grpc::ClientContext ctx;
        auto &stub = Impl::prepare(*this, ctx, platform::RCallKind::Short, false);
        ::vgn::appserver::LoginReply reply;
        const grpc::Status status = stub.Login(&ctx, request, &reply);
        if (!status.ok())
            Impl::raise(*this, status, platform::RCallKind::Short, QStringLiteral("inicio de sesión"));
        Impl::startSession(*this, *reply.mutable_token());
    }
};

} // namespace vgn::test

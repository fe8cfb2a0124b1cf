#pragma once
// The one failure type of the server. Whatever goes wrong below the service
// is thrown as a ServerError and answered at the service boundary: the
// client gets the gRPC code and the operator's Spanish message, the server's
// log gets the detail (the database's own text, which a client never sees).

#include <QString>
#include <grpcpp/support/status_code_enum.h>

#include <stdexcept>

namespace vgn::server {

class ServerError : public std::runtime_error {
public:
    ServerError(grpc::StatusCode code, const QString &clientMessage, const QString &logDetail = {})
        : std::runtime_error((logDetail.isEmpty() ? clientMessage : logDetail).toStdString()), code_(code),
          clientMessage_(clientMessage), logDetail_(logDetail)
    {
    }

    grpc::StatusCode code() const { return code_; }
    const QString &clientMessage() const { return clientMessage_; }
    // Empty when the client's message says all there is.
    const QString &logDetail() const { return logDetail_; }

    static ServerError unauthenticated(const QString &message) { return {grpc::StatusCode::UNAUTHENTICATED, message}; }
    static ServerError permissionDenied(const QString &message) { return {grpc::StatusCode::PERMISSION_DENIED, message}; }
    static ServerError invalidArgument(const QString &message) { return {grpc::StatusCode::INVALID_ARGUMENT, message}; }
    static ServerError notFound(const QString &message) { return {grpc::StatusCode::NOT_FOUND, message}; }
    static ServerError failedPrecondition(const QString &message) { return {grpc::StatusCode::FAILED_PRECONDITION, message}; }

private:
    grpc::StatusCode code_;
    QString clientMessage_;
    QString logDetail_;
};

// What a client is told when the database failed in a way that only the
// server's log may describe.
inline QString databaseFailedMessage()
{
    return QStringLiteral("La base de datos no pudo completar la operación; el registro del servidor tiene el detalle.");
}

} // namespace vgn::server

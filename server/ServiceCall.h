#pragma once
// What every call of the service shares: the call's limits as the reader
// enforces them, and the one way a failure becomes the call's status (the
// client's Spanish message on the wire, the detail in the server's log).

#include "server/Config.h"
#include "server/Db.h"
#include "server/Reader.h"
#include "server/ServerError.h"
#include "wire/WireText.h"

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <QString>
#include <string>

namespace vgn::server {

using wire::qstr;
using wire::utf8;

// The call's deadline and cancellation, as the reader enforces them. The
// statements of these calls are free text or lookups: they get the shorter
// time limit, and a run's selection (the engine's own limits) the longer.
ReaderLimits callLimits(grpc::ServerContext *ctx, const ServerConfig &cfg);

// A failure's detail, when it has one, to the server's log under `where`.
void logFailure(const ServerError &e, const char *where);

// A failure's answer to the client; its detail goes to the log.
grpc::Status answerOf(const ServerError &e, const char *where);

// Runs one call; whatever it throws becomes the call's status.
template <class Body> grpc::Status guarded(const char *where, Body &&body)
{
    try {
        return body();
    } catch (const ServerError &e) {
        return answerOf(e, where);
    }
}

// The session calls answer a database failure as "try again later".
inline ServerError unavailable(const DbError &e)
{
    return {grpc::StatusCode::UNAVAILABLE, e.clientMessage(), e.logDetail()};
}

QString stripTrailingSemicolon(const QString &sql);

} // namespace vgn::server

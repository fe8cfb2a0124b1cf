/*
 * Turns a gRPC call's deadline and cancellation into the limits the reader enforces, and a
 * ServerError into a log line and the status sent to the client.
 */
#include "server/ServiceCall.h"

#include "server/Log.h"

#include <QRegularExpression>

#include <chrono>

namespace vgn::server {

ReaderLimits callLimits(grpc::ServerContext *ctx, const ServerConfig &cfg)
{
    ReaderLimits l;
    l.timeoutMs = cfg.adhocTimeoutMs;
    const auto deadline = ctx->deadline();
    const auto now = std::chrono::system_clock::now();
    // gRPC gives a call without a deadline a far-future time; from a year on, l.deadline stays
    // unset, since adding such a span to the steady clock could overflow.
    if (deadline < now + std::chrono::hours(24 * 365))
        l.deadline =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - now);
    l.cancelled = [ctx] { return ctx->IsCancelled(); };
    return l;
}

void logFailure(const ServerError &e, const char *where)
{
    if (!e.logDetail().isEmpty())
        logWarning(where, {{"error", e.logDetail()}});
}

grpc::Status answerOf(const ServerError &e, const char *where)
{
    logFailure(e, where);
    return grpc::Status(e.code(), utf8(e.clientMessage()));
}

QString stripTrailingSemicolon(const QString &sql)
{
    static const QRegularExpression re(QStringLiteral(";\\s*$"));
    return QString(sql).remove(re);
}

} // namespace vgn::server

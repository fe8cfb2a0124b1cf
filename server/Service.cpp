/*
 * Answers the gRPC calls by checking the caller and handing the work to the tables, the engine and
 * the streamer. Every call except GetIdentity and Login first goes through authorize(), which
 * turns the token into a session, checks the company's grant when the call needs it and may take a
 * call slot. Handler bodies run inside guarded(), so they report failures by throwing ServerError.
 * Login runs on the workers of logins_ rather than on the gRPC thread. Runs with progress register
 * in runs_, which is how CancelMethod, arriving as a separate call, reaches them.
 */
#include "server/Service.h"

#include "server/Log.h"
#include "server/MethodTable.h"
#include "server/ProviderTable.h"
#include "server/ServiceCall.h"
#include "server/UpdateWriter.h"
#include "server/Wire.h"

#include <QElapsedTimer>

#include <optional>

namespace vgn::server {

using grpc::Status;
using grpc::StatusCode;

QString serverVersion()
{
    return QStringLiteral(VGN_SERVER_VERSION);
}

namespace {

// Where a run stands, as the progress stream tells it.
pb::MethodProgress progressMessage(const MaintenanceProgress &p)
{
    pb::MethodProgress m;
    m.set_total(p.total);
    m.set_copied(p.copied);
    m.set_deleted(p.deleted);
    m.set_failed(p.failed);
    m.set_chunks(p.chunks);
    m.set_elapsed_ms(p.elapsedMs);
    return m;
}

// The stream's last message: the final counts, the run's typed outcome
// when it ran, and the late-bound reply with every argument.
pb::MethodProgress lastMessage(const std::optional<MaintenanceResult> &run, int status, pb::MethodReply &&reply)
{
    pb::MethodProgress last =
        run ? progressMessage({run->total, run->copied, run->deleted, run->failed, run->chunks, run->elapsedMs})
            : pb::MethodProgress();
    last.set_last(true);
    *last.mutable_reply() = std::move(reply);
    // Without a result the outcome stays unset instead of being filled with zeros, so a client can
    // tell a run that gave no result from one that moved no rows.
    if (!run)
        return last;
    pb::RunOutcome *o = last.mutable_outcome();
    o->set_status(status);
    o->set_total(run->total);
    o->set_copied(run->copied);
    o->set_deleted(run->deleted);
    o->set_failed(run->failed);
    o->set_chunks(run->chunks);
    o->set_elapsed_ms(run->elapsedMs);
    o->set_elapsed(utf8(run->elapsed));
    return last;
}

} // namespace

// When no limit per user is configured, one user may take half the threads, leaving the rest to
// others: 16 threads give 8 calls, and 1 thread gives 1, because the halved value 0 is raised. The
// session's limit is also at least 1. Members are built in the header's order, so readers_ exists
// before engine_ and rows_ receive it. Both db and cfg are kept by reference and must outlive the
// service.
AppService::AppService(Database &db, const ServerConfig &cfg)
    : db_(db), cfg_(cfg), auth_(db, cfg), readers_(db, cfg), engine_(db, cfg, readers_), rows_(db, cfg, readers_),
      calls_(cfg.maxCallsPerUser > 0 ? cfg.maxCallsPerUser : std::max(1, cfg.maxThreads / 2),
             std::max(1, cfg.maxCallsPerSession)),
      logins_(cfg.maxConcurrentHashes, cfg.maxLogins, cfg.maxLoginsPerAddress)
{
}

SessionInfo AppService::authorize(grpc::ServerContext *ctx, Need need, CallGate::Slot *slot)
{
    const auto &md = ctx->client_metadata();
    auto it = md.find("authorization");
    if (it == md.end())
        throw ServerError::unauthenticated(QStringLiteral("Se requiere una sesión: inicie sesión primero."));
    // The metadata value is not null-terminated, so its length has to be passed along.
    QString value = QString::fromLatin1(it->second.data(), int(it->second.size())).trimmed();
    // The scheme is optional and its case does not matter: "bearer abc" and a bare "abc" both give
    // the token "abc".
    if (value.startsWith(u"Bearer ", Qt::CaseInsensitive))
        value = value.mid(7).trimmed();
    SessionInfo s;
    try {
        s = auth_.authenticate(value);
    } catch (const DbError &e) {
        // A database failure says nothing about the token, so the answer is UNAVAILABLE and not
        // UNAUTHENTICATED, which would tell the client that its session is no good.
        logError("auth.failed", {{"error", e.message()}});
        throw ServerError(StatusCode::UNAVAILABLE, QStringLiteral("El servidor no puede validar la sesión en este momento."));
    }
    // Calls that need only the session skip this check, so a user whose grant was withdrawn can
    // still choose another company, cancel a run or log out.
    if (need == Need::Company && !s.companyGranted)
        throw ServerError::permissionDenied(
            QStringLiteral("El usuario %1 ya no tiene acceso a la empresa %2: elija otra empresa o inicie sesión de nuevo.")
                .arg(s.userCode)
                .arg(s.company));
    // Taken last, so a call refused above does not count against the limits. The slot belongs to
    // the caller's variable, which has to live as long as the work it covers.
    if (slot)
        *slot = calls_.enter(s);
    return s;
}

// Needs no session, so a client can check which server it has reached before it sends a password.
Status AppService::GetIdentity(grpc::ServerContext *, const pb::IdentityRequest *, pb::IdentityReply *reply)
{
    reply->set_class_id(utf8(kServerClassId));
    reply->set_program_id(utf8(kServerProgramId));
    reply->set_server_version(utf8(serverVersion()));
    reply->set_protocol_version(1);
    return Status::OK;
}

grpc::ServerUnaryReactor *AppService::Login(grpc::CallbackServerContext *ctx, const pb::LoginRequest *req, pb::LoginReply *reply)
{
    // The method returns the reactor at once and the call stays open until Finish(), which must
    // happen exactly once: in the queued job, or below when the queue refuses it. Until then gRPC
    // keeps ctx, req and reply alive, so the job may hold their pointers; peer is a local and is
    // copied.
    grpc::ServerUnaryReactor *reactor = ctx->DefaultReactor();
    const QString peer = qstr(ctx->peer());
    const bool queued = logins_.submit(Auth::peerAddress(peer), [this, ctx, req, reply, reactor, peer] {
        // A client that gave up while its login waited is not answered.
        reactor->Finish(ctx->IsCancelled() ? Status(StatusCode::CANCELLED, "cancelled") : login(ctx, *req, reply, peer));
    });
    if (!queued) {
        logEvent(LogLevel::Debug, "login.busy", {{"peer", peer}});
        reactor->Finish(
            Status(StatusCode::RESOURCE_EXHAUSTED,
                   utf8(QStringLiteral("El servidor está atendiendo demasiados inicios de sesión; intente de nuevo en "
                                       "unos segundos."))));
    }
    return reactor;
}

Status AppService::login(grpc::CallbackServerContext *ctx, const pb::LoginRequest &request, pb::LoginReply *reply,
                         const QString &peer)
{
    const pb::LoginRequest *req = &request;
    return guarded("login.failed", [&] {
        // Left empty when the client sent no company, which is different from sending company 0.
        std::optional<int> company;
        if (req->has_company())
            company = req->company();
        Auth::LoginResult r;
        try {
            r = auth_.login(qstr(req->user()), qstr(req->password()), company, qstr(req->program()), peer);
        } catch (const LoginThrottled &e) {
            // The wait, for a client that retries by itself.
            ctx->AddTrailingMetadata("vgn-retry-after-ms", std::to_string(e.waitMs()));
            throw;
        } catch (const DbError &e) {
            logError("login.error", {{"error", e.message()}});
            throw ServerError(StatusCode::UNAVAILABLE, QStringLiteral("El servidor no puede iniciar la sesión en este momento."));
        }
        reply->set_token(utf8(r.token));
        reply->set_session_id(r.session.sessionId);
        reply->set_user_code(utf8(r.session.userCode));
        reply->set_user_type(utf8(r.session.userType));
        reply->set_audit(r.session.audit);
        reply->set_company(r.session.company);
        reply->set_idle_timeout_seconds(uint32_t(cfg_.idleTimeoutSeconds));
        for (const CompanyInfo &c : r.companies) {
            pb::Company *pc = reply->add_companies();
            pc->set_code(c.code);
            pc->set_name(utf8(c.name));
        }
        return Status::OK;
    });
}

Status AppService::Logout(grpc::ServerContext *ctx, const pb::LogoutRequest *, pb::LogoutReply *)
{
    return guarded("logout.failed", [&] {
        // No slot is taken, so a user who has used up the calls in flight can still log out.
        const SessionInfo s = authorize(ctx, Need::Session, nullptr);
        try {
            auth_.logout(s);
        } catch (const DbError &e) {
            throw unavailable(e);
        }
        return Status::OK;
    });
}

Status AppService::SelectCompany(grpc::ServerContext *ctx, const pb::SelectCompanyRequest *req, pb::SelectCompanyReply *reply)
{
    return guarded("selectcompany.failed", [&] {
        CallGate::Slot slot;
        // Asks only for the session: requiring the present company's grant would lock out the user
        // who has to move away from that company.
        SessionInfo s = authorize(ctx, Need::Session, &slot);
        CompanyInfo c;
        try {
            c = auth_.selectCompany(s, req->company());
        } catch (const DbError &e) {
            throw unavailable(e);
        }
        reply->mutable_company()->set_code(c.code);
        reply->mutable_company()->set_name(utf8(c.name));
        logInfo("session.company", {{"session", QString::number(s.sessionId)}, {"company", QString::number(c.code)}});
        return Status::OK;
    });
}

Status AppService::GetData(grpc::ServerContext *ctx, const pb::DataRequest *req, grpc::ServerWriter<pb::DataPacketChunk> *writer)
{
    return guarded("provider.failed", [&] {
        // Declared here so that it is held until the last row has been streamed, not just while
        // the request is being prepared.
        CallGate::Slot slot;
        const SessionInfo s = authorize(ctx, Need::Company, &slot);
        const QString providerName = qstr(req->provider());
        const ProviderRead read =
            ProviderTable::read(db_, auth_, cfg_, ProviderTable::named(providerName, providerName), s, *req);
        // The streamer writes the chunks itself, and its status becomes the call's.
        return rows_.stream(ctx, *req, s, read, writer);
    });
}

Status AppService::ApplyUpdates(grpc::ServerContext *ctx, const pb::ApplyUpdatesRequest *req, pb::ApplyUpdatesReply *reply)
{
    return guarded("applyupdates.failed", [&] {
        CallGate::Slot slot;
        const SessionInfo s = authorize(ctx, Need::Company, &slot);
        const QString providerName = qstr(req->provider()).trimmed();
        const Provider &provider = ProviderTable::named(providerName, providerName);
        // Both refusals come before the writer is built, so nothing is written for them. A
        // read-only provider is refused for administrators too.
        if (!provider.writable)
            throw ServerError::failedPrecondition(QStringLiteral("El proveedor %1 es de solo lectura.").arg(providerName));
        if (roleOf(s.userType) != UserRole::Administrator)
            throw ServerError::permissionDenied(
                QStringLiteral("Solo un usuario administrador puede cambiar las definiciones de mantenimiento."));
        UpdateWriter(db_, auth_, s, provider.table).apply(*req, reply);
        return Status::OK;
    });
}

Status AppService::CallMethod(grpc::ServerContext *ctx, const pb::MethodCall *req, pb::MethodReply *reply)
{
    return guarded("method.failed", [&] {
        CallGate::Slot slot;
        SessionInfo s = authorize(ctx, Need::Company, &slot);
        const QString method = qstr(req->method()).trimmed();
        const Method *m = MethodTable::named(method);
        if (!m)
            throw ServerError(StatusCode::UNIMPLEMENTED,
                              QStringLiteral("El método %1 no existe en el servidor de aplicaciones.").arg(method));
        // Rights are checked before the method gets its context, so a refused call has no effect.
        MethodTable::requireRights(*m, s);
        *reply->mutable_args() = req->args();
        // The reply already holds a copy of the arguments at this point; the method works on that
        // copy, and the client gets back every argument, changed or not.
        MethodContext mc{db_, cfg_, auth_, engine_, readers_, s, ctx};
        QElapsedTimer timer;
        timer.start();
        const int status = MethodTable::run(*m, mc, reply);
        // The method's own status travels in the result. The gRPC status is OK whenever the method
        // returned, whatever number it gave; only an exception makes the call itself fail.
        setInt(reply->mutable_result(), status, VcInteger);
        logInfo("method.call", {{"session", QString::number(s.sessionId)},
                                {"method", method},
                                {"status", QString::number(status)},
                                {"ms", QString::number(timer.elapsed())}});
        return Status::OK;
    });
}

Status AppService::CallMethodWithProgress(grpc::ServerContext *ctx, const pb::MethodCall *req,
                                          grpc::ServerWriter<pb::MethodProgress> *writer)
{
    return guarded("method.failed", [&] {
        CallGate::Slot slot;
        SessionInfo s = authorize(ctx, Need::Company, &slot);
        const QString method = qstr(req->method()).trimmed();
        const Method *m = MethodTable::named(method);
        // An unknown method and one that cannot report progress get the same answer, which sends
        // the client to the plain call; that one then says whether the method exists.
        if (!m || !m->reportsProgress)
            throw ServerError(StatusCode::UNIMPLEMENTED,
                              QStringLiteral("El método %1 no informa su avance; llámelo sin avance.").arg(method));
        MethodTable::requireRights(*m, s);
        pb::MethodReply reply;
        *reply.mutable_args() = req->args();
        std::optional<MaintenanceResult> run;
        MethodContext mc{db_, cfg_, auth_, engine_, readers_, s, ctx};
        // The method leaves its typed result here through a pointer, so run must outlive the call
        // to MethodTable::run. It stays empty when the method sets nothing.
        mc.outcome = &run;
        QElapsedTimer timer;
        timer.start();
        int status = 1;
        {
            // The entry lives only for this block, also when the run throws, so CancelMethod does
            // not count a run that has ended and is just sending its last message.
            const std::unique_ptr<RunRegistry::Entry> entry = runs_.enter(s.sessionId);
            // Two things stop a run: its own client cancelling or disconnecting, and the flag of
            // its entry, set from another call's thread by CancelMethod.
            mc.hooks.cancelled = [ctx, stop = entry->flag()] { return ctx->IsCancelled() || stop->load(); };
            // A client that went away is seen by the cancellation check.
            mc.hooks.progress = [writer](const MaintenanceProgress &p) { writer->Write(progressMessage(p)); };
            status = MethodTable::run(*m, mc, &reply);
        }
        setInt(reply.mutable_result(), status, VcInteger);
        logInfo("method.call", {{"session", QString::number(s.sessionId)},
                                {"method", method},
                                {"status", QString::number(status)},
                                {"ms", QString::number(timer.elapsed())}});
        pb::MethodProgress last = lastMessage(run, status, std::move(reply));
        // Replaces the run's time with that of the whole method, while the outcome keeps the run's
        // own. A run of 900 ms within a method of 950 ms gives 950 here and 900 in the outcome.
        last.set_elapsed_ms(timer.elapsed());
        writer->Write(last);
        return Status::OK;
    });
}

Status AppService::CancelMethod(grpc::ServerContext *ctx, const pb::CancelMethodRequest *, pb::CancelMethodReply *reply)
{
    return guarded("method.failed", [&] {
        // Takes no slot: the run to be cancelled may be holding the last one, and the request to
        // stop it must still get through.
        const SessionInfo s = authorize(ctx, Need::Session, nullptr);
        // Reaches the runs of this session only, and only those started with progress, as
        // CallMethod does not register its own. Finding none is not an error; the client just gets
        // 0.
        const int n = runs_.cancel(s.sessionId);
        reply->set_running(n);
        logInfo("method.cancel", {{"session", QString::number(s.sessionId)}, {"runs", QString::number(n)}});
        return Status::OK;
    });
}

} // namespace vgn::server

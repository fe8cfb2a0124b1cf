/*
 * Runs an in-process gRPC server whose answers come from public fields a test fills in, and
 * records requests so the test can inspect them. Login issues a token; the session calls first go
 * through authorize, which looks that token up before the handler does its own work, while
 * GetIdentity and Login skip it. Handlers run on gRPC threads, so the token map and the recorded
 * requests are guarded by one mutex shared with the test.
 */
#include "fake_appserver.h"

#include <chrono>
#include <thread>

namespace vgn::test {

FakeAppServer::FakeAppServer()
{
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port, and gRPC writes the chosen one to port_ when the
    // server starts, so parallel test runs do not collide.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
}

FakeAppServer::~FakeAppServer()
{
    // Calls still running after two seconds are cancelled, so an unfinished stream cannot hold the
    // destructor open indefinitely.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

void FakeAppServer::expireSessions()
{
    std::lock_guard lock(mutex);
    // A client still holding an old token gets "Sesión vencida" from authorize until it logs in
    // again.
    tokens_.clear();
}

// Counts the call before checking it, so sessionCalls includes refused calls. Takes the mutex
// itself, and that mutex is not recursive: a handler has to call this before locking, or it
// deadlocks.
grpc::Status FakeAppServer::authorize(grpc::ServerContext *ctx)
{
    ++sessionCalls;
    const auto &md = ctx->client_metadata();
    auto it = md.find("authorization");
    std::lock_guard lock(mutex);
    if (it == md.end())
        return {grpc::StatusCode::UNAUTHENTICATED, "Se requiere una sesión"};
    // Metadata values are not null-terminated, so the length has to be passed along.
    const std::string value(it->second.data(), it->second.size());
    // Recorded before the token is checked, so a test also sees the headers of refused calls.
    authorizations.push_back(value);
    // The prefix is 7 characters long, so "Bearer aaa" leaves "aaa". Testing the prefix first also
    // keeps substr within the string.
    if (value.rfind("Bearer ", 0) != 0 || !tokens_.count(value.substr(7)))
        return {grpc::StatusCode::UNAUTHENTICATED, "Sesión vencida"};
    return grpc::Status::OK;
}

grpc::Status FakeAppServer::GetIdentity(grpc::ServerContext *, const pb::IdentityRequest *, pb::IdentityReply *reply)
{
    reply->set_class_id(classId);
    reply->set_program_id(programId);
    reply->set_server_version("fake");
    reply->set_protocol_version(protocolVersion);
    return grpc::Status::OK;
}

grpc::Status FakeAppServer::Login(grpc::ServerContext *, const pb::LoginRequest *req, pb::LoginReply *reply)
{
    std::lock_guard lock(mutex);
    auto it = passwords.find(req->user());
    if (it == passwords.end() || it->second != req->password())
        return {grpc::StatusCode::UNAUTHENTICATED, "Usuario o contraseña no válidos."};
    // A request without a company gets the first grant, 1 by default, so grants must not be empty
    // here.
    const int32_t company = req->has_company() ? req->company() : grants.front();
    // The token is one letter repeated 64 times: session 100 gives 'a' (100 % 20 = 0), 101 gives
    // 'b', 119 gives 't' and 120 comes back to 'a'. Twenty consecutive logins therefore get
    // distinct tokens.
    const std::string token = std::string(64, 'a' + static_cast<char>(nextSession_ % 20));
    tokens_[token] = company;
    reply->set_token(token);
    reply->set_session_id(nextSession_++);
    reply->set_user_code(req->user());
    reply->set_user_type("A");
    reply->set_audit(true);
    for (int32_t g : grants) {
        pb::Company *c = reply->add_companies();
        c->set_code(g);
        c->set_name("Empresa " + std::to_string(g));
    }
    reply->set_company(company);
    reply->set_idle_timeout_seconds(900);
    return grpc::Status::OK;
}

grpc::Status FakeAppServer::Logout(grpc::ServerContext *ctx, const pb::LogoutRequest *, pb::LogoutReply *)
{
    grpc::Status st = authorize(ctx);
    if (!st.ok())
        return st;
    ++logouts;
    const auto &md = ctx->client_metadata();
    // authorize has succeeded, so the entry exists and starts with "Bearer "; that is why find is
    // dereferenced unchecked.
    const std::string value(md.find("authorization")->second.data(), md.find("authorization")->second.size());
    std::lock_guard lock(mutex);
    tokens_.erase(value.substr(7));
    return grpc::Status::OK;
}

grpc::Status FakeAppServer::SelectCompany(grpc::ServerContext *ctx, const pb::SelectCompanyRequest *req,
                                          pb::SelectCompanyReply *reply)
{
    grpc::Status st = authorize(ctx);
    if (!st.ok())
        return st;
    if (std::find(grants.begin(), grants.end(), req->company()) == grants.end())
        return {grpc::StatusCode::PERMISSION_DENIED, "El usuario no tiene acceso a la empresa."};
    reply->mutable_company()->set_code(req->company());
    reply->mutable_company()->set_name("Empresa " + std::to_string(req->company()));
    return grpc::Status::OK;
}

// Streams a canned provider result in chunks. The field definitions travel in the first chunk; the
// out parameters and the more-rows flag travel in the last. A configured error is returned before
// any chunk is written.
grpc::Status FakeAppServer::GetData(grpc::ServerContext *ctx, const pb::DataRequest *req,
                                    grpc::ServerWriter<pb::DataPacketChunk> *writer)
{
    grpc::Status st = authorize(ctx);
    if (!st.ok())
        return st;
    ProviderResult result;
    {
        // The lock covers recording the request and copying the result. Streaming then works on
        // the copy, so a slow reader does not block other calls or the test.
        std::lock_guard lock(mutex);
        lastDataRequest = *req;
        auto it = providers.find(req->provider());
        if (it == providers.end())
            return {grpc::StatusCode::NOT_FOUND, "El proveedor " + req->provider() + " no existe."};
        result = it->second;
    }
    if (!result.error.ok())
        return result.error;
    // Falling back to 3 also keeps the chunk size above zero, without which the loop below would
    // not advance.
    const size_t per = req->chunk_rows() > 0 ? static_cast<size_t>(req->chunk_rows()) : 3;
    size_t total = result.rows.size();
    bool more = false;
    // The comparison is strict: with 5 rows, a limit of 5 sends them all and more stays false,
    // while a limit of 4 sends 4 and sets it.
    if (req->max_rows() > 0 && static_cast<size_t>(req->max_rows()) < total) {
        total = static_cast<size_t>(req->max_rows());
        more = true;
    }
    if (req->metadata_only())
        total = 0;
    size_t next = 0;
    bool first = true;
    // The body runs at least once, so an empty or metadata-only result still delivers its fields
    // and its last mark. Seven rows in chunks of 3 go out as 3, 3 and 1.
    do {
        pb::DataPacketChunk chunk;
        if (first)
            for (const pb::FieldDef &f : result.fields)
                *chunk.add_fields() = f;
        first = false;
        for (size_t n = 0; n < per && next < total; ++n, ++next)
            *chunk.add_rows() = result.rows[next];
        const bool last = next >= total;
        // The final rows go out unmarked and the call still ends with OK, so the client sees a cut
        // stream with no transport error.
        if (last && result.dropLast) {
            writer->Write(chunk);
            ++chunksSent;
            break;
        }
        chunk.set_last(last);
        if (last) {
            chunk.set_more_rows(more);
            for (const pb::Param &p : result.outParams)
                *chunk.add_out_params() = p;
        }
        writer->Write(chunk);
        ++chunksSent;
    } while (next < total);
    return grpc::Status::OK;
}

grpc::Status FakeAppServer::ApplyUpdates(grpc::ServerContext *ctx, const pb::ApplyUpdatesRequest *req,
                                         pb::ApplyUpdatesReply *reply)
{
    grpc::Status st = authorize(ctx);
    if (!st.ok())
        return st;
    std::lock_guard lock(mutex);
    lastApplyRequest = *req;
    // The callback runs with the mutex held, so it must not lock it again. Without a callback,
    // every delta is reported as applied.
    if (onApplyUpdates)
        onApplyUpdates(*req, reply);
    else
        reply->set_applied(req->deltas_size());
    return grpc::Status::OK;
}

grpc::Status FakeAppServer::CallMethod(grpc::ServerContext *ctx, const pb::MethodCall *req, pb::MethodReply *reply)
{
    grpc::Status st = authorize(ctx);
    if (!st.ok())
        return st;
    std::function<grpc::Status(const pb::MethodCall &, pb::MethodReply *)> handler;
    {
        std::lock_guard lock(mutex);
        auto it = methods.find(req->method());
        if (it == methods.end())
            return {grpc::StatusCode::UNIMPLEMENTED, "El método " + req->method() + " no existe."};
        // Copied so that the handler runs after the lock is released and may use the mutex itself.
        handler = it->second;
    }
    *reply->mutable_args() = req->args();
    // The reply already holds the request's arguments, so a handler that leaves them alone echoes
    // them back.
    return handler(*req, reply);
}

pb::Variant wInt(int64_t v, uint32_t type)
{
    pb::Variant w;
    w.set_type(type);
    w.set_int_value(v);
    return w;
}

pb::Variant wStr(const std::string &v, uint32_t type)
{
    pb::Variant w;
    w.set_type(type);
    w.set_string_value(v);
    return w;
}

// Carries a type but leaves the value fields unset.
pb::Variant wNull()
{
    pb::Variant w;
    w.set_type(1);
    return w;
}

pb::FieldDef wField(const std::string &name, pb::FieldType type, int size, bool required, bool key)
{
    pb::FieldDef f;
    f.set_name(name);
    f.set_type(type);
    f.set_size(size);
    f.set_required(required);
    f.set_key(key);
    return f;
}

pb::Row wRow(std::initializer_list<pb::Variant> values)
{
    pb::Row r;
    for (const pb::Variant &v : values)
        *r.add_values() = v;
    return r;
}

} // namespace vgn::test

#pragma once
// The late-bound methods of the server: each one's handler by name, what
// it may do, and the one place where a call's variant arguments are
// unpacked and its answer packed.

#include "appserver.pb.h"
#include "server/Auth.h"
#include "server/Config.h"
#include "server/Db.h"
#include "server/Maintenance.h"
#include "server/ReaderPool.h"

#include <grpcpp/server_context.h>

#include <QString>

#include <optional>

namespace vgn::server {

namespace pb = ::vgn::appserver;

// What a method may use of the server and of its call.
struct MethodContext {
    Database &db;
    const ServerConfig &cfg;
    Auth &auth;
    MaintenanceEngine &engine;
    ReaderPool &readers;
    SessionInfo &session;
    grpc::ServerContext *ctx;
    MaintenanceHooks hooks = {};
    // Where a run leaves its typed result, for a caller that reports it
    // as such; may be null.
    std::optional<MaintenanceResult> *outcome = nullptr;
};

struct Method {
    int (*run)(MethodContext &, pb::MethodReply *);
    const char *failedEvent; // the server log's event of a database failure
    bool reportsProgress = false;
    bool runsProcess = false; // changes the suite's tables: not for a read-only user
};

class MethodTable {
public:
    // The method of that name (any letter case); null when there is none.
    static const Method *named(const QString &name);
    // Throws ServerError (PERMISSION_DENIED) when the session may not call
    // the method.
    static void requireRights(const Method &method, const SessionInfo &session);
    // Runs the method on `reply`, which holds the call's arguments and
    // receives them as the method leaves them. Answers its status: a
    // refusal or failure is status 1 with its message in the call's
    // message argument.
    static int run(const Method &method, MethodContext &mc, pb::MethodReply *reply);
};

// The late-bound answer of a run: [copied, elapsed, with errors, deleted].
void setRunResult(const MaintenanceResult &r, pb::Variant *out);

} // namespace vgn::server

#pragma once
// The maintenance engine behind "Procesar": copies the selected rows of an
// origin table into the destination table of a maintenance definition and,
// when asked, deletes from the origin exactly the rows whose copy committed.

#include "server/Auth.h"
#include "server/Config.h"
#include "server/Db.h"
#include "server/ReaderPool.h"
#include "server/RunLog.h"

#include <functional>

namespace vgn::server {

struct MaintenanceRequest {
    QString selection; // one read-only SELECT over the origin table
    QString origin;
    QString destination;
    bool deleteOrigin = false;
    // Checks everything and counts the rows, changes nothing: the result's
    // statements say what a run would execute.
    bool dryRun = false;
};

// Where a run stands, after each chunk.
struct MaintenanceProgress {
    int64_t total = -1; // rows of the selection; -1 while not known
    int64_t copied = 0;
    int64_t deleted = 0;
    int64_t failed = 0;
    int64_t chunks = 0;
    int64_t elapsedMs = 0;
};

struct MaintenanceHooks {
    // Polled between chunks: a stop leaves every committed chunk in place
    // and the rest untouched.
    std::function<bool()> cancelled;
    // Told once the run starts and after each chunk.
    std::function<void(const MaintenanceProgress &)> progress;
};

struct MaintenanceResult {
    int status = 1; // 0: every selected row went through
    int64_t copied = 0;
    int64_t failed = 0;
    int64_t deleted = 0;
    QString elapsed;    // 'nD:nH:nM:nS.'
    QString message;    // why the run was refused or stopped; empty otherwise
    int64_t total = -1; // rows of the selection, when known
    int64_t chunks = 0;
    int64_t elapsedMs = 0;
    bool cancelled = false;
    QStringList statements; // a dry run: what the run would execute
};

class MaintenanceEngine {
public:
    // The selection, a client's text, is read through `readers`: it sees
    // only the session company's rows and can change nothing.
    MaintenanceEngine(Database &db, const ServerConfig &cfg, ReaderPool &readers) : db_(db), cfg_(cfg), readers_(readers) {}

    MaintenanceResult run(const SessionInfo &session, const MaintenanceRequest &request, const MaintenanceHooks &hooks = {});

    // Checks a selection statement against an origin table: one read-only
    // SELECT whose outermost FROM names that table alone. Empty when valid.
    static QString checkSelection(const QString &selection, const QString &origin);
    // True when (company, origin, destination) is a maintenance definition.
    bool isDefinition(int company, const QString &origin, const QString &destination);

private:
    Database &db_;
    const ServerConfig &cfg_;
    ReaderPool &readers_;
};

QString formatElapsed(int64_t milliseconds);

} // namespace vgn::server

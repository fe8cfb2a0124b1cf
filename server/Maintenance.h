#pragma once
// The maintenance engine behind "Procesar": copies the selected rows of an
// origin table into the destination table of a maintenance definition and,
// when asked, deletes from the origin exactly the rows whose copy committed.

#include "server/Auth.h"
#include "server/Config.h"
#include "server/Db.h"
#include "server/Reader.h"

#include <functional>

namespace vgn::server {

struct MaintenanceRequest {
    QString selection;   // one read-only SELECT over the origin table
    QString origin;
    QString destination;
    bool deleteOrigin = false;
};

struct MaintenanceResult {
    int status = 1;          // 0: every selected row went through
    int64_t copied = 0;
    int64_t failed = 0;
    int64_t deleted = 0;
    QString elapsed;         // 'nD:nH:nM:nS.'
    QString message;         // why the run was refused or stopped; empty otherwise
};

// Program code under which the engine logs its rows in GN_DLOGE.
inline const QString kMaintenanceProgram = QStringLiteral("VGnPmtab");

class MaintenanceEngine {
public:
    // The selection, a client's text, is read through `readers`: it sees
    // only the session company's rows and can change nothing.
    MaintenanceEngine(Database &db, const ServerConfig &cfg, ReaderPool &readers) : db_(db), cfg_(cfg), readers_(readers) {}

    // `cancelled` is polled between batches: a stop leaves every committed
    // batch in place and the rest untouched.
    MaintenanceResult run(const SessionInfo &session, const MaintenanceRequest &request,
                          const std::function<bool()> &cancelled = {});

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

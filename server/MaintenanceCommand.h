#pragma once
// `vgnserver run-maintenance`: a run of "Procesar" started from the command
// line (a scheduled, unattended archive) with the same checks, lock, log and
// outcome as a run from the form.

#include "server/Config.h"
#include "server/Db.h"

#include <QString>
#include <cstdio>

namespace vgn::server {

struct MaintenanceCommand {
    QString user;        // the suite user the run is logged under; needs a grant for the company
    int company = 0;
    QString origin, destination;
    QString where;       // condition on the origin's rows; empty: every row of the company
    bool deleteOrigin = false;
    bool dryRun = false;
    bool progress = false;
    bool statistics = false;
};

// The selection statement of a command: the origin's rows of the company
// (when the origin has a company column) that meet the condition.
QString maintenanceSelection(const MaintenanceCommand &cmd, bool originHasCompany);

// Runs the command; 0 only when every selected row went through (or, for a
// dry run, when the run could be made). Reports go to out, errors to err.
int runMaintenanceCommand(Database &db, const ServerConfig &cfg, const MaintenanceCommand &cmd, std::FILE *out,
                          std::FILE *err);

} // namespace vgn::server

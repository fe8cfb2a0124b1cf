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
    QString user; // the suite user the run is logged under; needs a grant for the company
    int company = 0;
    QString origin, destination;
    QString where; // condition on the origin's rows; empty: every row of the company
    bool deleteOrigin = false;
    bool dryRun = false;
    bool progress = false;
    bool statistics = false;
};

// The selection statement of a command: the origin's rows of the company
// (when the origin has a company column) that meet the condition, which is
// put in parentheses as a whole.
QString maintenanceSelection(const MaintenanceCommand &cmd, bool originHasCompany);

// Why the condition of --where cannot stand as one condition in those
// parentheses, with the place (counted from 1) where the trouble starts: a
// parenthesis that closes one it did not open or is never closed, a text
// or quoted name left open, a comment (it would hide the closing
// parenthesis), a ';'. Empty when it can.
QString maintenanceWhereError(const QString &where);

// A condition SQLite's grammar refuses, with SQLite's message and the place
// (counted from 1) in the condition; empty when it parses. Names are not
// looked up.
QString maintenanceWhereSyntaxError(const QString &where);

// What is missing or wrong in the command as given (user, tables, the
// condition's shape); empty when it can be run. A usage error: exit status 2.
QString maintenanceCommandUsageError(const MaintenanceCommand &cmd);

// Runs the command; 0 only when every selected row went through (or, for a
// dry run, when the run could be made); 2 for a usage error, 1 for any other
// refusal or failure. Reports go to out, errors to err.
int runMaintenanceCommand(Database &db, const ServerConfig &cfg, const MaintenanceCommand &cmd, std::FILE *out, std::FILE *err);

} // namespace vgn::server

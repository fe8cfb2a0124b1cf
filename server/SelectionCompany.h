#pragma once
// A run moves only rows of the session's company: the client's selection is
// checked against the rows themselves, as the database reads them, before
// "Procesar" writes anything. What the selection's text says about the
// company does not count.

#include "server/Auth.h"
#include "server/Db.h"
#include "server/Maintenance.h"

namespace vgn::server {

// Empty when every row the selection names belongs to the session's company
// (or when the origin table has no company column); otherwise why the run is
// refused.
QString selectionCompanyError(Database &database, const SessionInfo &session, const MaintenanceRequest &request);

} // namespace vgn::server

#pragma once
// The PostgreSQL set-up behind the readers: what the reader role may read,
// the row policies that keep it to its scope, and the checks of the roles.
// The objects that never change between starts (the scope table, the scope
// and row-check functions) come with the schema's migrations
// (createReaderObjects); what depends on the settings or on tables made
// since is done again at every start.

#include "server/Config.h"
#include "server/Db.h"

#include <QSqlDatabase>

namespace vgn::server {

// PostgreSQL: grants the reader role SELECT on the suite's tables, and the
// row policies and scope functions behind them. Idempotent; run by the
// owner at every start, so that tables created since are covered.
void prepareReaderAccess(Database &owner, const ServerConfig &cfg);
// PostgreSQL: throws DbError when the owner or the reader role is a
// superuser (a confined reader is then no confinement at all).
void refuseSuperusers(Database &owner, const ServerConfig &cfg);

// PostgreSQL migration: the table where the server publishes each reader
// connection's scope, the scope functions that read it and the row check
// the readers put around client statements; and the row policies of an
// older set-up, which called the scope functions for every row, brought to
// the form that reads the scope once per statement.
void createReaderObjects(QSqlDatabase db);

// The SQLSTATE the row check raises for a row past its bound.
inline constexpr const char *kRowTooLargeState = "VGR01";

} // namespace vgn::server

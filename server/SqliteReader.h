#pragma once
// The SQLite reader: a read-only connection that prepares exactly one
// statement, behind an authorizer that admits reads of the permitted tables
// and an allow-list of functions, with temporary views that shadow the
// tables carrying COD_EMPR, values refused while they are built past their
// share of a row, and a progress handler that ends a statement at its
// deadline or when the call is cancelled.

#include "server/ReaderConnection.h"

namespace vgn::server {

// `path`: the database file, opened read-only.
ReaderConnectionPtr openSqliteReader(const QString &path, const ServerConfig &cfg, ResultMemory &memory);

} // namespace vgn::server

#pragma once
// The PostgreSQL reader: a connection of the reader role, each lease a READ
// ONLY transaction with its own time and lock limits, each statement alone
// in the extended protocol, kept prepared by text, its rows read one at a
// time and refused past their limits (by the database, for a row far past
// the limit, before it is sent).

#include "server/ReaderConnection.h"

namespace vgn::server {

// `owner` publishes the connection's scope for the row policies.
ReaderConnectionPtr openPgReader(Database &owner, const ServerConfig &cfg, ResultMemory &memory);

} // namespace vgn::server

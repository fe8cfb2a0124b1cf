#pragma once
// A provider's rows to the client, in chunks bounded by rows and bytes, by
// rows or by column as the request asks.

#include "appserver.grpc.pb.h"
#include "server/Auth.h"
#include "server/Config.h"
#include "server/Db.h"
#include "server/ProviderTable.h"
#include "server/ReaderPool.h"

namespace vgn::server {

class RowStreamer {
public:
    RowStreamer(Database &db, const ServerConfig &cfg, ReaderPool &readers) : db_(db), cfg_(cfg), readers_(readers) {}
    // Runs the read's statement on a reader and writes its rows; a
    // database failure is answered with the client's message, its detail
    // logged.
    grpc::Status stream(grpc::ServerContext *ctx, const pb::DataRequest &req, const SessionInfo &s, const ProviderRead &read,
                        grpc::ServerWriter<pb::DataPacketChunk> *writer);

private:
    Database &db_;
    const ServerConfig &cfg_;
    ReaderPool &readers_;
};

} // namespace vgn::server

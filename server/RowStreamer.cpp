#include "server/RowStreamer.h"

#include "server/Log.h"
#include "server/ServiceCall.h"
#include "server/Wire.h"
#include "wire/WireValue.h"

#include <google/protobuf/arena.h>

#include <QElapsedTimer>

namespace vgn::server {

namespace {

using grpc::Status;
using grpc::StatusCode;

constexpr size_t kChunkBytes = 1 << 20;

// A row's size on the wire, near enough for the chunk's bound and without
// sizing every value as the encoder will do again: texts and bytes by their
// length, every other value by its widest encoding.
size_t approxWireBytes(const pb::Variant &v)
{
    switch (v.value_case()) {
    case pb::Variant::kStringValue:
        return v.string_value().size() + 8;
    case pb::Variant::kBytesValue:
        return v.bytes_value().size() + 8;
    case pb::Variant::kArrayValue:
        return v.array_value().ByteSizeLong() + 8;
    default:
        return 16;
    }
}

size_t approxWireBytes(const pb::Row &row)
{
    size_t n = 2;
    for (const pb::Variant &v : row.values())
        n += approxWireBytes(v);
    return n;
}

// Expression columns have no declared type on SQLite: the first row's
// values tell it.
void typeFromFirstRow(std::vector<pb::FieldDef> &defs, ReaderResult &q)
{
    for (int c = 0; c < int(defs.size()); ++c) {
        if (defs[size_t(c)].type() != pb::FIELD_UNKNOWN)
            continue;
        const QVariant v = q.value(c);
        switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            defs[size_t(c)].set_type(pb::FIELD_LARGEINT);
            break;
        case QMetaType::Double:
            defs[size_t(c)].set_type(pb::FIELD_FLOAT);
            break;
        case QMetaType::QByteArray:
            defs[size_t(c)].set_type(pb::FIELD_BLOB);
            break;
        default:
            defs[size_t(c)].set_type(pb::FIELD_STRING);
            defs[size_t(c)].set_size(255);
            break;
        }
    }
}

// The chunk being filled. Every value of a chunk by rows is a message of
// its own: they come from an arena that is emptied after each chunk is
// written, so a row costs no allocation once the first chunk has sized it.
// By column a value is made in one message kept for the whole stream and
// goes to its column's streams from there.
class ChunkBuilder {
public:
    ChunkBuilder(std::vector<pb::FieldDef> &defs, bool byColumn, grpc::ServerWriter<pb::DataPacketChunk> *writer)
        : defs_(defs), byColumn_(byColumn), writer_(writer), arena_(vgn::wire::chunkArenaOptions())
    {
        chunk_ = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena_);
    }

    void addRow(ReaderResult &q)
    {
        const int ncols = int(defs_.size());
        pb::Row *row = byColumn_ ? nullptr : chunk_->add_rows();
        if (byColumn_ && chunk_->columns_size() < ncols)
            for (int c = 0; c < ncols; ++c)
                chunk_->add_columns();
        for (int c = 0; c < ncols; ++c) {
            const pb::FieldType type = defs_[size_t(c)].type();
            std::string_view text;
            RawValue raw;
            pb::Variant *out = byColumn_ ? &scratch_ : row->add_values();
            if (wireKeepsText(type) && q.utf8Text(c, text))
                setWireText(out, text);
            else if (!q.raw(c, raw) || !rawToWire(raw, type, out))
                sqlToWire(q.value(c), type, out);
            if (byColumn_) {
                if (!wire::appendToColumn(scratch_, chunk_->mutable_columns(c)))
                    throw DbError(QStringLiteral("a result value that no column holds"));
                bytes_ += approxWireBytes(scratch_);
            }
        }
        ++rows_;
        if (!byColumn_)
            bytes_ += approxWireBytes(*row);
    }

    bool full(int chunkRows) const { return rows_ >= chunkRows || bytes_ >= kChunkBytes; }

    // False when the client went away.
    bool flush(bool last, bool moreRows)
    {
        if (!fieldsSent_) {
            for (const pb::FieldDef &d : defs_)
                *chunk_->add_fields() = d;
            fieldsSent_ = true;
        }
        chunk_->set_last(last);
        if (last)
            chunk_->set_more_rows(moreRows);
        if (byColumn_) {
            // Every column is there, empty when no row is.
            while (chunk_->columns_size() < int(defs_.size()))
                chunk_->add_columns();
            chunk_->set_column_rows(rows_);
        }
        if (!writer_->Write(*chunk_))
            return false;
        arena_.Reset();
        chunk_ = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena_);
        rows_ = 0;
        bytes_ = 0;
        return true;
    }

private:
    std::vector<pb::FieldDef> &defs_;
    const bool byColumn_;
    grpc::ServerWriter<pb::DataPacketChunk> *writer_;
    pb::Variant scratch_;
    google::protobuf::Arena arena_;
    pb::DataPacketChunk *chunk_;
    bool fieldsSent_ = false;
    int rows_ = 0;
    size_t bytes_ = 0;
};

} // namespace

Status RowStreamer::stream(grpc::ServerContext *ctx, const pb::DataRequest &req, const SessionInfo &s, const ProviderRead &read,
                           grpc::ServerWriter<pb::DataPacketChunk> *writer)
{
    const QString providerName = qstr(req.provider());
    const BoundStatement &bound = read.bound;
    QElapsedTimer timer;
    timer.start();
    try {
        ReaderPool::Lease lease = readers_.acquire(read.scope, callLimits(ctx, cfg_));
        std::unique_ptr<ReaderResult> result = lease.query(bound.sql, bound.values);
        ReaderResult &q = *result;
        // The catalog is read on the server's own connection: the reader
        // sees no catalog, and its open result must not be disturbed.
        std::vector<pb::FieldDef> defs =
            describeResult(db_, db_.writer(), q.record(), isProtectedTable(bound.fromTable) ? QString() : bound.fromTable);
        const int chunkRows = req.chunk_rows() > 0 ? std::min(req.chunk_rows(), 100000) : cfg_.chunkRows;
        const int64_t maxRows = req.metadata_only() ? 0 : req.max_rows();
        ChunkBuilder chunk(defs, req.by_column(), writer);
        int64_t rows = 0;
        bool more = false;
        while (!req.metadata_only() && q.next()) {
            if (maxRows > 0 && rows >= maxRows) {
                more = true;
                break;
            }
            if (rows == 0)
                typeFromFirstRow(defs, q);
            chunk.addRow(q);
            ++rows;
            if (chunk.full(chunkRows)) {
                if (ctx->IsCancelled())
                    return Status(StatusCode::CANCELLED, "cancelled");
                if (!chunk.flush(false, false))
                    return Status(StatusCode::CANCELLED, "client went away");
            }
        }
        chunk.flush(true, more);
        logInfo("provider.open", {{"session", QString::number(s.sessionId)},
                                  {"provider", providerName},
                                  {"rows", QString::number(rows)},
                                  {"ms", QString::number(timer.elapsed())}});
        return Status::OK;
    } catch (const DbError &e) {
        const Status st = answerOf(e, "provider.failed");
        logInfo("provider.refused", {{"session", QString::number(s.sessionId)}, {"provider", providerName}});
        return st;
    }
}

} // namespace vgn::server

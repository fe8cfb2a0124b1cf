/*
 * Loads a dataset from a provider and carries its logged changes back, over a gRPC stub or through
 * a provider in the same process. Opening leads to fetchData, which picks the source; the remote
 * path reads a stream of chunks in fetchRemote and hands over the packet once the whole stream has
 * checked out. Posts and deletes then append to changes_, which ApplyUpdates replays by position
 * against FieldDefs. Closing or fetching empties that log, so pending changes have to be applied
 * before either.
 */
#include "RRemoteDataSet.h"

#include "RRemoteConnectionImpl.h"
#include "RemoteErrors.h"
#include "WireConversion.h"
#include "wire/WireText.h"

#include <google/protobuf/arena.h>

namespace platform {

namespace pb = ::vgn::appserver;
using namespace remote;

namespace {

using vgn::wire::qstr;
using vgn::wire::utf8;

// A column the server could not type takes the type of its first value.
TFieldType typeOfValue(const Variant &v)
{
    // Each type goes to a field type wide enough for it: a Word may hold 65535, too much for a
    // smallint, and a LongWord may hold 4294967295, too much for an integer. Strings, arrays and
    // the rest fall to wide string.
    switch (v.type()) {
    case VarType::SmallInt:
    case VarType::ShortInt:
    case VarType::Byte:
        return ftSmallint;
    case VarType::Integer:
    case VarType::Word:
        return ftInteger;
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
        return ftLargeint;
    case VarType::Single:
    case VarType::Double:
        return ftFloat;
    case VarType::Currency:
        return ftCurrency;
    case VarType::Date:
        return ftDateTime;
    case VarType::Boolean:
        return ftBoolean;
    default:
        return ftWideString;
    }
}

} // namespace

RRemoteDataSet::RRemoteDataSet(QObject *owner) : TClientDataSet(owner) {}
RRemoteDataSet::~RRemoteDataSet() = default;

void RRemoteDataSet::SetProviderName(const QString &name)
{
    // The source may not change under open rows; setting the same name again passes even while the
    // dataset is open.
    if (name != providerName_)
        CheckInactive();
    providerName_ = name;
}

void RRemoteDataSet::SetRemoteServer(RRemoteConnection *connection)
{
    // The pointer is held in a QPointer, so a destroyed connection reads as null and the dataset
    // then looks for a local provider.
    if (connection != remoteServer_)
        CheckInactive();
    remoteServer_ = connection;
}

void RRemoteDataSet::SetProvider(RProvider *provider)
{
    if (provider != provider_)
        CheckInactive();
    provider_ = provider;
}

void RRemoteDataSet::SetCommandText(const QString &text)
{
    // No check for an open dataset here: the new text goes out with the next remote fetch or
    // ApplyUpdates.
    commandText_ = text;
}

// A provider set directly wins over the name. Otherwise the owner's direct children are searched
// without regard to case, so "clientes" finds "Clientes", and the first match is taken. Null means
// no provider was found, and each caller decides what that means.
RProvider *RRemoteDataSet::localProvider() const
{
    if (provider_)
        return provider_;
    if (providerName_.isEmpty() || !parent())
        return nullptr;
    for (RProvider *p : parent()->findChildren<RProvider *>(QString(), Qt::FindDirectChildrenOnly))
        if (p->Name().compare(providerName_, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

void RRemoteDataSet::fetchData(TDataPacket &packet)
{
    // The log refers to the rows about to be replaced, so it goes first, and stays empty even if
    // the fetch then fails. moreRows_ is set again by the remote path alone.
    changes_.clear();
    moreRows_ = false;
    if (remoteServer_) {
        fetchRemote(packet, false);
        return;
    }
    if (RProvider *p = localProvider()) {
        packet = p->GetData(Params(), maxRecords_, false);
        return;
    }
    // A name that leads nowhere is an error; with no name at all the base class supplies the data.
    if (!providerName_.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: no hay servidor remoto ni proveedor local para %2.").arg(Name(), providerName_));
    TClientDataSet::fetchData(packet);
}

void RRemoteDataSet::FetchFieldDefs()
{
    // Replacing the definitions under open rows would break the match between a column's position
    // and its value. The packet is local, and nothing but its definitions is kept.
    CheckInactive();
    TDataPacket packet;
    if (remoteServer_)
        fetchRemote(packet, true);
    else if (RProvider *p = localProvider())
        packet = p->GetData(Params(), 0, true);
    else
        TClientDataSet::fetchData(packet);
    FieldDefs() = packet.FieldDefs;
}

// Sends one request and gathers the streamed chunks into a local packet. The caller's packet and
// moreRows_ are assigned at the very end, so an error at any earlier point leaves both as they
// were.
void RRemoteDataSet::fetchRemote(TDataPacket &packet, bool metadataOnly)
{
    if (providerName_.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("%1: falta el nombre del proveedor (ProviderName).").arg(Name()));
    RRemoteConnection &c = *remoteServer_;
    pb::DataRequest request;
    request.set_provider(utf8(providerName_));
    request.set_command_text(utf8(commandText_));
    for (int i = 0; i < Params().Count(); ++i)
        toWireParam(*Params().Items(i), request.add_params());
    request.set_max_rows(maxRecords_);
    request.set_metadata_only(metadataOnly);
    request.set_chunk_rows(packetRecords_);
    request.set_by_column(true);

    // A ClientContext serves a single call and must outlive its reader; declared first, it is
    // destroyed last.
    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = RRemoteConnection::Impl::prepare(c, ctx, RCallKind::Data, true);
    std::unique_ptr<grpc::ClientReader<pb::DataPacketChunk>> reader = stub.GetData(&ctx, request);
    const QString what = QStringLiteral("datos de %1").arg(providerName_);

    TDataPacket result;
    bool first = true;
    bool sawLast = false;
    bool more = false;
    std::vector<std::pair<QString, Variant>> outParams;
    try {
        // A chunk is parsed into an arena emptied after it, so reading a value
        // allocates nothing; a server that cannot send columns sends rows,
        // whose values are messages of their own.
        google::protobuf::Arena arena(vgn::wire::chunkArenaOptions());
        pb::DataPacketChunk *chunk = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena);
        // A value of a chunk by column is made again in this one message.
        pb::Variant value;
        while (reader->Read(chunk)) {
            // The last chunk has already settled the output parameters and the more-rows flag, so
            // anything after it breaks the protocol.
            if (sawLast)
                throw ERemoteError(QStringLiteral("%1: el servidor envió datos después del último bloque.").arg(Name()));
            // Field definitions are taken from the first chunk alone. Every chunk, the first
            // included, is then measured against their count.
            if (first) {
                for (const pb::FieldDef &f : chunk->fields())
                    result.FieldDefs.Add(fromWireFieldDef(f));
                first = false;
            }
            const int width = result.FieldDefs.Count();
            // Either count marks a chunk as sent by column. It must bring one column per field and
            // no rows beside them. A chunk with neither columns nor rows passes through both
            // branches without adding anything.
            if (chunk->columns_size() > 0 || chunk->column_rows() > 0) {
                if (chunk->columns_size() != width || chunk->rows_size() > 0)
                    throw ERemoteError(QStringLiteral("%1: el servidor envió un bloque con %2 columnas para %3 campos.")
                                           .arg(Name())
                                           .arg(chunk->columns_size())
                                           .arg(width));
                std::vector<vgn::wire::ColumnReader> columns;
                columns.reserve(static_cast<size_t>(width));
                for (const pb::ValueColumn &c : chunk->columns()) {
                    columns.emplace_back(c);
                    // Checked for each column before any value is read, so that the loop below
                    // cannot run past the end of a short one.
                    if (columns.back().size() != chunk->column_rows())
                        throw ERemoteError(QStringLiteral("%1: el servidor envió una columna con %2 valores para %3 filas.")
                                               .arg(Name())
                                               .arg(columns.back().size())
                                               .arg(chunk->column_rows()));
                }
                // Turns columns into records. With 3 columns and 2 rows it reads the first value
                // of each column into one record, then the second value of each into the next.
                for (int n = 0; n < chunk->column_rows(); ++n) {
                    TRecord r;
                    r.reserve(static_cast<size_t>(width));
                    for (int i = 0; i < width; ++i) {
                        // A reader moves forward one value per call, so each column has to be read
                        // exactly once per row, in row order.
                        columns[static_cast<size_t>(i)].next(&value);
                        r.push_back(fromWireForField(value, result.FieldDefs[i].DataType));
                    }
                    result.Rows.push_back(std::move(r));
                }
            }
            for (const pb::Row &row : chunk->rows()) {
                // A short row would make the indexing below run past its values, and a long one
                // would lose data unnoticed.
                if (row.values_size() != width)
                    throw ERemoteError(QStringLiteral("%1: el servidor envió una fila con %2 valores para %3 campos.")
                                           .arg(Name())
                                           .arg(row.values_size())
                                           .arg(width));
                TRecord r;
                r.reserve(static_cast<size_t>(width));
                for (int i = 0; i < width; ++i)
                    r.push_back(fromWireForField(row.values(i), result.FieldDefs[i].DataType));
                result.Rows.push_back(std::move(r));
            }
            // Looked at after the rows, because the last chunk may carry rows too. Output
            // parameters are converted here, before the arena that holds them is reset.
            if (chunk->last()) {
                sawLast = true;
                more = chunk->more_rows();
                for (const pb::Param &p : chunk->out_params())
                    outParams.emplace_back(qstr(p.name()), fromWire(p.value()));
            }
            // The reset destroys the chunk along with everything it holds, so the pointer must be
            // replaced before the next Read.
            arena.Reset();
            chunk = google::protobuf::Arena::CreateMessage<pb::DataPacketChunk>(&arena);
        }
    } catch (const EVariantError &e) {
        // Finish waits for the call to end; without the cancel it could wait on a server that
        // still has chunks to send. Its status is dropped, since the conversion error is the one
        // to report.
        ctx.TryCancel();
        reader->Finish();
        throw ERemoteError(QStringLiteral("%1: %2").arg(Name(), e.message()));
    } catch (...) {
        // Same order as above, but the error goes on unchanged, as with the block and row errors
        // thrown inside the loop.
        ctx.TryCancel();
        reader->Finish();
        throw;
    }
    // Read returns false both at the normal end and on a broken call; the status tells them apart.
    const grpc::Status status = reader->Finish();
    if (!status.ok())
        RRemoteConnection::Impl::raise(c, status, RCallKind::Data, what);
    // A call can end with a good status and still lack its last block; the rows would then be
    // incomplete without any sign of it.
    if (!sawLast)
        throw ERemoteError(
            QStringLiteral("%1: la transmisión de %2 terminó antes del último bloque.").arg(Name(), providerName_));

    // Untyped columns are settled once all rows are in, because the first chunks may hold nothing
    // but nulls. A column with null, null, Integer 5 becomes ftInteger; one without any value
    // stays ftWideString.
    for (int i = 0; i < result.FieldDefs.Count(); ++i) {
        TFieldDef &def = result.FieldDefs.Items(i);
        if (def.DataType != ftUnknown)
            continue;
        def.DataType = ftWideString;
        for (const TRecord &r : result.Rows)
            if (const Variant &v = r[static_cast<size_t>(i)]; !v.isNull() && !v.isEmpty()) {
                def.DataType = typeOfValue(v);
                break;
            }
    }
    // Names unknown to the dataset are passed over, and a pure input parameter keeps the caller's
    // value.
    for (auto &[name, value] : outParams)
        if (TParam *p = Params().FindParam(name); p && p->ParamType() != ptInput)
            p->SetValue(value);
    moreRows_ = more;
    packet = std::move(result);
}

// Cuts a record down to the columns that have a field definition. With 5 definitions, a record of
// 7 values gives its first 5, and one of 3 values is copied whole.
TRecord RRemoteDataSet::dataPart(const TRecord &record) const
{
    const size_t width = static_cast<size_t>(FieldDefs().Count());
    return TRecord(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(std::min(width, record.size())));
}

void RRemoteDataSet::InternalPost(TRecord &record, const TRecord *original, bool inserting)
{
    // An insert has no old values. For a change, original is dereferenced and must not be null.
    // Both records are copied, so later edits to the row leave the log entry alone.
    if (inserting)
        changes_.push_back({ukInsert, {}, dataPart(record)});
    else
        changes_.push_back({ukModify, dataPart(*original), dataPart(record)});
}

void RRemoteDataSet::InternalDelete(const TRecord &record)
{
    changes_.push_back({ukDelete, dataPart(record), {}});
}

void RRemoteDataSet::InternalClose()
{
    // A closed dataset has no rows the pending changes could refer to.
    changes_.clear();
    TClientDataSet::InternalClose();
}

void RRemoteDataSet::RivoReconcileError(TDataSet *, const EDatabaseError &, TUpdateKind, TReconcileAction &action)
{
    action = raAbort;
}

// Sends the whole log in one call and empties it if no change was refused. Otherwise each refusal
// goes to the handler in turn, and the log survives unless a handler asks for raRefresh.
int RRemoteDataSet::ApplyUpdates(int maxErrors)
{
    CheckActive();
    CheckBrowseMode();
    // Returns before a provider is looked for, so a dataset without one raises no error while it
    // has nothing to write.
    if (changes_.empty())
        return 0;
    std::vector<RUpdateError> errors;
    if (remoteServer_) {
        if (providerName_.trimmed().isEmpty())
            throw EDatabaseError(QStringLiteral("%1: falta el nombre del proveedor (ProviderName).").arg(Name()));
        RRemoteConnection &c = *remoteServer_;
        pb::ApplyUpdatesRequest request;
        request.set_provider(utf8(providerName_));
        request.set_command_text(utf8(commandText_));
        for (int i = 0; i < Params().Count(); ++i)
            toWireParam(*Params().Items(i), request.add_params());
        const TFieldDefs &defs = FieldDefs();
        // The values below travel without names, by position, so the definitions go along in the
        // same order.
        for (const TFieldDef &d : defs)
            toWireFieldDef(d, request.add_fields());
        for (const RDelta &d : changes_) {
            pb::RowDelta *w = request.add_deltas();
            w->set_kind(d.Kind == ukInsert   ? pb::RowDelta::INSERT
                        : d.Kind == ukDelete ? pb::RowDelta::DELETE
                                             : pb::RowDelta::MODIFY);
            // Inserts carry new values, deletes old ones, modifications both plus a flag per
            // column. If the second of 3 columns was edited, the row sends 3 old values, 3 new
            // ones and the flags false, true, false.
            for (int i = 0; i < defs.Count(); ++i) {
                const size_t k = static_cast<size_t>(i);
                if (d.Kind != ukInsert)
                    toWireForField(d.OldValues[k], defs[i].DataType, w->add_old_values());
                if (d.Kind != ukDelete)
                    toWireForField(d.NewValues[k], defs[i].DataType, w->add_new_values());
                if (d.Kind == ukModify)
                    w->add_changed(!d.OldValues[k].sameAs(d.NewValues[k]));
            }
        }
        grpc::ClientContext ctx;
        pb::AppServer::Stub &stub = RRemoteConnection::Impl::prepare(c, ctx, RCallKind::Short, true);
        pb::ApplyUpdatesReply reply;
        const grpc::Status status = stub.ApplyUpdates(&ctx, request, &reply);
        if (!status.ok())
            RRemoteConnection::Impl::raise(c, status, RCallKind::Short, QStringLiteral("cambios de %1").arg(providerName_));
        for (const pb::UpdateError &e : reply.errors())
            errors.push_back({e.delta_index(), qstr(e.message())});
    } else if (RProvider *p = localProvider()) {
        errors = p->ApplyUpdates(FieldDefs(), changes_);
    } else {
        throw EDatabaseError(QStringLiteral("%1: no hay servidor remoto ni proveedor para aplicar los cambios.").arg(Name()));
    }
    if (errors.empty()) {
        changes_.clear();
        return 0;
    }
    // Nothing was written: the log stays as it was for another attempt.
    for (const RUpdateError &e : errors) {
        // The index comes from the provider and may point outside the log. With 4 pending changes,
        // -1 or 4 is reported as ukModify instead of being used as an index.
        const TUpdateKind kind = e.DeltaIndex >= 0 && static_cast<size_t>(e.DeltaIndex) < changes_.size()
                                     ? changes_[static_cast<size_t>(e.DeltaIndex)].Kind
                                     : ukModify;
        const EDatabaseError error(e.Message);
        // Preset to raAbort, so a handler that leaves the action untouched stops the run.
        TReconcileAction action = raAbort;
        if (OnReconcileError)
            OnReconcileError(this, error, kind, action);
        else
            RivoReconcileError(this, error, kind, action);
        if (action == raAbort)
            throw EDatabaseError(e.Message);
        // The refusals not yet shown are skipped, since the rows they speak of are being replaced.
        // The count comes from the local list, which the reload does not touch.
        if (action == raRefresh) {
            CancelUpdates();
            return static_cast<int>(errors.size());
        }
    }
    // Reached when the handlers skipped every refusal. With 3 refusals, maxErrors 2 raises the
    // first message, while 3 or -1 returns 3.
    if (maxErrors >= 0 && static_cast<int>(errors.size()) > maxErrors)
        throw EDatabaseError(errors.front().Message);
    return static_cast<int>(errors.size());
}

void RRemoteDataSet::Refresh()
{
    CheckActive();
    CheckBrowseMode();
    // Close empties the log, so this has to be refused before it.
    if (!changes_.empty())
        throw EDatabaseError(
            QStringLiteral("%1: hay cambios sin aplicar; aplíquelos o cancélelos antes de refrescar.").arg(Name()));
    const int recNo = RecNo();
    Close();
    Open();
    // The provider may return fewer rows than before: from record 10 with 7 rows left, the cursor
    // lands on 7. It goes by number, so a different row may sit there.
    if (recNo > 0 && RecordCount() > 0)
        SetRecNo(std::min(recNo, RecordCount()));
}

void RRemoteDataSet::CancelUpdates()
{
    // On a closed dataset this is all that happens. On an open one, Cancel first gives up the
    // record being edited, then the rows are read again; the record number is not restored as
    // Refresh does.
    changes_.clear();
    if (Active()) {
        Cancel();
        Close();
        Open();
    }
}

} // namespace platform

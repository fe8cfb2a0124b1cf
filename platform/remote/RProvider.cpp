/*
 * Serves a local dataset as data packets and writes a client's changes back into it. Both entry
 * points first resolve the weakly held dataset and throw when there is none. Reading closes and
 * reopens the dataset around the parameter hand-over, then copies rows field by field in
 * definition order. Writing finds existing rows through Locate on key values and records for each
 * success the change that reverses it, so a refusal can be unwound from newest to oldest. Both
 * work on the dataset's own cursor, so its current row moves.
 */
#include "RProvider.h"

#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"

namespace platform {

RProvider::RProvider(QObject *owner) : QObject(owner) {}

namespace {

TDataSet &checked(const QPointer<TDataSet> &ds, const RProvider *p)
{
    if (!ds)
        throw EDatabaseError(QStringLiteral("El proveedor %1 no tiene un conjunto de datos asignado.").arg(p->Name()));
    return *ds;
}

} // namespace

TDataPacket RProvider::GetData(const TParams &params, int64_t maxRows, bool metadataOnly)
{
    TDataSet &ds = checked(dataSet_, this);
    // Rows that live only in memory would be lost by a re-open: they are
    // read where they are.
    const bool inMemory = ds.Active() && ds.metaObject() == &TClientDataSet::staticMetaObject;
    // The exact class is compared, so a class derived from TClientDataSet is closed and reopened
    // like other datasets.
    if (!inMemory)
        ds.Close();
    if (auto *cds = qobject_cast<TClientDataSet *>(&ds); cds && !inMemory) {
        for (int i = 0; i < params.Count(); ++i) {
            const TParam *p = params.Items(i);
            if (TParam *own = cds->Params().FindParam(p->Name()))
                own->SetValue(p->Value());
        }
    }
    if (BeforeGetRecords)
        BeforeGetRecords(this, params);
    // Unless the rows were in memory, the handler above ran on a closed dataset; if it opened the
    // dataset itself, that opening is kept.
    if (!ds.Active())
        ds.Open();
    TDataPacket packet;
    packet.FieldDefs = ds.FieldDefs();
    if (metadataOnly)
        return packet;
    // Fields in definition order, whatever order the dataset shows them in.
    std::vector<TField *> byDef;
    for (const TFieldDef &d : packet.FieldDefs)
        byDef.push_back(ds.FieldByName(d.Name));
    ds.DisableControls();
    try {
        // With maxRows 2 and five rows the loop stops once two are packed; a negative maxRows
        // packs none.
        for (ds.First(); !ds.Eof() && (maxRows == 0 || static_cast<int64_t>(packet.Rows.size()) < maxRows); ds.Next()) {
            TRecord row;
            row.reserve(byDef.size());
            for (TField *f : byDef)
                row.push_back(f->Value());
            packet.Rows.push_back(std::move(row));
        }
        ds.First();
    } catch (...) {
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
    return packet;
}

std::vector<RUpdateError> RProvider::ApplyUpdates(const TFieldDefs &fields, const std::vector<RDelta> &deltas)
{
    TDataSet &ds = checked(dataSet_, this);
    if (!ds.Active())
        ds.Open();
    std::vector<int> keyIdx;
    for (int i = 0; i < fields.Count(); ++i)
        if (fields[i].InKey)
            keyIdx.push_back(i);
    // Without marked keys a row is matched on its other values, memos and blobs left out: fields
    // Id, Name and a memo give "Id;Name".
    if (keyIdx.empty())
        for (int i = 0; i < fields.Count(); ++i)
            if (fields[i].DataType != ftBlob && fields[i].DataType != ftMemo && fields[i].DataType != ftWideMemo)
                keyIdx.push_back(i);
    QStringList keyNames;
    for (int i : keyIdx)
        keyNames << fields[i].Name;
    const QString keyList = keyNames.join(u';');

    const auto locate = [&](const TRecord &values) {
        std::vector<Variant> key;
        for (int i : keyIdx)
            key.push_back(values.at(static_cast<size_t>(i)));
        // A single key goes as a plain value, several as an array in the order of keyList.
        if (!ds.Locate(keyList, key.size() == 1 ? key[0] : Variant::arrayOf(key)))
            throw EDatabaseError(QStringLiteral("El registro fue cambiado o eliminado por otro usuario."));
    };
    const auto write = [&](const TRecord &values) {
        for (int i = 0; i < fields.Count(); ++i)
            if (TField *f = ds.FindField(fields[i].Name); f && !f->IsCalculated())
                f->SetValue(values.at(static_cast<size_t>(i)));
        ds.Post();
    };
    // What undoes each change already written, newest last.
    std::vector<RDelta> undo;
    std::vector<RUpdateError> errors;
    ds.DisableControls();
    for (size_t n = 0; n < deltas.size(); ++n) {
        const RDelta &d = deltas[n];
        try {
            switch (d.Kind) {
            case ukInsert:
                ds.Append();
                write(d.NewValues);
                // The reversing delete looks its row up by OldValues, so the inserted values go
                // there.
                undo.push_back({ukDelete, d.NewValues, {}});
                break;
            case ukModify:
                locate(d.OldValues);
                ds.Edit();
                write(d.NewValues);
                undo.push_back({ukModify, d.NewValues, d.OldValues});
                break;
            case ukDelete:
                locate(d.OldValues);
                ds.Delete();
                undo.push_back({ukInsert, {}, d.OldValues});
                break;
            }
        } catch (const Exception &e) {
            ds.Cancel();
            errors.push_back({static_cast<int>(n), e.message()});
            // Leaves the loop over the deltas, unlike the breaks inside the switch, so errors
            // holds at most one entry.
            break;
        }
    }
    if (!errors.empty()) {
        // After inserting A and modifying A to B, B must become A again before the reversing
        // delete can find A.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            try {
                if (it->Kind == ukInsert) {
                    ds.Append();
                    write(it->NewValues);
                } else {
                    locate(it->OldValues);
                    if (it->Kind == ukDelete) {
                        ds.Delete();
                    } else {
                        ds.Edit();
                        write(it->NewValues);
                    }
                }
            } catch (const Exception &) {
                ds.Cancel();
            }
        }
    }
    ds.EnableControls();
    return errors;
}

} // namespace platform

/*
 * Every way of filling this dataset ends in InternalOpen(), which takes its rows from one of two
 * sources. CreateDataSet() and SetData() park a packet in pending_, set loading_ and call Open();
 * InternalOpen() then consumes the packet and clears the flag. A plain Open() finds loading_ false
 * and asks fetchData() instead, which a subclass must override to supply rows. The XML and file
 * methods are layers over SetData() and Data(), while AppendData() adds to a dataset that is
 * already open.
 */
#include "ClientDataSet.h"

#include "platform/core/Exceptions.h"

#include <QFile>
#include <QSaveFile>

namespace platform {

TClientDataSet::TClientDataSet(QObject *owner) : TDataSet(owner) {}

void TClientDataSet::CreateDataSet()
{
    CheckInactive();
    TDataPacket packet;
    // Explicit definitions win; the persistent fields are consulted only when there are none. The
    // packet has no rows, so creating a dataset is the same as loading an empty packet.
    packet.FieldDefs = FieldDefs().IsEmpty() ? fieldDefsFromFields() : FieldDefs();
    if (packet.FieldDefs.IsEmpty())
        throw EDatabaseError(
            QStringLiteral("%1: no hay campos ni definiciones de campos de los que crear el conjunto de datos").arg(Name()));
    pending_ = std::move(packet);
    loading_ = true;
    try {
        Open();
    } catch (...) {
        // Open() can fail before InternalOpen() has consumed the packet. If the flag stayed set,
        // the next plain Open() would load this stale packet instead of calling fetchData().
        loading_ = false;
        pending_ = {};
        throw;
    }
}

void TClientDataSet::EmptyDataSet()
{
    CheckActive();
    // Ends any edit or insert in progress first, so that no half-entered record outlives the rows
    // it belongs to.
    Cancel();
    clearRecords();
}

TDataPacket TClientDataSet::Data() const
{
    CheckActive();
    TDataPacket packet;
    packet.FieldDefs = FieldDefs();
    const size_t width = static_cast<size_t>(dataFieldCount());
    packet.Rows.reserve(records().size());
    // A stored record may be longer than the data fields, so each one is cut to its first width
    // values to match FieldDefs.
    for (const TRecord &r : records())
        packet.Rows.emplace_back(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min(width, r.size())));
    return packet;
}

void TClientDataSet::SetData(const TDataPacket &packet)
{
    // These checks run before Close(), so a packet they refuse leaves the current rows open and
    // untouched. InternalOpen() indexes rows by field position and relies on the widths checked
    // here.
    for (const TRecord &row : packet.Rows)
        if (row.size() != static_cast<size_t>(packet.FieldDefs.Count()))
            throw EDatabaseError(QStringLiteral("Paquete de datos no válido: una fila tiene %1 valores para %2 campos")
                                     .arg(row.size())
                                     .arg(packet.FieldDefs.Count()));
    // Persistent fields exist independently of the packet, so each data field must find a
    // definition of its name and a compatible type. Other field kinds are not looked up in the
    // packet.
    if (!DefaultFields()) {
        for (TField *f : Fields()) {
            if (f->FieldKind() != fkData)
                continue;
            const TFieldDef *def = packet.FieldDefs.Find(f->FieldName());
            if (!def)
                throw EDatabaseError(Name().isEmpty()
                                         ? QStringLiteral("No se encontró el campo '%1'").arg(f->FieldName())
                                         : QStringLiteral("%1: No se encontró el campo '%2'").arg(Name(), f->FieldName()));
            if (!fieldTypesCompatible(f->DataType(), def->DataType))
                throw EDatabaseError(QStringLiteral("Tipo no coincidente para el campo '%1'; se esperaba: %2, se recibió: %3")
                                         .arg(f->FieldName(), fieldTypeName(f->DataType()), fieldTypeName(def->DataType)));
        }
    }
    Close();
    pending_ = packet;
    loading_ = true;
    try {
        Open();
    } catch (...) {
        loading_ = false;
        pending_ = {};
        throw;
    }
}

void TClientDataSet::AppendData(const TDataPacket &packet)
{
    CheckActive();
    // Names and their order must match because values are copied by position; types may differ,
    // since each value is coerced to this dataset's own type below.
    if (!(packet.FieldDefs.Names() == FieldDefs().Names()))
        throw EDatabaseError(QStringLiteral("Los campos del paquete (%1) no son los del conjunto de datos (%2)")
                                 .arg(packet.FieldDefs.Names().join(u','), FieldDefs().Names().join(u',')));
    // The rows are converted into a separate vector first, so a bad value in the last row raises
    // before any row is added.
    std::vector<TRecord> rows;
    rows.reserve(packet.Rows.size());
    for (const TRecord &row : packet.Rows) {
        if (row.size() != static_cast<size_t>(packet.FieldDefs.Count()))
            throw EDatabaseError(QStringLiteral("Paquete de datos no válido: una fila tiene %1 valores para %2 campos")
                                     .arg(row.size())
                                     .arg(packet.FieldDefs.Count()));
        TRecord r;
        r.reserve(row.size());
        for (int i = 0; i < FieldDefs().Count(); ++i)
            r.push_back(coerceToFieldType(FieldDefs()[i].DataType, row[static_cast<size_t>(i)], FieldDefs()[i].Name));
        rows.push_back(std::move(r));
    }
    appendRecords(std::move(rows));
}

void TClientDataSet::LoadFromFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se puede abrir el archivo \"%1\": %2").arg(fileName, f.errorString()));
    SetXMLData(QString::fromUtf8(f.readAll()));
}

void TClientDataSet::SaveToFile(const QString &fileName) const
{
    // The XML is built before the file is opened, so a value that cannot be written raises without
    // touching the disk. QSaveFile replaces the target only on commit(), which keeps the old
    // contents if a write fails.
    const QByteArray bytes = XMLData().toUtf8();
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EInOutError(QStringLiteral("No se puede escribir el archivo \"%1\": %2").arg(fileName, f.errorString()));
}

void TClientDataSet::Refresh()
{
    CheckActive();
}

void TClientDataSet::InternalOpen(std::vector<TRecord> &records)
{
    TDataPacket packet;
    if (loading_) {
        // The pending state is cleared before any value is coerced, so an exception further down
        // cannot leave a packet waiting for the next Open().
        packet = std::move(pending_);
        pending_ = {};
        loading_ = false;
    } else {
        fetchData(packet);
    }
    FieldDefs() = packet.FieldDefs;
    records.clear();
    records.reserve(packet.Rows.size());
    // Rows are indexed without a width check here, so a fetchData() override must supply at least
    // one value per field definition. Values are coerced in place and the rows then moved, not
    // copied.
    for (TRecord &row : packet.Rows) {
        for (int i = 0; i < packet.FieldDefs.Count(); ++i)
            row[static_cast<size_t>(i)] =
                coerceToFieldType(packet.FieldDefs[i].DataType, row[static_cast<size_t>(i)], packet.FieldDefs[i].Name);
        records.push_back(std::move(row));
    }
}

void TClientDataSet::InternalClose() {}

void TClientDataSet::fetchData(TDataPacket &)
{
    throw EDatabaseError(Name().isEmpty() ? QStringLiteral("Falta el proveedor de datos o el paquete de datos")
                                          : QStringLiteral("%1: Falta el proveedor de datos o el paquete de datos").arg(Name()));
}

} // namespace platform

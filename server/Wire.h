#pragma once
// The server tier's part of the wire codec: values between the wire (Variant
// messages) and QtSql (QVariant), and the field definitions of a result.
// Type codes, dates and currency are the shared codec's (wire/WireValue.h).

#include "appserver.pb.h"
#include "server/Db.h"
#include "wire/WireValue.h"

#include <QDateTime>
#include <QSqlRecord>
#include <QVariant>
#include <string_view>
#include <vector>

namespace vgn::server {

namespace pb = ::vgn::appserver;

// Short names of the wire's type codes (the platform's OLE codes).
using platform::VarType;
inline constexpr uint32_t VcEmpty = wire::code(VarType::Empty), VcNull = wire::code(VarType::Null),
                          VcSmallInt = wire::code(VarType::SmallInt), VcInteger = wire::code(VarType::Integer),
                          VcSingle = wire::code(VarType::Single), VcDouble = wire::code(VarType::Double),
                          VcCurrency = wire::code(VarType::Currency), VcDate = wire::code(VarType::Date),
                          VcOleStr = wire::code(VarType::OleStr), VcBoolean = wire::code(VarType::Boolean),
                          VcShortInt = wire::code(VarType::ShortInt), VcByte = wire::code(VarType::Byte),
                          VcWord = wire::code(VarType::Word), VcLongWord = wire::code(VarType::LongWord),
                          VcInt64 = wire::code(VarType::Int64), VcUInt64 = wire::code(VarType::UInt64),
                          VcString = wire::code(VarType::String), VcUString = wire::code(VarType::UString),
                          VcArrayFlag = wire::ArrayFlag, VcArrayOfVariant = wire::ArrayOfVariant,
                          VcArrayOfByte = wire::ArrayOfByte;

// Wire -> QtSql value for binding. Empty and Null both bind as SQL NULL.
QVariant toSqlValue(const pb::Variant &v);
// Wire value -> text / integer, for method arguments; false when not convertible.
bool wireToString(const pb::Variant &v, QString *out);
bool wireToInt64(const pb::Variant &v, int64_t *out);
bool wireToBool(const pb::Variant &v, bool *out);

void setNull(pb::Variant *v);
void setInt(pb::Variant *v, int64_t value, uint32_t code = VcInteger);
void setDouble(pb::Variant *v, double value, uint32_t code = VcDouble);
void setBool(pb::Variant *v, bool value);
void setString(pb::Variant *v, const QString &value);
pb::VariantArray *setArray(pb::Variant *v, int32_t lowBound = 0);

// A result value of a field, typed by its field definition.
void sqlToWire(const QVariant &value, pb::FieldType type, pb::Variant *out);
// The same for a value read in place (ReaderResult::raw): false where only
// sqlToWire on the value's QVariant gives what it must.
struct RawValue;
bool rawToWire(const RawValue &raw, pb::FieldType type, pb::Variant *out);
// True when sqlToWire sends a text value of a column of this type as the
// same text: such a column's UTF-8 may go to the wire as it is.
bool wireKeepsText(pb::FieldType type);
void setWireText(pb::Variant *out, std::string_view utf8);

struct TableColumnInfo {
    QString name; // as the catalog holds it
    pb::FieldType type = pb::FIELD_UNKNOWN;
    int size = 0;
    bool required = false;
    bool key = false;
};
// PostgreSQL: the statement that reads a table's columns (one `?`, the
// table's name) from the system catalogs, answering what the information
// schema's views answer: name, data_type, character_maximum_length,
// is_nullable, numeric_precision, numeric_scale and whether the primary key
// holds the column.
QString pgColumnsQuery();
// Columns of a table in their declared order; empty when the table does not exist.
std::vector<TableColumnInfo> tableColumns(Database &database, QSqlDatabase db, const QString &table);

// Field definitions of a result, completed from the database catalog of
// the table that the statement reads (size, required, key), when it names one.
std::vector<pb::FieldDef> describeResult(Database &database, QSqlDatabase db, const QSqlRecord &record, const QString &fromTable);

} // namespace vgn::server

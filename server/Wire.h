#pragma once
// Values between the wire (Variant messages) and QtSql (QVariant), and the
// field definitions of a result.

#include "appserver.pb.h"
#include "server/Db.h"

#include <QDateTime>
#include <QSqlRecord>
#include <QVariant>
#include <string_view>
#include <vector>

namespace vgn::server {

namespace pb = ::vgn::appserver;

// OLE type codes used on the wire.
enum VarCode : uint32_t {
    VcEmpty = 0, VcNull = 1, VcSmallInt = 2, VcInteger = 3, VcSingle = 4, VcDouble = 5, VcCurrency = 6,
    VcDate = 7, VcOleStr = 8, VcBoolean = 11, VcShortInt = 16, VcByte = 17, VcWord = 18, VcLongWord = 19,
    VcInt64 = 20, VcUInt64 = 21, VcString = 256, VcUString = 258,
    VcArrayFlag = 0x2000, VcArrayOfVariant = 0x200C, VcArrayOfByte = 0x2011,
};

// Days since 1899-12-30, the fraction the time of day, in local wall time.
double toDateTimeValue(const QDateTime &dt);
double toDateTimeValue(QDate date, int msOfDay);
QDateTime fromDateTimeValue(double days);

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
// Columns of a table in their declared order; empty when the table does not exist.
std::vector<TableColumnInfo> tableColumns(Database &database, QSqlDatabase db, const QString &table);

// Field definitions of a result, completed from the database catalog of
// the table that the statement reads (size, required, key), when it names one.
std::vector<pb::FieldDef> describeResult(Database &database, QSqlDatabase db, const QSqlRecord &record,
                                         const QString &fromTable);

} // namespace vgn::server

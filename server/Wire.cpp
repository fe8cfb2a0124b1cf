#include "server/Wire.h"

#include "platform/data/SqlSupport.h"
#include "server/Log.h"
#include "server/Reader.h"
#include "server/SqlText.h"

#include <QSqlField>
#include <QSqlQuery>
#include <QTimeZone>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vgn::server {

namespace {

// A catalog that cannot be read leaves the columns to the result's own
// types; the operator learns why from the log.
void logCatalogFailure(const QString &table, const QSqlError &e)
{
    logWarning("catalog.failed", {{"table", table}, {"error", sqlErrorText(e)}});
}
const QDate kEpoch(1899, 12, 30);

// The defaults stand for a column about which nothing is known; describeResult passes over an
// entry whose type is FIELD_UNKNOWN.
struct CatalogColumn {
    pb::FieldType type = pb::FIELD_UNKNOWN;
    int size = 0;
    int precision = 0;
    int scale = 0;
    bool required = false;
    bool key = false;
};

pb::FieldType typeFromDeclared(const QString &declared, int *size, int *precision, int *scale)
{
    const platform::sqlsupport::DeclaredType d = platform::sqlsupport::parseDeclaredType(declared);
    const QString &t = d.base;
    if (t.startsWith(u"VARCHAR") || t.startsWith(u"CHARACTER VARYING") || t.startsWith(u"NVARCHAR")) {
        *size = d.precision;
        return pb::FIELD_STRING;
    }
    if (t.startsWith(u"CHAR") || t.startsWith(u"NCHAR") || t.startsWith(u"BPCHAR") || t.startsWith(u"CHARACTER")) {
        *size = d.precision;
        if (*size == 0)
            *size = 1;
        return pb::FIELD_FIXED_CHAR;
    }
    if (t == u"SMALLINT" || t == u"INT2")
        return pb::FIELD_SMALLINT;
    if (t == u"INTEGER" || t == u"INT" || t == u"INT4")
        return pb::FIELD_INTEGER;
    if (t == u"BIGINT" || t == u"INT8")
        return pb::FIELD_LARGEINT;
    if (t.startsWith(u"DOUBLE") || t == u"FLOAT" || t == u"FLOAT8" || t == u"REAL" || t == u"FLOAT4")
        return pb::FIELD_FLOAT;
    if (t.startsWith(u"NUMERIC") || t.startsWith(u"DECIMAL")) {
        *precision = d.precision;
        *scale = d.scale;
        return pb::FIELD_BCD;
    }
    if (t.startsWith(u"TIMESTAMP") || t == u"DATETIME")
        return pb::FIELD_DATETIME;
    if (t == u"DATE")
        return pb::FIELD_DATE;
    if (t.startsWith(u"TIME"))
        return pb::FIELD_TIME;
    if (t == u"TEXT" || t == u"CLOB")
        return pb::FIELD_MEMO;
    if (t == u"BLOB" || t == u"BYTEA")
        return pb::FIELD_BLOB;
    if (t == u"BOOLEAN" || t == u"BOOL")
        return pb::FIELD_BOOLEAN;
    return pb::FIELD_UNKNOWN;
}

// A table's columns in their declared order, each with its name as the
// catalog holds it; empty when the table does not exist or cannot be read.
std::vector<std::pair<QString, CatalogColumn>> catalogColumns(Database &database, QSqlDatabase db, const QString &table)
{
    std::vector<std::pair<QString, CatalogColumn>> cols;
    if (!isPlainName(table))
        return cols;
    QSqlQuery q(db);
    if (database.dialect() == Dialect::SQLite) {
        if (!q.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table)))
            return cols;
        while (q.next()) {
            CatalogColumn c;
            c.type = typeFromDeclared(q.value(2).toString(), &c.size, &c.precision, &c.scale);
            c.required = q.value(3).toInt() != 0;
            c.key = q.value(5).toInt() > 0;
            cols.emplace_back(q.value(1).toString(), c);
        }
        return cols;
    }
    const bool prepared = q.prepare(pgColumnsQuery());
    q.addBindValue(table);
    if (!prepared || !q.exec()) {
        logCatalogFailure(table, q.lastError());
        return cols;
    }
    while (q.next()) {
        CatalogColumn c;
        QString declared = q.value(1).toString();
        if (declared == u"numeric")
            declared = QStringLiteral("NUMERIC(%1,%2)").arg(q.value(4).toInt()).arg(q.value(5).toInt());
        else if (!q.value(2).isNull())
            declared += QStringLiteral("(%1)").arg(q.value(2).toInt());
        c.type = typeFromDeclared(declared, &c.size, &c.precision, &c.scale);
        c.required = q.value(3).toString() == u"NO";
        c.key = q.value(6).toBool();
        cols.emplace_back(q.value(0).toString(), c);
    }
    return cols;
}

// Catalog of one table, keyed by upper-cased column name.
std::unordered_map<QString, CatalogColumn> tableCatalog(Database &database, QSqlDatabase db, const QString &table)
{
    std::unordered_map<QString, CatalogColumn> cols;
    for (const auto &[name, c] : catalogColumns(database, db, table))
        cols[name.toUpper()] = c;
    return cols;
}

pb::FieldType typeFromMeta(QMetaType mt)
{
    switch (mt.id()) {
    case QMetaType::Short:
        return pb::FIELD_SMALLINT;
    case QMetaType::Int:
        return pb::FIELD_INTEGER;
    case QMetaType::UInt:
        return pb::FIELD_LONGWORD;
    case QMetaType::LongLong:
        return pb::FIELD_LARGEINT;
    case QMetaType::ULongLong:
        return pb::FIELD_LARGEINT;
    case QMetaType::Double:
    case QMetaType::Float:
        return pb::FIELD_FLOAT;
    case QMetaType::Bool:
        return pb::FIELD_BOOLEAN;
    case QMetaType::QDate:
        return pb::FIELD_DATE;
    case QMetaType::QTime:
        return pb::FIELD_TIME;
    case QMetaType::QDateTime:
        return pb::FIELD_DATETIME;
    case QMetaType::QByteArray:
        return pb::FIELD_BLOB;
    case QMetaType::QString:
        return pb::FIELD_STRING;
    default:
        return pb::FIELD_UNKNOWN;
    }
}

// The forms the databases write, "yyyy-MM-dd" with an optional
// "[T ]HH:mm[:ss[.f]]" (one to three digits of a second), read straight into
// the date and the milliseconds of the day. Going through a local QDateTime
// would cost a mktime (and with it a look at the time zone file) per value,
// for parts that come out as they went in. Anything else is left to the
// general parser, which rounds finer fractions to the millisecond.
char16_t charAt(QStringView s, qsizetype i)
{
    return s[i].unicode();
}
char16_t charAt(std::string_view s, qsizetype i)
{
    return char16_t(static_cast<unsigned char>(s[size_t(i)]));
}

template <typename View> bool parseDateTimeFast(View s, QDate &date, int &msOfDay)
{
    const qsizetype n = qsizetype(s.size());
    auto at = [&](qsizetype i) { return charAt(s, i); };
    auto digits = [&](qsizetype from, int count, int &out) {
        if (from + count > n)
            return false;
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = at(from + i);
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + int(c - u'0');
        }
        out = v;
        return true;
    };
    int y = 0, mo = 0, d = 0;
    if (n < 10 || !digits(0, 4, y) || at(4) != u'-' || !digits(5, 2, mo) || at(7) != u'-' || !digits(8, 2, d))
        return false;
    if (!QDate::isValid(y, mo, d))
        return false;
    int h = 0, mi = 0, sec = 0, ms = 0;
    if (n > 10) {
        if ((at(10) != u'T' && at(10) != u' ') || n < 16 || !digits(11, 2, h) || at(13) != u':' || !digits(14, 2, mi))
            return false;
        qsizetype pos = 16;
        if (pos < n) {
            if (at(pos) != u':' || !digits(pos + 1, 2, sec))
                return false;
            pos += 3;
            if (pos < n) {
                const qsizetype places = n - pos - 1;
                if (at(pos) != u'.' || places < 1 || places > 3 || !digits(pos + 1, int(places), ms))
                    return false;
                for (qsizetype k = places; k < 3; ++k)
                    ms *= 10;
                pos = n;
            }
        }
        if (pos != n || h > 23 || mi > 59 || sec > 59)
            return false;
    }
    date = QDate(y, mo, d);
    msOfDay = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    return true;
}

QDateTime parseSqliteDateTime(const QString &s)
{
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!dt.isValid())
        dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(s, Qt::ISODate);
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}
} // namespace

// A PostgreSQL table's columns in their order: name, type, length,
// nullability, precision, scale and whether the primary key holds it, with
// the values and the visibility rules of the standard information schema,
// read from the system catalogs, which answer in a fraction of the time the
// schema's views take on a connection that has not yet read them.
QString pgColumnsQuery()
{
    return QStringLiteral(
        "SELECT a.attname, "
        "CASE WHEN tt.typelem <> 0 AND tt.typlen = -1 THEN 'ARRAY' "
        "WHEN tn.nspname = 'pg_catalog' THEN format_type(x.tid, NULL) ELSE 'USER-DEFINED' END, "
        "information_schema._pg_char_max_length(x.tid, x.tmod), "
        "CASE WHEN a.attnotnull OR (t.typtype = 'd' AND t.typnotnull) THEN 'NO' ELSE 'YES' END, "
        "information_schema._pg_numeric_precision(x.tid, x.tmod), information_schema._pg_numeric_scale(x.tid, x.tmod), "
        "EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid AND k.contype = 'p' AND a.attnum = ANY (k.conkey)) "
        "AND (pg_has_role(c.relowner, 'USAGE') OR has_table_privilege(c.oid, 'INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, "
        "TRIGGER') "
        "OR has_any_column_privilege(c.oid, 'INSERT, UPDATE, REFERENCES')) "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = c.oid JOIN pg_type t ON t.oid = a.atttypid "
        "CROSS JOIN LATERAL (SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END AS tid, "
        "CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END AS tmod) x "
        "JOIN pg_type tt ON tt.oid = x.tid JOIN pg_namespace tn ON tn.oid = tt.typnamespace "
        "WHERE n.nspname = current_schema() AND c.relname = LOWER(?) AND c.relkind IN ('r', 'v', 'f', 'p') "
        "AND a.attnum > 0 AND NOT a.attisdropped "
        "AND (pg_has_role(c.relowner, 'USAGE') OR has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')) "
        "ORDER BY a.attnum");
}

QVariant toSqlValue(const pb::Variant &v)
{
    const uint32_t t = v.type();
    switch (t) {
    case VcEmpty:
    case VcNull:
        return QVariant(QMetaType::fromType<QString>());
    case VcSmallInt:
    case VcInteger:
    case VcShortInt:
    case VcByte:
    case VcWord:
    case VcLongWord:
    case VcInt64:
        return QVariant(qlonglong(v.int_value()));
    case VcUInt64:
        return QVariant(qulonglong(v.uint_value()));
    case VcSingle:
    case VcDouble:
        return QVariant(v.double_value());
    case VcCurrency:
        return QVariant(wire::currencyFromWire(v.currency_scaled()));
    case VcDate:
        return QVariant(wire::dateFromWire(v.double_value()));
    case VcBoolean:
        return QVariant(v.bool_value());
    case VcOleStr:
    case VcString:
    case VcUString:
        return QVariant(QString::fromStdString(v.string_value()));
    case VcArrayOfByte:
        return QVariant(QByteArray::fromStdString(v.bytes_value()));
    default:
        return QVariant(QString::fromStdString(v.string_value()));
    }
}

bool wireToString(const pb::Variant &v, QString *out)
{
    switch (v.type()) {
    case VcEmpty:
    case VcNull:
        *out = QString();
        return true;
    case VcOleStr:
    case VcString:
    case VcUString:
        *out = QString::fromStdString(v.string_value());
        return true;
    case VcSmallInt:
    case VcInteger:
    case VcShortInt:
    case VcByte:
    case VcWord:
    case VcLongWord:
    case VcInt64:
        *out = QString::number(v.int_value());
        return true;
    case VcUInt64:
        *out = QString::number(v.uint_value());
        return true;
    case VcSingle:
    case VcDouble:
        *out = QString::number(v.double_value(), 'g', 17);
        return true;
    case VcBoolean:
        *out = v.bool_value() ? QStringLiteral("True") : QStringLiteral("False");
        return true;
    default:
        return false;
    }
}

bool wireToInt64(const pb::Variant &v, int64_t *out)
{
    switch (v.type()) {
    case VcSmallInt:
    case VcInteger:
    case VcShortInt:
    case VcByte:
    case VcWord:
    case VcLongWord:
    case VcInt64:
        *out = v.int_value();
        return true;
    case VcUInt64:
        if (v.uint_value() > uint64_t(INT64_MAX))
            return false;
        *out = int64_t(v.uint_value());
        return true;
    case VcSingle:
    case VcDouble:
    case VcDate: {
        const double d = v.double_value();
        // 2^63 itself is outside; every double below it converts exactly.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return false;
        *out = int64_t(d);
        return true;
    }
    case VcCurrency:
        if (v.currency_scaled() % 10000 != 0)
            return false;
        *out = v.currency_scaled() / 10000;
        return true;
    case VcBoolean:
        *out = v.bool_value() ? -1 : 0;
        return true;
    case VcOleStr:
    case VcString:
    case VcUString: {
        bool ok = false;
        *out = QString::fromStdString(v.string_value()).trimmed().toLongLong(&ok);
        return ok;
    }
    default:
        return false;
    }
}

bool wireToBool(const pb::Variant &v, bool *out)
{
    if (v.type() == VcBoolean) {
        *out = v.bool_value();
        return true;
    }
    int64_t i = 0;
    if (wireToInt64(v, &i)) {
        *out = i != 0;
        return true;
    }
    if (v.type() == VcOleStr || v.type() == VcString || v.type() == VcUString) {
        const QString s = QString::fromStdString(v.string_value()).trimmed().toLower();
        if (s == u"true" || s == u"verdadero") {
            *out = true;
            return true;
        }
        if (s == u"false" || s == u"falso") {
            *out = false;
            return true;
        }
    }
    return false;
}

void setNull(pb::Variant *v)
{
    v->Clear();
    v->set_type(VcNull);
}
void setInt(pb::Variant *v, int64_t value, uint32_t code)
{
    v->Clear();
    v->set_type(code);
    v->set_int_value(value);
}
void setDouble(pb::Variant *v, double value, uint32_t code)
{
    v->Clear();
    v->set_type(code);
    v->set_double_value(value);
}
void setBool(pb::Variant *v, bool value)
{
    v->Clear();
    v->set_type(VcBoolean);
    v->set_bool_value(value);
}
void setString(pb::Variant *v, const QString &value)
{
    v->Clear();
    v->set_type(VcUString);
    v->set_string_value(value.toStdString());
}
pb::VariantArray *setArray(pb::Variant *v, int32_t lowBound)
{
    v->Clear();
    v->set_type(VcArrayOfVariant);
    pb::VariantArray *a = v->mutable_array_value();
    a->set_low_bound(lowBound);
    return a;
}

namespace {

// Decimals travel as currency (four decimals, exact) when they fit, else as
// a double.
void sendDecimal(double d, pb::Variant *out)
{
    const std::optional<int64_t> scaled = wire::currencyToWire(d);
    if (!scaled) {
        setDouble(out, d, VcDouble);
        return;
    }
    out->Clear();
    out->set_type(VcCurrency);
    out->set_currency_scaled(*scaled);
}

// The type code of an integer column's values; a column of no declared type
// sends its integers as 64-bit.
uint32_t intCodeOf(pb::FieldType type)
{
    switch (type) {
    case pb::FIELD_SMALLINT:
        return VcSmallInt;
    case pb::FIELD_INTEGER:
    case pb::FIELD_AUTOINC:
        return VcInteger;
    case pb::FIELD_WORD:
        return VcWord;
    case pb::FIELD_LONGWORD:
        return VcLongWord;
    case pb::FIELD_SHORTINT:
        return VcShortInt;
    case pb::FIELD_BYTE:
        return VcByte;
    default:
        return VcInt64;
    }
}

} // namespace

void sqlToWire(const QVariant &value, pb::FieldType type, pb::Variant *out)
{
    if (value.isNull() || !value.isValid()) {
        setNull(out);
        return;
    }
    switch (type) {
    case pb::FIELD_SMALLINT:
        setInt(out, value.toLongLong(), VcSmallInt);
        return;
    case pb::FIELD_INTEGER:
    case pb::FIELD_AUTOINC:
        setInt(out, value.toLongLong(), VcInteger);
        return;
    case pb::FIELD_LARGEINT:
        setInt(out, value.toLongLong(), VcInt64);
        return;
    case pb::FIELD_WORD:
        setInt(out, value.toLongLong(), VcWord);
        return;
    case pb::FIELD_LONGWORD:
        setInt(out, value.toLongLong(), VcLongWord);
        return;
    case pb::FIELD_SHORTINT:
        setInt(out, value.toLongLong(), VcShortInt);
        return;
    case pb::FIELD_BYTE:
        setInt(out, value.toLongLong(), VcByte);
        return;
    case pb::FIELD_BOOLEAN:
        setBool(out, value.toBool());
        return;
    case pb::FIELD_FLOAT:
        setDouble(out, value.toDouble(), VcDouble);
        return;
    case pb::FIELD_BCD:
    case pb::FIELD_CURRENCY:
        sendDecimal(value.toDouble(), out);
        return;
    case pb::FIELD_DATE:
    case pb::FIELD_TIME:
    case pb::FIELD_DATETIME: {
        // Only the value's calendar parts travel, as they read in its own
        // time spec. A date the client cannot hold (beyond years 1 to 9999)
        // travels as its text, like any text that is no date.
        auto sendDate = [&](QDate d, int ms) {
            const std::optional<double> days = wire::dateToWire(d, ms);
            if (!days)
                return false;
            setDouble(out, *days, VcDate);
            return true;
        };
        const int id = value.metaType().id();
        if (id == QMetaType::QDate) {
            const QDate d = value.toDate();
            if (d.isValid() && sendDate(d, 0))
                return;
        } else if (id == QMetaType::QTime) {
            const QTime t = value.toTime();
            if (t.isValid() && sendDate(kEpoch, t.msecsSinceStartOfDay()))
                return;
        } else if (id == QMetaType::QString) {
            QDate d;
            int ms = 0;
            if (parseDateTimeFast(QStringView(*static_cast<const QString *>(value.constData())), d, ms) && sendDate(d, ms))
                return;
        }
        QDateTime dt;
        if (id == QMetaType::QDateTime)
            dt = value.toDateTime();
        else if (id != QMetaType::QDate && id != QMetaType::QTime)
            dt = parseSqliteDateTime(value.toString());
        if (!dt.isValid() || !sendDate(dt.date(), dt.time().msecsSinceStartOfDay())) {
            setString(out, value.toString());
            return;
        }
        return;
    }
    case pb::FIELD_BLOB:
    case pb::FIELD_GRAPHIC: {
        out->Clear();
        out->set_type(VcArrayOfByte);
        out->set_bytes_value(value.toByteArray().toStdString());
        return;
    }
    case pb::FIELD_UNKNOWN: {
        switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UInt:
            setInt(out, value.toLongLong(), VcInt64);
            return;
        case QMetaType::Double:
            setDouble(out, value.toDouble());
            return;
        case QMetaType::QByteArray:
            sqlToWire(value, pb::FIELD_BLOB, out);
            return;
        default:
            setString(out, value.toString());
            return;
        }
    }
    default:
        setString(out, value.toString());
        return;
    }
}

bool rawToWire(const RawValue &raw, pb::FieldType type, pb::Variant *out)
{
    if (raw.kind == RawValue::Null) {
        setNull(out);
        return true;
    }
    if (raw.kind == RawValue::Text) {
        if (type != pb::FIELD_DATE && type != pb::FIELD_TIME && type != pb::FIELD_DATETIME)
            return false;
        QDate d;
        int ms = 0;
        if (!parseDateTimeFast(raw.text, d, ms))
            return false;
        const std::optional<double> days = wire::dateToWire(d, ms);
        if (!days)
            return false;
        setDouble(out, *days, VcDate);
        return true;
    }
    const bool integer = raw.kind == RawValue::Integer;
    const double real = integer ? double(raw.integer) : raw.real;
    switch (type) {
    case pb::FIELD_SMALLINT:
    case pb::FIELD_INTEGER:
    case pb::FIELD_AUTOINC:
    case pb::FIELD_LARGEINT:
    case pb::FIELD_WORD:
    case pb::FIELD_LONGWORD:
    case pb::FIELD_SHORTINT:
    case pb::FIELD_BYTE:
    case pb::FIELD_BOOLEAN:
    case pb::FIELD_UNKNOWN:
        // A real number in an integer column rounds the way QVariant does.
        if (!integer) {
            if (type != pb::FIELD_UNKNOWN)
                return false;
            setDouble(out, real, VcDouble);
            return true;
        }
        if (type == pb::FIELD_BOOLEAN) {
            setBool(out, raw.integer != 0);
            return true;
        }
        setInt(out, raw.integer, intCodeOf(type));
        return true;
    case pb::FIELD_FLOAT:
        setDouble(out, real, VcDouble);
        return true;
    case pb::FIELD_BCD:
    case pb::FIELD_CURRENCY:
        sendDecimal(real, out);
        return true;
    default:
        return false;
    }
}

bool wireKeepsText(pb::FieldType type)
{
    switch (type) {
    case pb::FIELD_STRING:
    case pb::FIELD_FIXED_CHAR:
    case pb::FIELD_WIDE_STRING:
    case pb::FIELD_MEMO:
    case pb::FIELD_UNKNOWN:
        return true;
    default:
        return false;
    }
}

void setWireText(pb::Variant *out, std::string_view utf8)
{
    out->Clear();
    out->set_type(VcUString);
    out->set_string_value(utf8.data(), utf8.size());
}

std::vector<TableColumnInfo> tableColumns(Database &database, QSqlDatabase db, const QString &table)
{
    std::vector<TableColumnInfo> cols;
    for (const auto &[name, c] : catalogColumns(database, db, table))
        cols.push_back({name, c.type, c.size, c.required, c.key});
    return cols;
}

std::vector<pb::FieldDef> describeResult(Database &database, QSqlDatabase db, const QSqlRecord &record, const QString &fromTable)
{
    std::unordered_map<QString, CatalogColumn> catalog;
    if (!fromTable.isEmpty())
        catalog = tableCatalog(database, db, fromTable);
    // PostgreSQL folds unquoted names to lower case; columns are reported in
    // the letter case in which the statement names its table, so that
    // "SELECT * FROM GN_MNTAB" answers COD_EMPR and "select * from gn_paise"
    // answers cod_pais on either database.
    const bool lowerTable = !fromTable.isEmpty() && fromTable == fromTable.toLower();
    std::vector<pb::FieldDef> defs;
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField f = record.field(i);
        pb::FieldDef d;
        QString name = f.name();
        if (database.dialect() == Dialect::PostgreSQL && name == name.toLower() && !lowerTable)
            name = name.toUpper();
        d.set_name(name.toStdString());
        auto it = catalog.find(f.name().toUpper());
        if (it != catalog.end() && it->second.type != pb::FIELD_UNKNOWN) {
            d.set_type(it->second.type);
            d.set_size(it->second.size);
            d.set_required(it->second.required);
            d.set_key(it->second.key);
            d.set_precision(it->second.precision);
            d.set_scale(it->second.scale);
            d.set_origin((fromTable + u'.' + name).toStdString());
        } else {
            d.set_type(typeFromMeta(f.metaType()));
            if (d.type() == pb::FIELD_STRING)
                d.set_size(f.length() > 0 ? int(f.length()) : 255);
        }
        defs.push_back(d);
    }
    return defs;
}

} // namespace vgn::server

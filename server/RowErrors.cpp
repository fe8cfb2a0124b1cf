/*
 * Turns the refusal of one row into a Spanish sentence for the run's report. The native code of a
 * RowStatementError is classified into a kind, the row's own values are compared with the table's
 * columns to find which ones are concerned, and the sentence is composed from both. Any other
 * DbError, or a code in neither table, ends as the general sentence of RowErrorKind::Other.
 * refusedRowLine does the whole job for a report line and writes the database's own text to the
 * log first. The functions share no mutable state; the two code tables are constant.
 */
#include "server/RowErrors.h"

#include "server/Log.h"
#include "server/Wire.h"

#include <map>

namespace vgn::server {

// The whole extended code is looked up, not its low byte: 1555 is 6 * 256 + 19 and 787 is 3 * 256
// + 19, both constraint failures (19) that need different sentences. A bare 19 is not in the table
// and gives Other.
RowErrorKind classifyRowError(Dialect dialect, const QString &nativeCode)
{
    // The lookups are exact, so stray blanks are cut and letters raised first: " 22p02 " finds
    // 22P02.
    const QString code = nativeCode.trimmed().toUpper();
    if (dialect == Dialect::SQLite) {
        // Extended result codes: the primary code in the low byte.
        static const std::map<int, RowErrorKind> sqlite = {
            {1555, RowErrorKind::DuplicateKey},    // SQLITE_CONSTRAINT_PRIMARYKEY
            {2579, RowErrorKind::DuplicateKey},    // SQLITE_CONSTRAINT_ROWID
            {2067, RowErrorKind::UniqueValue},     // SQLITE_CONSTRAINT_UNIQUE
            {1299, RowErrorKind::MissingValue},    // SQLITE_CONSTRAINT_NOTNULL
            {787, RowErrorKind::MissingReference}, // SQLITE_CONSTRAINT_FOREIGNKEY
            {3091, RowErrorKind::WrongType},       // SQLITE_CONSTRAINT_DATATYPE
            {20, RowErrorKind::WrongType},         // SQLITE_MISMATCH
            {18, RowErrorKind::TextTooLong},       // SQLITE_TOOBIG
        };
        bool ok = false;
        const int n = code.toInt(&ok);
        // An empty code or one that is not a number stops here, before the lookup could take
        // toInt's 0 for a code.
        if (!ok)
            return RowErrorKind::Other;
        const auto it = sqlite.find(n);
        return it == sqlite.end() ? RowErrorKind::Other : it->second;
    }
    static const std::map<QString, RowErrorKind> postgres = {
        {QStringLiteral("23505"), RowErrorKind::DuplicateKey},     // unique_violation
        {QStringLiteral("23502"), RowErrorKind::MissingValue},     // not_null_violation
        {QStringLiteral("22001"), RowErrorKind::TextTooLong},      // string_data_right_truncation
        {QStringLiteral("23503"), RowErrorKind::MissingReference}, // foreign_key_violation
        {QStringLiteral("22P02"), RowErrorKind::WrongType},        // invalid_text_representation
        {QStringLiteral("42804"), RowErrorKind::WrongType},        // datatype_mismatch
        {QStringLiteral("22003"), RowErrorKind::WrongType},        // numeric_value_out_of_range
        {QStringLiteral("22007"), RowErrorKind::WrongType},        // invalid_datetime_format
        {QStringLiteral("22008"), RowErrorKind::WrongType},        // datetime_field_overflow
        {QStringLiteral("22018"), RowErrorKind::WrongType},        // invalid_character_value_for_cast
    };
    const auto it = postgres.find(code);
    return it == postgres.end() ? RowErrorKind::Other : it->second;
}

QString describeRowError(RowErrorKind kind, const RowErrorContext &c)
{
    const QString cols = c.columns.join(QStringLiteral(", "));
    // A text without the columns when the engine could not tell them; with
    // them, "de la columna X" or "de las columnas X, Y".
    auto aboutColumns = [&](const QString &withoutColumns, const QString &withColumns) {
        // The two texts number their markers differently: without columns %1 is the table; with
        // them %1 is the "de la columna" phrase, %2 the names and %3 the table. With column NOMBRE
        // and table CLIENTES the missing value reads "falta el valor obligatorio de la columna
        // NOMBRE de la tabla CLIENTES".
        if (c.columns.isEmpty())
            return withoutColumns.arg(c.table);
        return withColumns.arg(c.columns.size() == 1 ? QStringLiteral("de la columna") : QStringLiteral("de las columnas"), cols,
                               c.table);
    };
    QString what;
    switch (kind) {
    case RowErrorKind::DuplicateKey:
        what = c.columns.isEmpty()
                   ? QStringLiteral("ya existe en la tabla %1 un registro con la misma llave").arg(c.table)
                   : QStringLiteral("ya existe en la tabla %1 un registro con la misma llave (%2)").arg(c.table, cols);
        break;
    case RowErrorKind::UniqueValue:
        what = QStringLiteral("ya existe en la tabla %1 un registro con un valor que debe ser único").arg(c.table);
        break;
    case RowErrorKind::MissingValue:
        what = aboutColumns(QStringLiteral("falta un valor obligatorio de la tabla %1"),
                            QStringLiteral("falta el valor obligatorio %1 %2 de la tabla %3"));
        break;
    case RowErrorKind::TextTooLong:
        what = aboutColumns(QStringLiteral("un texto es más largo de lo que admite la tabla %1"),
                            QStringLiteral("el texto %1 %2 es más largo de lo que admite la tabla %3"));
        break;
    case RowErrorKind::WrongType:
        what = aboutColumns(QStringLiteral("un valor no es del tipo que admite la tabla %1"),
                            QStringLiteral("el valor %1 %2 no es del tipo que admite la tabla %3"));
        break;
    case RowErrorKind::MissingReference:
        // The same broken reference has two directions: on a delete other rows still point at this
        // one, otherwise this row points at one that is not there.
        what = c.deleting
                   ? QStringLiteral("no se puede eliminar de la tabla %1 porque otros registros lo referencian").arg(c.table)
                   : QStringLiteral("hace referencia a un registro que no existe (tabla %1)").arg(c.table);
        break;
    case RowErrorKind::Other:
        what = c.deleting ? QStringLiteral("la tabla %1 no permitió eliminarlo").arg(c.table)
                          : QStringLiteral("la tabla %1 no lo aceptó").arg(c.table);
        break;
    }
    // Both values go in with one arg call, so a "%2" inside a row's key value stays as text and is
    // not taken for a marker.
    return QStringLiteral("Registro %1: %2.").arg(c.row, what);
}

QString describeRefusedRow(Dialect dialect, const DbError &error, const RefusedRow &r)
{
    const auto *statement = dynamic_cast<const RowStatementError *>(&error);
    const RowErrorKind kind = statement ? classifyRowError(dialect, statement->nativeCode()) : RowErrorKind::Other;
    RowErrorContext c{r.table, r.row, {}, r.deleting};
    // The name is raised to upper case because valueColumns holds upper-case names. `given`
    // separates a column the run does not supply from one supplied as Null; it is also false when
    // there is no value list or the list is shorter than the names.
    auto valueOf = [&](const QString &column, bool *given) {
        const qsizetype at = r.valueColumns.indexOf(column.toUpper());
        *given = at >= 0 && r.values && at < r.values->size();
        return *given ? r.values->at(at) : QVariant();
    };
    // Without the table's columns, or on a delete, no column is looked for and the sentence names
    // the table alone.
    if (r.tableColumns && !r.deleting) {
        switch (kind) {
        case RowErrorKind::DuplicateKey:
            for (const TableColumnInfo &col : *r.tableColumns)
                if (col.key)
                    c.columns << col.name.toUpper();
            break;
        // Required columns supplied as Null win over those not supplied. With A, B and C required,
        // A = 1, B Null and C not supplied, only B is named; had B held a value, C would be.
        case RowErrorKind::MissingValue: {
            QStringList notGiven;
            for (const TableColumnInfo &col : *r.tableColumns) {
                if (!col.required)
                    continue;
                bool given = false;
                const QVariant v = valueOf(col.name, &given);
                if (given && v.isNull())
                    c.columns << col.name.toUpper();
                else if (!given)
                    notGiven << col.name.toUpper();
            }
            // A required column the run gives no value at all, when every
            // value it gives is there.
            if (c.columns.isEmpty())
                c.columns = notGiven;
            break;
        }
        case RowErrorKind::TextTooLong:
            for (const TableColumnInfo &col : *r.tableColumns) {
                bool given = false;
                const QVariant v = valueOf(col.name, &given);
                // A size of zero or less sets no bound to compare with. Lengths are counted in
                // QString's UTF-16 units: 12 letters against a size of 10 name the column. When no
                // column qualifies the list stays empty and the sentence speaks of the table only.
                if (given && col.size > 0
                    && (col.type == pb::FIELD_STRING || col.type == pb::FIELD_FIXED_CHAR || col.type == pb::FIELD_WIDE_STRING)
                    && !v.isNull() && v.toString().size() > col.size)
                    c.columns << col.name.toUpper();
            }
            break;
        default:
            break;
        }
    }
    return describeRowError(kind, c);
}

void logRefusedRow(const char *event, const DbError &error, const RefusedRow &r)
{
    // The database's own words, in English and naming its internals, are for
    // the administrator: one line of the server's log per refused row.
    const auto *statement = dynamic_cast<const RowStatementError *>(&error);
    // simplified() folds the line breaks of the database's message into blanks, which keeps the
    // entry on one line. The code is empty for an error that is not a RowStatementError.
    logEvent(LogLevel::Info, event,
             {{"table", r.table},
              {"row", r.row},
              {"deleting", r.deleting ? QStringLiteral("1") : QStringLiteral("0")},
              {"code", statement ? statement->nativeCode() : QString()},
              {"error", error.message().simplified()}});
}

QString refusedRowLine(Dialect dialect, const DbError &error, const RefusedRow &r)
{
    logRefusedRow("procesar.row_refused", error, r);
    // The description is joined with + after the heading's arg, so percent signs in the row's
    // values are not read as markers.
    return QStringLiteral("<b>%1</b>  ").arg(r.table) + describeRefusedRow(dialect, error, r);
}

} // namespace vgn::server

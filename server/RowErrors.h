#pragma once
// A row that the database refused during a maintenance run, told in the
// operator's words. The kind of refusal comes from the database's own code
// (SQLite's extended result code, PostgreSQL's SQLSTATE), never from its
// English message: that goes to the server's log, beside the row, for whoever
// administers the database; the operator's report reads Spanish only.

#include "server/Db.h"

#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace vgn::server {

enum class RowErrorKind { DuplicateKey, UniqueValue, MissingValue, TextTooLong, WrongType, MissingReference, Other };

RowErrorKind classifyRowError(Dialect dialect, const QString &nativeCode);

// What the engine knows of the refused row.
struct RowErrorContext {
    QString table;         // the table that refused the row
    QString row;           // the row, by its key values or its number
    QStringList columns;   // the columns or the key concerned, when the engine could tell them
    bool deleting = false; // the refusal came while deleting the row from the origin
};

// "Registro ...: <what happened>." The line's table heading is the caller's.
QString describeRowError(RowErrorKind kind, const RowErrorContext &context);

struct TableColumnInfo;

// The log line of a row that a run's statement refused: "<b>TABLE</b>
// Registro ...: ...". The columns concerned are found from the row's own
// values against the refusing table's columns (a Null where one is
// required, a text longer than its column).
struct RefusedRow {
    QString table;
    QString row;
    bool deleting = false;
    const std::vector<TableColumnInfo> *tableColumns = nullptr; // of the refusing table
    QStringList valueColumns;                                   // names of the values, upper case
    const QVariantList *values = nullptr;
};
QString refusedRowLine(Dialect dialect, const DbError &error, const RefusedRow &row);
// The same refusal without the heading and without the log line:
// "Registro ...: ...".
QString describeRefusedRow(Dialect dialect, const DbError &error, const RefusedRow &row);
// The log line of a refused row under `event`: the database's own text and
// code, which only the log may hold.
void logRefusedRow(const char *event, const DbError &error, const RefusedRow &row);

// A failed statement of the run, with the database's code beside its text.
class RowStatementError : public DbError {
public:
    explicit RowStatementError(const QSqlError &e) : DbError(e) {}
    RowStatementError(const QString &text, const QString &nativeCode) : DbError(text, nativeCode) {}
};

} // namespace vgn::server

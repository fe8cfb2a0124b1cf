#pragma once
// What the query and the provider share: turning a statement into a prepared
// QSqlQuery with its values bound, reading the column layout and the rows.

#include "RDatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

namespace platform::sqlsupport {

// The database's own message, for EDatabaseError.
QString messageOf(const QSqlError &error);
[[noreturn]] void raise(const QSqlError &error, const QString &prefix = QString());

// A column's declared type as the catalogs write it: "NUMERIC(10, 2)" gives
// base "NUMERIC", 10 and 2; "TIMESTAMP(3) WITH TIME ZONE" gives base
// "TIMESTAMP WITH TIME ZONE" and 3. Upper case, blanks folded.
struct DeclaredType {
    QString base;
    int precision = 0; // the first number in parentheses (a text's length)
    int scale = 0;     // the second
    bool hasArguments = false;
};
DeclaredType parseDeclaredType(const QString &declared);

// "VARCHAR(8)" -> ftString, 8. ftUnknown when the text says nothing known.
TFieldType typeFromDeclared(const QString &declared, int &size, SqlDialect dialect);

QVariant toSqlValue(const Variant &value, TFieldType type, SqlDialect dialect, const QString &name);
Variant fromSqlValue(const QVariant &value, TFieldType type, const QString &column);

// A statement ready to run: conditional text applied, markers replaced.
class Statement {
public:
    Statement(RDatabase &db, const QString &sql, bool parseParams = true);
    const QString &text() const { return parsed_.text; }
    const TParsedStatement &parsed() const { return parsed_; }
    // Prepares and binds every marker from params; output parameters are read back after exec.
    void exec(TParams &params);
    // The same, run on the query `kept` holds when that was prepared from
    // this text on this connection; else prepared anew and kept there. A
    // statement run again and again is prepared once. The owner lets go of
    // what it keeps before the connection closes.
    void exec(TParams &params, std::unique_ptr<QSqlQuery> &kept);
    void execWith(const std::vector<Variant> &values); // by order of first appearance
    QSqlQuery &query() { return *query_; }
    // Field definitions of the result, with types from the catalogue where a
    // column comes straight from a table.
    TFieldDefs fieldDefs();
    TRecord readRow(const TFieldDefs &defs) const;

private:
    void prepare(std::unique_ptr<QSqlQuery> *kept = nullptr);
    void bindAndRun(TParams &params);
    bool forwardOnly() const;
    RDatabase &db_;
    TParsedStatement parsed_;
    QSqlQuery own_;
    QSqlQuery *query_ = &own_; // own_, or the query a caller keeps
};

// `kept` when it holds a query prepared from `sql` on `db`'s connection; else
// a query newly prepared from it, which `kept` holds from then on.
QSqlQuery &keptQuery(std::unique_ptr<QSqlQuery> &kept, RDatabase &db, const QString &sql, bool forwardOnly);

// The one table a plain "SELECT ... FROM T [alias] [WHERE ...]" reads; empty
// for joins, unions, groupings and everything else.
QString singleBaseTable(const QString &sql);

} // namespace platform::sqlsupport

#pragma once
// Reading statement texts that arrive from clients: a small lexer that
// knows literals, quoted names, comments and parameters, so that checks
// never mistake a ';' or a keyword inside a literal for the real thing.

#include <QString>
#include <QStringList>
#include <vector>

namespace vgn::server {

struct SqlToken {
    enum Kind { Word, QuotedName, Literal, Number, Param, Symbol };
    Kind kind;
    QString text; // Word: as written; QuotedName: without quotes; Param: name without ':'
    int pos = 0;
};

// Throws SqlTextError on an unterminated literal, name or comment.
std::vector<SqlToken> tokenizeSql(const QString &sql);

struct SqlTextError {
    QString message;
};

// The checks answer an empty text when the statement passes, else the
// message for the client.

// Exactly one statement (a trailing ';' is allowed).
QString checkSingleStatement(const QString &sql);
// One statement that only reads: it starts with SELECT (or WITH ... SELECT)
// and holds no writing or session-changing keyword, and no name of the
// server's own login tables or of a function that runs other statements.
QString checkReadOnlySelect(const QString &sql);
// The first table named after the outermost FROM (upper-cased, without
// quotes or schema), and whether that FROM lists more than one table.
struct FromClause {
    QString table;
    bool single = false;
};
FromClause outerFromClause(const QString &sql);

// Runs of blanks (spaces, tabs, line breaks) folded to one blank, trimmed,
// upper-cased: the form in which registered statements are compared.
QString foldStatement(const QString &sql);

// Replaces each :NAME parameter by '?' and lists the names in order of
// appearance (a name used twice appears twice).
struct PositionalSql {
    QString sql;
    QStringList names;
};
PositionalSql toPositional(const QString &sql);

// Double-quoted identifier; refuses names that are not plain words
// (letters, digits, '_', optionally one schema dot).
bool isPlainName(const QString &name);

} // namespace vgn::server

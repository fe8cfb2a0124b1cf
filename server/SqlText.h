#pragma once
// Reading statement texts that arrive from clients, through the platform's
// SQL lexer, so that checks never mistake a ';' or a keyword inside a
// literal for the real thing.

#include <QString>
#include <QStringList>
#include <vector>

namespace vgn::server {

// A token is a view into the scanned text, which must outlive it: a
// statement is read once and nothing of it is copied.
struct SqlToken {
    enum Kind { Word, QuotedName, Literal, Number, Param, Symbol };
    Kind kind;
    // Word: as written; QuotedName, Literal: between the delimiters, as
    // written (a doubled quote stays doubled); Param: name without ':'.
    QStringView text;
    int pos = 0;
    // The decoded name of a Unicode-escaped quoted name (U&"..."), which
    // `text` then views; empty for every other token.
    QString decoded = {};
};

// Throws SqlTextError on an unterminated literal, name or comment.
std::vector<SqlToken> tokenizeSql(const QString &sql);
std::vector<SqlToken> tokenizeSql(QString &&) = delete; // the tokens would outlive the text

// A statement text read once; the checks below take it instead of
// reading the text again each.
struct SqlScan {
    explicit SqlScan(const QString &text);
    SqlScan(const SqlScan &) = delete;
    SqlScan &operator=(const SqlScan &) = delete;
    const QString sql;
    std::vector<SqlToken> tokens;
    QString error; // why the text could not be read; tokens are then empty
};

struct SqlTextError {
    QString message;
};

// The checks answer an empty text when the statement passes, else the
// message for the client.

// Exactly one statement (a trailing ';' is allowed).
QString checkSingleStatement(const QString &sql);
QString checkSingleStatement(const SqlScan &scan);
// One statement that only reads: it starts with SELECT (or WITH ... SELECT)
// and holds no writing or session-changing keyword, and no name of the
// server's own login tables or of a function that runs other statements.
QString checkReadOnlySelect(const QString &sql);
QString checkReadOnlySelect(const SqlScan &scan);
// The first table named after the outermost FROM (upper-cased, without
// quotes or schema), and whether that FROM lists more than one table.
struct FromClause {
    QString table;
    bool single = false;
};
FromClause outerFromClause(const QString &sql);
FromClause outerFromClause(const SqlScan &scan);

// Runs of blanks (spaces, tabs, line breaks) folded to one blank, trimmed,
// upper-cased: the form in which registered statements are compared.
QString foldStatement(const QString &sql);

// Replaces each :NAME parameter by '?' and lists the names in order of
// appearance (a name used twice appears twice).
struct PositionalSql {
    QString sql;
    QStringList names;
};
PositionalSql toPositional(const QString &sql); // throws SqlTextError
PositionalSql toPositional(const SqlScan &scan);

// Double-quoted identifier; refuses names that are not plain words
// (letters, digits, '_', optionally one schema dot).
bool isPlainName(const QString &name);

} // namespace vgn::server

// Statement texts from clients: the single-statement and read-only checks,
// the outer FROM, parameter rewriting and the folding that EjecutarSQL
// compares registered statements in. Whatever the read-only check lets
// through must be, by SQLite's own parser, one statement that only reads,
// and so must the count that GenerarCount wraps around it.

#include "fuzz_check.h"
#include "server/SqlText.h"

#include <sqlite3.h>

#include <QRegularExpression>
#include <QString>

namespace vgn::fuzz {
namespace {

sqlite3 *schemaDb()
{
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d,
                     "CREATE TABLE NO_ACUMU (COD_EMPR INTEGER, COD_EMPL TEXT, VAL_ACUM REAL, PRIMARY KEY (COD_EMPR, COD_EMPL));"
                     "CREATE TABLE GN_MNTAB (COD_EMPR INTEGER, TAB_ORIG TEXT, TAB_DEST TEXT, DES_CRIP TEXT);"
                     "CREATE TABLE T (A, B, C);",
                     nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

// Prepares text; true when SQLite accepts it. `reads` tells whether it is
// one statement that only reads and returns rows, with nothing after it
// but blanks, comments and semicolons.
bool prepareOne(const QByteArray &text, bool *reads)
{
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(schemaDb(), text.constData(), int(text.size()), &stmt, &tail) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return false;
    }
    *reads = sqlite3_stmt_readonly(stmt) && sqlite3_column_count(stmt) > 0;
    sqlite3_finalize(stmt);
    for (;;) {
        const char *rest = tail;
        sqlite3_stmt *next = nullptr;
        const int rc = sqlite3_prepare_v2(schemaDb(), rest, int(text.constData() + text.size() - rest), &next, &tail);
        if (next) {
            *reads = false;
            sqlite3_finalize(next);
            return true;
        }
        if (rc != SQLITE_OK || tail == rest || !tail || !*tail)
            break;
    }
    return true;
}

} // namespace

int sqlText(const uint8_t *data, size_t size)
{
    const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    using namespace vgn::server;

    const QString folded = foldStatement(sql);
    check(foldStatement(folded) == folded, "folding is not stable");

    bool lexes = true;
    try {
        const auto tokens = tokenizeSql(sql);
        for (const SqlToken &t : tokens)
            check(t.pos >= 0 && t.pos < sql.size(), "token outside the text");
        const PositionalSql ps = toPositional(sql);
        int marks = 0;
        for (const SqlToken &t : tokenizeSql(ps.sql))
            marks += t.kind == SqlToken::Symbol && t.text == u"?";
        int params = 0;
        for (const SqlToken &t : tokens)
            params += t.kind == SqlToken::Param;
        check(params == ps.names.size(), "parameter names lost");
        check(marks >= params, "a parameter was not replaced");
    } catch (const SqlTextError &e) {
        lexes = false;
        check(!e.message.isEmpty(), "lexer error without a message");
    }

    const QString single = checkSingleStatement(sql);
    const QString readOnly = checkReadOnlySelect(sql);
    check(single.isEmpty() || !readOnly.isEmpty(), "read-only check passed a text the single-statement check refused");
    check(lexes || !readOnly.isEmpty(), "read-only check passed a text that does not lex");
    (void)outerFromClause(sql);
    (void)isPlainName(sql);

    if (readOnly.isEmpty()) {
        bool reads = false;
        const QByteArray utf8 = sql.toUtf8();
        if (prepareOne(utf8, &reads))
            check(reads, "passed as read-only, but SQLite sees a write or a second statement: " + utf8.toStdString());
        QString inner = sql;
        inner.remove(QRegularExpression(QStringLiteral(";\\s*$")));
        const QByteArray counted = QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(inner).toUtf8();
        if (prepareOne(counted, &reads))
            check(reads, "the count around it writes or runs more: " + counted.toStdString());
    }
    return 0;
}

} // namespace vgn::fuzz

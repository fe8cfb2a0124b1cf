/*
 * Reads a client's statement into tokens and answers questions about it from those tokens: whether
 * it is a single statement, whether it only reads, and which table its outer FROM names. The text
 * goes through the platform's lexer, then U&"..." names are decoded, so the checks compare the
 * names PostgreSQL would use. SqlScan keeps the text and its tokens together and turns a reading
 * failure into an error message. The single-statement check reports that message and must pass
 * before the read-only check looks at any token. The FROM and parameter functions that take a scan
 * do not look at the error themselves.
 */
#include "server/SqlText.h"

#include "platform/data/Params.h"
#include "platform/data/SqlLexer.h"

#include <QSet>

namespace vgn::server {

namespace {
using platform::sql::TokenKind;

// Accepts a letter of any script; isPlainName's loop afterwards narrows the name to ASCII.
bool isWordStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

// Keywords that write, change the schema or the session, or leave the
// statement's own transaction. SELECT ... INTO creates a table on PostgreSQL
// and FOR UPDATE takes row locks: both are refused through their keywords.
const QSet<QString> &deniedWords()
{
    // Entries are upper case because checkReadOnlySelect upper-cases a token before the lookup.
    // Only bare words are looked up here, so a column named after one of them can still be used in
    // quotes, as in "COMMENT".
    static const QSet<QString> words = {
        QStringLiteral("INSERT"),   QStringLiteral("UPDATE"),   QStringLiteral("DELETE"),     QStringLiteral("MERGE"),
        QStringLiteral("UPSERT"),   QStringLiteral("CREATE"),   QStringLiteral("DROP"),       QStringLiteral("ALTER"),
        QStringLiteral("TRUNCATE"), QStringLiteral("ATTACH"),   QStringLiteral("DETACH"),     QStringLiteral("PRAGMA"),
        QStringLiteral("VACUUM"),   QStringLiteral("REINDEX"),  QStringLiteral("ANALYZE"),    QStringLiteral("GRANT"),
        QStringLiteral("REVOKE"),   QStringLiteral("COPY"),     QStringLiteral("INTO"),       QStringLiteral("LOCK"),
        QStringLiteral("CALL"),     QStringLiteral("EXEC"),     QStringLiteral("EXECUTE"),    QStringLiteral("DO"),
        QStringLiteral("SET"),      QStringLiteral("RESET"),    QStringLiteral("LISTEN"),     QStringLiteral("NOTIFY"),
        QStringLiteral("COMMIT"),   QStringLiteral("ROLLBACK"), QStringLiteral("BEGIN"),      QStringLiteral("SAVEPOINT"),
        QStringLiteral("RELEASE"),  QStringLiteral("PREPARE"),  QStringLiteral("DEALLOCATE"), QStringLiteral("DECLARE"),
        QStringLiteral("REFRESH"),  QStringLiteral("CLUSTER"),  QStringLiteral("COMMENT"),    QStringLiteral("SECURITY"),
        QStringLiteral("LOAD"),     QStringLiteral("IMPORT"),
    };
    return words;
}

// Names a client statement may not mention: the login and session tables,
// and functions that run a statement given as text, change settings, read
// server files or take locks.
bool isProtectedName(const QString &upper)
{
    static const QSet<QString> exact = {
        QStringLiteral("SET_CONFIG"),
        QStringLiteral("CURRENT_SETTING"),
        QStringLiteral("QUERY_TO_XML"),
        QStringLiteral("QUERY_TO_XMLSCHEMA"),
        QStringLiteral("QUERY_TO_XML_AND_XMLSCHEMA"),
        QStringLiteral("CURSOR_TO_XML"),
        QStringLiteral("TABLE_TO_XML"),
        QStringLiteral("TABLE_TO_XML_AND_XMLSCHEMA"),
        QStringLiteral("DATABASE_TO_XML"),
        QStringLiteral("SCHEMA_TO_XML"),
        QStringLiteral("LOAD_EXTENSION"),
        QStringLiteral("NEXTVAL"),
        QStringLiteral("SETVAL"),
        QStringLiteral("TXID_CURRENT"),
        QStringLiteral("PG_CURRENT_XACT_ID"),
    };
    // These match only as whole names, so a column called NEXTVALUE is not caught by NEXTVAL.
    if (exact.contains(upper))
        return true;
    // A prefix refuses every name that begins with it, aliases and columns included: PG_READ_
    // covers PG_READ_FILE and PG_READ_BINARY_FILE, but LO_ also refuses an alias such as LO_TOTAL.
    // The argument must already be upper case, since startsWith compares case-sensitively here.
    static const char *prefixes[] = {"VGN_",        "DBLINK",          "PG_READ_",     "PG_LS_",    "PG_STAT_FILE", "LO_",
                                     "PG_ADVISORY", "PG_TRY_ADVISORY", "PG_TERMINATE", "PG_CANCEL", "PG_RELOAD",    "PG_ROTATE",
                                     "PG_SLEEP",    "PG_NOTIFY",       "PG_LOGICAL",   "PG_CREATE", "PG_DROP",      "PG_FILE"};
    for (const char *p : prefixes)
        if (upper.startsWith(QLatin1String(p)))
            return true;
    return false;
}
// The body of a U&"..." name with its escapes undone: \XXXX and \+XXXXXX
// (hexadecimal code points) and a doubled escape character for itself, as
// PostgreSQL reads them; `escape` stands for the backslash after UESCAPE.
QString decodeUnicodeName(QStringView body, QChar escape)
{
    QString out;
    out.reserve(body.size());
    // Reads a fixed count of digits starting at `at`. The length test comes first because mid
    // would otherwise return a shorter run, and an escape cut off by the end of the name would be
    // accepted.
    auto hex = [&](qsizetype at, int digits, char32_t *cp) {
        if (at + digits > body.size())
            return false;
        bool ok = false;
        *cp = char32_t(body.mid(at, digits).toUInt(&ok, 16));
        return ok;
    };
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        // The token's text keeps a doubled quote as written, so the pair becomes one character
        // here, and the extra step of i skips the second quote.
        if (c == u'"' && i + 1 < body.size() && body[i + 1] == u'"') {
            out += u'"';
            ++i;
            continue;
        }
        if (c != escape) {
            out += c;
            continue;
        }
        // This has to come before the hexadecimal forms: otherwise the second escape character
        // would be taken for a digit and the name refused.
        if (i + 1 < body.size() && body[i + 1] == escape) {
            out += escape;
            ++i;
            continue;
        }
        char32_t cp = 0;
        if (i + 1 < body.size() && body[i + 1] == u'+') {
            if (!hex(i + 2, 6, &cp))
                throw SqlTextError{QStringLiteral("Nombre con escapes Unicode (U&) no válido en la sentencia.")};
            // i stands on the escape character, so this moves it to the last of the six digits and
            // the loop's own ++i goes past it. The short form works alike: in d\0061ta the escape
            // is at 1, the digits at 2 to 5, i becomes 5 and reading resumes at 6.
            i += 7;
        } else {
            if (!hex(i + 1, 4, &cp))
                throw SqlTextError{QStringLiteral("Nombre con escapes Unicode (U&) no válido en la sentencia.")};
            i += 4;
        }
        // Zero, values beyond Unicode and surrogate halves are refused. Each escape is judged
        // alone, so a character written as two surrogate escapes is refused too; the six-digit
        // form can express it.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw SqlTextError{QStringLiteral("Nombre con escapes Unicode (U&) no válido en la sentencia.")};
        out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

// PostgreSQL reads U&"d\0061ta" as the name "data": every check of names
// must see the name the database will, so such a name, with its UESCAPE
// clause if any, becomes one quoted name carrying its decoded text.
void decodeUnicodeNames(const QString &sql, std::vector<SqlToken> &tokens)
{
    // Filled only from the first Unicode name on, so a statement without one keeps its token list
    // untouched.
    std::vector<SqlToken> out;
    bool found = false;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const SqlToken &t = tokens[k];
        // The lexer delivers such a name as three tokens: U, & and the quoted name. The positions
        // must be adjacent, because with blanks between them, as in u & "a", the same tokens are a
        // column, an operator and another column.
        const bool unicodeName = t.kind == SqlToken::Word && (t.text == u"U" || t.text == u"u") && k + 2 < tokens.size()
                                 && tokens[k + 1].kind == SqlToken::Symbol && tokens[k + 1].text == u"&"
                                 && tokens[k + 1].pos == t.pos + 1 && tokens[k + 2].kind == SqlToken::QuotedName
                                 && tokens[k + 2].pos == t.pos + 2 && sql[t.pos + 2] == u'"';
        if (!unicodeName) {
            if (found)
                out.push_back(t);
            continue;
        }
        // The first name found brings over the k tokens before it. In SELECT U&"d\0061ta" FROM T
        // it is at k = 1: SELECT is copied, one merged token follows, and FROM and T are added by
        // later turns, so six tokens become four.
        if (!found)
            out.assign(tokens.begin(), tokens.begin() + qsizetype(k));
        found = true;
        const SqlToken &name = tokens[k + 2];
        QChar escape = u'\\';
        size_t last = k + 2;
        // The clause takes two more tokens, the word and its literal. The literal must hold
        // exactly one character, which replaces the backslash for this name only, and `last` moves
        // on so that both tokens are dropped.
        if (k + 4 < tokens.size() && tokens[k + 3].kind == SqlToken::Word
            && tokens[k + 3].text.compare(u"UESCAPE", Qt::CaseInsensitive) == 0 && tokens[k + 4].kind == SqlToken::Literal) {
            if (tokens[k + 4].text.size() != 1)
                throw SqlTextError{QStringLiteral("Nombre con escapes Unicode (U&) no válido en la sentencia.")};
            escape = tokens[k + 4].text[0];
            last = k + 4;
        }
        SqlToken merged{SqlToken::QuotedName, QStringView(), t.pos, decodeUnicodeName(name.text, escape)};
        // The view stays valid when the token is moved or copied, because QString keeps its
        // characters on the heap: a move hands the buffer over and a copy shares it. Changing
        // `decoded` later would leave `text` viewing the old characters.
        merged.text = QStringView(merged.decoded);
        out.push_back(std::move(merged));
        k = last;
    }
    if (found)
        tokens = std::move(out);
}

} // namespace

std::vector<SqlToken> tokenizeSql(const QString &sqlText)
{
    std::vector<SqlToken> out;
    platform::sql::Lexer lexer(sqlText);
    platform::sql::Token t;
    while (lexer.next(t)) {
        const int pos = int(t.pos);
        switch (t.kind) {
        case TokenKind::Comment:
            // Only an unclosed comment comes back from the lexer.
            throw SqlTextError{QStringLiteral("Comentario sin cerrar en la sentencia.")};
        case TokenKind::Text:
            if (t.unterminated)
                throw SqlTextError{QStringLiteral("Texto sin cerrar en la sentencia.")};
            // The text excludes the delimiters, but pos is where the whole token starts, prefix
            // included. checkSingleStatement relies on this to recognise $...$ and E'...'
            // literals.
            out.push_back({SqlToken::Literal, t.body(), pos});
            break;
        case TokenKind::QuotedName:
            if (t.unterminated)
                throw SqlTextError{QStringLiteral("Nombre entre comillas sin cerrar en la sentencia.")};
            out.push_back({SqlToken::QuotedName, t.body(), pos});
            break;
        case TokenKind::Word:
            out.push_back({SqlToken::Word, t.text, pos});
            break;
        case TokenKind::Number:
            out.push_back({SqlToken::Number, t.text, pos});
            break;
        case TokenKind::Param:
            // Only :NAME is bound by name here; '?' and $1 are the
            // database's own placeholders and stay symbols of the text.
            if (t.text.startsWith(u':'))
                out.push_back({SqlToken::Param, t.body(), pos});
            else
                out.push_back({SqlToken::Symbol, t.text, pos});
            break;
        case TokenKind::Symbol:
            out.push_back({SqlToken::Symbol, t.text, pos});
            break;
        }
    }
    // Runs once all tokens are known, because recognising a name looks up to four tokens ahead. A
    // bad escape throws SqlTextError, just like an unclosed text above.
    decodeUnicodeNames(sqlText, out);
    return out;
}

// The text is copied into the member first and the member is what gets read, so the tokens view
// characters this object owns and the caller's string may go away. A failure is stored instead of
// thrown, and callers that take a scan have to look at `error`.
SqlScan::SqlScan(const QString &text) : sql(text)
{
    try {
        tokens = tokenizeSql(sql);
    } catch (const SqlTextError &e) {
        error = e.message;
        tokens.clear();
    }
}

QString checkSingleStatement(const QString &sql)
{
    // The temporary scan lives until the call returns, and the answer is a QString of its own, so
    // nothing views the scan afterwards.
    return checkSingleStatement(SqlScan(sql));
}

QString checkSingleStatement(const SqlScan &scan)
{
    const QString &sql = scan.sql;
    const std::vector<SqlToken> &tokens = scan.tokens;
    // The error comes before the test for no tokens: a failed scan has none either, and would
    // otherwise be reported as an empty statement.
    if (!scan.error.isEmpty())
        return scan.error;
    // Also reached by a text of blanks and closed comments, for which the lexer returns no token.
    if (tokens.empty())
        return QStringLiteral("La sentencia está vacía.");
    // Texts that the two databases read differently from each other and
    // from this lexer: both stop at a null character; SQLite takes $name$
    // for a parameter where PostgreSQL opens a dollar-quoted text; in
    // PostgreSQL's E'...' a backslash escapes the quote. What one of them
    // reads as text the other could run, so they are refused outright.
    if (sql.contains(QChar(u'\0')))
        return QStringLiteral("La sentencia contiene un carácter nulo.");
    for (const SqlToken &t : tokens) {
        if (t.kind != SqlToken::Literal)
            continue;
        if (sql[t.pos] == u'$')
            return QStringLiteral("La sentencia usa textos entre signos de dólar ($...$), que no se admiten.");
        if (sql[t.pos] == u'E' || sql[t.pos] == u'e')
            return QStringLiteral("La sentencia usa textos con escapes (E'...'), que no se admiten.");
    }
    // The first ';' decides: after it only further ';' may follow, so "SELECT 1;;" passes and
    // "SELECT 1; SELECT 2" is refused. A ';' inside a literal or a quoted name is not a Symbol and
    // does not count.
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind == SqlToken::Symbol && tokens[k].text == u";") {
            for (size_t m = k + 1; m < tokens.size(); ++m)
                if (!(tokens[m].kind == SqlToken::Symbol && tokens[m].text == u";"))
                    return QStringLiteral("Solo se admite una sentencia; se encontró más de una.");
            break;
        }
    }
    return {};
}

QString checkReadOnlySelect(const QString &sql)
{
    return checkReadOnlySelect(SqlScan(sql));
}

QString checkReadOnlySelect(const SqlScan &scan)
{
    // Has to run first: it refuses an unreadable or empty text, and front() below needs at least
    // one token.
    const QString single = checkSingleStatement(scan);
    if (!single.isEmpty())
        return single;
    const std::vector<SqlToken> &tokens = scan.tokens;
    const QString first = tokens.front().kind == SqlToken::Word ? tokens.front().text.toString().toUpper() : QString();
    // A parenthesis may open a query such as (SELECT ...) UNION (SELECT ...). WITH is no promise
    // of reading only, since PostgreSQL allows a DELETE inside it; the loop below finds that word
    // wherever it stands.
    if (first != u"SELECT" && first != u"WITH" && !(tokens.front().text == u"("))
        return QStringLiteral("Solo se admiten consultas (SELECT) de solo lectura.");
    for (const SqlToken &t : tokens) {
        if (t.kind != SqlToken::Word && t.kind != SqlToken::QuotedName)
            continue;
        // Literals were skipped above, so the value 'DELETE' passes. A quoted name escapes the
        // keyword test but not the protected names: "vgn_x" becomes VGN_X and is refused by its
        // prefix.
        const QString upper = t.text.toString().toUpper();
        if (t.kind == SqlToken::Word && deniedWords().contains(upper))
            return QStringLiteral("Solo se admiten consultas de solo lectura; la sentencia contiene %1.").arg(upper);
        // A token holding a dot is tested again by what follows the last one: in PUBLIC.DBLINK the
        // dot is at 6 and the rest, DBLINK, is refused.
        const int dot = int(upper.lastIndexOf(u'.'));
        if (isProtectedName(upper) || (dot >= 0 && isProtectedName(upper.mid(dot + 1))))
            return QStringLiteral("La sentencia se refiere a %1, que no se puede consultar.").arg(t.text);
    }
    return {};
}

FromClause outerFromClause(const QString &sql)
{
    return outerFromClause(SqlScan(sql));
}

FromClause outerFromClause(const SqlScan &scan)
{
    FromClause fc;
    const std::vector<SqlToken> &tokens = scan.tokens;
    // Only a FROM outside all parentheses counts, which passes over subqueries, WITH bodies and
    // EXTRACT(YEAR FROM d). A query wholly in parentheses therefore yields the default answer, no
    // table and single false, as does a failed scan, which has no tokens.
    int depth = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const SqlToken &t = tokens[k];
        if (t.kind == SqlToken::Symbol) {
            if (t.text == u"(")
                ++depth;
            else if (t.text == u")")
                --depth;
            continue;
        }
        if (depth != 0 || t.kind != SqlToken::Word || t.text.toString().toUpper() != u"FROM")
            continue;
        size_t m = k + 1;
        // FROM followed by a subquery names no table: the answer keeps an empty table and single
        // false.
        if (m >= tokens.size() || (tokens[m].kind != SqlToken::Word && tokens[m].kind != SqlToken::QuotedName))
            return fc;
        QStringView name = tokens[m].text;
        // schema.table
        if (m + 2 < tokens.size() && tokens[m + 1].kind == SqlToken::Symbol && tokens[m + 1].text == u"."
            && (tokens[m + 2].kind == SqlToken::Word || tokens[m + 2].kind == SqlToken::QuotedName)) {
            // m moves to the table's own token, so that the search for further sources starts
            // after the full name.
            name = tokens[m + 2].text;
            m += 2;
        }
        fc.table = name.toString().toUpper();
        fc.single = true;
        // Anything that adds a second source at this level: a comma or a JOIN
        // before the clause ends.
        static const QSet<QString> enders = {QStringLiteral("WHERE"),  QStringLiteral("GROUP"),     QStringLiteral("ORDER"),
                                             QStringLiteral("HAVING"), QStringLiteral("LIMIT"),     QStringLiteral("UNION"),
                                             QStringLiteral("EXCEPT"), QStringLiteral("INTERSECT"), QStringLiteral("OFFSET"),
                                             QStringLiteral("WINDOW")};
        // Counts parentheses from the table name on, so that commas within a function's arguments
        // or an IN list are not taken for a second source.
        int d = 0;
        for (size_t j = m + 1; j < tokens.size(); ++j) {
            const SqlToken &u = tokens[j];
            if (u.kind == SqlToken::Symbol) {
                if (u.text == u"(")
                    ++d;
                else if (u.text == u")")
                    --d;
                else if (u.text == u"," && d == 0)
                    fc.single = false;
                // A closing parenthesis without its opening one ends the search.
                if (d < 0)
                    break;
                continue;
            }
            if (d != 0 || u.kind != SqlToken::Word)
                continue;
            const QString w = u.text.toString().toUpper();
            // Stopping here keeps later commas out of the count: in FROM A ORDER BY x, y the comma
            // separates sort keys and A remains the single table.
            if (enders.contains(w)) {
                if (w == u"UNION" || w == u"EXCEPT" || w == u"INTERSECT")
                    fc.single = false;
                // In FROM A WHERE x = 1 UNION SELECT y FROM B the scan stops at WHERE, and this
                // loop goes on to find UNION and clears single. d can be reused because an ender
                // is recognised only when d is 0.
                if (w != u"UNION" && w != u"EXCEPT" && w != u"INTERSECT") {
                    // a set operation later at the top level still adds sources
                    for (size_t z = j + 1; z < tokens.size(); ++z) {
                        if (tokens[z].kind == SqlToken::Symbol) {
                            if (tokens[z].text == u"(")
                                ++d;
                            else if (tokens[z].text == u")")
                                --d;
                        } else if (d == 0 && tokens[z].kind == SqlToken::Word) {
                            const QString v = tokens[z].text.toString().toUpper();
                            if (v == u"UNION" || v == u"EXCEPT" || v == u"INTERSECT")
                                fc.single = false;
                        }
                    }
                }
                break;
            }
            // LEFT, INNER, CROSS and similar joins all contain this word, so one test covers them.
            if (w == u"JOIN")
                fc.single = false;
        }
        return fc;
    }
    return fc;
}

QString foldStatement(const QString &sql)
{
    // Works on the raw text, not on tokens, so blanks and letter case inside literals are folded
    // as well: 'a  b' and 'A B' give the same result.
    return sql.simplified().toUpper();
}

PositionalSql toPositional(const QString &sql)
{
    const SqlScan scan(sql);
    // This overload throws the reading error; the one taking a scan does not test it, so its
    // caller has to.
    if (!scan.error.isEmpty())
        throw SqlTextError{scan.error};
    return toPositional(scan);
}

PositionalSql toPositional(const SqlScan &scan)
{
    // The client's own parameter reading, so that both tiers number the same
    // markers of a text.
    platform::TParsedStatement parsed = platform::ParseSqlParams(scan.sql);
    // The text is parsed again from scan.sql, and the scan's tokens play no part in the numbering.
    return {std::move(parsed.text), std::move(parsed.markers)};
}

bool isPlainName(const QString &name)
{
    // 63 characters pass and 64 do not. The empty test also protects the access to name[0] below.
    if (name.isEmpty() || name.size() > 63)
        return false;
    if (!isWordStart(name[0]))
        return false;
    // isLetterOrNumber admits letters such as é, which the test against 127 then refuses. A dot, a
    // blank or a quote fails too, so a name with its schema, like public.t, is not plain.
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_') || c.unicode() > 127)
            return false;
    return true;
}

} // namespace vgn::server

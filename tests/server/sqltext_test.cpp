// Reading client statements: the checks that decide what may run.

#include "server/SqlText.h"

#include <gtest/gtest.h>

namespace vgn::server {
namespace {

// checkReadOnlySelect answers with a text that is empty when the statement may run, so the table
// settles acceptance or refusal and leaves the wording of a refusal open. Forbidden words count
// where they would act as SQL: DELETE inside a literal or a comment and "update" as a quoted name
// pass, while DELETE inside a WITH does not.
TEST(SqlTextTest, ReadOnlyCheck)
{
    struct Case {
        const char *sql;
        // True expects an empty answer. One closing semicolon with blanks after it is accepted,
        // but text after a semicolon is refused, as in ";;x".
        bool ok;
    } cases[] = {
        {"SELECT * FROM GN_MNTAB", true},
        {"  select a from t where b = 'DELETE; DROP' ;  ", true},
        {"WITH x AS (SELECT 1 AS a) SELECT a FROM x", true},
        {"SELECT \"update\" FROM t", true},
        {"SELECT * FROM t -- ; DELETE FROM t", true},
        {"SELECT * FROM t /* ; */ WHERE 1 = 1", true},
        {"SELECT REPLACE(NOM_EMPR, 'A', 'B') FROM GN_EMPRE", true},
        {"SELECT * FROM t; DELETE FROM t", false},
        {"SELECT * FROM t;;x", false},
        {"DELETE FROM t", false},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
        {"SELECT * INTO t2 FROM t", false},
        {"SELECT * FROM t FOR UPDATE", false},
        {"SELECT * FROM vgn_sessions", false},
        {"SELECT * FROM public.VGN_USERS", false},
        {"SELECT pg_sleep(10)", false},
        {"SELECT * FROM t WHERE a = 'unclosed", false},
        {"SELECT * FROM t /* unclosed", false},
        {"EXPLAIN SELECT 1", false},
        // Quoting the databases read differently: the hidden part would run.
        {"SELECT $t$, * FROM VGN_SESSIONS WHERE $t$ IS NULL", false},
        {"SELECT $$ ; DELETE FROM t $$", false},
        {"SELECT E'\\'' , * FROM VGN_USERS --'", false},
        {"SELECT e'x' FROM t", false},
        {"SELECT 'US$' FROM t WHERE b = 'E' AND c = 1", true},
        // Unicode-escaped names are checked as the name PostgreSQL reads.
        {"SELECT U&\"\\0073et_config\"('statement_timeout', '0', true)", false},
        {"SELECT * FROM u&\"vgn\\005fsessions\"", false},
        {"SELECT U&\"!0073et_config\" UESCAPE '!'('lock_timeout', '0', true)", false},
        {"SELECT U&\"\\+00004E\\004F\" FROM t", true},
        {"SELECT U&\"\\00zz\" FROM t", false},
        {"SELECT U&\"x\" UESCAPE 'ab' FROM t", false},
        {"SELECT pg_current_xact_id()", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkReadOnlySelect(QString::fromLatin1(c.sql)).isEmpty(), c.ok) << c.sql;
}

// The table sought is the one in the outermost FROM, given in upper case. For the third statement
// that is NO_ACUMU, not OTRA, whose FROM lies inside parentheses.
TEST(SqlTextTest, OuterFromTable)
{
    struct Case {
        const char *sql, *table;
        // False once a join, a comma or a UNION brings a second source at the outer level; the
        // first table is still reported then. The comma in "FROM B, C" belongs to a subquery, so
        // it leaves this true.
        bool single;
    } cases[] = {
        {"SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1", "NO_ACUMU", true},
        {" SELECT * FROM no_acumu", "NO_ACUMU", true},
        {"SELECT (SELECT MAX(x) FROM OTRA) FROM NO_ACUMU", "NO_ACUMU", true},
        {"SELECT * FROM NO_ACUMU a JOIN NO_NOVED b ON 1=1", "NO_ACUMU", false},
        {"SELECT * FROM NO_ACUMU, NO_NOVED", "NO_ACUMU", false},
        {"SELECT * FROM NO_ACUMU WHERE 1=1 UNION SELECT * FROM NO_NOVED", "NO_ACUMU", false},
        {"SELECT * FROM NO_ACUMU WHERE X IN (SELECT X FROM B, C)", "NO_ACUMU", true},
        {"SELECT * FROM U&\"NO\\005fACUMU\" WHERE 1 = 1", "NO_ACUMU", true},
    };
    for (const Case &c : cases) {
        const FromClause fc = outerFromClause(QString::fromLatin1(c.sql));
        EXPECT_EQ(fc.table, QString::fromLatin1(c.table)) << c.sql;
        EXPECT_EQ(fc.single, c.single) << c.sql;
    }
}

// The names come back once per question mark, in the order of the marks, so PSM_X appears twice
// and values can be bound by position. The colon in the literal ':NO' and the double colon of the
// cast start no parameter.
TEST(SqlTextTest, PositionalParametersAndFolding)
{
    const PositionalSql p =
        toPositional(QStringLiteral("SELECT ':NO' , a::text FROM t WHERE a = :PSM_X AND b = :PST_Y OR c = :PSM_X"));
    EXPECT_EQ(p.sql, QStringLiteral("SELECT ':NO' , a::text FROM t WHERE a = ? AND b = ? OR c = ?"));
    EXPECT_EQ(p.names, (QStringList{QStringLiteral("PSM_X"), QStringLiteral("PST_Y"), QStringLiteral("PSM_X")}));
    // Folding trims the ends, turns each run of blanks, tabs and line ends into one space and
    // raises the letters to upper case, so statements that differ in layout alone compare equal.
    EXPECT_EQ(foldStatement(QStringLiteral(" delete  from\tX \r\n where (a = :B) ")),
              QStringLiteral("DELETE FROM X WHERE (A = :B)"));
}

} // namespace
} // namespace vgn::server

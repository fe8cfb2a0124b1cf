// Statement text handling that needs no database: conditional text, parameter
// markers, drivers that are not there.

#include "platform/core/Exceptions.h"
#include "platform/data/RDatabase.h"
#include "platform/data/SqlSupport.h"

#include <gtest/gtest.h>

using namespace platform;

// A block's text stays when its id matches the driver, ignoring case, and otherwise goes together
// with its markers. Text outside the blocks is not tidied: for ORA the space before and the space
// after the dropped hint both remain, which is why two spaces are expected after GN_DLOGE.
TEST(ConditionalTextTest, KeptForItsDriverDroppedForEveryOther)
{
    // The markers vary in case and inner spacing on purpose. Spaces inside the braces are ignored,
    // while those between the markers belong to the text.
    const QString sql = QStringLiteral("SELECT * FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi} WHERE 1=1{If ORA} AND ROWNUM < 2{FI}"
                                       "{ if pg } LIMIT 1{ fi }{IF SQLITE} LIMIT 2{fi}");
    struct Case {
        const char *driver;
        const char *expected;
    };
    const Case cases[] = {
        {"MSSQL", "SELECT * FROM GN_DLOGE WITH (NOLOCK) WHERE 1=1"}, {"ORA", "SELECT * FROM GN_DLOGE  WHERE 1=1 AND ROWNUM < 2"},
        {"PG", "SELECT * FROM GN_DLOGE  WHERE 1=1 LIMIT 1"},         {"SQLITE", "SELECT * FROM GN_DLOGE  WHERE 1=1 LIMIT 2"},
        {"mssql", "SELECT * FROM GN_DLOGE WITH (NOLOCK) WHERE 1=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.driver);
        EXPECT_EQ(RDatabase::ApplyConditionalText(sql, QString::fromLatin1(c.driver)), QString::fromLatin1(c.expected));
    }
    // Nested blocks need both drivers to match; a text without escapes is untouched.
    EXPECT_EQ(RDatabase::ApplyConditionalText(QStringLiteral("a{IF PG}b{IF ORA}c{fi}d{fi}e"), QStringLiteral("PG")),
              QStringLiteral("abde"));
    // Braces that hold neither IF nor fi are ordinary text.
    EXPECT_EQ(RDatabase::ApplyConditionalText(QStringLiteral("x = '{a}'"), QStringLiteral("PG")), QStringLiteral("x = '{a}'"));
    // The driver id can come from the DriverID parameter.
    RDatabase db;
    db.Params() << QStringLiteral("DriverID=MSSQL");
    EXPECT_EQ(db.ApplyConditionalText(QStringLiteral("A{IF MSSQL}B{fi}")), QStringLiteral("AB"));
}

TEST(ConditionalTextTest, UnbalancedEscapesAreRefused)
{
    // The driver matches here, so the refusal comes from the missing end marker and not from the
    // choice of text.
    EXPECT_THROW(RDatabase::ApplyConditionalText(QStringLiteral("a {IF PG} b"), QStringLiteral("PG")), EDatabaseError);
    EXPECT_THROW(RDatabase::ApplyConditionalText(QStringLiteral("a {fi} b"), QStringLiteral("PG")), EDatabaseError);
    EXPECT_THROW(RDatabase::ApplyConditionalText(QStringLiteral("{IF PG}{IF ORA}{fi}"), QStringLiteral("PG")), EDatabaseError);
}

TEST(ParamParsingTest, MarkersOutsideLiteralsCommentsAndCasts)
{
    struct Case {
        const char *sql;
        const char *text;
        // One name per question mark, in text order and with repeats, so PSTACT_USUA appears twice
        // when it is used twice. uniqueNames is the list without repeats.
        QStringList markers;
    };
    // A colon starts a marker only when a name follows, so the cast in :V::integer and the :1 stay
    // as they are. Quoted text, bracketed names, comments and dollar-quoted bodies are copied
    // unchanged, and a literal or comment left open runs to the end of the text.
    const Case cases[] = {
        {"SELECT * FROM T WHERE A = :A AND B = :B", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "B"}},
        {"WHERE X = ':NOT' AND Y = :YES", "WHERE X = ':NOT' AND Y = ?", {"YES"}},
        {"WHERE X = 'it''s :NOT' AND Y = :Y", "WHERE X = 'it''s :NOT' AND Y = ?", {"Y"}},
        {"SELECT \"A:B\" FROM T WHERE C = :C", "SELECT \"A:B\" FROM T WHERE C = ?", {"C"}},
        {"SELECT :V::integer, x::text", "SELECT ?::integer, x::text", {"V"}},
        {"SELECT 1 -- :NOT\nWHERE a = :A", "SELECT 1 -- :NOT\nWHERE a = ?", {"A"}},
        {"SELECT /* :NOT */ :A", "SELECT /* :NOT */ ?", {"A"}},
        {"VALUES(:PSTACT_USUA, :PDTACT_HORA,:PSTACT_USUA)", "VALUES(?, ?,?)", {"PSTACT_USUA", "PDTACT_HORA", "PSTACT_USUA"}},
        {"SELECT '10:30' AS H, [A:B] FROM T", "SELECT '10:30' AS H, [A:B] FROM T", {}},
        {"WHERE T = :1", "WHERE T = :1", {}},
        {"SELECT $f$ :NOT $f$, :A", "SELECT $f$ :NOT $f$, ?", {"A"}},
        {"SELECT E'it\\'s :NOT', :A", "SELECT E'it\\'s :NOT', ?", {"A"}},
        {"WHERE X = 'open :NOT", "WHERE X = 'open :NOT", {}},
        {"SELECT /* open :NOT", "SELECT /* open :NOT", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const TParsedStatement p = ParseSqlParams(QString::fromUtf8(c.sql));
        EXPECT_EQ(p.text, QString::fromUtf8(c.text));
        EXPECT_EQ(p.markers, c.markers);
    }
    // Repeats are found without regard to case and the first spelling is kept, so :X and :x give
    // one X.
    EXPECT_EQ(ParseSqlParams(QStringLiteral("a=:X and b=:x and c=:Y")).uniqueNames, (QStringList{"X", "Y"}));
}

// An empty result means that no single table was found. DISTINCT and GROUP BY count as such even
// over one table, because a result row then need not stand for one table row.
TEST(BaseTableTest, OnlyAStatementOverOneTableHasOne)
{
    struct Case {
        const char *sql;
        const char *table;
    };
    // The schema stays in the name and the alias is left out. Quoted names lose their outer quotes
    // and doubled quotes become single ones, and a FROM inside a literal or comment is not taken
    // for the clause.
    const Case cases[] = {
        {"SELECT * FROM GN_MNTAB WHERE COD_EMPR = 1", "GN_MNTAB"},
        {"SELECT * FROM T AS A WHERE x = 1", "T"},
        {"SELECT * FROM dbo.T A", "dbo.T"},
        {"SELECT * FROM \"Mi \"\"T\"\"\"", "Mi \"T\""},
        {"SELECT * FROM #tmp", "#tmp"},
        {"SELECT 'FROM X, Y' AS a FROM T", "T"},
        {"SELECT a FROM T -- FROM U, V", "T"},
        {"SELECT * FROM T, U", ""},
        {"SELECT * FROM T JOIN U ON 1 = 1", ""},
        {"SELECT * FROM (SELECT * FROM T) X", ""},
        {"SELECT DISTINCT a FROM T", ""},
        {"SELECT a FROM T GROUP BY a", ""},
        {"UPDATE T SET a = 1", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sqlsupport::singleBaseTable(QString::fromUtf8(c.sql)), QString::fromUtf8(c.table)) << c.sql;
}

TEST(ParamsTest, RebuildKeepsTypeKindAndValueOfParametersThatStay)
{
    TParams params;
    params.CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"))->SetValue(Variant(int16_t(3)));
    params.CreateParam(ftString, QStringLiteral("GONE"));
    // The new list decides the order, and names match without regard to case, so psm_cod_empr
    // takes over the smallint type and the value 3 from index 0 and moves to index 1.
    params.Rebuild({QStringLiteral("NEW"), QStringLiteral("psm_cod_empr")});
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params[0]->Name(), QStringLiteral("NEW"));
    EXPECT_FALSE(params[0]->IsAssigned());
    EXPECT_EQ(params[1]->DataType(), ftSmallint);
    EXPECT_EQ(params[1]->AsInteger(), 3);
    EXPECT_EQ(params.FindParam(QStringLiteral("GONE")), nullptr);
    EXPECT_THROW(params[2], EListError);
    // FindParam answers a missing name with null, while ParamByName raises.
    EXPECT_THROW(params.ParamByName(QStringLiteral("GONE")), EDatabaseError);
}

// Expects a Qt installation without the QOCI plugin; where that driver can be loaded, Open() may
// fail for another reason and the message checks would not hold.
TEST(DriverTest, AMissingDriverIsNamed)
{
    RDatabase db;
    db.SetDriverName(QStringLiteral("ORA"));
    db.SetParam(QStringLiteral("DATABASE"), QStringLiteral("x"));
    try {
        db.Open();
        FAIL() << "opened without the Oracle driver";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("QOCI"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QLatin1String("ORA")));
    }
    // A failed Open() must leave the object disconnected, and it is then reused with another
    // driver name.
    EXPECT_FALSE(db.Connected());
    db.SetDriverName(QStringLiteral("DB2"));
    EXPECT_THROW(db.Open(), EDatabaseError);
    RDatabase noFile;
    noFile.SetDriverName(QStringLiteral("SQLITE"));
    EXPECT_THROW(noFile.Open(), EDatabaseError) << "a SQLite connection needs its DATABASE file";
}

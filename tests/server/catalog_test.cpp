// The PostgreSQL catalog read that describes a table's columns answers
// exactly what the standard information schema answers, for every kind of
// column a table of the suite or of an installation may have.

#include "server/Db.h"
#include "server/Wire.h"
#include "server_fixture.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>

namespace vgn::test {
namespace {

using vgn::server::Database;
using vgn::server::DbUrl;

// What the information schema says, in the same columns and order.
const char *kInformationSchema =
    "SELECT c.column_name, c.data_type, c.character_maximum_length, c.is_nullable, c.numeric_precision, "
    "c.numeric_scale, EXISTS (SELECT 1 FROM information_schema.key_column_usage k "
    "JOIN information_schema.table_constraints tc ON tc.constraint_name = k.constraint_name "
    "AND tc.table_schema = k.table_schema AND tc.constraint_type = 'PRIMARY KEY' "
    "WHERE k.table_schema = c.table_schema AND k.table_name = c.table_name AND k.column_name = c.column_name) "
    "FROM information_schema.columns c WHERE c.table_schema = current_schema() AND c.table_name = LOWER(?) "
    "ORDER BY c.ordinal_position";

QStringList rowsOf(QSqlDatabase db, const QString &sql, const QString &table)
{
    QSqlQuery q(db);
    EXPECT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
    q.addBindValue(table);
    EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
    QStringList rows;
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
        rows << row.join(u'|');
    }
    return rows;
}

TEST(PgCatalogTest, TheCatalogReadAnswersWhatTheInformationSchemaAnswers)
{
    TestDatabase tdb(true);
    Database db(DbUrl::parse(tdb.url(), nullptr), 30000);
    QSqlDatabase c = db.writer();
    vgn::server::execPlain(c, QStringLiteral("CREATE DOMAIN VGN_CODIGO AS VARCHAR(12) NOT NULL"));
    vgn::server::execPlain(c, QStringLiteral("CREATE DOMAIN VGN_IMPORTE AS NUMERIC(16,4)"));
    vgn::server::execPlain(c, QStringLiteral("CREATE TYPE VGN_ESTADO AS ENUM ('A', 'I')"));
    vgn::server::execPlain(
        c,
        QStringLiteral(
            "CREATE TABLE GN_CATAL (COD_EMPR SMALLINT NOT NULL, COD_ITEM INTEGER, GONE INTEGER, NUM_LARG BIGINT, "
            "VAL_FIJO NUMERIC(14,2) NOT NULL, VAL_LIBR NUMERIC, VAL_DOBL DOUBLE PRECISION, VAL_REAL REAL, NOM_ITEM VARCHAR(30), "
            "TIP_ITEM CHAR(3), TXT_ITEM TEXT, ACT_HORA TIMESTAMP, FEC_ITEM DATE, HOR_ITEM TIME, IMG_ITEM BYTEA, IND_ACTI "
            "BOOLEAN, "
            "LST_ITEM INTEGER[], COD_CODI VGN_CODIGO, VAL_IMPO VGN_IMPORTE, EST_ITEM VGN_ESTADO, "
            "PRIMARY KEY (COD_ITEM, COD_EMPR))"));
    // A dropped column leaves a hole in the numbering that neither lists.
    vgn::server::execPlain(c, QStringLiteral("ALTER TABLE GN_CATAL DROP COLUMN GONE"));
    vgn::server::execPlain(c, QStringLiteral("CREATE VIEW GN_VCATA AS SELECT COD_EMPR, NOM_ITEM, VAL_FIJO FROM GN_CATAL"));

    struct Case {
        const char *table;
        int columns;
    } cases[] = {{"GN_CATAL", 19}, {"gn_catal", 19}, {"GN_VCATA", 3}, {"NO_ACUMU", 10}, {"GN_NINGUNA", 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.table);
        const QStringList expected = rowsOf(c, QString::fromLatin1(kInformationSchema), QString::fromLatin1(k.table));
        EXPECT_EQ(expected.size(), k.columns);
        EXPECT_EQ(rowsOf(c, vgn::server::pgColumnsQuery(), QString::fromLatin1(k.table)), expected);
    }
    // The described columns follow: the key in the table's order, the
    // domain's own bounds.
    const std::vector<vgn::server::TableColumnInfo> cols = vgn::server::tableColumns(db, c, QStringLiteral("GN_CATAL"));
    ASSERT_EQ(cols.size(), 19u);
    EXPECT_TRUE(cols[0].key && cols[1].key);
    EXPECT_FALSE(cols[2].key);
    EXPECT_EQ(cols[16].name.toUpper(), QStringLiteral("COD_CODI"));
    EXPECT_EQ(cols[16].size, 12);
    EXPECT_TRUE(cols[16].required);
}

} // namespace
} // namespace vgn::test

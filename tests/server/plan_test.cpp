// The maintenance plan: which columns a run copies, and the key ranges its
// statements move, checked against every key of a small grid.

#include "server/MaintenancePlan.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <tuple>

namespace vgn::server {
namespace {

namespace pb = ::vgn::appserver;

TableColumnInfo col(const char *name, bool key = false)
{
    TableColumnInfo c;
    c.name = QString::fromLatin1(name);
    c.type = pb::FIELD_INTEGER;
    c.key = key;
    return c;
}

TEST(MaintenancePlanTest, CopiesTheCommonColumnsInTheDestinationsOrderAndRefusesWhatCannotRun)
{
    const std::vector<TableColumnInfo> origin = {col("A", true), col("B", true), col("X"), col("Y")};
    const std::vector<TableColumnInfo> dest = {col("y"), col("A"), col("Z"), col("b")};
    QString err;
    const MaintenancePlan p =
        buildMaintenancePlan(Dialect::SQLite, QStringLiteral("orig"), QStringLiteral("dest"), true, 1, origin, dest, &err);
    ASSERT_TRUE(err.isEmpty()) << err.toStdString();
    EXPECT_EQ(p.common, (QStringList{QStringLiteral("Y"), QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(p.keys, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(p.keyIdx, (std::vector<int>{1, 2}));

    struct Case {
        const char *what;
        std::vector<TableColumnInfo> origin, dest;
        bool del;
        const char *needle;
    } cases[] = {
        {"no origin", {}, dest, false, "no existe"},
        {"no destination", origin, {}, false, "no existe"},
        {"nothing in common", origin, {col("Q")}, false, "no tienen columnas en común"},
        {"delete without a key", {col("X"), col("Y")}, {col("X")}, true, "no tiene llave primaria"},
    };
    for (const Case &c : cases) {
        buildMaintenancePlan(Dialect::PostgreSQL, QStringLiteral("O"), QStringLiteral("D"), c.del, 1, c.origin, c.dest, &err);
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.needle))) << c.what << ": " << err.toStdString();
    }
    // Copying an origin without a key is allowed.
    buildMaintenancePlan(Dialect::SQLite, QStringLiteral("O"), QStringLiteral("D"), false, 1, {col("X"), col("Y")}, {col("X")},
                         &err);
    EXPECT_TRUE(err.isEmpty());
}

// The range condition selects exactly the keys from first to last in key
// order, for bounds that share no, some or every leading column. Both
// dialects' forms (PostgreSQL's compares row values, which SQLite reads the
// same way) are run on SQLite.
class MaintenancePlanRangeTest : public ::testing::TestWithParam<Dialect> {};

TEST_P(MaintenancePlanRangeTest, ARangeHoldsExactlyTheKeysBetweenItsBounds)
{
    QString err;
    const MaintenancePlan p =
        buildMaintenancePlan(GetParam(), QStringLiteral("T"), QStringLiteral("D"), true, 1,
                             {col("A", true), col("B", true), col("C", true)}, {col("A"), col("B"), col("C")}, &err);
    ASSERT_TRUE(err.isEmpty());
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER, PRIMARY KEY (A, B, C))", nullptr, nullptr, nullptr);
    std::vector<std::array<int, 3>> grid;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c) {
                grid.push_back({a, b, c});
                sqlite3_exec(db, QStringLiteral("INSERT INTO T VALUES (%1, %2, %3)").arg(a).arg(b).arg(c).toUtf8().constData(),
                             nullptr, nullptr, nullptr);
            }
    using K = std::array<int, 3>;
    struct Case {
        K first, last;
        bool open;
    } cases[] = {
        {{0, 0, 0}, {3, 3, 3}, false}, {{1, 2, 3}, {2, 1, 0}, false}, {{1, 2, 1}, {1, 2, 2}, false},
        {{1, 0, 3}, {1, 3, 0}, false}, {{2, 2, 2}, {2, 2, 2}, false}, {{0, 3, 3}, {1, 0, 0}, false},
        {{1, 2, 3}, {}, true},         {{0, 0, 1}, {}, true},         {{3, 3, 3}, {}, true},
    };
    for (const Case &c : cases) {
        const QVariantList first = {c.first[0], c.first[1], c.first[2]};
        const QVariantList last = c.open ? QVariantList{} : QVariantList{c.last[0], c.last[1], c.last[2]};
        const MaintenancePlan::Range r = p.range(first, last);
        sqlite3_stmt *st = nullptr;
        const QByteArray sql =
            (QStringLiteral("SELECT A, B, C FROM T WHERE ") + r.sql + QStringLiteral(" ORDER BY A, B, C")).toUtf8();
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr), SQLITE_OK) << sql.constData();
        ASSERT_EQ(sqlite3_bind_parameter_count(st), r.values.size()) << sql.constData();
        for (int i = 0; i < r.values.size(); ++i)
            sqlite3_bind_int(st, i + 1, r.values[i].toInt());
        std::vector<K> got, want;
        while (sqlite3_step(st) == SQLITE_ROW)
            got.push_back({sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)});
        sqlite3_finalize(st);
        for (const K &k : grid)
            if (!(k < c.first) && (c.open || !(c.last < k)))
                want.push_back(k);
        EXPECT_EQ(got, want) << sql.constData();
    }
    sqlite3_close(db);
}

// The owner's statements on an origin with a company name the session's
// company as a condition of their own: a range whose bounds reach past the
// company's keys (the open range of a run's last chunk), or a key of
// another company among a chunk's keys, touches none of its rows.
TEST_P(MaintenancePlanRangeTest, TheOwnersStatementsTouchOnlyTheSessionsCompany)
{
    QString err;
    const MaintenancePlan p =
        buildMaintenancePlan(GetParam(), QStringLiteral("T"), QStringLiteral("D"), true, 1,
                             {col("COD_EMPR", true), col("K", true), col("V")}, {col("COD_EMPR"), col("K"), col("V")}, &err);
    ASSERT_TRUE(err.isEmpty());
    ASSERT_EQ(p.company, QVariant(1));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const char *sql : {"CREATE TABLE T (COD_EMPR INTEGER, K INTEGER, V INTEGER, PRIMARY KEY (COD_EMPR, K))",
                            "CREATE TABLE D (COD_EMPR INTEGER, K INTEGER, V INTEGER)",
                            "INSERT INTO T VALUES (1, 1, 0), (1, 2, 0), (1, 3, 0), (2, 1, 0), (2, 2, 0)"})
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    auto run = [&](const QString &sql, const QVariantList &values) {
        sqlite3_stmt *st = nullptr;
        const QByteArray text = sql.toUtf8();
        EXPECT_EQ(sqlite3_prepare_v2(db, text.constData(), -1, &st, nullptr), SQLITE_OK) << text.constData();
        EXPECT_EQ(sqlite3_bind_parameter_count(st), values.size()) << text.constData();
        for (int i = 0; i < values.size(); ++i)
            sqlite3_bind_int(st, i + 1, values[i].toInt());
        int64_t answer = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : sqlite3_changes(db);
        sqlite3_finalize(st);
        return answer;
    };
    auto countOf = [&](const char *sql) { return run(QString::fromLatin1(sql), {}); };
    // Bounds of another company, or reaching into it, count none of its
    // rows.
    for (const auto &[first, last, rows] :
         {std::tuple{QVariantList{2, 1}, QVariantList{2, 2}, 0}, std::tuple{QVariantList{1, 3}, QVariantList{2, 2}, 1},
          std::tuple{QVariantList{1, 1}, QVariantList{1, 2}, 2}}) {
        const MaintenancePlan::RangeSql c = p.rangeStatements(first, last);
        EXPECT_EQ(run(c.count, c.values), rows) << c.count.toStdString();
    }
    // From company 1's second key to the end of the table.
    const MaintenancePlan::RangeSql r = p.rangeStatements({1, 2}, {});
    EXPECT_EQ(run(r.count, r.values), 2);
    EXPECT_EQ(run(r.insert, r.values), 2);
    EXPECT_EQ(run(r.del, r.values), 2);
    EXPECT_EQ(countOf("SELECT COUNT(*) FROM D WHERE COD_EMPR = 2"), 0);
    EXPECT_EQ(countOf("SELECT COUNT(*) FROM T WHERE COD_EMPR = 2"), 2);
    // The delete of one row by its key.
    EXPECT_EQ(run(p.rowDelete, p.ownerValues({2, 1})), 0);
    EXPECT_EQ(run(p.rowDelete, p.ownerValues({1, 1})), 1);
    EXPECT_EQ(countOf("SELECT COUNT(*) FROM T"), 2);
    if (GetParam() == Dialect::SQLite) {
        // A chunk's keys in the temporary table: company 2's do not move.
        ASSERT_EQ(sqlite3_exec(db, p.keysCreate.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        run(p.keysInsert(2), {2, 1, 2, 2});
        EXPECT_EQ(run(p.keyedInsert, p.ownerValues()), 0);
        EXPECT_EQ(run(p.keyedDelete, p.ownerValues()), 0);
        EXPECT_EQ(countOf("SELECT COUNT(*) FROM T WHERE COD_EMPR = 2"), 2);
    }
    sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(Dialects, MaintenancePlanRangeTest, ::testing::Values(Dialect::SQLite, Dialect::PostgreSQL),
                         [](const ::testing::TestParamInfo<Dialect> &i) {
                             return std::string(i.param == Dialect::SQLite ? "SQLite" : "PostgreSQL");
                         });

} // namespace
} // namespace vgn::server

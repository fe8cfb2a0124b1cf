/*
 * Fills a staging table with generated payroll rows and puts the two maintenance tables back to
 * their starting state, with SQL chosen by the dialect of the database. The reset copies from
 * BENCH_STAGE, so that table has to be filled before the first reset.
 */
#include "PayrollStage.h"

#include "PgCluster.h"

#include <QSqlQuery>

namespace vgn::bench {

using namespace vgn::server;

void stagePayrollRows(Database &db, const QString &table, const QString &columns, int rows, const QDateTime &at)
{
    const bool pg = db.dialect() == Dialect::PostgreSQL;
    // SQLite keeps the stamp as the text QtSql binds, as a row-by-row insert would.
    const QString values =
        QStringLiteral("1, 100000.0 + i / 48, 1 + (i / 12) % 4, 2024, 1 + i % 12, 1000.0 + i, 1, 'BENCH', %1, 'A'")
            .arg(pg ? QStringLiteral("CAST(? AS TIMESTAMP)") : QStringLiteral("?"));
    QSqlDatabase c = db.writer();
    // Values bind by position: in the PostgreSQL text the stamp in the select list comes before
    // the row count, in the SQLite text the count inside the recursive query comes first, hence
    // the swapped lists.
    if (pg)
        execSql(c,
                QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM generate_series(0, CAST(? AS INTEGER) - 1) AS g(i)")
                    .arg(table, columns, values),
                {at, rows});
    else
        execSql(c,
                QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM g WHERE i + 1 < ?) "
                               "INSERT INTO %1 (%2) SELECT %3 FROM g")
                    .arg(table, columns, values),
                {rows, at});
}

void resetMaintenanceTables(Database &db, const QString &columns)
{
    const bool pg = db.dialect() == Dialect::PostgreSQL;
    QSqlDatabase c = db.writer();
    {
        Transaction tx(c);
        if (pg) {
            execPlain(c, QStringLiteral("TRUNCATE NO_HACUM, NO_ACUMU"));
        } else {
            execPlain(c, QStringLiteral("DELETE FROM NO_HACUM"));
            execPlain(c, QStringLiteral("DELETE FROM NO_ACUMU"));
        }
        execPlain(c, QStringLiteral("INSERT INTO NO_ACUMU (%1) SELECT %1 FROM BENCH_STAGE").arg(columns));
        tx.commit();
    }
    // Done after the commit, so that the checkpoint covers the rows just copied.
    if (pg) {
        execPlain(c, QStringLiteral("ANALYZE NO_ACUMU"));
        pgCluster().checkpoint();
    } else {
        execPlain(c, QStringLiteral("PRAGMA wal_checkpoint(RESTART)"));
    }
}

} // namespace vgn::bench

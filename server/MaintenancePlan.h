#pragma once
// What a run of "Procesar" will do, worked out from the two tables' columns
// before any row is touched: the columns copied, the origin's key and the
// text of every statement the run's owner connection may execute. Pure: no
// database is needed to build or inspect a plan.

#include "server/Db.h"
#include "server/Wire.h"

#include <QStringList>
#include <vector>

namespace vgn::server {

struct MaintenancePlan {
    Dialect dialect = Dialect::SQLite;
    QString origin, destination;
    bool deleteOrigin = false;
    QStringList common;      // columns of both tables, in the destination's order
    QStringList keys;        // the origin's primary key
    QStringList readCols;    // common, then any key column not among them
    std::vector<int> keyIdx; // position of each key column in readCols
    // The session's company when the origin carries COD_EMPR: every
    // statement of the owner on the origin names it as a condition of its
    // own, bound from the session, so that no key a client computed can
    // reach another company's rows. Null for an origin without a company.
    QVariant company;
    int companyIdx = -1; // position of COD_EMPR in readCols, or -1
    // The tables' columns, to name those a refused row concerns.
    std::vector<TableColumnInfo> originColumns, destinationColumns;

    // A key range [first, last] of the origin, or from first to the end
    // when `last` is empty: the condition and its values. `alias` qualifies
    // the key columns.
    struct Range {
        QString sql;
        QVariantList values;
    };
    Range range(const QVariantList &first, const QVariantList &last, const QString &alias = {}) const;
    // The statements of the range [first, last] (to the end when `last` is
    // empty) for the owner: its count, its copy and its delete, each limited
    // to the session's company, and the values all three take.
    struct RangeSql {
        QString count, insert, del;
        QVariantList values;
    };
    RangeSql rangeStatements(const QVariantList &first, const QVariantList &last) const;
    // The values of a statement of the owner: the company's first, if any.
    QVariantList ownerValues(const QVariantList &values = {}) const;
    // The keys of a chunk, held in a temporary table of the owner connection.
    QString keysCreate, keysClear, keysDrop;
    QString keysInsert(int rows) const;
    // Copy, delete and read of the origin rows whose keys are in that table
    // (each takes ownerValues()).
    QString keyedInsert, keyedDelete, keyedRead;
    // Row by row: a batch of rows given as values, and the delete of one row
    // by its key (ownerValues() of the key).
    QString rowsInsert(int rows) const;
    QString rowDelete;

    // The statements of a run, for the operator who asks what would be done.
    QStringList describe() const;
};

// Builds the plan for a run of `company`, or answers the operator's message
// in *error.
MaintenancePlan buildMaintenancePlan(Dialect dialect, const QString &origin, const QString &destination, bool deleteOrigin,
                                     int company, const std::vector<TableColumnInfo> &originCols,
                                     const std::vector<TableColumnInfo> &destinationCols, QString *error);

// "(?,?,?)" with n markers.
QString placeholderTuple(int n);

} // namespace vgn::server

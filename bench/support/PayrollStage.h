#pragma once
// The payroll rows the maintenance benchmarks move, written by the database
// itself in one statement: row i (from 0) is company 1, employee
// 100000 + i / 48, concept 1 + (i / 12) % 4, year 2024, month 1 + i % 12,
// value 1000 + i, stamped `at`.

#include "server/Db.h"

#include <QDateTime>

namespace vgn::bench {

void stagePayrollRows(vgn::server::Database &db, const QString &table, const QString &columns, int rows, const QDateTime &at);

// Before each run of a maintenance benchmark, ours or baseline: the origin
// NO_ACUMU holds exactly the rows of BENCH_STAGE and the destination
// NO_HACUM nothing, both in fresh storage (on PostgreSQL the tables are
// truncated, so that dead rows of earlier runs do not pile up in them), and
// nothing of the reset is left for the run to write out (the WAL
// checkpointed, on PostgreSQL a checkpoint).
void resetMaintenanceTables(vgn::server::Database &db, const QString &columns);

} // namespace vgn::bench

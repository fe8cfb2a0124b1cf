#pragma once
// Moves the chunks of a run of "Procesar" on the owner connection. A chunk
// whose keys fill a range of the origin's key moves with one statement per
// table; otherwise its keys go to a temporary table and the rows move by
// joining it; only when that fails do its rows go one batch, then one row at
// a time, so that every row that cannot move is logged and the others move.

#include "server/MaintenancePlan.h"
#include "server/SelectionReader.h"

#include <map>
#include <string>

struct pg_conn;

namespace vgn::server {

struct ChunkOutcome {
    int64_t copied = 0;
    int64_t deleted = 0;
    QStringList failures; // one log line per row that did not move
    enum Path { Range, Keys, Rows } path = Range;
};

class ChunkMover {
public:
    ChunkMover(Database &database, QSqlDatabase owner, const MaintenancePlan &plan, int batchSize);
    ~ChunkMover();
    ChunkMover(const ChunkMover &) = delete;
    ChunkMover &operator=(const ChunkMover &) = delete;

    // Moves one chunk inside the caller's transaction, which must have done
    // nothing yet (a range that does not move starts it again). `rowsBefore`: rows of
    // the selection handed out before this chunk (numbers the rows of an
    // origin without a key in the log).
    ChunkOutcome move(const SelectionChunk &chunk, SelectionReader &reader, int64_t rowsBefore);

private:
    // Runs one of the plan's statements; the number of rows it wrote (or the
    // count it answered). `typed`: the values are the rows' own, read by
    // QtSql, rather than key texts from the selection.
    int64_t exec(const QString &sql, const QVariantList &params = {}, bool typed = false);
    // PostgreSQL: the owner connection's handle; a range statement prepared
    // on it for the run (its name); the range's copy and delete sent together.
    pg_conn *pg() const;
    const std::string &pgPrepared(const QString &sql);
    void pgMoveRange(const MaintenancePlan::RangeSql &sql, const QVariantList &bounds, int64_t *copied, int64_t *deleted);
    void savepoint(const char *name);
    void rollbackTo(const char *name);
    void release(const char *name);
    bool moveRange(const SelectionChunk &chunk, ChunkOutcome *out);
    bool moveKeyed(int64_t keys, ChunkOutcome *out);
    void moveRows(const std::vector<QVariantList> &rows, int64_t rowsBefore, ChunkOutcome *out);
    void uploadKeys(const std::vector<QVariant> &keys);
    QString rowName(const QVariantList &row, int64_t number) const;

    Database &database_;
    QSqlDatabase db_;
    const MaintenancePlan &plan_;
    int batchSize_;
    bool keysTable_ = false;
    // After a chunk that did not fill its range, ranges are counted before
    // anything is written.
    bool countFirst_ = false;
    std::map<QString, QSqlQuery> prepared_;
    std::map<QString, std::string> pgNames_;
};

} // namespace vgn::server

#pragma once
// Reads the client's selection for a run of "Procesar", only ever through
// the confined readers (the session's company, nothing written, one
// statement, time limits). The selection names rows; the keys the run works
// with are those of the origin's own rows it names, read on the reader. It
// cuts them into chunks of consecutive keys, knowing only each chunk's
// first and last key, so that the rows themselves are moved by the owner
// connection with the engine's own statements, never with the client's text.

#include "server/MaintenancePlan.h"
#include "server/ReaderPool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vgn::server {

struct SelectionChunk {
    int64_t rows = 0;
    // Keys of the first and last row, in key order; `last` is empty when the
    // chunk reaches the end of the selection.
    QVariantList first, last;
    // Whole rows (the plan's readCols) of an origin without a key.
    std::vector<QVariantList> values;
};

class SelectionReader {
public:
    SelectionReader(ReaderPool &readers, const ReaderScope &scope, const ReaderLimits &limits, const MaintenancePlan &plan,
                    const QString &selection);
    ~SelectionReader();

    // Checks the selection's columns against the plan; the operator's
    // message when it cannot be run, empty otherwise. Throws ReaderError
    // when the database refuses the selection.
    QString check();
    // The statement the reader runs over the selection.
    QString statement() const { return statement_; }
    // Rows of the selection, counted by a statement of their own.
    int64_t count();
    // An origin with a key: starts the one pass over the selection's keys,
    // in key order, that cuts it into chunks of up to `rows` rows. The pass
    // sees the selection as it is when this returns; it goes on, on a
    // thread and a reader connection of its own, while the caller moves
    // the chunks already found.
    void startChunks(int rows);
    // The next chunk of that pass, waited for; false after the last one.
    // Throws what the pass met.
    bool nextChunk(SelectionChunk *chunk);
    // Rows of the selection as the pass saw them, once it has gone through
    // every key (the chunks' rows added up, under the pass's one snapshot);
    // -1 before that, or when the pass failed or was left.
    int64_t passTotal() const;
    // The keys of the selection within a chunk, one key's values after the
    // other, as the pass saw them: it waits for the pass to end and reads
    // on the pass's own connection and snapshot, which it keeps until the
    // reader is destroyed.
    std::vector<QVariant> keysOf(const SelectionChunk &chunk);
    // An origin without a key: the next rows, up to maxRows; false at the end.
    bool nextRows(int maxRows, SelectionChunk *chunk);

private:
    // The statement that reads `columns` of the origin's rows that the
    // selection names (by key, or by every copied column without one),
    // within `condition` on the origin (alias vgn_o) when given.
    QString originRows(const QString &columns, const QString &condition) const;
    // The limits of the leases that read the origin's own columns.
    ReaderLimits storedLimits() const;
    // The pass: the keys of a row of `r`, and the loop of each database.
    QVariantList keysAt(ReaderResult &r) const;
    // True when the pass went through the whole selection.
    bool cutByCursor(ReaderPool::Lease &lease, int rows);
    bool cutByStepping(ReaderResult &r, int rows);
    // Hands a chunk of the pass to nextChunk; false once the run stopped waiting.
    bool hand(SelectionChunk chunk);
    void endPass();

    ReaderPool &readers_;
    ReaderScope scope_;
    ReaderLimits limits_;
    const MaintenancePlan &plan_;
    QString selection_;
    QString statement_;
    std::optional<ReaderPool::Lease> streamLease_;
    std::unique_ptr<ReaderPool::Lease> passLease_; // set when the pass ended cleanly
    std::unique_ptr<ReaderResult> stream_;
    bool finished_ = false;

    std::thread pass_;
    mutable std::mutex passMu_;
    std::condition_variable passChanged_;
    std::deque<SelectionChunk> found_;
    bool passEnded_ = false, passAbandoned_ = false;
    int64_t passRows_ = 0; // rows of the chunks cut so far (the pass's thread)
    int64_t passTotal_ = -1;
    std::exception_ptr passError_;
};

} // namespace vgn::server

#pragma once
// Reads the client's selection for a run of "Procesar", only ever through
// the confined readers (the session's company, nothing written, one
// statement, time limits). It cuts the selection into chunks of
// consecutive keys, knowing only each chunk's first and last key, so that
// the rows themselves are moved by the owner connection with the engine's
// own statements, never with the client's text.

#include "server/MaintenancePlan.h"
#include "server/Reader.h"

#include <memory>
#include <optional>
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
    // Rows of the selection.
    int64_t count();
    // An origin with a key: the chunks of up to `rows` rows, found by one
    // statement that reads the selection's keys in order and ends before
    // anything is written.
    std::vector<SelectionChunk> chunks(int rows);
    // The keys of the selection within a chunk, one key's values after the other.
    std::vector<QVariant> keysOf(const SelectionChunk &chunk);
    // An origin without a key: the next rows, up to maxRows; false at the end.
    bool nextRows(int maxRows, SelectionChunk *chunk);

private:
    ReaderPool &readers_;
    ReaderScope scope_;
    ReaderLimits limits_;
    const MaintenancePlan &plan_;
    QString selection_;
    QString statement_;
    std::optional<ReaderPool::Lease> streamLease_;
    std::unique_ptr<ReaderResult> stream_;
    bool finished_ = false;
};

} // namespace vgn::server

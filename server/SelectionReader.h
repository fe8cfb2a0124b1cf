#pragma once
// Reads the client's selection for a run of "Procesar" on the run's reader
// connection, the only place where the client's text is executed. It hands
// out the selection in chunks of consecutive keys (only the first and last
// key when the database can skip the rest), so that the rows themselves are
// moved by the owner connection with the engine's own statements.

#include "server/MaintenancePlan.h"

#include <memory>
#include <vector>

namespace vgn::server {

struct SelectionChunk {
    int64_t rows = 0;
    // Keys of the first and last row, in key order. `openEnd`: the chunk
    // reaches the end of the selection and `last` is not known.
    QVariantList first, last;
    bool openEnd = false;
    // Every key of the chunk, one key's values after the other, when the
    // reader had to read them anyway.
    std::vector<QVariant> keys;
    bool keysKnown = false;
    // Whole rows (the plan's readCols) of an origin without a key.
    std::vector<QVariantList> values;
};

class SelectionReader {
public:
    SelectionReader(Database &database, QSqlDatabase reader, const MaintenancePlan &plan, const QString &selection);
    ~SelectionReader();
    SelectionReader(const SelectionReader &) = delete;
    SelectionReader &operator=(const SelectionReader &) = delete;

    // Checks the selection's columns against the plan; the operator's
    // message when it cannot be run, empty otherwise. Throws DbError when the
    // database refuses the selection.
    QString check();
    // Rows of the selection.
    int64_t count();
    // The statement the reader runs over the selection.
    QString statement() const { return statement_; }
    // Starts reading; then each call hands out up to maxRows rows, false at the end.
    void start();
    bool next(int maxRows, SelectionChunk *chunk);
    // next() may run on another thread while the caller moves a chunk
    // (keysOf waits for it).
    bool canReadAhead() const;
    // The keys of the selection within a chunk (when the chunk does not carry them).
    std::vector<QVariant> keysOf(const SelectionChunk &chunk);

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
    QString statement_;
};

} // namespace vgn::server

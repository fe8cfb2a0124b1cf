#include "server/ChunkMover.h"

#include "server/RowErrors.h"
#include "server/RunLog.h"

#include <QSqlDriver>

#include <libpq-fe.h>

#include <atomic>
#include <optional>
#include <string>

namespace vgn::server {

ChunkMover::ChunkMover(Database &database, QSqlDatabase owner, const MaintenancePlan &plan, int batchSize)
    : database_(database), db_(owner), plan_(plan), batchSize_(std::max(1, batchSize))
{
}

ChunkMover::~ChunkMover()
{
    prepared_.clear();
    // The owner connection outlives the run; the run's statements go with it.
    for (const auto &entry : pgNames_)
        PQclear(PQexec(pg(), ("DEALLOCATE " + entry.second).c_str()));
    if (!keysTable_)
        return;
    QSqlQuery q(db_);
    q.exec(plan_.keysDrop);
}

namespace {

// The statement with PostgreSQL's numbered placeholders for QtSql's `?`.
QByteArray numberedPlaceholders(const QString &sql)
{
    QString text;
    text.reserve(sql.size() + 16);
    int n = 0;
    for (QChar ch : sql) {
        if (ch == u'?')
            text += QStringLiteral("$%1").arg(++n);
        else
            text += ch;
    }
    return text.toUtf8();
}

// Values as text for the extended protocol; NULL stays NULL.
struct TextParams {
    explicit TextParams(const QVariantList &params)
    {
        values.reserve(size_t(params.size()));
        ptrs.reserve(size_t(params.size()));
        for (const QVariant &v : params) {
            values.push_back(v.isNull() ? QByteArray() : v.toString().toUtf8());
            ptrs.push_back(v.isNull() ? nullptr : values.back().constData());
        }
    }
    int count() const { return int(ptrs.size()); }
    const char *const *data() const { return ptrs.data(); }
    std::vector<QByteArray> values;
    std::vector<const char *> ptrs;
};

struct ResultGuard {
    PGresult *r;
    ~ResultGuard() { PQclear(r); }
};

// The rows a statement wrote, or the count a one-value query answered;
// throws on a failed result.
int64_t rowsOf(PGresult *r)
{
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_PIPELINE_ABORTED)
        throw RowStatementError(QStringLiteral("statement skipped after a failure in its pipeline"), QString());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        throw RowStatementError(QString::fromUtf8(PQresultErrorMessage(r)).trimmed(), QString::fromLatin1(state ? state : ""));
    }
    return st == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQnfields(r) == 1 ? QByteArray(PQgetvalue(r, 0, 0)).toLongLong()
                                                                           : QByteArray(PQcmdTuples(r)).toLongLong();
}

std::atomic<uint64_t> g_nextStatement{1};

} // namespace

PGconn *ChunkMover::pg() const
{
    return *static_cast<PGconn *const *>(db_.driver()->handle().constData());
}

const std::string &ChunkMover::pgPrepared(const QString &sql)
{
    auto it = pgNames_.find(sql);
    if (it != pgNames_.end())
        return it->second;
    std::string name = "vgn_move_" + std::to_string(g_nextStatement.fetch_add(1));
    ResultGuard r{PQprepare(pg(), name.c_str(), numberedPlaceholders(sql).constData(), 0, nullptr)};
    rowsOf(r.r);
    return pgNames_.emplace(sql, std::move(name)).first->second;
}

void ChunkMover::pgMoveRange(const MaintenancePlan::RangeSql &sql, const QVariantList &bounds, int64_t *copied, int64_t *deleted)
{
    // Prepared once per run, and the chunk's statements go out together, in
    // one round trip. PostgreSQL soon runs a prepared statement on one plan
    // made without the range's bounds, and that plan walks the key's index
    // row by row; with plain index scans off for the chunk's transaction it
    // reads the range's pages in their order instead, as the plan made for
    // the bounds does. Sequential scans are off too: without its bounds the
    // open range of the last chunk looks like a third of the table, and a
    // scan of the whole origin would read every row the run has deleted.
    // JIT is off as well: the plan's estimate for a range it does not know
    // grows with the origin, and past a few million rows it crosses the cost
    // at which PostgreSQL compiles the statement's expressions, again at
    // every execution, milliseconds per chunk for rows that take less to
    // move. The keyed and row paths run in a new transaction.
    const std::string &insert = pgPrepared(sql.insert);
    const std::string *del = sql.del.isEmpty() ? nullptr : &pgPrepared(sql.del);
    const TextParams values(bounds);
    PGconn *c = pg();
    // A copy that did not write the chunk's rows is undone with the
    // transaction, the delete with it; a copy that failed leaves the delete
    // skipped.
    if (!PQenterPipelineMode(c))
        throw DbError(QString::fromUtf8(PQerrorMessage(c)).trimmed());
    const int queries = del ? 3 : 2;
    bool sent =
        PQsendQueryParams(c,
                          "SELECT set_config('enable_indexscan', 'off', true), set_config('enable_seqscan', 'off', true), "
                          "set_config('jit', 'off', true)",
                          0, nullptr, nullptr, nullptr, nullptr, 0)
        && PQsendQueryPrepared(c, insert.c_str(), values.count(), values.data(), nullptr, nullptr, 0);
    if (sent && del)
        sent = PQsendQueryPrepared(c, del->c_str(), values.count(), values.data(), nullptr, nullptr, 0);
    sent = sent && PQpipelineSync(c);
    std::optional<RowStatementError> failure;
    int64_t rows[3] = {0, 0, 0};
    bool synced = false;
    // Every result is read up to the sync, so that the connection is idle
    // again for the driver whatever happened.
    if (sent) {
        for (int q = 0; q < queries; ++q)
            while (PGresult *r = PQgetResult(c)) {
                ResultGuard g{r};
                try {
                    rows[q] = rowsOf(r);
                } catch (const RowStatementError &e) {
                    if (!failure)
                        failure = e;
                }
            }
        if (PGresult *r = PQgetResult(c)) {
            synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
        }
    }
    if (!sent || !synced || !PQexitPipelineMode(c))
        throw DbError(QString::fromUtf8(PQerrorMessage(c)).trimmed());
    if (failure)
        throw *failure;
    *copied = rows[1];
    *deleted = del ? rows[2] : 0;
}

int64_t ChunkMover::exec(const QString &sql, const QVariantList &params, bool typed)
{
    if (database_.dialect() == Dialect::PostgreSQL && !typed) {
        // Values as text in the extended protocol: nothing is formatted into
        // the statement, and the statement is parsed once per call at most.
        const QByteArray text = numberedPlaceholders(sql);
        const TextParams values(params);
        ResultGuard r{PQexecParams(pg(), text.constData(), values.count(), nullptr, values.data(), nullptr, nullptr, 0)};
        return rowsOf(r.r);
    }
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw DbError(sqlErrorText(q.lastError()));
        it = prepared_.emplace(sql, q).first;
    }
    QSqlQuery &q = it->second;
    for (int i = 0; i < params.size(); ++i)
        q.bindValue(i, params[i]);
    if (!q.exec())
        throw RowStatementError(q.lastError());
    int64_t affected = q.numRowsAffected();
    if (q.isSelect()) {
        affected = q.next() ? q.value(0).toLongLong() : 0;
        q.finish();
    }
    return affected;
}

void ChunkMover::savepoint(const char *name)
{
    execPlain(db_, QStringLiteral("SAVEPOINT ") + QLatin1String(name));
}
void ChunkMover::rollbackTo(const char *name)
{
    execPlain(db_, QStringLiteral("ROLLBACK TO SAVEPOINT ") + QLatin1String(name));
    execPlain(db_, QStringLiteral("RELEASE SAVEPOINT ") + QLatin1String(name));
}
void ChunkMover::release(const char *name)
{
    execPlain(db_, QStringLiteral("RELEASE SAVEPOINT ") + QLatin1String(name));
}

bool ChunkMover::moveRange(const SelectionChunk &c, ChunkOutcome *out)
{
    const MaintenancePlan::RangeSql sql = plan_.rangeStatements(c.first, c.last);
    const QVariantList &bounds = sql.values;
    // The chunk's keys are keys of the origin's own rows that the session
    // may see, all of them in the range and of the session's company; when
    // the company's part of the range holds as many rows, they are the same
    // rows.
    if (countFirst_ && exec(sql.count, bounds) != c.rows)
        return false;
    // The range is the first thing the chunk's transaction does, so it needs
    // no savepoint: a range that does not move is undone by starting the
    // transaction again. On PostgreSQL rows written under a savepoint carry
    // a subtransaction of their own, which every later look at them pays for.
    auto restart = [&] {
        execPlain(db_, QStringLiteral("ROLLBACK"));
        execPlain(db_, database_.dialect() == Dialect::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    };
    try {
        int64_t copied = 0;
        int64_t deleted = 0;
        if (database_.dialect() == Dialect::PostgreSQL) {
            pgMoveRange(sql, bounds, &copied, &deleted);
        } else {
            copied = exec(sql.insert, bounds);
            if (copied == c.rows && !sql.del.isEmpty())
                deleted = exec(sql.del, bounds);
        }
        if (copied == c.rows && (sql.del.isEmpty() || deleted == c.rows)) {
            out->copied = copied;
            out->deleted = plan_.deleteOrigin ? deleted : 0;
            countFirst_ = false;
            return true;
        }
        countFirst_ = true;
    } catch (const DbError &) {
        // A row of the range that cannot move: the rows are told apart below.
    }
    restart();
    return false;
}

void ChunkMover::uploadKeys(const std::vector<QVariant> &keys)
{
    if (!keysTable_) {
        execPlain(db_, plan_.keysDrop);
        execPlain(db_, plan_.keysCreate);
        keysTable_ = true;
    }
    exec(plan_.keysClear);
    const int nk = int(plan_.keys.size());
    // SQLite runs a prepared one-row insert as fast as a long one; PostgreSQL
    // wants few round trips.
    const int per = database_.dialect() == Dialect::SQLite ? 1 : std::max(1, std::min(1000, 30000 / nk));
    const size_t rows = keys.size() / size_t(nk);
    size_t done = 0;
    while (done < rows) {
        const int n = int(std::min<size_t>(size_t(per), rows - done));
        const auto from = keys.begin() + std::ptrdiff_t(done * size_t(nk));
        exec(plan_.keysInsert(n), QVariantList(from, from + std::ptrdiff_t(n) * nk));
        done += size_t(n);
    }
}

bool ChunkMover::moveKeyed(int64_t keys, ChunkOutcome *out)
{
    savepoint("vgn_keys");
    try {
        const int64_t copied = exec(plan_.keyedInsert, plan_.ownerValues());
        const int64_t deleted = plan_.deleteOrigin ? exec(plan_.keyedDelete, plan_.ownerValues()) : 0;
        if (copied <= keys && (!plan_.deleteOrigin || deleted == copied)) {
            release("vgn_keys");
            out->copied = copied;
            out->deleted = deleted;
            return true;
        }
    } catch (const DbError &) {
    }
    rollbackTo("vgn_keys");
    return false;
}

QString ChunkMover::rowName(const QVariantList &row, int64_t number) const
{
    if (plan_.keys.isEmpty())
        return QString::number(number);
    QStringList parts;
    for (size_t i = 0; i < plan_.keyIdx.size(); ++i) {
        const QVariant &v = row[plan_.keyIdx[i]];
        parts << plan_.keys[int(i)] + u'=' + (v.isNull() ? QStringLiteral("NULL") : v.toString());
    }
    return parts.join(QStringLiteral(", "));
}

void ChunkMover::moveRows(const std::vector<QVariantList> &rows, int64_t rowsBefore, ChunkOutcome *out)
{
    const int ncols = int(plan_.common.size());
    const int per = database_.dialect() == Dialect::SQLite ? 1 : std::max(1, std::min(batchSize_, 30000 / std::max(1, ncols)));
    auto insertRows = [&](size_t from, size_t count) {
        size_t done = 0;
        while (done < count) {
            const int n = int(std::min<size_t>(size_t(per), count - done));
            QVariantList params;
            params.reserve(n * ncols);
            for (int r = 0; r < n; ++r) {
                const QVariantList &row = rows[from + done + size_t(r)];
                for (int c = 0; c < ncols; ++c)
                    params << row[c];
            }
            exec(plan_.rowsInsert(n), params, true);
            done += size_t(n);
        }
    };
    auto deleteRow = [&](const QVariantList &row) {
        QVariantList key;
        for (int i : plan_.keyIdx)
            key << row[i];
        return exec(plan_.rowDelete, plan_.ownerValues(key), true);
    };

    savepoint("vgn_batch");
    try {
        insertRows(0, rows.size());
        int64_t deleted = 0;
        if (plan_.deleteOrigin)
            for (const QVariantList &row : rows)
                deleted += deleteRow(row);
        release("vgn_batch");
        out->copied += int64_t(rows.size());
        out->deleted += deleted;
        return;
    } catch (const DbError &) {
        rollbackTo("vgn_batch");
    }
    // Row by row, so that each failure is told apart and the others still go through.
    for (size_t r = 0; r < rows.size(); ++r) {
        savepoint("vgn_row");
        bool deleting = false;
        try {
            insertRows(r, 1);
            deleting = plan_.deleteOrigin;
            const int64_t del = deleting ? deleteRow(rows[r]) : 0;
            release("vgn_row");
            ++out->copied;
            out->deleted += del;
        } catch (const DbError &e) {
            rollbackTo("vgn_row");
            out->failures << refusedRowLine(database_.dialect(), e,
                                            {deleting ? plan_.origin : plan_.destination,
                                             rowName(rows[r], rowsBefore + int64_t(r) + 1), deleting,
                                             deleting ? &plan_.originColumns : &plan_.destinationColumns, plan_.readCols,
                                             &rows[r]})
                                 .left(1024);
        }
    }
}

ChunkOutcome ChunkMover::move(const SelectionChunk &c, SelectionReader &reader, int64_t rowsBefore)
{
    ChunkOutcome out;
    if (plan_.keys.isEmpty()) {
        out.path = ChunkOutcome::Rows;
        // The rows are the origin's own, read through the reader under the
        // session's scope; a row of another company here would mean that
        // scope did not hold, and nothing of the chunk is written.
        if (!plan_.company.isNull() && plan_.companyIdx >= 0)
            for (const QVariantList &row : c.values)
                if (row[plan_.companyIdx].toLongLong() != plan_.company.toLongLong())
                    throw DbError(QStringLiteral("La selección entregó registros de otra empresa; el proceso se detuvo."));
        moveRows(c.values, rowsBefore, &out);
        return out;
    }
    if (moveRange(c, &out))
        return out;
    out.path = ChunkOutcome::Keys;
    const std::vector<QVariant> keys = reader.keysOf(c);
    if (keys.empty())
        return out;
    // The join of the chunk's keys is estimated from the origin's size, as
    // the range is: no JIT for it either (the transaction is a new one).
    if (database_.dialect() == Dialect::PostgreSQL)
        exec(QStringLiteral("SELECT set_config('jit', 'off', true)"));
    uploadKeys(keys);
    if (moveKeyed(int64_t(keys.size() / size_t(plan_.keys.size())), &out))
        return out;

    out.path = ChunkOutcome::Rows;
    std::vector<QVariantList> rows;
    rows.reserve(keys.size());
    {
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        if (!q.prepare(plan_.keyedRead))
            throw DbError(sqlErrorText(q.lastError()));
        const QVariantList values = plan_.ownerValues();
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec())
            throw DbError(sqlErrorText(q.lastError()));
        while (q.next()) {
            QVariantList row;
            row.reserve(plan_.readCols.size());
            for (int i = 0; i < plan_.readCols.size(); ++i)
                row << q.value(i);
            rows.push_back(std::move(row));
        }
    }
    moveRows(rows, rowsBefore, &out);
    return out;
}

} // namespace vgn::server

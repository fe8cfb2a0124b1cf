#include "server/SelectionReader.h"

#include <QRegularExpression>

namespace vgn::server {

namespace {

QString withoutTrailingSemicolon(const QString &sql)
{
    static const QRegularExpression re(QStringLiteral(";\\s*$"));
    return QString(sql).remove(re);
}

} // namespace

SelectionReader::SelectionReader(ReaderPool &readers, const ReaderScope &scope, const ReaderLimits &limits,
                                 const MaintenancePlan &plan, const QString &selection)
    : readers_(readers), scope_(scope), limits_(limits), plan_(plan), selection_(withoutTrailingSemicolon(selection.trimmed()))
{
}

SelectionReader::~SelectionReader()
{
    endPass();
    passLease_.reset();
    stream_.reset();
    streamLease_.reset();
}

QString SelectionReader::originRows(const QString &columns, const QString &condition) const
{
    // The selection only names rows: what the run reads, and what the owner
    // later moves, are rows of the origin itself, read here on the confined
    // reader, so that its row policies (or SQLite's shadowing views) apply
    // to the origin and not only to what the selection's text reads. A key
    // the selection computed or made up finds no row the session may not
    // see, and the copied count tells nothing about rows it cannot see.
    QStringList match;
    if (!plan_.keys.isEmpty()) {
        for (const QString &k : plan_.keys)
            match << QStringLiteral("vgn_s.%1 = vgn_o.%1").arg(k);
    } else {
        // Without a key every copied column must agree; a column that may
        // be NULL agrees with NULL.
        for (const QString &c : plan_.readCols) {
            bool required = false;
            for (const TableColumnInfo &o : plan_.originColumns)
                if (o.name.compare(c, Qt::CaseInsensitive) == 0)
                    required = o.required;
            const char *op = required ? " = " : plan_.dialect == Dialect::PostgreSQL ? " IS NOT DISTINCT FROM " : " IS ";
            match << QStringLiteral("vgn_s.%1%2vgn_o.%1").arg(c, QLatin1String(op));
        }
    }
    return QStringLiteral("SELECT %1 FROM %2 vgn_o WHERE %3EXISTS (SELECT 1 FROM (%4) vgn_s WHERE %5)")
        .arg(columns, plan_.origin, condition.isEmpty() ? QString() : condition + QStringLiteral(" AND "), selection_,
             match.join(QStringLiteral(" AND ")));
}

ReaderLimits SelectionReader::storedLimits() const
{
    // The pass, the keys of its chunks and the stream read only columns of
    // the origin's own rows (vgn_o), never a value the selection computed.
    ReaderLimits limits = limits_;
    limits.storedColumns = true;
    return limits;
}

QString SelectionReader::check()
{
    QStringList out;
    ReaderPool::Lease lease = readers_.acquire(scope_, limits_);
    {
        auto probe = lease.query(QStringLiteral("SELECT * FROM (%1) q WHERE 1 = 0").arg(selection_));
        const QSqlRecord rec = probe->record();
        for (int i = 0; i < rec.count(); ++i)
            out << rec.fieldName(i).toUpper();
    }
    QStringList qk, qc;
    for (const QString &k : plan_.keys) {
        if (!out.contains(k))
            return QStringLiteral("La selección debe incluir la llave de la tabla %1 (%2).")
                .arg(plan_.origin, plan_.keys.join(u','));
        qk << QStringLiteral("vgn_o.") + k;
    }
    if (!plan_.keys.isEmpty()) {
        statement_ = originRows(qk.join(u','), {}) + QStringLiteral(" ORDER BY ") + qk.join(u',');
    } else {
        for (const QString &c : plan_.readCols) {
            if (!out.contains(c))
                return QStringLiteral("La selección debe incluir las columnas de la tabla %1 que se copian (%2).")
                    .arg(plan_.origin, plan_.readCols.join(u','));
            qc << QStringLiteral("vgn_o.") + c;
        }
        statement_ = originRows(qc.join(u','), {});
    }
    // The selection's columns are compared with the origin's: on PostgreSQL
    // a column of another type is refused here, before the run starts.
    lease.query(QStringLiteral("SELECT * FROM (%1) vgn_r WHERE 1 = 0").arg(statement_));
    return {};
}

int64_t SelectionReader::count()
{
    ReaderLimits limits = limits_;
    limits.parallel = true;
    ReaderPool::Lease lease = readers_.acquire(scope_, limits);
    auto r = lease.query(originRows(QStringLiteral("COUNT(*)"), {}));
    return r->next() ? r->value(0).toLongLong() : 0;
}

QVariantList SelectionReader::keysAt(ReaderResult &r) const
{
    QVariantList k;
    k.reserve(plan_.keys.size());
    for (int i = 0; i < plan_.keys.size(); ++i)
        k << r.value(i);
    return k;
}

bool SelectionReader::hand(SelectionChunk chunk)
{
    passRows_ += chunk.rows;
    {
        std::lock_guard lock(passMu_);
        if (passAbandoned_)
            return false;
        found_.push_back(std::move(chunk));
    }
    passChanged_.notify_one();
    return true;
}

void SelectionReader::startChunks(int rows)
{
    rows = std::max(1, rows);
    // The connection is taken and the selection's snapshot fixed here,
    // before the caller moves anything: the scope of a PostgreSQL reader is
    // published through this thread's owner connection, and a chunk must
    // never be cut from rows the run itself has already moved.
    // The lease holds the snapshot of its first statement for as long as it
    // lasts: the keys of a chunk read later (keysOf) are those the pass saw,
    // whatever the run has moved out of the origin since.
    auto lease = std::make_unique<ReaderPool::Lease>(readers_.acquire(scope_, storedLimits(), true));
    std::unique_ptr<ReaderResult> keys;
    if (plan_.dialect == Dialect::PostgreSQL)
        lease->command(QStringLiteral("DECLARE vgn_selection NO SCROLL CURSOR FOR ") + statement_);
    else
        keys = lease->query(statement_);
    pass_ = std::thread([this, rows, lease = std::move(lease), keys = std::move(keys)]() mutable {
        std::exception_ptr error;
        bool whole = false;
        try {
            whole = keys ? cutByStepping(*keys, rows) : cutByCursor(*lease, rows);
        } catch (...) {
            error = std::current_exception();
        }
        keys.reset();
        // A pass that failed lets its connection go; one that ended keeps
        // it, and its snapshot, for keysOf on the run's thread.
        if (error)
            lease.reset();
        {
            std::lock_guard lock(passMu_);
            passEnded_ = true;
            passError_ = error;
            if (!error && whole)
                passTotal_ = passRows_;
            if (lease)
                passLease_ = std::move(lease);
        }
        passChanged_.notify_all();
    });
}

bool SelectionReader::cutByCursor(ReaderPool::Lease &lease, int rows)
{
    // The keys between two bounds are skipped inside the database; only the
    // first and last key of each chunk come out, and the cursor's count of
    // what it skipped sizes the last chunk.
    auto fetch = [&](int n, std::vector<QVariantList> *keys) {
        auto r = lease.query(QStringLiteral("FETCH FORWARD %1 FROM vgn_selection").arg(n));
        while (r->next())
            keys->push_back(keysAt(*r));
    };
    std::vector<QVariantList> got;
    fetch(1, &got);
    while (!got.empty()) {
        SelectionChunk c;
        c.first = std::move(got.front());
        got.clear();
        if (rows == 1) {
            c.last = c.first;
            c.rows = 1;
            if (!hand(std::move(c)))
                return false;
            fetch(1, &got);
            continue;
        }
        // From the chunk's first key to the one before its last.
        const int64_t skip = rows - 2;
        const int64_t skipped = skip > 0 ? lease.command(QStringLiteral("MOVE FORWARD %1 IN vgn_selection").arg(skip)) : 0;
        if (skipped < skip) {
            c.rows = 1 + skipped;
            return hand(std::move(c));
        }
        // The chunk's last key and the next chunk's first.
        fetch(2, &got);
        if (got.empty()) {
            c.rows = rows - 1;
            return hand(std::move(c));
        }
        c.last = std::move(got.front());
        c.rows = rows;
        got.erase(got.begin());
        if (!hand(std::move(c)))
            return false;
    }
    return true;
}

bool SelectionReader::cutByStepping(ReaderResult &r, int rows)
{
    // SQLite steps through the keys in the index; only the bounds of each
    // chunk are taken out of the statement.
    SelectionChunk c;
    while (r.next()) {
        if (c.rows == 0)
            c.first = keysAt(r);
        if (++c.rows == rows) {
            c.last = keysAt(r);
            if (!hand(std::move(c)))
                return false;
            c = SelectionChunk();
        }
    }
    return c.rows == 0 || hand(std::move(c));
}

bool SelectionReader::nextChunk(SelectionChunk *chunk)
{
    std::unique_lock lock(passMu_);
    passChanged_.wait(lock, [this] { return !found_.empty() || passEnded_; });
    // A pass that failed stops the run at once: what it found after the
    // failure is unknown.
    if (passError_)
        std::rethrow_exception(passError_);
    if (found_.empty()) {
        // Every chunk has been handed out: the snapshot is no longer needed
        // and the connection goes back to the other calls.
        lock.unlock();
        if (pass_.joinable())
            pass_.join();
        passLease_.reset();
        return false;
    }
    *chunk = std::move(found_.front());
    found_.pop_front();
    return true;
}

int64_t SelectionReader::passTotal() const
{
    std::lock_guard lock(passMu_);
    return passTotal_;
}

void SelectionReader::endPass()
{
    if (!pass_.joinable())
        return;
    {
        std::lock_guard lock(passMu_);
        passAbandoned_ = true;
    }
    pass_.join();
}

std::vector<QVariant> SelectionReader::keysOf(const SelectionChunk &c)
{
    // The pass's connection is free once the pass has ended; the join
    // hands it to this thread.
    if (pass_.joinable())
        pass_.join();
    if (!passLease_)
        throw ReaderError(ReaderError::Failed, QStringLiteral("La base de datos no pudo ejecutar la consulta."),
                          passError_ ? QStringLiteral("the pass over the selection failed")
                                     : QStringLiteral("no pass over the selection"));
    QStringList qk;
    for (const QString &k : plan_.keys)
        qk << QStringLiteral("vgn_o.") + k;
    const MaintenancePlan::Range range = plan_.range(c.first, c.last, QStringLiteral("vgn_o"));
    ReaderPool::Lease &lease = *passLease_;
    lease.restartClock();
    auto r = lease.query(originRows(qk.join(u','), u'(' + range.sql + u')') + QStringLiteral(" ORDER BY ") + qk.join(u','),
                         range.values);
    std::vector<QVariant> out;
    out.reserve(size_t(c.rows) * size_t(plan_.keys.size()));
    while (r->next())
        for (int i = 0; i < plan_.keys.size(); ++i)
            out.push_back(r->value(i));
    return out;
}

bool SelectionReader::nextRows(int maxRows, SelectionChunk *c)
{
    *c = SelectionChunk();
    if (finished_)
        return false;
    if (!stream_) {
        streamLease_.emplace(readers_.acquire(scope_, storedLimits()));
        stream_ = streamLease_->query(statement_);
    }
    const int ncols = int(plan_.readCols.size());
    while (int(c->values.size()) < std::max(1, maxRows)) {
        if (!stream_->next()) {
            finished_ = true;
            stream_.reset();
            streamLease_.reset();
            break;
        }
        QVariantList row;
        row.reserve(ncols);
        for (int i = 0; i < ncols; ++i)
            row << stream_->value(i);
        c->values.push_back(std::move(row));
    }
    c->rows = int64_t(c->values.size());
    return c->rows > 0;
}

} // namespace vgn::server

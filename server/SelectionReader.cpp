#include "server/SelectionReader.h"

#include <QRegularExpression>

namespace vgn::server {

namespace {

QString withoutTrailingSemicolon(const QString &sql) {
    static const QRegularExpression re(QStringLiteral(";\\s*$"));
    return QString(sql).remove(re);
}

} // namespace

SelectionReader::SelectionReader(ReaderPool &readers, const ReaderScope &scope, const ReaderLimits &limits,
                                 const MaintenancePlan &plan, const QString &selection)
    : readers_(readers), scope_(scope), limits_(limits), plan_(plan), selection_(withoutTrailingSemicolon(selection.trimmed())) {}

SelectionReader::~SelectionReader() {
    stream_.reset();
    streamLease_.reset();
}

QString SelectionReader::check() {
    QStringList out;
    {
        ReaderPool::Lease lease = readers_.acquire(scope_, limits_);
        auto probe = lease.query(QStringLiteral("SELECT * FROM (%1) q WHERE 1 = 0").arg(selection_));
        const QSqlRecord rec = probe->record();
        for (int i = 0; i < rec.count(); ++i) out << rec.fieldName(i).toUpper();
    }
    QStringList qk, qc;
    for (const QString &k : plan_.keys) {
        if (!out.contains(k))
            return QStringLiteral("La selección debe incluir la llave de la tabla %1 (%2).").arg(plan_.origin, plan_.keys.join(u','));
        qk << QStringLiteral("q.") + k;
    }
    if (!plan_.keys.isEmpty()) {
        statement_ = QStringLiteral("SELECT %1 FROM (%2) q ORDER BY %1").arg(qk.join(u','), selection_);
        return {};
    }
    for (const QString &c : plan_.readCols) {
        if (!out.contains(c))
            return QStringLiteral("La selección debe incluir las columnas de la tabla %1 que se copian (%2).")
                .arg(plan_.origin, plan_.readCols.join(u','));
        qc << QStringLiteral("q.") + c;
    }
    statement_ = QStringLiteral("SELECT %1 FROM (%2) q").arg(qc.join(u','), selection_);
    return {};
}

int64_t SelectionReader::count() {
    ReaderPool::Lease lease = readers_.acquire(scope_, limits_);
    auto r = lease.query(QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(selection_));
    return r->next() ? r->value(0).toLongLong() : 0;
}

std::vector<SelectionChunk> SelectionReader::chunks(int rows) {
    rows = std::max(1, rows);
    const int nk = int(plan_.keys.size());
    std::vector<SelectionChunk> out;
    auto keysAt = [&](ReaderResult &r) {
        QVariantList k;
        k.reserve(nk);
        for (int i = 0; i < nk; ++i) k << r.value(i);
        return k;
    };
    ReaderPool::Lease lease = readers_.acquire(scope_, limits_);
    if (plan_.dialect == Dialect::PostgreSQL) {
        // The database numbers the rows and sends only the first and last
        // key of each chunk, and the count for the last one.
        QStringList qk;
        for (const QString &k : plan_.keys) qk << QStringLiteral("q.") + k;
        const int64_t total = [&] {
            auto c = lease.query(QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(selection_));
            return c->next() ? c->value(0).toLongLong() : 0;
        }();
        // Built by concatenation: the client's text may hold '%' signs.
        const QString n = QString::number(rows);
        auto r = lease.query(QStringLiteral("SELECT * FROM (SELECT ") + qk.join(u',') + QStringLiteral(", ROW_NUMBER() OVER (ORDER BY ") +
                             qk.join(u',') + QStringLiteral(") AS vgn_rn FROM (") + selection_ +
                             QStringLiteral(") q) w WHERE MOD(vgn_rn, ") + n + QStringLiteral(") IN (0, 1) OR ") + n +
                             QStringLiteral(" = 1 ORDER BY vgn_rn"));
        int64_t counted = 0;
        while (r->next()) {
            const int64_t rn = r->value(nk).toLongLong();
            if ((rn - 1) % rows == 0) {
                SelectionChunk c;
                c.first = keysAt(*r);
                out.push_back(std::move(c));
            }
            if (rn % rows == 0 && !out.empty()) {
                out.back().last = keysAt(*r);
                out.back().rows = rows;
                counted += rows;
            }
        }
        if (!out.empty() && out.back().last.isEmpty()) out.back().rows = std::max<int64_t>(0, total - counted);
        return out;
    }
    // SQLite steps through the keys in the index; only the bounds of each
    // chunk are taken out of the statement.
    auto r = lease.query(statement_);
    int64_t n = 0;
    while (r->next()) {
        if (n % rows == 0) {
            SelectionChunk c;
            c.first = keysAt(*r);
            out.push_back(std::move(c));
        }
        ++n;
        ++out.back().rows;
        if (n % rows == 0) out.back().last = keysAt(*r);
    }
    return out;
}

std::vector<QVariant> SelectionReader::keysOf(const SelectionChunk &c) {
    QStringList qk;
    for (const QString &k : plan_.keys) qk << QStringLiteral("q.") + k;
    const MaintenancePlan::Range range = plan_.range(c.first, c.last, QStringLiteral("q"));
    ReaderPool::Lease lease = readers_.acquire(scope_, limits_);
    auto r = lease.query(QStringLiteral("SELECT %1 FROM (%2) q WHERE %3 ORDER BY %1").arg(qk.join(u','), selection_, range.sql),
                         range.values);
    std::vector<QVariant> out;
    out.reserve(size_t(c.rows) * size_t(plan_.keys.size()));
    while (r->next())
        for (int i = 0; i < plan_.keys.size(); ++i) out.push_back(r->value(i));
    return out;
}

bool SelectionReader::nextRows(int maxRows, SelectionChunk *c) {
    *c = SelectionChunk();
    if (finished_) return false;
    if (!stream_) {
        streamLease_.emplace(readers_.acquire(scope_, limits_));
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
        for (int i = 0; i < ncols; ++i) row << stream_->value(i);
        c->values.push_back(std::move(row));
    }
    c->rows = int64_t(c->values.size());
    return c->rows > 0;
}

} // namespace vgn::server

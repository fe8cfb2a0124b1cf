#include "server/SelectionReader.h"


#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlRecord>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <mutex>

namespace vgn::server {

namespace {

QString withoutTrailingSemicolon(const QString &sql) {
    static const QRegularExpression re(QStringLiteral(";\\s*$"));
    return QString(sql).remove(re);
}

// A libpq result that is cleared when it goes.
struct PgResult {
    PGresult *r = nullptr;
    explicit PgResult(PGresult *res) : r(res) {}
    ~PgResult() { PQclear(r); }
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;
};

QVariant pgValue(const PGresult *r, int row, int col) {
    if (PQgetisnull(r, row, col)) return QVariant();
    return QString::fromUtf8(PQgetvalue(r, row, col), PQgetlength(r, row, col));
}

QVariant sqliteValue(sqlite3_stmt *s, int col) {
    switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(s, col)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(s, col));
    case SQLITE_NULL: return QVariant();
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(s, col)), sqlite3_column_bytes(s, col));
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col));
    }
}

} // namespace

// Runs one statement of the engine's, the client's selection inside it, on
// the reader: PostgreSQL's extended protocol and SQLite's prepare both take
// exactly one statement, so nothing can follow the selection.
struct SelectionReader::Impl {
    Database &database;
    QSqlDatabase db;
    const MaintenancePlan &plan;
    QString selection;
    bool pgDialect = false;
    PGconn *pg = nullptr;
    sqlite3 *lite = nullptr;
    sqlite3_stmt *stream = nullptr;
    bool inTransaction = false;
    bool cursorOpen = false;
    bool finished = false;
    std::mutex busy; // one statement at a time on the connection

    Impl(Database &d, QSqlDatabase c, const MaintenancePlan &p, const QString &s)
        : database(d), db(c), plan(p), selection(withoutTrailingSemicolon(s.trimmed())) {
        pgDialect = d.dialect() == Dialect::PostgreSQL;
        const QVariant h = db.driver()->handle();
        if (pgDialect) pg = *static_cast<PGconn *const *>(h.constData());
        else lite = *static_cast<sqlite3 *const *>(h.constData());
    }

    ~Impl() {
        if (stream) sqlite3_finalize(stream);
        if (inTransaction) {
            if (pgDialect) PQclear(PQexec(pg, "ROLLBACK"));
            else sqlite3_exec(lite, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

    void begin() {
        if (inTransaction) return;
        // One snapshot for the count, the stream and any later look at a
        // chunk's keys.
        if (pgDialect) {
            PgResult r(PQexec(pg, "BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"));
            if (PQresultStatus(r.r) != PGRES_COMMAND_OK) throw DbError(QString::fromUtf8(PQerrorMessage(pg)).trimmed());
        } else if (sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw DbError(QString::fromUtf8(sqlite3_errmsg(lite)));
        }
        inTransaction = true;
    }

    PGresult *pgExec(const QString &sql, const QVariantList &params = {}) {
        const QByteArray text = sql.toUtf8();
        std::vector<QByteArray> values;
        std::vector<const char *> ptrs;
        values.reserve(size_t(params.size()));
        for (const QVariant &v : params) {
            values.push_back(v.isNull() ? QByteArray() : v.toString().toUtf8());
            ptrs.push_back(v.isNull() ? nullptr : values.back().constData());
        }
        PGresult *r = PQexecParams(pg, text.constData(), int(ptrs.size()), nullptr, ptrs.data(), nullptr, nullptr, 0);
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            const QString msg = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
            PQclear(r);
            throw DbError(msg);
        }
        return r;
    }

    sqlite3_stmt *litePrepare(const QString &sql) {
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt *s = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(lite, text.constData(), int(text.size()), &s, &tail) != SQLITE_OK)
            throw DbError(QString::fromUtf8(sqlite3_errmsg(lite)));
        if (tail && !QByteArray(tail).trimmed().isEmpty()) {
            sqlite3_finalize(s);
            throw DbError(QStringLiteral("La selección debe ser una sola sentencia."));
        }
        return s;
    }

    QStringList columns() {
        const QString probe = QStringLiteral("SELECT * FROM (%1) q WHERE 1 = 0").arg(selection);
        QStringList out;
        if (pgDialect) {
            PgResult r(pgExec(probe));
            for (int i = 0; i < PQnfields(r.r); ++i) out << QString::fromUtf8(PQfname(r.r, i)).toUpper();
        } else {
            sqlite3_stmt *s = litePrepare(probe);
            for (int i = 0; i < sqlite3_column_count(s); ++i) out << QString::fromUtf8(sqlite3_column_name(s, i)).toUpper();
            sqlite3_finalize(s);
        }
        return out;
    }
};

SelectionReader::SelectionReader(Database &database, QSqlDatabase reader, const MaintenancePlan &plan, const QString &selection)
    : d_(std::make_unique<Impl>(database, reader, plan, selection)) {}

SelectionReader::~SelectionReader() = default;

QString SelectionReader::check() {
    d_->begin();
    const QStringList out = d_->columns();
    const MaintenancePlan &p = d_->plan;
    QStringList qk, qc;
    for (const QString &k : p.keys) {
        if (!out.contains(k))
            return QStringLiteral("La selección debe incluir la llave de la tabla %1 (%2).").arg(p.origin, p.keys.join(u','));
        qk << QStringLiteral("q.") + k;
    }
    if (!p.keys.isEmpty()) {
        statement_ = QStringLiteral("SELECT %1 FROM (%2) q ORDER BY %1").arg(qk.join(u','), d_->selection);
        return {};
    }
    for (const QString &c : p.readCols) {
        if (!out.contains(c))
            return QStringLiteral("La selección debe incluir las columnas de la tabla %1 que se copian (%2).")
                .arg(p.origin, p.readCols.join(u','));
        qc << QStringLiteral("q.") + c;
    }
    statement_ = QStringLiteral("SELECT %1 FROM (%2) q").arg(qc.join(u','), d_->selection);
    return {};
}

int64_t SelectionReader::count() {
    d_->begin();
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM (%1) q").arg(d_->selection);
    if (d_->pgDialect) {
        PgResult r(d_->pgExec(sql));
        return QByteArray(PQgetvalue(r.r, 0, 0)).toLongLong();
    }
    sqlite3_stmt *s = d_->litePrepare(sql);
    const int rc = sqlite3_step(s);
    const int64_t n = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    const QString err = rc == SQLITE_ROW ? QString() : QString::fromUtf8(sqlite3_errmsg(d_->lite));
    sqlite3_finalize(s);
    if (!err.isEmpty()) throw DbError(err);
    return n;
}

void SelectionReader::start() {
    d_->begin();
    if (d_->pgDialect) {
        // The cursor keeps the selection on the database server; MOVE skips
        // the rows between a chunk's first and last key without sending them.
        PQclear(d_->pgExec(QStringLiteral("DECLARE vgn_sel NO SCROLL CURSOR FOR ") + statement_));
        d_->cursorOpen = true;
    } else {
        d_->stream = d_->litePrepare(statement_);
    }
}

bool SelectionReader::canReadAhead() const { return !d_->plan.keys.isEmpty(); }

bool SelectionReader::next(int maxRows, SelectionChunk *c) {
    std::lock_guard<std::mutex> g(d_->busy);
    *c = SelectionChunk();
    if (d_->finished) return false;
    maxRows = std::max(1, maxRows);
    const MaintenancePlan &p = d_->plan;
    const int nk = int(p.keys.size());
    if (!d_->pgDialect) {
        if (nk == 0) {
            const int ncols = int(p.readCols.size());
            while (int(c->values.size()) < maxRows) {
                const int rc = sqlite3_step(d_->stream);
                if (rc == SQLITE_DONE) {
                    d_->finished = true;
                    break;
                }
                if (rc != SQLITE_ROW) throw DbError(QString::fromUtf8(sqlite3_errmsg(d_->lite)));
                QVariantList row;
                row.reserve(ncols);
                for (int i = 0; i < ncols; ++i) row << sqliteValue(d_->stream, i);
                c->values.push_back(std::move(row));
            }
            c->rows = int64_t(c->values.size());
            return c->rows > 0;
        }
        c->keys.reserve(size_t(maxRows) * size_t(nk));
        while (c->rows < maxRows) {
            const int rc = sqlite3_step(d_->stream);
            if (rc == SQLITE_DONE) {
                d_->finished = true;
                break;
            }
            if (rc != SQLITE_ROW) throw DbError(QString::fromUtf8(sqlite3_errmsg(d_->lite)));
            for (int i = 0; i < nk; ++i) c->keys.push_back(sqliteValue(d_->stream, i));
            ++c->rows;
        }
        if (c->rows == 0) return false;
        c->first = QVariantList(c->keys.begin(), c->keys.begin() + nk);
        c->last = QVariantList(c->keys.end() - nk, c->keys.end());
        c->keysKnown = true;
        return true;
    }

    if (nk == 0) {
        QSqlQuery q(d_->db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("FETCH FORWARD %1 FROM vgn_sel").arg(maxRows))) throw DbError(sqlErrorText(q.lastError()));
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < p.readCols.size(); ++i) row << q.value(i);
            c->values.push_back(std::move(row));
        }
        c->rows = int64_t(c->values.size());
        if (c->rows < maxRows) d_->finished = true;
        return c->rows > 0;
    }

    auto fetchOne = [&](QVariantList *into) {
        PgResult r(d_->pgExec(QStringLiteral("FETCH FORWARD 1 FROM vgn_sel")));
        if (PQntuples(r.r) == 0) return false;
        for (int i = 0; i < nk; ++i) *into << pgValue(r.r, 0, i);
        return true;
    };
    if (!fetchOne(&c->first)) {
        d_->finished = true;
        return false;
    }
    c->rows = 1;
    if (maxRows == 1) {
        c->last = c->first;
        return true;
    }
    int64_t skipped = 0;
    if (maxRows > 2) {
        PgResult r(d_->pgExec(QStringLiteral("MOVE FORWARD %1 IN vgn_sel").arg(maxRows - 2)));
        skipped = QByteArray(PQcmdTuples(r.r)).toLongLong();
    }
    c->rows += skipped;
    if (skipped < maxRows - 2 || !fetchOne(&c->last)) {
        c->openEnd = true;
        d_->finished = true;
        c->last.clear();
        return true;
    }
    ++c->rows;
    return true;
}

std::vector<QVariant> SelectionReader::keysOf(const SelectionChunk &c) {
    if (c.keysKnown) return c.keys;
    std::lock_guard<std::mutex> g(d_->busy);
    const MaintenancePlan &p = d_->plan;
    QStringList qk, lo, hi;
    for (int i = 0; i < p.keys.size(); ++i) {
        qk << QStringLiteral("q.") + p.keys[i];
        lo << QStringLiteral("$%1").arg(i + 1);
        hi << QStringLiteral("$%1").arg(i + 1 + int(p.keys.size()));
    }
    QString sql = QStringLiteral("SELECT %1 FROM (%2) q WHERE (%1) >= (%3)").arg(qk.join(u','), d_->selection, lo.join(u','));
    QVariantList params = c.first;
    if (!c.openEnd) {
        sql += QStringLiteral(" AND (%1) <= (%2)").arg(qk.join(u','), hi.join(u','));
        params += c.last;
    }
    sql += QStringLiteral(" ORDER BY ") + qk.join(u',');
    PgResult r(d_->pgExec(sql, params));
    std::vector<QVariant> out;
    out.reserve(size_t(PQntuples(r.r)) * size_t(p.keys.size()));
    for (int row = 0; row < PQntuples(r.r); ++row)
        for (int i = 0; i < p.keys.size(); ++i) out.push_back(pgValue(r.r, row, i));
    return out;
}

} // namespace vgn::server

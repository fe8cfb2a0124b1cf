#include "server/Maintenance.h"

#include "server/Log.h"
#include "server/SqlText.h"
#include "server/Wire.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <map>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace vgn::server {

QString formatElapsed(int64_t ms) {
    int64_t s = ms / 1000;
    const int64_t d = s / 86400;
    s %= 86400;
    const int64_t h = s / 3600;
    s %= 3600;
    const int64_t m = s / 60;
    s %= 60;
    return QStringLiteral("%1D:%2H:%3M:%4S.").arg(d).arg(h).arg(m).arg(s);
}

QString MaintenanceEngine::checkSelection(const QString &selection, const QString &origin) {
    const SqlScan scan(selection);
    const QString ro = checkReadOnlySelect(scan);
    if (!ro.isEmpty()) return ro;
    const FromClause fc = outerFromClause(scan);
    if (fc.table != origin.trimmed().toUpper() || !fc.single)
        return QStringLiteral("La selección debe ser una consulta sobre la tabla origen %1 únicamente.").arg(origin.trimmed());
    return {};
}

bool MaintenanceEngine::isDefinition(int company, const QString &origin, const QString &destination) {
    return scalar(db_.writer(),
                  QStringLiteral("SELECT COUNT(*) FROM GN_MNTAB WHERE COD_EMPR = ? AND UPPER(TAB_ORIG) = UPPER(?) "
                                 "AND UPPER(TAB_DEST) = UPPER(?)"),
                  {company, origin.trimmed(), destination.trimmed()})
               .toInt() > 0;
}

namespace {

// Serialises runs of one definition across every server process on the
// database: a session advisory lock on PostgreSQL, a kernel file lock
// beside the SQLite file. Both vanish with the process that held them.
class DefinitionLock {
public:
    // Waits at most timeoutMs for another run of the definition to end,
    // then throws DbError with the reason.
    DefinitionLock(Database &database, QSqlDatabase lockDb, int company, const QString &orig, const QString &dest, int timeoutMs)
        : database_(database), db_(lockDb) {
        QElapsedTimer waited;
        waited.start();
        const QString busy = QStringLiteral("Otro proceso de mantenimiento de %1 a %2 está en curso; intente de nuevo cuando termine.")
                                 .arg(orig, dest);
        const QByteArray ident = QStringLiteral("vgn.procesar|%1|%2|%3").arg(company).arg(orig.toUpper(), dest.toUpper()).toUtf8();
        const QByteArray digest = QCryptographicHash::hash(ident, QCryptographicHash::Sha256);
        if (database.dialect() == Dialect::PostgreSQL) {
            qint64 key = 0;
            memcpy(&key, digest.constData(), sizeof key);
            key_ = key;
            // Polled rather than waited for: a wait without end is what a
            // client holding the lock could otherwise impose.
            while (!scalar(db_, QStringLiteral("SELECT pg_try_advisory_lock(?)"), {QVariant(qlonglong(key_))}).toBool()) {
                if (waited.elapsed() >= timeoutMs) throw DbError(busy);
                QThread::msleep(50);
            }
            held_ = true;
            return;
        }
        path_ = QFileInfo(database.url().path).absoluteFilePath() + QStringLiteral(".procesar-")
                + QString::fromLatin1(digest.toHex().left(16)) + QStringLiteral(".lock");
#ifdef Q_OS_UNIX
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw DbError(QStringLiteral("No se pudo crear el bloqueo del mantenimiento: %1").arg(path_));
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR && errno != EWOULDBLOCK) {
                ::close(fd_);
                throw DbError(QStringLiteral("No se pudo tomar el bloqueo del mantenimiento."));
            }
            if (waited.elapsed() >= timeoutMs) {
                ::close(fd_);
                throw DbError(busy);
            }
            QThread::msleep(50);
        }
#else
        lock_.emplace(path_);
        lock_->setStaleLockTime(0);
        if (!lock_->tryLock(timeoutMs)) throw DbError(busy);
#endif
        held_ = true;
    }
    ~DefinitionLock() {
        if (!held_) return;
        if (database_.dialect() == Dialect::PostgreSQL) {
            QSqlQuery q(db_);
            q.prepare(QStringLiteral("SELECT pg_advisory_unlock(?)"));
            q.addBindValue(QVariant(qlonglong(key_)));
            q.exec();
            return;
        }
#ifdef Q_OS_UNIX
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
#else
        lock_->unlock();
#endif
    }

private:
    Database &database_;
    QSqlDatabase db_;
    qint64 key_ = 0;
    QString path_;
    bool held_ = false;
#ifdef Q_OS_UNIX
    int fd_ = -1;
#else
    std::optional<QLockFile> lock_;
#endif
};

QString describeKey(const QStringList &keyNames, const std::vector<int> &keyIdx, const QVariantList &row) {
    QStringList parts;
    for (size_t i = 0; i < keyIdx.size(); ++i)
        parts << keyNames[int(i)] + u'=' + (row[keyIdx[i]].isNull() ? QStringLiteral("NULL") : row[keyIdx[i]].toString());
    return parts.join(QStringLiteral(", "));
}

} // namespace

MaintenanceResult MaintenanceEngine::run(const SessionInfo &session, const MaintenanceRequest &req,
                                         const std::function<bool()> &cancelled) {
    QElapsedTimer timer;
    timer.start();
    MaintenanceResult res;
    const QString orig = req.origin.trimmed();
    const QString dest = req.destination.trimmed();
    auto refuse = [&](const QString &msg) {
        res.status = 1;
        res.message = msg;
        res.elapsed = formatElapsed(timer.elapsed());
        return res;
    };
    if (!isPlainName(orig) || !isPlainName(dest))
        return refuse(QStringLiteral("Los nombres de las tablas origen y destino no son válidos."));
    if (orig.compare(dest, Qt::CaseInsensitive) == 0)
        return refuse(QStringLiteral("La tabla origen y la tabla destino deben ser distintas."));
    if (isProtectedTable(orig) || isProtectedTable(dest))
        return refuse(QStringLiteral("Las tablas del servidor no pueden ser origen ni destino de un mantenimiento."));
    if (!isDefinition(session.company, orig, dest))
        return refuse(QStringLiteral("Las tablas %1 y %2 no forman un mantenimiento definido para la empresa %3.")
                          .arg(orig, dest)
                          .arg(session.company));
    const QString selErr = checkSelection(req.selection, orig);
    if (!selErr.isEmpty()) return refuse(selErr);

    // The run writes on this thread's own connection: one connection per
    // server thread, whatever the calls do. The selection is read through
    // the confined reader with the session's scope.
    struct { QSqlDatabase db; } writer{db_.writer()};
    const ReaderScope scope{session.company, session.userCode.toUpper()};
    ReaderLimits limits;
    limits.cancelled = cancelled;

    const std::vector<TableColumnInfo> origCols = tableColumns(db_, writer.db, orig);
    const std::vector<TableColumnInfo> destCols = tableColumns(db_, writer.db, dest);
    if (origCols.empty()) return refuse(QStringLiteral("La tabla origen %1 no existe.").arg(orig));
    if (destCols.empty()) return refuse(QStringLiteral("La tabla destino %1 no existe.").arg(dest));

    // Columns present in both tables, matched by name, in the destination's order.
    QStringList common;
    for (const TableColumnInfo &d : destCols)
        for (const TableColumnInfo &o : origCols)
            if (o.name.compare(d.name, Qt::CaseInsensitive) == 0) common << o.name.toUpper();
    QStringList keys, keyTypes;
    for (const TableColumnInfo &o : origCols) {
        if (!o.key) continue;
        keys << o.name.toUpper();
        switch (o.type) {
        case pb::FIELD_SMALLINT: keyTypes << QStringLiteral("SMALLINT"); break;
        case pb::FIELD_INTEGER: keyTypes << QStringLiteral("INTEGER"); break;
        case pb::FIELD_LARGEINT: keyTypes << QStringLiteral("BIGINT"); break;
        case pb::FIELD_FLOAT: keyTypes << QStringLiteral("DOUBLE PRECISION"); break;
        case pb::FIELD_BCD: keyTypes << QStringLiteral("NUMERIC"); break;
        case pb::FIELD_DATETIME: keyTypes << QStringLiteral("TIMESTAMP"); break;
        case pb::FIELD_DATE: keyTypes << QStringLiteral("DATE"); break;
        case pb::FIELD_TIME: keyTypes << QStringLiteral("TIME"); break;
        case pb::FIELD_BOOLEAN: keyTypes << QStringLiteral("BOOLEAN"); break;
        default: keyTypes << QStringLiteral("TEXT"); break;
        }
    }
    if (common.isEmpty()) return refuse(QStringLiteral("Las tablas %1 y %2 no tienen columnas en común.").arg(orig, dest));
    if (keys.isEmpty() && req.deleteOrigin)
        return refuse(QStringLiteral("La tabla origen %1 no tiene llave primaria; sus registros no se pueden eliminar.").arg(orig));

    // The columns read: the common ones, then any key column not among them.
    QStringList readCols = common;
    for (const QString &k : keys)
        if (!readCols.contains(k)) readCols << k;
    std::vector<int> keyIdx;
    for (const QString &k : keys) keyIdx.push_back(int(readCols.indexOf(k)));

    // Does the selection hand out the columns itself, or only the keys?
    QString readSql;
    try {
        const QString sel = req.selection.trimmed().remove(QRegularExpression(QStringLiteral(";\\s*$")));
        QStringList outCols;
        {
            ReaderPool::Lease lease = readers_.acquire(scope, limits);
            auto probe = lease.query(QStringLiteral("SELECT * FROM (%1) q WHERE 1 = 0").arg(sel));
            const QSqlRecord rec = probe->record();
            for (int i = 0; i < rec.count(); ++i) outCols << rec.fieldName(i).toUpper();
        }
        bool all = true;
        for (const QString &c : readCols) all = all && outCols.contains(c);
        if (all) {
            QStringList qc;
            for (const QString &c : readCols) qc << QStringLiteral("q.") + c;
            readSql = QStringLiteral("SELECT %1 FROM (%2) q").arg(qc.join(u','), sel);
        } else {
            bool hasKeys = !keys.isEmpty();
            for (const QString &k : keys) hasKeys = hasKeys && outCols.contains(k);
            if (!hasKeys)
                return refuse(QStringLiteral("La selección debe incluir la llave de la tabla %1 (%2).").arg(orig, keys.join(u',')));
            QStringList oc, ok, qk;
            for (const QString &c : readCols) oc << QStringLiteral("o.") + c;
            for (const QString &k : keys) { ok << QStringLiteral("o.") + k; qk << QStringLiteral("q.") + k; }
            readSql = QStringLiteral("SELECT %1 FROM %2 o WHERE (%3) IN (SELECT %4 FROM (%5) q)")
                          .arg(oc.join(u','), orig, ok.join(u','), qk.join(u','), sel);
        }
    } catch (const ReaderError &e) {
        logWarning("procesar.selection", {{"session", QString::number(session.sessionId)}, {"error", e.detail()}});
        return refuse(QStringLiteral("Error en la selección: %1").arg(e.message()));
    }

    std::optional<DefinitionLock> lock;
    try {
        lock.emplace(db_, writer.db, session.company, orig, dest, cfg_.definitionLockTimeoutMs);
    } catch (const DbError &e) {
        return refuse(e.message());
    }
    logInfo("procesar.start", {{"session", QString::number(session.sessionId)}, {"origin", orig}, {"destination", dest},
                               {"delete", req.deleteOrigin ? QStringLiteral("1") : QStringLiteral("0")}});

    const int ncols = int(common.size());
    const int batchSize = std::max(1, cfg_.batchSize);
    // Parameters per statement stay well below both databases' limits.
    const int rowsPerInsert = std::max(1, std::min(batchSize, 30000 / std::max(1, ncols)));
    const int rowsPerDelete = keys.isEmpty() ? 1 : std::max(1, std::min(batchSize, 30000 / int(keys.size())));

    const QString insertHead = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(dest, common.join(u','));
    QString oneRow = QStringLiteral("(") + QString(QStringLiteral("?,")).repeated(ncols);
    oneRow.chop(1);
    oneRow += u')';
    QString keyTuple = QStringLiteral("(") + QString(QStringLiteral("?,")).repeated(int(keys.size()));
    keyTuple.chop(1);
    keyTuple += u')';
    std::map<int, QSqlQuery> insertStmts, deleteStmts;
    auto insertStmt = [&](int rows) -> QSqlQuery & {
        auto it = insertStmts.find(rows);
        if (it != insertStmts.end()) return it->second;
        QSqlQuery q(writer.db);
        QStringList tuples;
        for (int i = 0; i < rows; ++i) tuples << oneRow;
        if (!q.prepare(insertHead + tuples.join(u','))) throw DbError(sqlErrorText(q.lastError()));
        return insertStmts.emplace(rows, q).first->second;
    };
    auto deleteStmt = [&](int rows) -> QSqlQuery & {
        auto it = deleteStmts.find(rows);
        if (it != deleteStmts.end()) return it->second;
        QSqlQuery q(writer.db);
        QStringList tuples;
        QString sql;
        if (db_.dialect() == Dialect::PostgreSQL) {
            // A list of row values becomes one OR per row on PostgreSQL;
            // joined against a VALUES list it is a hash join. The first row
            // carries the key types.
            QStringList first, names, conds;
            for (int k = 0; k < keys.size(); ++k) {
                first << QStringLiteral("CAST(? AS %1)").arg(keyTypes[k]);
                names << QStringLiteral("k%1").arg(k);
                conds << QStringLiteral("o.%1 = v.k%2").arg(keys[k]).arg(k);
            }
            tuples << u'(' + first.join(u',') + u')';
            for (int i = 1; i < rows; ++i) tuples << keyTuple;
            sql = QStringLiteral("DELETE FROM %1 o USING (VALUES %2) AS v(%3) WHERE %4")
                      .arg(orig, tuples.join(u','), names.join(u','), conds.join(QStringLiteral(" AND ")));
        } else {
            for (int i = 0; i < rows; ++i) tuples << keyTuple;
            sql = QStringLiteral("DELETE FROM %1 WHERE (%2) IN (%3)").arg(orig, keys.join(u','), tuples.join(u','));
        }
        if (!q.prepare(sql)) throw DbError(sqlErrorText(q.lastError()));
        return deleteStmts.emplace(rows, q).first->second;
    };
    auto savepoint = [&](const char *name) { execPlain(writer.db, QStringLiteral("SAVEPOINT ") + QLatin1String(name)); };
    auto rollbackTo = [&](const char *name) {
        execPlain(writer.db, QStringLiteral("ROLLBACK TO SAVEPOINT ") + QLatin1String(name));
        execPlain(writer.db, QStringLiteral("RELEASE SAVEPOINT ") + QLatin1String(name));
    };
    auto release = [&](const char *name) { execPlain(writer.db, QStringLiteral("RELEASE SAVEPOINT ") + QLatin1String(name)); };

    // Writes rows [from, from+count) of the batch; throws DbError on the first failure.
    auto insertRows = [&](const std::vector<QVariantList> &rows, size_t from, size_t count) {
        size_t done = 0;
        while (done < count) {
            const int n = int(std::min<size_t>(size_t(rowsPerInsert), count - done));
            QSqlQuery &q = insertStmt(n);
            int p = 0;
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < ncols; ++c) q.bindValue(p++, rows[from + done + size_t(r)][c]);
            if (!q.exec()) throw DbError(sqlErrorText(q.lastError()));
            done += size_t(n);
        }
    };
    auto deleteRows = [&](const std::vector<QVariantList> &rows, size_t from, size_t count) -> int64_t {
        int64_t affected = 0;
        size_t done = 0;
        while (done < count) {
            const int n = int(std::min<size_t>(size_t(rowsPerDelete), count - done));
            QSqlQuery &q = deleteStmt(n);
            int p = 0;
            for (int r = 0; r < n; ++r)
                for (int k : keyIdx) q.bindValue(p++, rows[from + done + size_t(r)][k]);
            if (!q.exec()) throw DbError(sqlErrorText(q.lastError()));
            affected += q.numRowsAffected();
            done += size_t(n);
        }
        return affected;
    };

    const QDateTime started = QDateTime::currentDateTime();
    const QString user = session.userCode;
    // The log row of this run's session: one row, every failure a line.
    auto appendLog = [&](const QStringList &lines) {
        if (lines.isEmpty()) return;
        const QString text = lines.join(QStringLiteral("\r\n"));
        const QVariantList key = {session.company, session.sessionId, user, kMaintenanceProgram};
        QSqlQuery up(writer.db);
        up.prepare(QStringLiteral("UPDATE GN_DLOGE SET TXT_ERRO = CASE WHEN TXT_ERRO IS NULL OR TXT_ERRO = '' THEN ? "
                                  "ELSE TXT_ERRO || ? END, ACT_USUA = ?, ACT_HORA = ? WHERE COD_EMPR = ? AND "
                                  "RMT_LOGP = ? AND COD_USUA = ? AND COD_PROG = ? AND RMT_ERRO = 0 AND RMT_THRD = 0"));
        const QVariantList values = {text, QStringLiteral("\r\n") + text, user, QDateTime::currentDateTime(),
                                     key[0], key[1], key[2], key[3]};
        for (int i = 0; i < values.size(); ++i) up.bindValue(i, values[i]);
        if (!up.exec()) throw DbError(sqlErrorText(up.lastError()));
        if (up.numRowsAffected() > 0) return;
        execSql(writer.db,
                QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                               "FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, 0, 0, ?)"),
                {user, QDateTime::currentDateTime(), key[0], key[1], key[2], key[3], started, text});
    };

    bool stopped = false;
    int64_t logged = 0; // failed rows written to the log one by one
    try {
        // With a key, each batch is read by a statement of its own that
        // starts after the last key read: no reader keeps a snapshot open
        // while the batch and its log lines are written (on SQLite an open
        // reader keeps the write-ahead log from being recycled). A table
        // without a key is read by one statement from start to end.
        QStringList bk;
        for (const QString &k : keys) bk << QStringLiteral("b.") + k;
        const QString orderBy = bk.join(u',');
        std::optional<ReaderPool::Lease> streamLease;
        std::unique_ptr<ReaderResult> stream;
        QVariantList lastKey;
        for (;;) {
            if (cancelled && cancelled()) { stopped = true; break; }
            std::vector<QVariantList> rows;
            rows.reserve(size_t(batchSize));
            auto take = [&](ReaderResult &r) {
                while (int(rows.size()) < batchSize && r.next()) {
                    QVariantList row;
                    row.reserve(readCols.size());
                    for (int c = 0; c < readCols.size(); ++c) row << r.value(c);
                    rows.push_back(std::move(row));
                }
            };
            if (keys.isEmpty()) {
                if (!stream) {
                    streamLease.emplace(readers_.acquire(scope, limits));
                    stream = streamLease->query(readSql);
                }
                take(*stream);
            } else {
                QString sql = QStringLiteral("SELECT * FROM (%1) b").arg(readSql);
                if (!lastKey.isEmpty()) {
                    QString marks = QString(QStringLiteral("?,")).repeated(int(keys.size()));
                    marks.chop(1);
                    sql += QStringLiteral(" WHERE (%1) > (%2)").arg(orderBy, marks);
                }
                sql += QStringLiteral(" ORDER BY %1 LIMIT %2").arg(orderBy).arg(batchSize);
                ReaderPool::Lease lease = readers_.acquire(scope, limits);
                auto r = lease.query(sql, lastKey);
                take(*r);
            }
            if (rows.empty()) break;
            if (!keys.isEmpty()) {
                lastKey.clear();
                for (int k : keyIdx) lastKey << rows.back()[k];
            }

            Transaction tx(writer.db);
            QStringList failures;
            int64_t copied = 0, deleted = 0, batchFailed = 0;
            bool fast = true;
            savepoint("vgn_batch");
            try {
                insertRows(rows, 0, rows.size());
                if (req.deleteOrigin) deleted = deleteRows(rows, 0, rows.size());
                release("vgn_batch");
                copied = int64_t(rows.size());
            } catch (const DbError &) {
                rollbackTo("vgn_batch");
                fast = false;
            }
            if (!fast) {
                // Row by row, so that each failure is told apart and the
                // others still go through.
                for (size_t r = 0; r < rows.size(); ++r) {
                    savepoint("vgn_row");
                    try {
                        insertRows(rows, r, 1);
                        int64_t del = 0;
                        if (req.deleteOrigin) del = deleteRows(rows, r, 1);
                        release("vgn_row");
                        ++copied;
                        deleted += del;
                    } catch (const DbError &e) {
                        rollbackTo("vgn_row");
                        ++batchFailed;
                        if (logged + failures.size() >= cfg_.maxLoggedFailures) continue;
                        QString line = QStringLiteral("<b>%1</b>  Registro %2: %3")
                                           .arg(dest, keys.isEmpty() ? QString::number(res.copied + res.failed + int64_t(r) + 1)
                                                                     : describeKey(keys, keyIdx, rows[r]),
                                                e.message());
                        failures << line.left(1024);
                    }
                }
            }
            appendLog(failures);
            tx.commit();
            logged += failures.size();
            res.copied += copied;
            res.deleted += deleted;
            res.failed += batchFailed;
            // A short batch means the selection has no more rows.
            if (int(rows.size()) < batchSize) break;
        }
        if (res.failed > logged) {
            // Past the limit the failures are only counted: one line tells
            // how many more there were.
            Transaction tx(writer.db);
            appendLog({QStringLiteral("<b>%1</b>  Otros %2 registros no se pudieron procesar; no se detallan uno por uno.")
                           .arg(dest)
                           .arg(res.failed - logged)});
            tx.commit();
        }
    } catch (const ReaderError &e) {
        res.status = 1;
        res.message = QStringLiteral("Error en el proceso de mantenimiento: %1").arg(e.message());
        res.elapsed = formatElapsed(timer.elapsed());
        logError("procesar.failed", {{"session", QString::number(session.sessionId)}, {"origin", orig},
                                     {"destination", dest}, {"error", e.detail()}});
        return res;
    } catch (const DbError &e) {
        res.status = 1;
        res.message = QStringLiteral("Error en el proceso de mantenimiento: %1").arg(e.message());
        res.elapsed = formatElapsed(timer.elapsed());
        logError("procesar.failed", {{"session", QString::number(session.sessionId)}, {"origin", orig},
                                     {"destination", dest}, {"error", e.message()}});
        return res;
    }

    // The log header of the run, replaced on each run of the session.
    try {
        Transaction tx(writer.db);
        execSql(writer.db,
                QStringLiteral("DELETE FROM GN_LOGPR WHERE COD_EMPR = ? AND RMT_LOGP = ? AND COD_USUA = ? AND COD_PROG = ?"),
                {session.company, session.sessionId, user, kMaintenanceProgram});
        execSql(writer.db,
                QStringLiteral("INSERT INTO GN_LOGPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                               "FEC_PROC, HOR_INIC, HOR_FINA, EST_PROC) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, ?, ?, ?)"),
                {user, QDateTime::currentDateTime(), session.company, session.sessionId, user, kMaintenanceProgram,
                 started, started, QDateTime::currentDateTime(),
                 res.failed == 0 && !stopped ? QStringLiteral("T") : QStringLiteral("E")});
        tx.commit();
    } catch (const DbError &e) {
        logWarning("procesar.header_failed", {{"session", QString::number(session.sessionId)}, {"error", e.message()}});
    }

    res.status = (res.failed == 0 && !stopped) ? 0 : 1;
    if (stopped) res.message = QStringLiteral("El proceso fue interrumpido; los registros procesados quedaron confirmados.");
    res.elapsed = formatElapsed(timer.elapsed());
    logInfo("procesar.end", {{"session", QString::number(session.sessionId)}, {"origin", orig}, {"destination", dest},
                             {"copied", QString::number(res.copied)}, {"failed", QString::number(res.failed)},
                             {"deleted", QString::number(res.deleted)}, {"ms", QString::number(timer.elapsed())}});
    return res;
}

} // namespace vgn::server

#include "server/Maintenance.h"

#include "server/ChunkMover.h"
#include "server/Log.h"
#include "server/SelectionReader.h"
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

#include <future>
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
            // A lock left behind ends with the owner's connection; it is
            // told in the log, never thrown from here.
            QSqlQuery q(db_);
            if (q.prepare(QStringLiteral("SELECT pg_advisory_unlock(?)"))) {
                q.addBindValue(QVariant(qlonglong(key_)));
                if (q.exec()) return;
            }
            logWarning("definition.unlock.failed", {{"error", sqlErrorText(q.lastError())}});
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

} // namespace

MaintenanceResult MaintenanceEngine::run(const SessionInfo &session, const MaintenanceRequest &req,
                                         const MaintenanceHooks &hooks) {
    QElapsedTimer timer;
    timer.start();
    MaintenanceResult res;
    const QString orig = req.origin.trimmed();
    const QString dest = req.destination.trimmed();
    auto finish = [&](int status, const QString &msg) {
        res.status = status;
        res.message = msg;
        res.elapsedMs = timer.elapsed();
        res.elapsed = formatElapsed(res.elapsedMs);
        return res;
    };
    if (!isPlainName(orig) || !isPlainName(dest))
        return finish(1, QStringLiteral("Los nombres de las tablas origen y destino no son válidos."));
    if (orig.compare(dest, Qt::CaseInsensitive) == 0)
        return finish(1, QStringLiteral("La tabla origen y la tabla destino deben ser distintas."));
    if (isProtectedTable(orig) || isProtectedTable(dest))
        return finish(1, QStringLiteral("Las tablas del servidor no pueden ser origen ni destino de un mantenimiento."));
    if (!isDefinition(session.company, orig, dest))
        return finish(1, QStringLiteral("Las tablas %1 y %2 no forman un mantenimiento definido para la empresa %3.")
                             .arg(orig, dest)
                             .arg(session.company));
    const QString selErr = checkSelection(req.selection, orig);
    if (!selErr.isEmpty()) return finish(1, selErr);

    // The run writes on this thread's own connection; the selection, the
    // client's text, is read only through the confined readers with the
    // session's scope.
    struct { QSqlDatabase db; } writer{db_.writer()};
    const ReaderScope scope{session.company, session.userCode.toUpper()};
    ReaderLimits limits;
    limits.cancelled = hooks.cancelled;

    QString planErr;
    const MaintenancePlan plan = buildMaintenancePlan(db_.dialect(), orig, dest, req.deleteOrigin, session.company, tableColumns(db_, writer.db, orig),
                                                      tableColumns(db_, writer.db, dest), &planErr);
    if (!planErr.isEmpty()) return finish(1, planErr);

    try {
        // Runs of one definition wait for each other before the selection
        // is read, so that no two see the same rows.
        std::optional<DefinitionLock> lock;
        if (!req.dryRun) {
            try {
                lock.emplace(db_, writer.db, session.company, orig, dest, cfg_.definitionLockTimeoutMs);
            } catch (const DbError &e) {
                return finish(1, e.message());
            }
        }
        SelectionReader selection(readers_, scope, limits, plan, req.selection);
        QString checkErr;
        try {
            checkErr = selection.check();
        } catch (const ReaderError &e) {
            logWarning("procesar.selection", {{"session", QString::number(session.sessionId)}, {"error", e.detail()}});
            checkErr = QStringLiteral("Error en la selección: %1").arg(e.message());
        }
        if (!checkErr.isEmpty()) return finish(1, checkErr);
        // With a key the pass that cuts the selection into chunks adds up
        // its rows under its own snapshot, early in the run: the progress
        // tells the total once the pass has gone through. An origin without
        // a key has no such pass, so a run that reports its progress counts
        // it first.
        const bool keyed = !plan.keys.isEmpty();
        if (req.dryRun || (hooks.progress && !keyed)) res.total = selection.count();
        if (req.dryRun) {
            res.statements << selection.statement() << plan.describe();
            return finish(0, QString());
        }
        logInfo("procesar.start", {{"session", QString::number(session.sessionId)}, {"origin", orig}, {"destination", dest},
                                   {"delete", req.deleteOrigin ? QStringLiteral("1") : QStringLiteral("0")}});

        RunLog log(writer.db, session, cfg_.maxLoggedFailures);
        log.start();
        ChunkMover mover(db_, writer.db, plan, cfg_.batchSize);
        const int chunkRows = std::max(1, cfg_.batchSize);
        MaintenanceProgress progress;
        int64_t totalKnownMs = -1; // when the progress first told the total
        auto tell = [&] {
            if (!hooks.progress) return;
            progress.total = keyed ? selection.passTotal() : res.total;
            if (progress.total >= 0 && totalKnownMs < 0) totalKnownMs = timer.elapsed();
            progress.copied = res.copied;
            progress.deleted = res.deleted;
            progress.failed = res.failed;
            progress.chunks = res.chunks;
            progress.elapsedMs = timer.elapsed();
            hooks.progress(progress);
        };
        QElapsedTimer step;
        step.start();
        // With a key the selection is cut into chunks by one pass of the
        // reader that runs alongside the moves; without one the rows come
        // from one statement.
        if (keyed) selection.startChunks(chunkRows);
        tell();
        int64_t handedOut = 0;
        int64_t byPath[3] = {0, 0, 0};
        for (;;) {
            if (hooks.cancelled && hooks.cancelled()) {
                res.cancelled = true;
                break;
            }
            SelectionChunk chunk;
            try {
                if (!(keyed ? selection.nextChunk(&chunk) : selection.nextRows(chunkRows, &chunk))) break;
            } catch (const ReaderError &e) {
                // A stop asked for while the reader was still cutting.
                if (e.kind() != ReaderError::Cancelled && !(hooks.cancelled && hooks.cancelled())) throw;
                res.cancelled = true;
                break;
            }
            Transaction tx(writer.db);
            const ChunkOutcome moved = mover.move(chunk, selection, handedOut);
            log.append(moved.failures);
            tx.commit();
            handedOut += chunk.rows;
            res.copied += moved.copied;
            res.deleted += moved.deleted;
            res.failed += moved.failures.size();
            ++res.chunks;
            ++byPath[moved.path];
            tell();
        }
        if (keyed) {
            res.total = selection.passTotal();
            // The last chunk may have been told before the pass had added
            // up its rows: the progress ends on the total.
            if (progress.total != res.total) tell();
        } else if (!hooks.progress && !res.cancelled) {
            res.total = handedOut;
        }
        log.appendUnlisted(plan.destination);
        logEvent(LogLevel::Debug, "procesar.timing", {{"session", QString::number(session.sessionId)}, {"ms", QString::number(step.elapsed())},
                                     {"by_range", QString::number(byPath[0])}, {"by_keys", QString::number(byPath[1])},
                                     {"row_by_row", QString::number(byPath[2])}, {"total_known_ms", QString::number(totalKnownMs)}});
        try {
            log.writeHeader(res.failed == 0 && !res.cancelled);
        } catch (const DbError &e) {
            logWarning("procesar.header_failed", {{"session", QString::number(session.sessionId)}, {"error", e.message()}});
        }
    } catch (const ReaderError &e) {
        // A cancel is the operator's choice, not a failure of the server.
        const bool cancelled = e.kind() == ReaderError::Cancelled;
        logEvent(cancelled ? LogLevel::Info : LogLevel::Error, cancelled ? "procesar.cancelled" : "procesar.failed",
                 {{"session", QString::number(session.sessionId)}, {"origin", orig}, {"destination", dest},
                  {"error", e.detail()}});
        return finish(1, QStringLiteral("Error en el proceso de mantenimiento: %1").arg(e.message()));
    } catch (const DbError &e) {
        logError("procesar.failed", {{"session", QString::number(session.sessionId)}, {"origin", orig},
                                     {"destination", dest}, {"error", e.message()}});
        return finish(1, QStringLiteral("Error en el proceso de mantenimiento: %1").arg(e.message()));
    }

    const bool complete = res.failed == 0 && !res.cancelled;
    finish(complete ? 0 : 1,
           res.cancelled ? QStringLiteral("El proceso fue interrumpido; los registros procesados quedaron confirmados.") : QString());
    logInfo("procesar.end", {{"session", QString::number(session.sessionId)}, {"origin", orig}, {"destination", dest},
                             {"copied", QString::number(res.copied)}, {"failed", QString::number(res.failed)},
                             {"deleted", QString::number(res.deleted)}, {"chunks", QString::number(res.chunks)},
                             {"ms", QString::number(res.elapsedMs)}});
    return res;
}

} // namespace vgn::server

#include "server/Maintenance.h"

#include "server/ChunkMover.h"
#include "server/DefinitionLock.h"
#include "server/Log.h"
#include "server/SelectionReader.h"
#include "server/SqlText.h"
#include "server/Wire.h"

#include <QElapsedTimer>

#include <optional>

namespace vgn::server {

QString formatElapsed(int64_t ms)
{
    int64_t s = ms / 1000;
    const int64_t d = s / 86400;
    s %= 86400;
    const int64_t h = s / 3600;
    s %= 3600;
    const int64_t m = s / 60;
    s %= 60;
    return QStringLiteral("%1D:%2H:%3M:%4S.").arg(d).arg(h).arg(m).arg(s);
}

QString MaintenanceEngine::checkSelection(const QString &selection, const QString &origin)
{
    const SqlScan scan(selection);
    const QString ro = checkReadOnlySelect(scan);
    if (!ro.isEmpty())
        return ro;
    const FromClause fc = outerFromClause(scan);
    if (fc.table != origin.trimmed().toUpper() || !fc.single)
        return QStringLiteral("La selección debe ser una consulta sobre la tabla origen %1 únicamente.").arg(origin.trimmed());
    return {};
}

bool MaintenanceEngine::isDefinition(int company, const QString &origin, const QString &destination)
{
    return scalar(db_.writer(),
                  QStringLiteral("SELECT COUNT(*) FROM GN_MNTAB WHERE COD_EMPR = ? AND UPPER(TAB_ORIG) = UPPER(?) "
                                 "AND UPPER(TAB_DEST) = UPPER(?)"),
                  {company, origin.trimmed(), destination.trimmed()})
               .toInt()
           > 0;
}

namespace {

// One run of "Procesar": the checks that refuse it before anything is read,
// the dry run, the loop that moves the selection chunk by chunk, and the
// result and log lines it ends with.
class RunDriver {
public:
    RunDriver(MaintenanceEngine &engine, Database &db, const ServerConfig &cfg, ReaderPool &readers, const SessionInfo &session,
              const MaintenanceRequest &req, const MaintenanceHooks &hooks)
        : engine_(engine), db_(db), cfg_(cfg), readers_(readers), session_(session), req_(req), hooks_(hooks),
          orig_(req.origin.trimmed()), dest_(req.destination.trimmed()), sessionText_(QString::number(session.sessionId))
    {
        timer_.start();
    }

    MaintenanceResult run();

private:
    // Why the request cannot be run as given; empty when it can.
    QString refusal();
    // The run once its plan is made, up to its last chunk: the result of a
    // run refused or ended early, nothing when it went through its chunks.
    // The errors of the database and of the readers are thrown.
    std::optional<MaintenanceResult> runPlanned(const MaintenancePlan &plan, QSqlDatabase writer);
    MaintenanceResult dryRun(SelectionReader &selection, const MaintenancePlan &plan);
    void moveChunks(SelectionReader &selection, const MaintenancePlan &plan, QSqlDatabase writer, RunLog &log);
    // The run has moved what it could: totals, the run's log and its header.
    void settle(SelectionReader &selection, const MaintenancePlan &plan, RunLog &log);
    void tell(SelectionReader &selection);
    bool cancelAsked() const { return hooks_.cancelled && hooks_.cancelled(); }
    MaintenanceResult finish(int status, const QString &message);
    MaintenanceResult finishMoved();

    MaintenanceEngine &engine_;
    Database &db_;
    const ServerConfig &cfg_;
    ReaderPool &readers_;
    const SessionInfo &session_;
    const MaintenanceRequest &req_;
    const MaintenanceHooks &hooks_;
    const QString orig_, dest_;
    const QString sessionText_;
    QElapsedTimer timer_;
    MaintenanceResult res_;
    bool keyed_ = false;
    MaintenanceProgress progress_;
    int64_t totalKnownMs_ = -1; // when the progress first told the total
    int64_t handedOut_ = 0;
    int64_t byPath_[3] = {0, 0, 0};
};

MaintenanceResult RunDriver::finish(int status, const QString &message)
{
    res_.status = status;
    res_.message = message;
    res_.elapsedMs = timer_.elapsed();
    res_.elapsed = formatElapsed(res_.elapsedMs);
    return res_;
}

QString RunDriver::refusal()
{
    if (!isPlainName(orig_) || !isPlainName(dest_))
        return QStringLiteral("Los nombres de las tablas origen y destino no son válidos.");
    if (orig_.compare(dest_, Qt::CaseInsensitive) == 0)
        return QStringLiteral("La tabla origen y la tabla destino deben ser distintas.");
    if (isProtectedTable(orig_) || isProtectedTable(dest_))
        return QStringLiteral("Las tablas del servidor no pueden ser origen ni destino de un mantenimiento.");
    if (!engine_.isDefinition(session_.company, orig_, dest_))
        return QStringLiteral("Las tablas %1 y %2 no forman un mantenimiento definido para la empresa %3.")
            .arg(orig_, dest_)
            .arg(session_.company);
    return MaintenanceEngine::checkSelection(req_.selection, orig_);
}

MaintenanceResult RunDriver::run()
{
    const QString refused = refusal();
    if (!refused.isEmpty())
        return finish(1, refused);
    // The run writes on this thread's own connection; the selection, the
    // client's text, is read only through the confined readers with the
    // session's scope.
    const QSqlDatabase writer = db_.writer();
    QString planErr;
    const MaintenancePlan plan =
        buildMaintenancePlan(db_.dialect(), orig_, dest_, req_.deleteOrigin, session_.company, tableColumns(db_, writer, orig_),
                             tableColumns(db_, writer, dest_), &planErr);
    if (!planErr.isEmpty())
        return finish(1, planErr);
    try {
        if (std::optional<MaintenanceResult> early = runPlanned(plan, writer))
            return *early;
    } catch (const ReaderError &e) {
        // A cancel is the operator's choice, not a failure of the server.
        const bool cancelled = e.kind() == ReaderError::Cancelled;
        logEvent(cancelled ? LogLevel::Info : LogLevel::Error, cancelled ? "procesar.cancelled" : "procesar.failed",
                 {{"session", sessionText_}, {"origin", orig_}, {"destination", dest_}, {"error", e.detail()}});
        return finish(1, QStringLiteral("Error en el proceso de mantenimiento: %1").arg(e.message()));
    } catch (const DbError &e) {
        logError("procesar.failed",
                 {{"session", sessionText_}, {"origin", orig_}, {"destination", dest_}, {"error", e.message()}});
        return finish(1, QStringLiteral("Error en el proceso de mantenimiento: %1").arg(e.message()));
    }
    return finishMoved();
}

std::optional<MaintenanceResult> RunDriver::runPlanned(const MaintenancePlan &plan, QSqlDatabase writer)
{
    // Runs of one definition wait for each other before the selection is
    // read, so that no two see the same rows.
    std::optional<DefinitionLock> lock;
    if (!req_.dryRun) {
        try {
            lock.emplace(db_, writer, session_.company, orig_, dest_, cfg_.definitionLockTimeoutMs);
        } catch (const DbError &e) {
            return finish(1, e.message());
        }
    }
    // With the session's id the run's readers count against the session's
    // share of them, as its other statements do.
    const ReaderScope scope{session_.company, session_.userCode.toUpper(), session_.sessionId};
    ReaderLimits limits;
    limits.cancelled = hooks_.cancelled;
    SelectionReader selection(readers_, scope, limits, plan, req_.selection);
    QString checkErr;
    try {
        checkErr = selection.check();
    } catch (const ReaderError &e) {
        logWarning("procesar.selection", {{"session", sessionText_}, {"error", e.detail()}});
        checkErr = QStringLiteral("Error en la selección: %1").arg(e.message());
    }
    if (!checkErr.isEmpty())
        return finish(1, checkErr);
    // With a key the pass that cuts the selection into chunks adds up its
    // rows under its own snapshot, early in the run: the progress tells the
    // total once the pass has gone through. An origin without a key has no
    // such pass, so a run that reports its progress counts it first.
    keyed_ = !plan.keys.isEmpty();
    if (req_.dryRun)
        return dryRun(selection, plan);
    if (hooks_.progress && !keyed_)
        res_.total = selection.count();
    logInfo("procesar.start", {{"session", sessionText_},
                               {"origin", orig_},
                               {"destination", dest_},
                               {"delete", req_.deleteOrigin ? QStringLiteral("1") : QStringLiteral("0")}});
    RunLog log(writer, session_, cfg_.maxLoggedFailures);
    log.start();
    QElapsedTimer step;
    step.start();
    moveChunks(selection, plan, writer, log);
    settle(selection, plan, log);
    logEvent(LogLevel::Debug, "procesar.timing",
             {{"session", sessionText_},
              {"ms", QString::number(step.elapsed())},
              {"by_range", QString::number(byPath_[0])},
              {"by_keys", QString::number(byPath_[1])},
              {"row_by_row", QString::number(byPath_[2])},
              {"total_known_ms", QString::number(totalKnownMs_)}});
    try {
        log.writeHeader(res_.failed == 0 && !res_.cancelled);
    } catch (const DbError &e) {
        logWarning("procesar.header_failed", {{"session", sessionText_}, {"error", e.message()}});
    }
    return std::nullopt;
}

MaintenanceResult RunDriver::dryRun(SelectionReader &selection, const MaintenancePlan &plan)
{
    res_.total = selection.count();
    res_.statements << selection.statement() << plan.describe();
    return finish(0, QString());
}

void RunDriver::tell(SelectionReader &selection)
{
    if (!hooks_.progress)
        return;
    progress_.total = keyed_ ? selection.passTotal() : res_.total;
    if (progress_.total >= 0 && totalKnownMs_ < 0)
        totalKnownMs_ = timer_.elapsed();
    progress_.copied = res_.copied;
    progress_.deleted = res_.deleted;
    progress_.failed = res_.failed;
    progress_.chunks = res_.chunks;
    progress_.elapsedMs = timer_.elapsed();
    hooks_.progress(progress_);
}

void RunDriver::moveChunks(SelectionReader &selection, const MaintenancePlan &plan, QSqlDatabase writer, RunLog &log)
{
    ChunkMover mover(db_, writer, plan, cfg_.batchSize);
    const int chunkRows = std::max(1, cfg_.batchSize);
    // With a key the selection is cut into chunks by one pass of the reader
    // that runs alongside the moves; without one the rows come from one
    // statement.
    if (keyed_)
        selection.startChunks(chunkRows);
    tell(selection);
    for (;;) {
        if (cancelAsked()) {
            res_.cancelled = true;
            return;
        }
        SelectionChunk chunk;
        try {
            if (!(keyed_ ? selection.nextChunk(&chunk) : selection.nextRows(chunkRows, &chunk)))
                return;
        } catch (const ReaderError &e) {
            // A stop asked for while the reader was still cutting.
            if (e.kind() != ReaderError::Cancelled && !cancelAsked())
                throw;
            res_.cancelled = true;
            return;
        }
        Transaction tx(writer);
        const ChunkOutcome moved = mover.move(chunk, selection, handedOut_);
        log.append(moved.failures);
        tx.commit();
        handedOut_ += chunk.rows;
        res_.copied += moved.copied;
        res_.deleted += moved.deleted;
        res_.failed += moved.failures.size();
        ++res_.chunks;
        ++byPath_[moved.path];
        tell(selection);
    }
}

void RunDriver::settle(SelectionReader &selection, const MaintenancePlan &plan, RunLog &log)
{
    if (keyed_) {
        res_.total = selection.passTotal();
        // The last chunk may have been told before the pass had added up
        // its rows: the progress ends on the total.
        if (progress_.total != res_.total)
            tell(selection);
    } else if (!hooks_.progress && !res_.cancelled) {
        res_.total = handedOut_;
    }
    log.appendUnlisted(plan.destination);
}

MaintenanceResult RunDriver::finishMoved()
{
    const bool complete = res_.failed == 0 && !res_.cancelled;
    finish(complete ? 0 : 1, res_.cancelled
                                 ? QStringLiteral("El proceso fue interrumpido; los registros procesados quedaron confirmados.")
                                 : QString());
    logInfo("procesar.end", {{"session", sessionText_},
                             {"origin", orig_},
                             {"destination", dest_},
                             {"copied", QString::number(res_.copied)},
                             {"failed", QString::number(res_.failed)},
                             {"deleted", QString::number(res_.deleted)},
                             {"chunks", QString::number(res_.chunks)},
                             {"ms", QString::number(res_.elapsedMs)}});
    return res_;
}

} // namespace

MaintenanceResult MaintenanceEngine::run(const SessionInfo &session, const MaintenanceRequest &req, const MaintenanceHooks &hooks)
{
    return RunDriver(*this, db_, cfg_, readers_, session, req, hooks).run();
}

} // namespace vgn::server

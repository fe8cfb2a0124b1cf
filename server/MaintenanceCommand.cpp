/*
 * Runs one maintenance from the command line as a named user and turns its outcome into text and
 * an exit status. runMaintenanceCommand first has refusal check the arguments, the condition and
 * the user's rights, before a session row is written. It then registers that row, builds the
 * selection from table, company and condition, and hands both to MaintenanceEngine with an
 * optional progress hook; report prints the result. The condition enters the SQL as plain text, so
 * the checks on its quotes, comments and parentheses must come before maintenanceSelection.
 */
#include "server/MaintenanceCommand.h"

#include "server/Auth.h"
#include "server/Maintenance.h"
#include "server/ReaderAccess.h"
#include "server/ReaderPool.h"
#include "server/SqlText.h"
#include "server/Wire.h"

#include "platform/data/SqlLexer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <sodium.h>
#include <sqlite3.h>

#include <unistd.h>

namespace vgn::server {

namespace {
// Messages carry accented text, so they are printed in the locale's encoding. Callers use
// constData() on the returned temporary, which lives until their fprintf call ends.
QByteArray local(const QString &s)
{
    return s.toLocal8Bit();
}
} // namespace

QString maintenanceSelection(const MaintenanceCommand &cmd, bool originHasCompany)
{
    QString sql = QStringLiteral("SELECT * FROM ") + cmd.origin.trimmed();
    QStringList conds;
    if (originHasCompany)
        conds << QStringLiteral("COD_EMPR = %1").arg(cmd.company);
    // The parentheses keep an OR inside the condition. For company 1 and "A = 1 OR B = 2" the
    // result is COD_EMPR = 1 AND (A = 1 OR B = 2); without them, rows of other companies with B =
    // 2 would match.
    if (!cmd.where.trimmed().isEmpty())
        conds << u'(' + cmd.where.trimmed() + u')';
    if (!conds.isEmpty())
        sql += QStringLiteral(" WHERE ") + conds.join(QStringLiteral(" AND "));
    return sql;
}

QString maintenanceWhereError(const QString &where)
{
    namespace sql = platform::sql;
    sql::LexOptions options;
    // Comments must come out as tokens to be refused below: a trailing one would swallow the
    // parenthesis that maintenanceSelection puts after the condition.
    options.keepComments = true;
    sql::Lexer lexer(where, options);
    sql::Token t;
    // Positions, counted from 1, of the parentheses still open. For "((a)" it holds 1 and 2, the
    // ')' takes off 2, and the error names position 1.
    std::vector<qsizetype> open;
    while (lexer.next(t)) {
        const qsizetype at = t.pos + 1;
        if (t.unterminated)
            return t.kind == sql::TokenKind::Comment
                       ? QStringLiteral("--where: the comment at position %1 is never closed").arg(at)
                       : QStringLiteral("--where: the quote at position %1 is never closed").arg(at);
        if (t.kind == sql::TokenKind::Comment)
            return QStringLiteral("--where: no comments in the condition (position %1)").arg(at);
        if (t.isSymbol(u";"))
            return QStringLiteral("--where takes one condition: ';' at position %1").arg(at);
        if (t.isSymbol(u"(")) {
            open.push_back(at);
        } else if (t.isSymbol(u")")) {
            // Equal numbers of both signs are not enough. "1) OR (1" has one of each, yet its ')'
            // at position 2 would close the parenthesis added around the condition and let the OR
            // escape the company filter.
            if (open.empty())
                return QStringLiteral("--where: the ')' at position %1 closes no '('").arg(at);
            open.pop_back();
        }
    }
    if (!open.empty())
        return QStringLiteral("--where: the '(' at position %1 is never closed").arg(open.back());
    return {};
}

QString maintenanceWhereSyntaxError(const QString &where)
{
    if (where.trimmed().isEmpty())
        return {};
    sqlite3 *mem = nullptr;
    if (sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, so it is closed here too. The
        // result is then empty: this check only improves messages and does not stop a run by
        // failing itself.
        sqlite3_close(mem);
        return {};
    }
    // Only parsed, on a database with nothing in it; the line break keeps a
    // trailing comment from hiding the parenthesis.
    const QByteArray prefix = QByteArrayLiteral("SELECT 1 WHERE (");
    const QByteArray text = prefix + where.toUtf8() + QByteArrayLiteral("\n)");
    sqlite3_stmt *stmt = nullptr;
    QString error;
    if (sqlite3_prepare_v2(mem, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(mem));
        // Names and functions are the origin table's and the reader's to judge.
        if (message.contains(QLatin1String("syntax error")) || message.startsWith(QLatin1String("unrecognized token"))
            || message.contains(QLatin1String("incomplete input"))) {
            const int offset = sqlite3_error_offset(mem);
            // The offset counts bytes of the whole text, or is -1 when SQLite knows none. The
            // prefix takes 16 bytes, so for "ñ = = 1" an offset of 21 gives byte 5 of the
            // condition; those 5 bytes decode to 4 characters, and the message says position 5.
            // For "a =" the error falls on the added ')', past the condition's length, and is told
            // as being at its end.
            const qsizetype inWhere = offset >= int(prefix.size()) ? offset - prefix.size() : -1;
            const qsizetype length = where.toUtf8().size();
            if (inWhere >= 0 && inWhere <= length)
                error = QStringLiteral("--where: %1 at position %2")
                            .arg(message)
                            .arg(QString::fromUtf8(where.toUtf8().left(inWhere)).size() + 1);
            else
                error = QStringLiteral("--where: %1 at the end of the condition").arg(message);
        }
    }
    // Finalizing comes first, since sqlite3_close refuses a connection that still has statements.
    // After a failed prepare the statement is null, which finalize accepts.
    sqlite3_finalize(stmt);
    sqlite3_close(mem);
    return error;
}

QString maintenanceCommandUsageError(const MaintenanceCommand &cmd)
{
    if (cmd.user.trimmed().isEmpty())
        return QStringLiteral("run-maintenance needs --user CODE");
    if (cmd.origin.trimmed().isEmpty() || cmd.destination.trimmed().isEmpty())
        return QStringLiteral("run-maintenance needs --origin TABLE and --destination TABLE");
    return maintenanceWhereError(cmd.where);
}

namespace {

// A session of the server's own, so that the run's log rows belong to the
// user like those of a run from the form. Its token is never handed out.
class CommandSession {
public:
    CommandSession(Database &db, const QString &user, int company) : db_(db)
    {
        QSqlDatabase w = db.writer();
        QSqlQuery q =
            execSql(w, QStringLiteral("SELECT USER_TYPE, AUDIT_FLAG, ACTIVE FROM VGN_USERS WHERE USER_CODE = ?"), {user});
        if (!q.next())
            throw DbError(QStringLiteral("El usuario %1 no existe.").arg(user));
        if (!q.value(2).toBool())
            throw DbError(QStringLiteral("El usuario %1 no está activo.").arg(user));
        info_.userCode = user;
        info_.userType = q.value(0).toString();
        info_.audit = q.value(1).toBool();
        info_.company = company;
        info_.program = kMaintenanceProgram;
        // The token only serves to fill TOKEN_HASH: the hash is stored and the random bytes are
        // wiped.
        unsigned char raw[32];
        randombytes_buf(raw, sizeof raw);
        const QString tokenHash =
            Auth::tokenHash(QString::fromLatin1(QByteArray(reinterpret_cast<char *>(raw), sizeof raw).toHex()));
        sodium_memzero(raw, sizeof raw);
        // One time serves as creation, last use and end, so the row carries an end time from the
        // moment it is inserted.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int attempt = 0; attempt < 8 && info_.sessionId == 0; ++attempt) {
            // Gives 1 to 0x7FFFFFFE: positive, within int32_t, and never 0, which the loop takes
            // as not registered yet.
            const int32_t candidate = int32_t(randombytes_uniform(0x7FFFFFFEu)) + 1;
            try {
                execSql(
                    w,
                    QStringLiteral("INSERT INTO VGN_SESSIONS (SESSION_ID, TOKEN_HASH, USER_CODE, COD_EMPR, PROGRAM, PEER, "
                                   "CREATED_MS, LAST_SEEN_MS, ENDED_MS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {candidate, tokenHash, user, company, kMaintenanceProgram, QStringLiteral("run-maintenance"), now, now, now});
                info_.sessionId = candidate;
            } catch (const DbError &) {
                // Taken: another number.
            }
        }
        if (info_.sessionId == 0)
            throw DbError(QStringLiteral("No se pudo registrar la sesión de la ejecución."));
    }
    SessionInfo &info() { return info_; }

private:
    Database &db_;
    SessionInfo info_;
};

} // namespace

namespace {

// The checks of the command line and of the user before the run: 0 when the
// run may go, else the exit status, its reason told on `err`.
int refusal(Database &db, const ServerConfig &cfg, const MaintenanceCommand &cmd, const QString &user, std::FILE *err)
{
    // Status 2 stands for a wrong command line, 1 for a user who may not run it.
    const QString wrong = maintenanceCommandUsageError(cmd);
    if (!wrong.isEmpty()) {
        std::fprintf(err, "vgnserver: %s\n", local(wrong).constData());
        return 2;
    }
    // The embedded database's own grammar tells where a condition goes wrong,
    // before any table is touched.
    if (db.dialect() == Dialect::SQLite) {
        const QString syntax = maintenanceWhereSyntaxError(cmd.where);
        if (!syntax.isEmpty()) {
            std::fprintf(err, "vgnserver: %s\n", local(syntax).constData());
            return 2;
        }
    }
    // A user that does not exist is told as such, not as one without the company.
    if (!execSql(db.writer(), QStringLiteral("SELECT 1 FROM VGN_USERS WHERE USER_CODE = ?"), {user}).next()) {
        std::fprintf(err, "vgnserver: %s\n", local(QStringLiteral("El usuario %1 no existe.").arg(user)).constData());
        return 1;
    }
    // The command runs as the user it names, with that user's rights: a
    // read-only user runs no process from here either.
    {
        QSqlQuery t = execSql(db.writer(), QStringLiteral("SELECT USER_TYPE FROM VGN_USERS WHERE USER_CODE = ?"), {user});
        // dryRun is not looked at here, so a read-only user is refused a dry run as well.
        if (t.next() && roleOf(t.value(0).toString()) == UserRole::ReadOnly) {
            std::fprintf(
                err, "vgnserver: %s\n",
                local(QStringLiteral("El usuario %1 es de consulta: puede consultar y contar, pero no ejecutar procesos.")
                          .arg(user))
                    .constData());
            return 1;
        }
    }
    Auth auth(db, cfg);
    if (!auth.hasGrant(user, cmd.company)) {
        std::fprintf(
            err, "vgnserver: %s\n",
            local(QStringLiteral("El usuario %1 no tiene acceso a la empresa %2.").arg(user).arg(cmd.company)).constData());
        return 1;
    }
    return 0;
}

// The --progress line after each chunk: on a terminal one line rewritten,
// else one line each.
std::function<void(const MaintenanceProgress &)> progressPrinter(std::FILE *err, bool tty)
{
    return [err, tty](const MaintenanceProgress &p) {
        // Failed rows count as done, so a run with failures still reaches 100%. With 150 copied,
        // 50 failed, a total of 800 and 2000 ms, the line reads "200/800 rows (25.0%), 50 failed,
        // 100 rows/s".
        const int64_t done = p.copied + p.failed;
        const double rate = p.elapsedMs > 0 ? double(done) * 1000.0 / double(p.elapsedMs) : 0.0;
        // The total is told once the reader has gone through the
        // selection, which is early in a long run.
        QByteArray of;
        if (p.total >= 0)
            of = QStringLiteral("/%1 rows (%2%)")
                     .arg(qlonglong(p.total))
                     .arg(p.total > 0 ? 100.0 * double(done) / double(p.total) : 100.0, 0, 'f', 1)
                     .toLatin1();
        else
            of = QByteArrayLiteral(" rows");
        std::fprintf(err, "%s%lld%s, %lld failed, %.0f rows/s%s", tty ? "\r" : "", qlonglong(done), of.constData(),
                     qlonglong(p.failed), rate, tty ? "" : "\n");
        // A line rewritten with a carriage return has no line break, so a buffered stream could
        // hold it back.
        std::fflush(err);
    };
}

// What the run did, on `out` (its refusal on `err`); the exit status.
int report(const MaintenanceCommand &cmd, const MaintenanceResult &r, int32_t logNumber, std::FILE *out, std::FILE *err)
{
    if (cmd.dryRun) {
        if (r.status != 0) {
            std::fprintf(err, "vgnserver: %s\n", local(r.message).constData());
            return 1;
        }
        std::fprintf(out, "rows selected: %lld\nstatements:\n", qlonglong(r.total));
        for (const QString &s : r.statements)
            std::fprintf(out, "  %s\n", s.toUtf8().constData());
        return 0;
    }
    // The message is empty when rows merely failed; the summary below then tells it. A run refused
    // by the engine prints both, with zero counts.
    if (!r.message.isEmpty())
        std::fprintf(err, "vgnserver: %s\n", local(r.message).constData());
    std::fprintf(out, "%s: %lld copied, %lld deleted, %lld failed in %s (log number %d)\n",
                 r.status == 0 ? "done" : "finished with errors", qlonglong(r.copied), qlonglong(r.deleted), qlonglong(r.failed),
                 r.elapsed.toUtf8().constData(), logNumber);
    if (cmd.statistics) {
        const double seconds = double(r.elapsedMs) / 1000.0;
        // The total stays -1 when the run ended before it was known.
        std::fprintf(out,
                     "rows selected: %lld\nrows copied: %lld\nrows deleted: %lld\nrows failed: %lld\nchunks: %lld\n"
                     "elapsed: %.3f s\nrows per second: %.0f\n",
                     qlonglong(r.total), qlonglong(r.copied), qlonglong(r.deleted), qlonglong(r.failed), qlonglong(r.chunks),
                     seconds, seconds > 0 ? double(r.copied + r.failed) / seconds : 0.0);
    }
    return r.status == 0 ? 0 : 1;
}

} // namespace

int runMaintenanceCommand(Database &db, const ServerConfig &cfg, const MaintenanceCommand &cmd, std::FILE *out, std::FILE *err)
{
    // User codes are compared exactly in the queries, so the checks and the session must share
    // this one trimmed, upper-case form.
    const QString user = cmd.user.trimmed().toUpper();
    if (const int status = refusal(db, cfg, cmd, user, err))
        return status;
    bool hasCompany = false;
    // A name that is not plain is kept out of the column lookup. The engine refuses it later with
    // its own message.
    if (isPlainName(cmd.origin.trimmed()))
        for (const TableColumnInfo &c : tableColumns(db, db.writer(), cmd.origin.trimmed()))
            hasCompany = hasCompany || c.name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0;

    // Registered for a dry run too. Its id is also the log number that report prints, and a
    // DbError from here goes to the caller.
    CommandSession session(db, user, cmd.company);
    MaintenanceRequest req;
    req.selection = maintenanceSelection(cmd, hasCompany);
    req.origin = cmd.origin;
    req.destination = cmd.destination;
    req.deleteOrigin = cmd.deleteOrigin;
    req.dryRun = cmd.dryRun;

    // The cancelled hook stays empty, so the engine finds no stop request between chunks.
    MaintenanceHooks hooks;
    const bool tty = isatty(fileno(err));
    if (cmd.progress)
        hooks.progress = progressPrinter(err, tty);
    if (db.dialect() == Dialect::PostgreSQL) {
        refuseSuperusers(db, cfg);
        prepareReaderAccess(db, cfg);
    }
    // The engine keeps references to the pool, the database and the configuration, so the pool
    // must outlive it.
    ReaderPool readers(db, cfg);
    MaintenanceEngine engine(db, cfg, readers);
    const MaintenanceResult r = engine.run(session.info(), req, hooks);
    // Ends the rewritten progress line, so that what report prints starts on a line of its own.
    if (cmd.progress && tty)
        std::fprintf(err, "\n");
    return report(cmd, r, session.info().sessionId, out, err);
}

} // namespace vgn::server

/*
 * Keeps the log of one run in the database: a single GN_DLOGE row per session, company, user and
 * program whose text grows line by line, and a GN_LOGPR header. start() clears the previous run's
 * text, append() adds lines until the limit and counts the rest, appendUnlisted() writes that
 * count, and writeHeader() closes the run. append() opens no transaction of its own; the other
 * three commit theirs.
 */
#include "server/RunLog.h"

#include "server/Db.h"

#include <QSqlQuery>

namespace vgn::server {

// The start time is taken here and later stored in both tables, so the object is made when the run
// begins. A negative limit becomes 0: every failure is then only counted. The session is held by
// reference and must outlive the object.
RunLog::RunLog(QSqlDatabase owner, const SessionInfo &session, int64_t maxListed)
    : db_(owner), session_(session), started_(QDateTime::currentDateTime()), maxListed_(std::max<int64_t>(0, maxListed))
{
}

void RunLog::start()
{
    Transaction tx(db_);
    execSql(db_,
            QStringLiteral("DELETE FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ? AND COD_USUA = ? AND COD_PROG = ? AND "
                           "RMT_ERRO = 0 AND RMT_THRD = 0"),
            {session_.company, session_.sessionId, session_.userCode, kMaintenanceProgram});
    tx.commit();
}

void RunLog::append(const QStringList &lines)
{
    // With a limit of 100, 95 lines listed and 10 arriving, room is 5: five are written and five
    // go to unlisted_.
    const int64_t room = std::max<int64_t>(0, maxListed_ - listed_);
    const int64_t take = std::min<int64_t>(room, lines.size());
    unlisted_ += lines.size() - take;
    listed_ += take;
    write(take == lines.size() ? lines : lines.mid(0, int(take)));
}

void RunLog::appendUnlisted(const QString &destination)
{
    if (unlisted_ == 0)
        return;
    // Past the limit the failures are only counted: one line tells how many
    // more there were.
    Transaction tx(db_);
    write({QStringLiteral("<b>%1</b>  Otros %2 registros no se pudieron procesar; no se detallan uno por uno.")
               .arg(destination)
               .arg(unlisted_)});
    tx.commit();
    // Cleared only after the commit, so a write that throws keeps the count, and a second call
    // adds no second line.
    unlisted_ = 0;
}

void RunLog::write(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const QString text = lines.join(QStringLiteral("\r\n"));
    const QString user = session_.userCode;
    QSqlQuery up(db_);
    // The text is bound twice, bare for an empty row and with a leading line break for one that
    // has lines, so the log never opens with a blank line. The values below must follow the order
    // of the placeholders.
    if (!up.prepare(QStringLiteral("UPDATE GN_DLOGE SET TXT_ERRO = CASE WHEN TXT_ERRO IS NULL OR TXT_ERRO = '' THEN ? "
                                   "ELSE TXT_ERRO || ? END, ACT_USUA = ?, ACT_HORA = ? WHERE COD_EMPR = ? AND "
                                   "RMT_LOGP = ? AND COD_USUA = ? AND COD_PROG = ? AND RMT_ERRO = 0 AND RMT_THRD = 0")))
        throw DbError(up.lastError());
    const QVariantList values = {text,
                                 QStringLiteral("\r\n") + text,
                                 user,
                                 QDateTime::currentDateTime(),
                                 session_.company,
                                 session_.sessionId,
                                 user,
                                 kMaintenanceProgram};
    for (int i = 0; i < values.size(); ++i)
        up.bindValue(i, values[i]);
    if (!up.exec())
        throw DbError(up.lastError());
    // No row touched means these are the run's first lines, and the insert below creates the row.
    if (up.numRowsAffected() > 0)
        return;
    execSql(
        db_,
        QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                       "FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, 0, 0, ?)"),
        {user, QDateTime::currentDateTime(), session_.company, session_.sessionId, user, kMaintenanceProgram, started_, text});
}

// The end time is the moment of this call, so it belongs after the last row.
void RunLog::writeHeader(bool complete)
{
    const QString user = session_.userCode;
    Transaction tx(db_);
    execSql(db_, QStringLiteral("DELETE FROM GN_LOGPR WHERE COD_EMPR = ? AND RMT_LOGP = ? AND COD_USUA = ? AND COD_PROG = ?"),
            {session_.company, session_.sessionId, user, kMaintenanceProgram});
    execSql(db_,
            QStringLiteral("INSERT INTO GN_LOGPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                           "FEC_PROC, HOR_INIC, HOR_FINA, EST_PROC) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, ?, ?, ?)"),
            {user, QDateTime::currentDateTime(), session_.company, session_.sessionId, user, kMaintenanceProgram, started_,
             started_, QDateTime::currentDateTime(), complete ? QStringLiteral("T") : QStringLiteral("E")});
    tx.commit();
}

} // namespace vgn::server

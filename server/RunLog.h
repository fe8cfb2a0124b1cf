#pragma once
// The log of a run of "Procesar" in GN_DLOGE and GN_LOGPR: one log row for
// the session, every failed row a line of it (up to a limit), and the run's
// header. The session's log is always its latest run's, so it stays as
// small as one run's lines however many runs the session makes.

#include "server/Auth.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QStringList>

namespace vgn::server {

// Program code under which the engine logs its rows in GN_DLOGE.
inline const QString kMaintenanceProgram = QStringLiteral("VGnPmtab");

class RunLog {
public:
    // At most `maxListed` failed rows are written one by one.
    RunLog(QSqlDatabase owner, const SessionInfo &session, int64_t maxListed);
    // The session's log is that of its latest run: the lines an earlier run
    // left go before this one writes any, so that however many runs a
    // session makes, its log row holds one run's lines (at most `maxListed`
    // and the line that counts the rest). Its own transaction.
    void start();
    // Appends the lines of failed rows to the session's log row, in the
    // caller's transaction; past the limit they are only counted.
    void append(const QStringList &lines);
    // One line with the count of the failed rows not written one by one, if any.
    void appendUnlisted(const QString &destination);
    // Replaces the session's header with this run's; `complete`: every row went through.
    void writeHeader(bool complete);

private:
    QSqlDatabase db_;
    const SessionInfo &session_;
    QDateTime started_;
    int64_t maxListed_;
    int64_t listed_ = 0;
    int64_t unlisted_ = 0;

    void write(const QStringList &lines);
};

} // namespace vgn::server

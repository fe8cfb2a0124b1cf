#include "PgCluster.h"

#include "server/Db.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>

#include <cerrno>
#include <csignal>

namespace vgn::bench {

namespace {

int envPort()
{
    bool ok = false;
    const int v = qEnvironmentVariable("VGN_BENCH_PG_PORT").toInt(&ok);
    return ok && v > 0 ? v : 25490;
}

const QString kScript = QStringLiteral(VGN_SOURCE_DIR "/tests/support/pg_cluster.sh");

// A bench process that was killed (Ctrl-C, a timeout) never ran its
// cluster's destructor: the cluster still holds the port and the next run
// could not start its own. Clusters whose process is gone are stopped and
// removed; one of a process still running is left alone.
void stopOrphans()
{
    const QDir tmp(QDir::tempPath());
    for (const QString &name : tmp.entryList({QStringLiteral("vgn-bench-pg-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = name.mid(int(sizeof("vgn-bench-pg-") - 1)).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid())
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const QString dir = tmp.filePath(name);
        QProcess p;
        p.start(kScript, {QStringLiteral("stop"), dir, QStringLiteral("0")});
        p.waitForFinished(60000);
        QDir(dir).removeRecursively();
    }
}

} // namespace

PgCluster::PgCluster()
{
    port_ = envPort();
    stopOrphans();
    dir_ = QDir(QDir::tempPath()).filePath(QStringLiteral("vgn-bench-pg-%1").arg(QCoreApplication::applicationPid()));
    QProcess p;
    p.start(kScript, {QStringLiteral("start"), dir_, QString::number(port_)});
    ok_ = p.waitForFinished(120000) && p.exitCode() == 0;
    if (!ok_)
        error_ = QString::fromUtf8(p.readAllStandardError());
}

PgCluster::~PgCluster()
{
    QProcess p;
    p.start(kScript, {QStringLiteral("stop"), dir_, QString::number(port_)});
    p.waitForFinished(60000);
    QDir(dir_).removeRecursively();
}

void PgCluster::asAdmin(const QString &sql)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port_);
        db.setUserName(QStringLiteral("postgres"));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open())
            throw server::DbError(server::sqlErrorText(db.lastError()));
        server::execPlain(db, sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
}

QString PgCluster::createDatabase(const QString &name)
{
    // The server's own role, no superuser: the server refuses one.
    asAdmin(QStringLiteral("CREATE DATABASE %1 OWNER vgn_owner").arg(name));
    return QStringLiteral("postgresql://vgn_owner@127.0.0.1:%1/%2").arg(port_).arg(name);
}

void PgCluster::checkpoint()
{
    asAdmin(QStringLiteral("CHECKPOINT"));
}

PgCluster &pgCluster()
{
    static PgCluster c;
    return c;
}

} // namespace vgn::bench

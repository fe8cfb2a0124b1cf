#include "PgCluster.h"

#include "server/Db.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>

namespace vgn::bench {

namespace {

int envPort() {
    bool ok = false;
    const int v = qEnvironmentVariable("VGN_BENCH_PG_PORT").toInt(&ok);
    return ok && v > 0 ? v : 55490;
}

} // namespace

PgCluster::PgCluster() {
    port_ = envPort();
    dir_ = QStringLiteral("/tmp/vgn-bench-pg-%1").arg(QCoreApplication::applicationPid());
    QProcess p;
    p.start(QStringLiteral(VGN_SOURCE_DIR "/tests/support/pg_cluster.sh"), {QStringLiteral("start"), dir_, QString::number(port_)});
    ok_ = p.waitForFinished(120000) && p.exitCode() == 0;
    if (!ok_) error_ = QString::fromUtf8(p.readAllStandardError());
}

PgCluster::~PgCluster() {
    QProcess p;
    p.start(QStringLiteral(VGN_SOURCE_DIR "/tests/support/pg_cluster.sh"), {QStringLiteral("stop"), dir_, QString::number(port_)});
    p.waitForFinished(60000);
    QDir(dir_).removeRecursively();
}

void PgCluster::asAdmin(const QString &sql) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port_);
        db.setUserName(QStringLiteral("postgres"));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) throw server::DbError(server::sqlErrorText(db.lastError()));
        server::execPlain(db, sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
}

QString PgCluster::createDatabase(const QString &name) {
    // The server's own role, no superuser: the server refuses one.
    asAdmin(QStringLiteral("CREATE DATABASE %1 OWNER vgn_owner").arg(name));
    return QStringLiteral("postgresql://vgn_owner@127.0.0.1:%1/%2").arg(port_).arg(name);
}

void PgCluster::checkpoint() { asAdmin(QStringLiteral("CHECKPOINT")); }

PgCluster &pgCluster() {
    static PgCluster c;
    return c;
}

} // namespace vgn::bench

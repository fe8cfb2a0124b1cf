#pragma once
// Serialises runs of one maintenance definition across every server process
// on the database: a session advisory lock on PostgreSQL, a kernel file lock
// beside the SQLite file. Both vanish with the process that held them.

#include "server/Db.h"

#include <QSqlDatabase>
#include <QString>

#include <optional>

#ifndef Q_OS_UNIX
#include <QLockFile>
#endif

namespace vgn::server {

class DefinitionLock {
public:
    // Waits at most timeoutMs for another run of the definition to end,
    // then throws DbError with the reason.
    DefinitionLock(Database &database, QSqlDatabase lockDb, int company, const QString &orig, const QString &dest, int timeoutMs);
    ~DefinitionLock();
    DefinitionLock(const DefinitionLock &) = delete;
    DefinitionLock &operator=(const DefinitionLock &) = delete;

private:
    void lockAdvisory(const QByteArray &digest, int timeoutMs, const QString &busy);
    void lockFile(const QByteArray &digest, int timeoutMs, const QString &busy);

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

} // namespace vgn::server

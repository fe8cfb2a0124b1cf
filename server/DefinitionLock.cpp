#include "server/DefinitionLock.h"

#include "server/Log.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vgn::server {

DefinitionLock::DefinitionLock(Database &database, QSqlDatabase lockDb, int company, const QString &orig, const QString &dest,
                               int timeoutMs)
    : database_(database), db_(lockDb)
{
    const QString busy =
        QStringLiteral("Otro proceso de mantenimiento de %1 a %2 está en curso; intente de nuevo cuando termine.")
            .arg(orig, dest);
    const QByteArray ident = QStringLiteral("vgn.procesar|%1|%2|%3").arg(company).arg(orig.toUpper(), dest.toUpper()).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(ident, QCryptographicHash::Sha256);
    if (database.dialect() == Dialect::PostgreSQL)
        lockAdvisory(digest, timeoutMs, busy);
    else
        lockFile(digest, timeoutMs, busy);
    held_ = true;
}

void DefinitionLock::lockAdvisory(const QByteArray &digest, int timeoutMs, const QString &busy)
{
    QElapsedTimer waited;
    waited.start();
    qint64 key = 0;
    memcpy(&key, digest.constData(), sizeof key);
    key_ = key;
    // Polled rather than waited for: a wait without end is what a client
    // holding the lock could otherwise impose.
    while (!scalar(db_, QStringLiteral("SELECT pg_try_advisory_lock(?)"), {QVariant(qlonglong(key_))}).toBool()) {
        if (waited.elapsed() >= timeoutMs)
            throw DbError(busy);
        QThread::msleep(50);
    }
}

void DefinitionLock::lockFile(const QByteArray &digest, int timeoutMs, const QString &busy)
{
    path_ = QFileInfo(database_.url().path).absoluteFilePath() + QStringLiteral(".procesar-")
            + QString::fromLatin1(digest.toHex().left(16)) + QStringLiteral(".lock");
#ifdef Q_OS_UNIX
    QElapsedTimer waited;
    waited.start();
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw DbError(QStringLiteral("No se pudo crear el bloqueo del mantenimiento: %1").arg(path_));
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
    if (!lock_->tryLock(timeoutMs))
        throw DbError(busy);
#endif
}

DefinitionLock::~DefinitionLock()
{
    if (!held_)
        return;
    if (database_.dialect() == Dialect::PostgreSQL) {
        // A lock left behind ends with the owner's connection; it is told in
        // the log, never thrown from here.
        QSqlQuery q(db_);
        if (q.prepare(QStringLiteral("SELECT pg_advisory_unlock(?)"))) {
            q.addBindValue(QVariant(qlonglong(key_)));
            if (q.exec())
                return;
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

} // namespace vgn::server

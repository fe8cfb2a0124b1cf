// The server log keeps what clients send on one line, control characters
// escaped.

#include "server/Log.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString logged(const QString &value) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    vgn::server::logWarning("test.value", {{"value", value}});
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(fd);
    ::close(saved);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

TEST(ServerLog, ControlCharactersOfAValueAreEscaped) {
    struct Case {
        QString value;
        const char *expected; // the field as the line holds it
    } cases[] = {
        {QStringLiteral("NOMINA"), "value=NOMINA"},
        {QString::fromUtf8("NOM\0INA", 7), "value=\"NOM\\u0000INA\""},
        {QStringLiteral("x\nlevel=error event=forged"), "value=\"x\\nlevel=error event=forged\""},
        {QStringLiteral("a\x1b[31mb\tc\rd"), "value=\"a\\u001b[31mb\\tc\\rd\""},
    };
    for (const Case &c : cases) {
        const QString line = logged(c.value);
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(line.count(u'\n'), 1);
        EXPECT_TRUE(line.endsWith(QLatin1String(c.expected) + u'\n'));
    }
}

} // namespace

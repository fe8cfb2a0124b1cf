// The server log keeps what clients send on one line, control characters
// escaped.

#include "server/Log.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What standard error receives while `write` runs.
template <class Write> QString stderrOf(Write &&write)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    // Text still buffered for the real standard error goes out before the swap, or it would land
    // in the captured file.
    std::fflush(stderr);
    // Descriptor 2 itself is swapped, which catches C stdio and direct writes alike; this
    // duplicate is the way back to the real standard error.
    const int saved = ::dup(2);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    write();
    // Flushed while descriptor 2 still points at the file; text flushed after the swap back would
    // miss the capture.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(fd);
    ::close(saved);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

QString logged(const QString &value)
{
    return stderrOf([&] { vgn::server::logWarning("test.value", {{"value", value}}); });
}

TEST(ServerLog, ControlCharactersOfAValueAreEscaped)
{
    // The explicit length 7 keeps the NUL inside the second value, which would otherwise end at
    // "NOM". The plain value is expected bare, those with control characters in quotes.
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
        // The one newline is the line's own end; a raw one left in the value, as in the forged
        // case, would make it two.
        EXPECT_EQ(line.count(u'\n'), 1);
        EXPECT_TRUE(line.endsWith(QLatin1String(c.expected) + u'\n'));
    }
}

// Operators and their log collectors read these lines: the UTC time to the
// millisecond, the level, the event, then the fields.
TEST(ServerLog, ALineIsTimeLevelEventAndFields)
{
    const QString line = stderrOf([] {
        vgn::server::logError("test.line", {{"user", QStringLiteral("ADMIN")}, {"n", QStringLiteral("3")}});
    });
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z level=error event=test.line user=ADMIN n=3\n$"));
    EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
    // The stamp takes 24 characters: 10 of date, the T, 12 of time with milliseconds, and the Z
    // that makes the parsed value UTC.
    const QDateTime at = QDateTime::fromString(line.left(24), Qt::ISODateWithMs);
    ASSERT_TRUE(at.isValid()) << line.toStdString();
    EXPECT_EQ(at.timeSpec(), Qt::UTC);
    EXPECT_LT(std::abs(at.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

TEST(ServerLog, TheLevelSettingKeepsTheLinesBelowItOut)
{
    using vgn::server::LogLevel;
    struct Case {
        const char *setting;
        const char *written; // the levels that reach the log, in order
    } cases[] = {
        {"debug", "debug info warning error"},
        {"info", "info warning error"},
        {"", "info warning error"}, // unknown or empty: info
        {"WARN", "warning error"},
        {"warning", "warning error"},
        {"error", "error"},
    };
    for (const Case &c : cases) {
        vgn::server::setLogLevel(vgn::server::parseLogLevel(QLatin1String(c.setting)));
        const QString out = stderrOf([] {
            for (LogLevel l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error})
                vgn::server::logEvent(l, "test.level");
        });
        QStringList levels;
        static const QRegularExpression level(QStringLiteral(" level=(\\w+) event=test.level\n"));
        for (auto it = level.globalMatch(out); it.hasNext();)
            levels << it.next().captured(1);
        EXPECT_EQ(levels.join(u' '), QLatin1String(c.written)) << "log-level " << c.setting;
    }
    // The level outlives the call that sets it, and the last case leaves it at error, which would
    // keep out the warnings that `logged` captures.
    vgn::server::setLogLevel(LogLevel::Info);
}

} // namespace

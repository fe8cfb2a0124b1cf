// Settings of the server: the settings file and what is wrong with it, the
// order command line > environment > file, and the checks that stop the
// server before it listens.

#include "server/Config.h"
#include "server_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

namespace vgn::test {
namespace {

using vgn::server::ServerConfig;

void writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

struct FileCase {
    const char *name;
    const char *text;  // nullptr: the file is not created
    const char *error; // part of the expected message; nullptr: accepted
};

const FileCase kFileCases[] = {
    {"missing", nullptr, "does not exist"},
    {"no_section", "database = sqlite:/tmp/x.db\n", "stands outside the [server] section"},
    {"other_section_only", "[client]\nserver = 127.0.0.1:50051\n", "has no [server] section"},
    {"empty_file", "", "has no [server] section"},
    {"unknown_key", "[server]\ndatabse = sqlite:/tmp/x.db\n", "unknown setting 'databse'"},
    {"bad_number", "[server]\nbatch-size = many\n", "invalid value for batch-size"},
    {"empty_database", "[server]\ndatabase =\n", "the setting database is empty"},
    {"empty_listen", "[server]\nlisten = \n", "the setting listen is empty"},
    {"unquoted_comma", "[server]\ndatabase = postgresql://vgn:a,b@db/vgn\n", "holds a comma"},
    {"quoted_comma", "[server]\ndatabase = \"postgresql://vgn:a,b@db/vgn\"\n", nullptr},
    {"other_sections_kept_apart", "[client]\nlisten = nonsense\n[server]\nlisten = 127.0.0.1:6000\n", nullptr},
};

class SettingsFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileTest, ReportsWhatIsWrong)
{
    const FileCase &c = GetParam();
    TempDir dir;
    const QString path = dir.file(QStringLiteral("appserver.ini"));
    if (c.text)
        writeFile(path, c.text);
    ServerConfig cfg;
    const QString err = vgn::server::loadSettingsFile(path, cfg);
    if (c.error) {
        EXPECT_NE(err.indexOf(QLatin1String(c.error)), -1) << err.toStdString();
        EXPECT_NE(err.indexOf(path), -1) << "the message names the file: " << err.toStdString();
    } else {
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SettingsFileValuesTest, EveryKeyIsReadLiterally)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("appserver.ini"));
    writeFile(path, "; comment\n[server]\n"
                    "database = \"postgresql://vgn:a,b@db.example:5433/vgn\"\n"
                    "listen = 0.0.0.0:50443\n"
                    "tls-cert = /etc/vgn/tls/server.crt\n"
                    "tls-key = /etc/vgn/tls/server.key\n"
                    "batch-size = 250\n"
                    "log-level = warning\n");
    ServerConfig cfg;
    ASSERT_EQ(vgn::server::loadSettingsFile(path, cfg).toStdString(), "");
    EXPECT_EQ(cfg.databaseUrl.toStdString(), "postgresql://vgn:a,b@db.example:5433/vgn");
    EXPECT_EQ(cfg.listenAddress.toStdString(), "0.0.0.0:50443");
    EXPECT_EQ(cfg.tlsCertFile.toStdString(), "/etc/vgn/tls/server.crt");
    EXPECT_EQ(cfg.tlsKeyFile.toStdString(), "/etc/vgn/tls/server.key");
    EXPECT_EQ(cfg.batchSize, 250);
    EXPECT_EQ(cfg.logLevel.toStdString(), "warning");
}

TEST(SettingsFileValuesTest, AFolderOrAnUnreadableFileIsRefused)
{
    TempDir dir;
    ServerConfig cfg;
    QString err = vgn::server::loadSettingsFile(dir.path(), cfg);
    EXPECT_NE(err.indexOf(QLatin1String("is a folder")), -1) << err.toStdString();

    // The superuser reads a file whatever its mode says.
    if (geteuid() != 0) {
        const QString path = dir.file(QStringLiteral("locked.ini"));
        writeFile(path, "[server]\nlisten = 127.0.0.1:1\n");
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        err = vgn::server::loadSettingsFile(path, cfg);
        EXPECT_NE(err.indexOf(QLatin1String("cannot be read")), -1) << err.toStdString();
    }
}

// vgnserver migrate creates the database it was pointed at, so the file
// that appears tells which setting won.
struct PrecedenceCase {
    const char *name;
    bool env;
    bool commandLine;
    const char *winner;
};

class SettingPrecedenceTest : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(SettingPrecedenceTest, CommandLineThenEnvironmentThenFile)
{
    const PrecedenceCase &c = GetParam();
    TempDir dir;
    const QString ini = dir.file(QStringLiteral("appserver.ini"));
    writeFile(ini, QStringLiteral("[server]\ndatabase = sqlite:%1\n").arg(dir.file(QStringLiteral("file.db"))).toUtf8());
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VGN_SERVER_DATABASE"));
    env.insert(QStringLiteral("VGN_SERVER_CONFIG"), ini);
    if (c.env)
        env.insert(QStringLiteral("VGN_SERVER_DATABASE"), QStringLiteral("sqlite:") + dir.file(QStringLiteral("env.db")));
    proc.setProcessEnvironment(env);
    QStringList args{QStringLiteral("migrate")};
    if (c.commandLine)
        args << QStringLiteral("--database") << QStringLiteral("sqlite:") + dir.file(QStringLiteral("cli.db"));
    proc.start(serverProgram(), args);
    ASSERT_TRUE(proc.waitForFinished(60000));
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    for (const char *db : {"file", "env", "cli"}) {
        const bool expected = QLatin1String(db) == QLatin1String(c.winner);
        EXPECT_EQ(QFileInfo::exists(dir.file(QLatin1String(db) + QStringLiteral(".db"))), expected) << db;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingPrecedenceTest,
                         ::testing::Values(PrecedenceCase{"file_alone", false, false, "file"},
                                           PrecedenceCase{"environment_over_file", true, false, "env"},
                                           PrecedenceCase{"command_line_over_both", true, true, "cli"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ServerRefusesToStartTest, BadSettingsStopTheProgramBeforeItListens)
{
    TempDir dir;
    const QString dbFile = dir.file(QStringLiteral("none.db"));
    const QString portFile = dir.file(QStringLiteral("port"));
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{QStringLiteral("--config"), dir.file(QStringLiteral("absent.ini"))}, QStringLiteral("does not exist")},
        {{QStringLiteral("--database"), QStringLiteral("sqlite:") + dbFile},
         QStringLiteral("create it with the migrate command")},
    };
    for (const Case &c : cases) {
        QProcess proc;
        proc.start(serverProgram(), QStringList{QStringLiteral("run"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                                QStringLiteral("--port-file"), portFile}
                                        + c.args);
        ASSERT_TRUE(proc.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(proc.readAllStandardError());
        EXPECT_EQ(proc.exitCode(), 1) << err.toStdString();
        EXPECT_NE(err.indexOf(c.message), -1) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(portFile)) << "it listened";
    }
    EXPECT_FALSE(QFileInfo::exists(dbFile)) << "a missing database file was created by run";
}

TEST(ServerRefusesToStartTest, UnreadableTlsFileIsNamedWithItsReason)
{
    TestDatabase db;
    ServerConfig cfg = testServerConfig(db.url());
    TempDir dir;
    cfg.tlsCertFile = dir.file(QStringLiteral("server.crt"));
    cfg.tlsKeyFile = dir.file(QStringLiteral("server.key"));
    writeFile(cfg.tlsKeyFile, "not used");
    vgn::server::ServerHost host(cfg);
    try {
        host.start();
        FAIL() << "started without its certificate";
    } catch (const std::runtime_error &e) {
        const QString msg = QString::fromStdString(e.what());
        EXPECT_NE(msg.indexOf(cfg.tlsCertFile), -1) << e.what();
        EXPECT_NE(msg.indexOf(QLatin1String("No such file")), -1) << e.what();
    }
}

// The server's own check of the database it is given, on an SQLite file of
// its own: no case of the run's database is needed.
TEST(ServerStartTest, RefusesADatabaseWithoutTheSchema)
{
    SqliteFile file(QStringLiteral("empty.db"));
    vgn::server::ServerHost host(testServerConfig(QStringLiteral("sqlite:") + file.path()));
    try {
        host.start();
        FAIL() << "started on an empty database";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("migrate"), std::string::npos) << e.what();
    }
}

// The README lists the settings as the server knows them: a setting added,
// renamed or given another default without the table rewritten fails here
// (build/debug/server/vgn_settings_table README.md rewrites it).
TEST(SettingsTableTest, ReadmeHoldsTheCurrentTable)
{
    QFile f(QStringLiteral(VGN_README_PATH));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << VGN_README_PATH;
    const QString readme = QString::fromUtf8(f.readAll());
    const QString begin = QLatin1String(vgn::server::kSettingsTableBegin);
    const qsizetype from = readme.indexOf(begin);
    ASSERT_GE(from, 0) << "no settings table in the README";
    const qsizetype to = readme.indexOf(QLatin1String(vgn::server::kSettingsTableEnd), from);
    ASSERT_GE(to, 0) << "the settings table in the README has no end";
    const QString table = readme.mid(from + begin.size(), to - from - begin.size()).trimmed();
    EXPECT_EQ(table.toStdString(), vgn::server::settingsMarkdownTable().trimmed().toStdString());
    // Every setting has its row, under its own name.
    for (const QString &name : vgn::server::settingNames())
        EXPECT_TRUE(table.contains(QStringLiteral("| `%1` |").arg(name))) << name.toStdString();
}

} // namespace
} // namespace vgn::test

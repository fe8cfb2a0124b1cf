// vgnserver: the application server program.
//   vgnserver migrate | load-demo | add-user | grant | revoke | run | run-maintenance  [options]

#include "server/Auth.h"
#include "server/Config.h"
#include "server/DemoData.h"
#include "server/Db.h"
#include "server/Log.h"
#include "server/MaintenanceCommand.h"
#include "server/Schema.h"
#include "server/ServerHost.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>

#ifdef Q_OS_UNIX
#include <pthread.h>
#include <termios.h>
#include <unistd.h>
#endif

using namespace vgn::server;

namespace {

// What --help says before the options; Qt lists the options themselves.
const char *kDescription =
    "The application server program.\n"
    "\n"
    "Commands:\n"
    "  migrate                 create the schema or bring it to this version\n"
    "  load-demo               migrate, then load the demonstration data\n"
    "  add-user CODE           create a user or replace its password (read from\n"
    "                          standard input, or VGN_SERVER_NEW_PASSWORD)\n"
    "  grant CODE COMPANY      let a user work on a company\n"
    "  revoke CODE COMPANY     take the company away from a user (its open\n"
    "                          sessions lose it at their next call)\n"
    "  run                     serve clients until SIGTERM or SIGINT\n"
    "  run-maintenance         run a maintenance definition (\"Procesar\") once, for\n"
    "                          scheduled runs: --user CODE --company N --origin T\n"
    "                          --destination D [--where COND] [--delete]\n"
    "                          [--dry-run] [--progress] [--statistics]; the same\n"
    "                          checks, lock and log as a run from the form; exit\n"
    "                          status 0 only when every selected row went through\n"
    "\n"
    "Exit status 2: a command line the program cannot take (an unknown command or\n"
    "option, a missing or malformed argument, a --where that is not one condition).\n"
    "\n"
    "Settings (command line, else VGN_SERVER_<NAME> in the environment, else the\n"
    "settings file's [server] section, else the default) come first among the\n"
    "options below, then the options of single commands.";

// The program's options: the settings, then the options of the commands.
void addOptions(QCommandLineParser &p) {
    p.addOption(QCommandLineOption(QStringLiteral("config"), QStringLiteral("settings file (INI); also VGN_SERVER_CONFIG"),
                                   QStringLiteral("FILE")));
    auto add = [&p](const SettingHelp &h) {
        p.addOption(h.valueName ? QCommandLineOption(QLatin1String(h.name), QLatin1String(h.description), QLatin1String(h.valueName))
                                : QCommandLineOption(QLatin1String(h.name), QLatin1String(h.description)));
    };
    for (const SettingHelp &h : settingsHelp()) add(h);
    static const SettingHelp commandOptions[] = {
        {"port-file", "FILE", "run: write the bound port to FILE once listening"},
        {"name", "TEXT", "add-user: the user's name"},
        {"type", "TEXT", "add-user: the user type, ADMIN, USUARIO or CONSULTA (default USUARIO)"},
        {"audit", nullptr, "add-user: set the user's audit flag"},
        {"demo-password", "TEXT",
         "load-demo: password of every demo user (also VGN_SERVER_DEMO_PASSWORD); default: random, printed"},
        {"demo-scale", "N", "load-demo: multiplies the rows of the demo payroll tables (default 1)"},
        {"user", "CODE", "run-maintenance: suite user the run is logged under (needs a grant for the company)"},
        {"company", "N", "run-maintenance: company of the definition"},
        {"origin", "T", "run-maintenance: the definition's origin table"},
        {"destination", "D", "run-maintenance: the definition's destination table"},
        {"where", "COND", "run-maintenance: condition on the origin's rows (default: every row of the company)"},
        {"delete", nullptr, "run-maintenance: delete the copied rows from the origin"},
        {"dry-run", nullptr, "run-maintenance: check and count, print the statements, change nothing"},
        {"progress", nullptr, "run-maintenance: rows done after each chunk, on stderr"},
        {"statistics", nullptr, "run-maintenance: rows, chunks, failures, elapsed time and rows per second at the end"},
    };
    for (const SettingHelp &o : commandOptions) add(o);
    p.addOption(QCommandLineOption(QStringList{QStringLiteral("help"), QStringLiteral("h")}, QStringLiteral("this text")));
    p.setApplicationDescription(QLatin1String(kDescription));
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("one of the commands above, with its arguments"),
                            QStringLiteral("COMMAND [ARGS...]"));
}

QString readPassword() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.contains(QStringLiteral("VGN_SERVER_NEW_PASSWORD"))) return env.value(QStringLiteral("VGN_SERVER_NEW_PASSWORD"));
#ifdef Q_OS_UNIX
    const bool tty = isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::fprintf(stderr, "Password: ");
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
#endif
    std::string line;
    std::getline(std::cin, line);
#ifdef Q_OS_UNIX
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fprintf(stderr, "\n");
    }
#endif
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

int fail(const QString &msg) {
    std::fprintf(stderr, "vgnserver: %s\n", msg.toLocal8Bit().constData());
    return 1;
}

// A command line the program cannot take: exit status 2, as for a missing
// command, whatever the command.
int usage(const QString &msg) {
    std::fprintf(stderr, "vgnserver: %s\nTry 'vgnserver --help' for the commands and their options.\n",
                 msg.toLocal8Bit().constData());
    return 2;
}

// A whole decimal number from min to max, nothing else ("12abc", " 1",
// "1e3" and "" are not numbers).
std::optional<int> wholeNumber(const QString &text, int min, int max) {
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < min || v > max) return std::nullopt;
    return int(v);
}

// Company codes are positive signed 16-bit numbers.
constexpr int kMaxCompany = 32767;
constexpr int kMaxDemoScale = 1000;

} // namespace

int main(int argc, char **argv) {
#ifdef Q_OS_UNIX
    // Signals are taken by one waiting thread, never by a worker in the
    // middle of a database call.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vgnserver"));

    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addOptions(p);
    if (!p.parse(app.arguments())) return usage(p.errorText());
    const QStringList args = p.positionalArguments();
    if (p.isSet(QStringLiteral("help")) || args.isEmpty()) {
        const bool asked = p.isSet(QStringLiteral("help"));
        std::fputs(p.helpText().toLocal8Bit().constData(), asked ? stdout : stderr);
        return asked ? 0 : 2;
    }

    ServerConfig cfg;
    QString cfgFile = p.value(QStringLiteral("config"));
    if (cfgFile.isEmpty()) cfgFile = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VGN_SERVER_CONFIG"));
    QString err;
    if (!cfgFile.isEmpty() && !(err = loadSettingsFile(cfgFile, cfg)).isEmpty()) return fail(err);
    if (!(err = applyEnvironment(cfg)).isEmpty()) return fail(err);
    for (const QString &name : settingNames()) {
        if (name == u"insecure" || name == u"allow-superuser") continue;
        if (p.isSet(name) && !(err = applySetting(cfg, name, p.value(name))).isEmpty()) return usage(err);
    }
    if (p.isSet(QStringLiteral("insecure"))) cfg.insecure = true;
    if (p.isSet(QStringLiteral("allow-superuser"))) cfg.allowSuperuser = true;
    setLogLevel(parseLogLevel(cfg.logLevel));

    const QString cmd = args.front();
    try {
        if (cmd == u"run") {
            ServerHost host(cfg);
            host.start();
            const QString portFile = p.value(QStringLiteral("port-file"));
            if (!portFile.isEmpty()) {
                QSaveFile f(portFile);
                if (!f.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write %1").arg(portFile));
                f.write(QByteArray::number(host.port()) + '\n');
                if (!f.commit()) return fail(QStringLiteral("cannot write %1").arg(portFile));
            }
#ifdef Q_OS_UNIX
            int sig = 0;
            sigwait(&sigs, &sig);
            logInfo("server.signal", {{"signal", sig == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")}});
#else
            host.wait();
#endif
            host.shutdown();
            host.wait();
            return 0;
        }

        QString uerr;
        const DbUrl url = DbUrl::parse(cfg.databaseUrl, &uerr);
        if (!uerr.isEmpty()) return fail(uerr);
        Database db(url, cfg.busyTimeoutMs);
        if (cmd == u"migrate") {
            const QList<int> applied = migrate(db);
            std::printf("schema at version %d (%lld migration(s) applied)\n", latestSchemaVersion(), qlonglong(applied.size()));
            return 0;
        }
        if (cmd == u"load-demo") {
            DemoOptions opts;
            if (p.isSet(QStringLiteral("demo-scale"))) {
                const std::optional<int> scale = wholeNumber(p.value(QStringLiteral("demo-scale")), 1, kMaxDemoScale);
                if (!scale)
                    return usage(QStringLiteral("--demo-scale must be a whole number from 1 to %1, not '%2'")
                                     .arg(kMaxDemoScale)
                                     .arg(p.value(QStringLiteral("demo-scale"))));
                opts.scale = *scale;
            }
            migrate(db);
            Auth auth(db, cfg);
            opts.password = p.value(QStringLiteral("demo-password"));
            if (opts.password.isEmpty())
                opts.password = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VGN_SERVER_DEMO_PASSWORD"));
            const bool given = !opts.password.isEmpty();
            const QMap<QString, QString> users = loadDemoData(db, auth, opts);
            std::printf("demo data loaded\n");
            for (auto it = users.begin(); it != users.end(); ++it) {
                if (given) std::printf("user %s\n", it.key().toUtf8().constData());
                else std::printf("user %s password %s\n", it.key().toUtf8().constData(), it.value().toUtf8().constData());
            }
            return 0;
        }
        if (cmd == u"add-user") {
            if (args.size() != 2) return usage(QStringLiteral("add-user needs the user code"));
            requireCurrentSchema(db);
            Auth auth(db, cfg);
            const QString pw = readPassword();
            if (pw.isEmpty()) return fail(QStringLiteral("no password given"));
            const QString type = p.isSet(QStringLiteral("type")) ? p.value(QStringLiteral("type")) : QStringLiteral("USUARIO");
            auth.addUser(args[1], p.value(QStringLiteral("name")), pw, type, p.isSet(QStringLiteral("audit")));
            std::printf("user %s saved\n", args[1].trimmed().toUpper().toUtf8().constData());
            return 0;
        }
        if (cmd == u"run-maintenance") {
            if (args.size() != 1) return usage(QStringLiteral("run-maintenance takes options only"));
            MaintenanceCommand mc;
            if (!p.isSet(QStringLiteral("company"))) return usage(QStringLiteral("run-maintenance needs --company N"));
            const std::optional<int> company = wholeNumber(p.value(QStringLiteral("company")), 1, kMaxCompany);
            if (!company)
                return usage(QStringLiteral("--company must be a company code from 1 to %1, not '%2'")
                                 .arg(kMaxCompany)
                                 .arg(p.value(QStringLiteral("company"))));
            mc.company = *company;
            mc.user = p.value(QStringLiteral("user"));
            mc.origin = p.value(QStringLiteral("origin"));
            mc.destination = p.value(QStringLiteral("destination"));
            mc.where = p.value(QStringLiteral("where"));
            mc.deleteOrigin = p.isSet(QStringLiteral("delete"));
            mc.dryRun = p.isSet(QStringLiteral("dry-run"));
            mc.progress = p.isSet(QStringLiteral("progress"));
            mc.statistics = p.isSet(QStringLiteral("statistics"));
            const QString wrong = maintenanceCommandUsageError(mc);
            if (!wrong.isEmpty()) return usage(wrong);
            requireCurrentSchema(db);
            return runMaintenanceCommand(db, cfg, mc, stdout, stderr);
        }
        if (cmd == u"grant") {
            if (args.size() != 3) return usage(QStringLiteral("grant needs the user code and the company code"));
            const std::optional<int> company = wholeNumber(args[2], 1, kMaxCompany);
            if (!company)
                return usage(QStringLiteral("the company code must be a number from 1 to %1, not '%2'").arg(kMaxCompany).arg(args[2]));
            requireCurrentSchema(db);
            Auth auth(db, cfg);
            auth.grant(args[1], *company);
            std::printf("user %s may work on company %d\n", args[1].trimmed().toUpper().toUtf8().constData(), *company);
            return 0;
        }
        if (cmd == u"revoke") {
            if (args.size() != 3) return usage(QStringLiteral("revoke needs the user code and the company code"));
            const std::optional<int> company = wholeNumber(args[2], 1, kMaxCompany);
            if (!company)
                return usage(QStringLiteral("the company code must be a number from 1 to %1, not '%2'").arg(kMaxCompany).arg(args[2]));
            requireCurrentSchema(db);
            Auth auth(db, cfg);
            if (!auth.revoke(args[1], *company))
                return fail(QStringLiteral("user %1 had no grant for company %2").arg(args[1].trimmed().toUpper()).arg(*company));
            std::printf("user %s may no longer work on company %d\n", args[1].trimmed().toUpper().toUtf8().constData(), *company);
            return 0;
        }
        return usage(QStringLiteral("unknown command '%1'").arg(cmd));
    } catch (const DbError &e) {
        return fail(e.message());
    } catch (const std::exception &e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}

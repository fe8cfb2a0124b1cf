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

// An environment variable wins over standard input, so a script can set a password without a
// terminal. Otherwise one line is read, with a prompt and hidden typing only when standard input
// is a terminal; piped input is read without either. At end of input the result is empty, which
// addUserCommand refuses.
QString readPassword()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Presence counts, not content: a variable set to nothing gives an empty password and standard
    // input is not read.
    if (env.contains(QStringLiteral("VGN_SERVER_NEW_PASSWORD")))
        return env.value(QStringLiteral("VGN_SERVER_NEW_PASSWORD"));
#ifdef Q_OS_UNIX
    const bool tty = isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::fprintf(stderr, "Password: ");
        // The settings are read into `old` first and changed in a copy, because the terminal keeps
        // them after the program ends. Clearing just ECHO leaves line editing as it was.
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
        // The Enter that ended the password was not echoed, so the cursor is still on the prompt's
        // line.
        std::fprintf(stderr, "\n");
    }
#endif
    // getline drops the "\n" but leaves the "\r" of a CRLF line, which would become part of the
    // password: "abc\r\n" arrives as "abc\r" and is cut to "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// Returns the exit status, so that a caller can report and leave with one `return fail(...)`.
// Status 1 is for a failure that is not a command line error; those go through usage() and end
// with 2.
int fail(const QString &msg)
{
    std::fprintf(stderr, "vgnserver: %s\n", msg.toLocal8Bit().constData());
    return 1;
}

// A command line the program cannot take: exit status 2, as for a missing
// command, whatever the command.
int usage(const QString &msg)
{
    std::fprintf(stderr, "vgnserver: %s\nTry 'vgnserver --help' for the commands and their options.\n",
                 msg.toLocal8Bit().constData());
    return 2;
}

// A whole decimal number from min to max, nothing else ("12abc", " 1",
// "1e3" and "" are not numbers).
std::optional<int> wholeNumber(const QString &text, int min, int max)
{
    // A sign is allowed, so "+5" is 5, while "-3" matches here and is left to the range check. Ten
    // digits at most keep the value well inside 64 bits.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    // The range is checked on the 64-bit value, before it is narrowed: "3000000000" matches the
    // pattern but does not fit an int, and is refused here instead of wrapping in the cast.
    if (!ok || v < min || v > max)
        return std::nullopt;
    return int(v);
}

// Company codes are positive signed 16-bit numbers.
constexpr int kMaxCompany = 32767;
constexpr int kMaxDemoScale = 1000;

// What a command's handler is given: the parsed command line, the
// positional arguments (the command's name first), the settings and, for a
// command that works on the database, the database.
struct Invocation {
    // The references are to locals of main, which outlive the handler; an Invocation must not be
    // kept beyond the call.
    const QCommandLineParser &p;
    const QStringList &args;
    const ServerConfig &cfg;
    // Set by dispatch just before the handler runs, and null for a command whose usesDatabase is
    // false. Handlers dereference it without a test, so the flag in kCommands must agree with what
    // the handler does.
    Database *db = nullptr;
#ifdef Q_OS_UNIX
    sigset_t *stopSignals = nullptr;
#endif
    // An option that was not given and one given with an empty value both read as empty here; use
    // isSet where the two must differ.
    QString value(const char *option) const
    {
        return p.value(QLatin1String(option));
    }
    bool isSet(const char *option) const
    {
        return p.isSet(QLatin1String(option));
    }
};

// A company code given as the command's argument `index`: its value, or the
// usage error's exit status.
std::optional<int> companyArgument(const Invocation &in, int index, int *status)
{
    // The caller must have checked the number of arguments, as `index` is used unchecked. `status`
    // is written only when the code is refused.
    const std::optional<int> company = wholeNumber(in.args[index], 1, kMaxCompany);
    if (!company)
        *status = usage(
            QStringLiteral("the company code must be a number from 1 to %1, not '%2'").arg(kMaxCompany).arg(in.args[index]));
    return company;
}

int runCommand(const Invocation &in)
{
    ServerHost host(in.cfg);
    // The host is started before the port file is written, as the file carries the port that the
    // started host reports.
    host.start();
    const QString portFile = in.value("port-file");
    if (!portFile.isEmpty()) {
        // QSaveFile writes to a temporary file and puts it in place at commit, so a script waiting
        // for the file never reads half a number.
        QSaveFile f(portFile);
        if (!f.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write %1").arg(portFile));
        f.write(QByteArray::number(host.port()) + '\n');
        // commit also reports an error of the write above, whose own result is therefore not
        // looked at.
        if (!f.commit())
            return fail(QStringLiteral("cannot write %1").arg(portFile));
    }
#ifdef Q_OS_UNIX
    int sig = 0;
    // Both signals have been blocked since the start of main, so one that came while the host was
    // starting is still pending and ends this wait at once. sigwait depends on that blocking.
    sigwait(in.stopSignals, &sig);
    logInfo("server.signal", {{"signal", sig == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")}});
#else
    host.wait();
#endif
    host.shutdown();
    host.wait();
    return 0;
}

int migrateCommand(const Invocation &in)
{
    const QList<int> applied = migrate(*in.db);
    // The count of a Qt list has a width that depends on the platform; the cast makes it match
    // %lld.
    std::printf("schema at version %d (%lld migration(s) applied)\n", latestSchemaVersion(), qlonglong(applied.size()));
    return 0;
}

int loadDemoCommand(const Invocation &in)
{
    DemoOptions opts;
    if (in.isSet("demo-scale")) {
        // Checked before migrate, so that a bad scale leaves the schema and the data untouched.
        const std::optional<int> scale = wholeNumber(in.value("demo-scale"), 1, kMaxDemoScale);
        if (!scale)
            return usage(QStringLiteral("--demo-scale must be a whole number from 1 to %1, not '%2'")
                             .arg(kMaxDemoScale)
                             .arg(in.value("demo-scale")));
        opts.scale = *scale;
    }
    migrate(*in.db);
    Auth auth(*in.db, in.cfg);
    opts.password = in.value("demo-password");
    if (opts.password.isEmpty())
        opts.password = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VGN_SERVER_DEMO_PASSWORD"));
    // Noted before loading: a password that the caller supplied is not repeated in the output,
    // while one that was not supplied has to be printed, as the caller could not know it
    // otherwise.
    const bool given = !opts.password.isEmpty();
    const QMap<QString, QString> users = loadDemoData(*in.db, auth, opts);
    std::printf("demo data loaded\n");
    for (auto it = users.begin(); it != users.end(); ++it) {
        if (given)
            std::printf("user %s\n", it.key().toUtf8().constData());
        else
            std::printf("user %s password %s\n", it.key().toUtf8().constData(), it.value().toUtf8().constData());
    }
    return 0;
}

// The arguments and the schema are checked before the password is read, so nobody types one for a
// command that cannot go on.
int addUserCommand(const Invocation &in)
{
    if (in.args.size() != 2)
        return usage(QStringLiteral("add-user needs the user code"));
    requireCurrentSchema(*in.db);
    Auth auth(*in.db, in.cfg);
    const QString pw = readPassword();
    if (pw.isEmpty())
        return fail(QStringLiteral("no password given"));
    // The default stands in only for an absent option; an empty --type is passed to addUser as it
    // is.
    const QString type = in.isSet("type") ? in.value("type") : QStringLiteral("USUARIO");
    auth.addUser(in.args[1], in.value("name"), pw, type, in.isSet("audit"));
    std::printf("user %s saved\n", in.args[1].trimmed().toUpper().toUtf8().constData());
    return 0;
}

// Gathers the options into a MaintenanceCommand and refuses a bad command line with status 2
// before the schema is looked at. After that the exit status is whatever runMaintenanceCommand
// returns.
int maintenanceCommand(const Invocation &in)
{
    if (in.args.size() != 1)
        return usage(QStringLiteral("run-maintenance takes options only"));
    MaintenanceCommand mc;
    // Tested apart from the number, so that a missing option and a malformed value get different
    // messages.
    if (!in.isSet("company"))
        return usage(QStringLiteral("run-maintenance needs --company N"));
    const std::optional<int> company = wholeNumber(in.value("company"), 1, kMaxCompany);
    if (!company)
        return usage(
            QStringLiteral("--company must be a company code from 1 to %1, not '%2'").arg(kMaxCompany).arg(in.value("company")));
    mc.company = *company;
    mc.user = in.value("user");
    mc.origin = in.value("origin");
    mc.destination = in.value("destination");
    mc.where = in.value("where");
    mc.deleteOrigin = in.isSet("delete");
    mc.dryRun = in.isSet("dry-run");
    mc.progress = in.isSet("progress");
    mc.statistics = in.isSet("statistics");
    const QString wrong = maintenanceCommandUsageError(mc);
    if (!wrong.isEmpty())
        return usage(wrong);
    requireCurrentSchema(*in.db);
    return vgn::server::runMaintenanceCommand(*in.db, in.cfg, mc, stdout, stderr);
}

// The user and company of grant and revoke; the exit status of a usage
// error in `status` when they are not there.
std::optional<int> grantArguments(const Invocation &in, const char *command, int *status)
{
    // Three, because args[0] is the command's own name: "grant ANA 5" has the user at 1 and the
    // company at 2.
    if (in.args.size() != 3) {
        *status = usage(QStringLiteral("%1 needs the user code and the company code").arg(QLatin1String(command)));
        return std::nullopt;
    }
    const std::optional<int> company = companyArgument(in, 2, status);
    // The schema is checked only for a well-formed command line, so a malformed company code is
    // told as a usage error first.
    if (company)
        requireCurrentSchema(*in.db);
    return company;
}

int grantCommand(const Invocation &in)
{
    int status = 0;
    const std::optional<int> company = grantArguments(in, "grant", &status);
    if (!company)
        return status;
    Auth auth(*in.db, in.cfg);
    auth.grant(in.args[1], *company);
    std::printf("user %s may work on company %d\n", in.args[1].trimmed().toUpper().toUtf8().constData(), *company);
    return 0;
}

int revokeCommand(const Invocation &in)
{
    int status = 0;
    const std::optional<int> company = grantArguments(in, "revoke", &status);
    if (!company)
        return status;
    Auth auth(*in.db, in.cfg);
    // A grant that was not there is a failure with status 1, so a script can tell it from a grant
    // taken away.
    if (!auth.revoke(in.args[1], *company))
        return fail(QStringLiteral("user %1 had no grant for company %2").arg(in.args[1].trimmed().toUpper()).arg(*company));
    std::printf("user %s may no longer work on company %d\n", in.args[1].trimmed().toUpper().toUtf8().constData(), *company);
    return 0;
}

// The rows of kCommands fill these fields by position, so a change of their order here must be
// made there too. `name` is what the command line is matched with; `synopsis` is for the help
// alone.
struct Command {
    const char *name;
    // What follows the program's name and what the command does, as --help
    // tells them; a description's line breaks are the help's.
    const char *synopsis;
    const char *description;
    bool usesDatabase; // the database is opened before the handler runs
    // The returned number becomes the exit status of the program.
    int (*handler)(const Invocation &);
};

// In the order --help lists them.
const Command kCommands[] = {
    {"migrate", "migrate", "create the schema or bring it to this version", true, migrateCommand},
    {"load-demo", "load-demo", "migrate, then load the demonstration data", true, loadDemoCommand},
    {"add-user", "add-user CODE", "create a user or replace its password (read from\nstandard input, or VGN_SERVER_NEW_PASSWORD)",
     true, addUserCommand},
    {"grant", "grant CODE COMPANY", "let a user work on a company", true, grantCommand},
    {"revoke", "revoke CODE COMPANY", "take the company away from a user (its open\nsessions lose it at their next call)", true,
     revokeCommand},
    {"run", "run", "serve clients until SIGTERM or SIGINT", false, runCommand},
    {"run-maintenance", "run-maintenance",
     "run a maintenance definition (\"Procesar\") once, for\nscheduled runs: --user CODE --company N --origin T\n"
     "--destination D [--where COND] [--delete]\n[--dry-run] [--progress] [--statistics]; the same\n"
     "checks, lock and log as a run from the form; exit\nstatus 0 only when every selected row went through",
     true, maintenanceCommand},
};

// The match is exact and case counts: "Run" finds nothing and gives null. The pointer is into the
// static table and is not to be freed.
const Command *commandNamed(const QString &name)
{
    for (const Command &c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// What --help says before the options; Qt lists the options themselves.
QString description()
{
    QString text = QStringLiteral("The application server program.\n\nCommands:\n");
    for (const Command &c : kCommands) {
        const QStringList lines = QString::fromUtf8(c.description).split(u'\n');
        // Two blanks and a synopsis padded to 24 put the text at column 26, which is the indent of
        // the continuation lines below. "revoke CODE COMPANY" has 19 characters and gets 5 blanks;
        // one longer than 24 would not be cut but would push its text to the right.
        text += QStringLiteral("  %1%2\n").arg(QLatin1String(c.synopsis), -24).arg(lines.front());
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += QString(26, u' ') + lines[i] + u'\n';
    }
    return text
           + QStringLiteral("\n"
                            "Exit status 2: a command line the program cannot take (an unknown command or\n"
                            "option, a missing or malformed argument, a --where that is not one condition).\n"
                            "\n"
                            "Settings (command line, else VGN_SERVER_<NAME> in the environment, else the\n"
                            "settings file's [server] section, else the default) come first among the\n"
                            "options below, then the options of single commands.");
}

// The program's options: the settings, then the options of the commands.
void addOptions(QCommandLineParser &p)
{
    p.addOption(QCommandLineOption(QStringLiteral("config"), QStringLiteral("settings file (INI); also VGN_SERVER_CONFIG"),
                                   QStringLiteral("FILE")));
    // A null valueName makes a switch; any other makes an option that requires a value. Settings
    // and command options share the SettingHelp type, so both lists go through here.
    auto add = [&p](const SettingHelp &h) {
        p.addOption(h.valueName
                        ? QCommandLineOption(QLatin1String(h.name), QString::fromUtf8(h.description), QLatin1String(h.valueName))
                        : QCommandLineOption(QLatin1String(h.name), QString::fromUtf8(h.description)));
    };
    for (const SettingHelp &h : settingsHelp())
        add(h);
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
    for (const SettingHelp &o : commandOptions)
        add(o);
    // A plain option, so that main chooses the stream and the exit status of the help itself.
    p.addOption(QCommandLineOption(QStringList{QStringLiteral("help"), QStringLiteral("h")}, QStringLiteral("this text")));
    p.setApplicationDescription(description());
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("one of the commands above, with its arguments"),
                            QStringLiteral("COMMAND [ARGS...]"));
}

// The settings: the file, then the environment, then the command line, each
// over the one before. 0 when they were taken, else the exit status.
int readSettings(const QCommandLineParser &p, ServerConfig &cfg)
{
    QString cfgFile = p.value(QStringLiteral("config"));
    if (cfgFile.isEmpty())
        cfgFile = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VGN_SERVER_CONFIG"));
    QString err;
    // The loaders return an error text, empty when all went well. With no file named, the && skips
    // the load and the defaults in cfg stay.
    if (!cfgFile.isEmpty() && !(err = loadSettingsFile(cfgFile, cfg)).isEmpty())
        return fail(err);
    if (!(err = applyEnvironment(cfg)).isEmpty())
        return fail(err);
    for (const QString &name : settingNames()) {
        // Options not given must be skipped: their empty value would otherwise overwrite what the
        // file or the environment set.
        if (!p.isSet(name))
            continue;
        // A switch named on the command line is on.
        const QString value = isSwitchSetting(name) ? QStringLiteral("true") : p.value(name);
        // A bad value here is a command line error with status 2; the same mistake in the file or
        // the environment ends with 1.
        if (!(err = applySetting(cfg, name, value)).isEmpty())
            return usage(err);
    }
    return 0;
}

// Runs the command the arguments name.
int dispatch(Invocation &in)
{
    // main has already returned when there are no arguments, so front() is valid.
    const QString name = in.args.front();
    const Command *c = commandNamed(name);
    if (c && !c->usesDatabase)
        return c->handler(in);
    // An unknown command is told once the database is known to be there,
    // as for every command that uses it.
    QString uerr;
    const DbUrl url = DbUrl::parse(in.cfg.databaseUrl, &uerr);
    if (!uerr.isEmpty())
        return fail(uerr);
    // Lives until the handler has returned; in.db points to this local and must not be used after
    // dispatch.
    Database db(url, in.cfg.busyTimeoutMs);
    if (!c)
        return usage(QStringLiteral("unknown command '%1'").arg(name));
    in.db = &db;
    return c->handler(in);
}

#ifdef Q_OS_UNIX
// Signals are taken by one waiting thread (run's), never by a worker in the
// middle of a database call: blocked here, before any thread starts.
sigset_t blockStopSignals()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    // A thread inherits the mask of the one that creates it, so blocking here covers the threads
    // started later. The same set is returned for sigwait, which keeps the blocked and the awaited
    // signals identical.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    return sigs;
}
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    sigset_t sigs = blockStopSignals();
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vgnserver"));

    QCommandLineParser p;
    // Without this, "-company 5" would be taken as a cluster of one-letter options; with it, it
    // means --company 5.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addOptions(p);
    // parse, unlike Qt's process, neither prints nor exits on an error, which leaves the message
    // and status 2 to usage().
    if (!p.parse(app.arguments()))
        return usage(p.errorText());
    const QStringList args = p.positionalArguments();
    // Answered before the settings are read, so a broken settings file cannot keep the help from
    // showing.
    if (p.isSet(QStringLiteral("help")) || args.isEmpty()) {
        // Asked for, the help is the answer; a missing command is a usage error.
        const bool asked = p.isSet(QStringLiteral("help"));
        std::fputs(p.helpText().toLocal8Bit().constData(), asked ? stdout : stderr);
        return asked ? 0 : 2;
    }
    ServerConfig cfg;
    if (const int status = readSettings(p, cfg))
        return status;
    // Set before dispatch, so that the command's own log lines already follow the configured
    // level.
    setLogLevel(parseLogLevel(cfg.logLevel));

    Invocation in{p, args, cfg};
#ifdef Q_OS_UNIX
    in.stopSignals = &sigs;
#endif
    // Handlers return a status for the errors they expect; what is thrown below them, by the
    // database or otherwise, ends here as a message and status 1.
    try {
        return dispatch(in);
    } catch (const DbError &e) {
        return fail(e.message());
    } catch (const std::exception &e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}

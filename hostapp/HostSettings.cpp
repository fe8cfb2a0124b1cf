#include "hostapp/HostSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace vgnhost {

namespace {

// Falls back to the first candidate, unchanged, when none exists, so the caller still gets a path
// to try; only an empty list gives an empty string. A hit is returned as an absolute path.
QString firstExisting(const QStringList &candidates)
{
    for (const QString &c : candidates) {
        if (QFileInfo::exists(c))
            return QFileInfo(c).absoluteFilePath();
    }
    return candidates.isEmpty() ? QString() : candidates.first();
}

QString pick(const QCommandLineParser &p, const QString &option, const char *env, const QSettings &file, const QString &key,
             const QString &fallback)
{
    if (p.isSet(option))
        return p.value(option);
    if (qEnvironmentVariableIsSet(env))
        return qEnvironmentVariable(env);
    return file.value(key, fallback).toString();
}

} // namespace

QString defaultSettingsFile()
{
    if (qEnvironmentVariableIsSet("VGN_HOST_SETTINGS"))
        return qEnvironmentVariable("VGN_HOST_SETTINGS");
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("vgnhost.ini"));
}

ParsedCommandLine parseCommandLine(const QStringList &arguments, const QString &executablePath)
{
    const QString applicationDir = QFileInfo(executablePath).absolutePath();
    // The process library opened when nothing names another: a build setting
    // of the host, and the key of its path in the settings file.
    const QString pluginName = QStringLiteral(VGNHOST_DEFAULT_PLUGIN);
    const QString pluginFile = QStringLiteral("lib%1.so").arg(pluginName);
    ParsedCommandLine result;
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral(
            "Desktop host of the suite: opens the process \"Proceso Mantenimiento de Tablas\" of the module\n"
            "\"GESTIÓN GENERAL\" from its plug-in library.\n\n"
            "Each setting comes from its option, else its environment variable, else the settings file\n"
            "(section [session], keys server, protocol, alias, user, company, params; section [plugins],\n"
            "key %1; section [help], key folder). The password is read from VGN_PASSWORD or asked for in a login dialog; it is\n"
            "never taken from the command line or the settings file.")
            .arg(pluginName));
    // The parser runs before any Qt application object, so it cannot know the name.
    auto helpText = [&p] {
        return p.helpText().replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: vgnhost"));
    };
    p.addHelpOption();
    p.addVersionOption();
    const QCommandLineOption settings({QStringLiteral("s"), QStringLiteral("settings")},
                                      QStringLiteral("Settings file (default $VGN_HOST_SETTINGS or ~/.config/vgnhost.ini)."),
                                      QStringLiteral("file"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Application server, host:port ($VGN_SERVER, default 127.0.0.1:50051)."),
                                    QStringLiteral("address"));
    const QCommandLineOption protocol(
        QStringLiteral("protocol"), QStringLiteral("Connection protocol ($VGN_PROTOCOL, default TCP)."), QStringLiteral("name"));
    const QCommandLineOption alias(QStringLiteral("alias"), QStringLiteral("Connection alias ($VGN_ALIAS)."),
                                   QStringLiteral("name"));
    const QCommandLineOption user({QStringLiteral("u"), QStringLiteral("user")}, QStringLiteral("User code ($VGN_USER)."),
                                  QStringLiteral("code"));
    const QCommandLineOption company({QStringLiteral("c"), QStringLiteral("company")},
                                     QStringLiteral("Company code; empty: the user's first company ($VGN_COMPANY)."),
                                     QStringLiteral("code"));
    const QCommandLineOption params(QStringLiteral("params"),
                                    QStringLiteral("Parameter string handed to the process ($VGN_PARAMS)."),
                                    QStringLiteral("text"));
    const QCommandLineOption plugin(QStringLiteral("plugin"), QStringLiteral("Plug-in library of the process ($VGN_PLUGIN)."),
                                    QStringLiteral("file"));
    const QCommandLineOption help(QStringLiteral("help-folder"),
                                  QStringLiteral("Folder of the help pages ($VGN_HELP_FOLDER, default: the folder "
                                                 "above the program's)."),
                                  QStringLiteral("folder"));
    const QCommandLineOption open(QStringLiteral("open"), QStringLiteral("Open the process at start."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("With --open: save a picture of the window once the process "
                                                       "shows, then quit."),
                                        QStringLiteral("file"));
    // Known only to explain why it is refused.
    QCommandLineOption hiddenPassword(QStringLiteral("password"), QStringLiteral("Refused: use VGN_PASSWORD."),
                                      QStringLiteral("secret"));
    hiddenPassword.setFlags(QCommandLineOption::HiddenFromHelp);
    p.addOptions({settings, server, protocol, alias, user, company, params, plugin, help, open, screenshot, hiddenPassword});

    if (!p.parse(arguments)) {
        result.exitNow = true;
        result.exitCode = 2;
        result.output = p.errorText() + QStringLiteral("\n\n") + helpText();
        return result;
    }
    if (p.isSet(QStringLiteral("help"))) {
        result.exitNow = true;
        result.output = helpText();
        return result;
    }
    if (p.isSet(QStringLiteral("version"))) {
        result.exitNow = true;
        result.output = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
        return result;
    }
    if (p.isSet(hiddenPassword)) {
        result.exitNow = true;
        result.exitCode = 2;
        result.output = QStringLiteral("The password is not taken from the command line, where other users can read "
                                       "it: set VGN_PASSWORD or type it in the login dialog.\n");
        return result;
    }
    if (!p.positionalArguments().isEmpty()) {
        result.exitNow = true;
        result.exitCode = 2;
        result.output = QStringLiteral("Unexpected argument: %1\n\n%2").arg(p.positionalArguments().first(), helpText());
        return result;
    }

    HostSettings &h = result.settings;
    h.settingsFile = p.isSet(settings) ? p.value(settings) : defaultSettingsFile();
    const QSettings file(h.settingsFile, QSettings::IniFormat);
    SessionParameters &s = h.session;
    s.server =
        pick(p, server.names().first(), "VGN_SERVER", file, QStringLiteral("session/server"), QStringLiteral("127.0.0.1:50051"));
    s.protocol =
        pick(p, protocol.names().first(), "VGN_PROTOCOL", file, QStringLiteral("session/protocol"), QStringLiteral("TCP"));
    s.alias = pick(p, alias.names().first(), "VGN_ALIAS", file, QStringLiteral("session/alias"), QString());
    s.user = pick(p, user.names().last(), "VGN_USER", file, QStringLiteral("session/user"), QString());
    s.company = pick(p, company.names().last(), "VGN_COMPANY", file, QStringLiteral("session/company"), QString());
    s.params = pick(p, params.names().first(), "VGN_PARAMS", file, QStringLiteral("session/params"), QString());
    s.password = qEnvironmentVariable("VGN_PASSWORD");
    s.version = QCoreApplication::applicationVersion() + u';'
                + QFileInfo(executablePath).lastModified().date().toString(QStringLiteral("dd/MM/yyyy"));

    const QString builtIn = firstExisting({QDir(applicationDir).filePath(pluginFile),
                                           QDir(applicationDir).filePath(QStringLiteral("../%1/%2").arg(pluginName, pluginFile)),
                                           QDir(applicationDir).filePath(QStringLiteral("../lib/") + pluginFile)});
    h.pluginPath = pick(p, plugin.names().first(), "VGN_PLUGIN", file, QStringLiteral("plugins/") + pluginName, builtIn);
    // The installed help lives beside the program's folder, as the
    // processes' paths (ayuda/...) expect.
    h.helpFolder = QDir::cleanPath(pick(p, help.names().first(), "VGN_HELP_FOLDER", file, QStringLiteral("help/folder"),
                                        QDir(applicationDir).filePath(QStringLiteral(".."))));
    h.openAtStart = p.isSet(open);
    h.screenshot = p.value(screenshot);
    if (!h.screenshot.isEmpty() && !h.openAtStart) {
        result.exitNow = true;
        result.exitCode = 2;
        result.output = QStringLiteral("--screenshot needs --open.\n");
    }
    return result;
}

} // namespace vgnhost

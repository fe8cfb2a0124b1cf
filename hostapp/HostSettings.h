#pragma once
// Where the host's session comes from: the command line first, then the
// environment, then the settings file. The password is never read from the
// command line or the settings file (both are readable by others): only
// from VGN_PASSWORD or the login dialog.

#include "hostapp/PluginHost.h"

#include <QString>
#include <QStringList>

namespace vgnhost {

struct HostSettings {
    SessionParameters session;
    QString pluginPath;
    QString settingsFile;
    // The folder that the processes' relative help paths start from.
    QString helpFolder;
    bool openAtStart = false;
    QString screenshot; // grab the window to this file once the process shows, then quit
};

struct ParsedCommandLine {
    HostSettings settings;
    bool exitNow = false; // --help, --version or an error
    int exitCode = 0;
    QString output; // what to print before exiting
};

// arguments include the program name. Needs no Qt application object, so
// that --help works without a display.
ParsedCommandLine parseCommandLine(const QStringList &arguments, const QString &executablePath);

// The settings file used when none is named: $VGN_HOST_SETTINGS, else
// vgnhost.ini in the user's configuration folder.
QString defaultSettingsFile();

} // namespace vgnhost

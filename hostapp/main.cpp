#include "hostapp/ColombianSpanish.h"
#include "hostapp/HostSettings.h"
#include "hostapp/HostWindow.h"

#include "platform/ui/Application.h"
#include "platform/ui/Spanish.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

bool displayAvailable()
{
    // One variable is enough; QT_QPA_PLATFORM counts because it can name a platform that needs no
    // display server, such as offscreen.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("vgnhost"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VGNHOST_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const vgnhost::ParsedCommandLine parsed =
        vgnhost::parseCommandLine(arguments, QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    if (parsed.exitNow) {
        std::fputs(parsed.output.toLocal8Bit().constData(), parsed.exitCode ? stderr : stdout);
        return parsed.exitCode;
    }
    if (!displayAvailable()) {
        std::fputs("vgnhost: there is no display to show the host on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Run it under a virtual one, for instance:\n"
                   "  xvfb-run -a -s \"-screen 0 1280x800x24\" vgnhost --open\n",
                   stderr);
        return 1;
    }

    // The arguments are all ours: Qt would read --plugin as one of its own.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("VelmO"));
    platform::UseRegionalLocale();
    if (!platform::LoadSpanishTranslations())
        std::fputs("vgnhost: Qt's Spanish translations are not installed (package qt6-translations-l10n); "
                   "Qt's own buttons and dialogs will show in English.\n",
                   stderr);
    // After Qt's own, so that its words are the ones read.
    if (!vgnhost::LoadColombianSpanish())
        std::fputs("vgnhost: the program's Spanish (Colombia) texts could not be loaded.\n", stderr);

    vgnhost::HostWindow window(parsed.settings);
    window.show();
    int status = 0;
    if (parsed.settings.openAtStart) {
        QTimer::singleShot(0, &window, [&] {
            platform::Application().guard([&] {
                const bool opened = window.openProcess();
                if (parsed.settings.screenshot.isEmpty())
                    return;
                // Give the embedded form a moment to lay out and paint.
                QTimer::singleShot(1500, &window, [&, opened] {
                    if (!opened || !window.grab().save(parsed.settings.screenshot)) {
                        std::fprintf(stderr, "vgnhost: could not save %s\n", qPrintable(parsed.settings.screenshot));
                        status = 1;
                    }
                    window.close();
                });
            });
        });
    }
    const int loop = app.exec();
    return status ? status : loop;
}

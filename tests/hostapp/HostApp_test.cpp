// The desktop host with the probe plug-in (the real exports and load logic
// with stand-in modules that report what they see in properties of the Qt
// application object).
#include "hostapp/HostSettings.h"
#include "hostapp/HostWindow.h"
#include "hostapp/PluginHost.h"

#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"

#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QLineEdit>
#include <QSettings>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace vgnhost;

// Checks the desktop host at three levels: PluginHost, which loads the probe library and embeds
// its form; HostWindow, which adds the login dialog, error display and closing rules; and
// parseCommandLine, which gathers the settings. The probe writes what it does and sees into
// properties of the Qt application object, and tests steer it through other properties there, such
// as which module fails or whether the form is busy. The Host fixture clears those properties
// first and, after each test, requires the library to be out of memory. The command line tests
// work on a settings file in a temporary folder.
bool libraryLoaded(const char *path)
{
    // RTLD_NOLOAD gives a handle only if the library is already in memory and loads nothing. That
    // handle counts as one more reference, so it must be closed or the question itself would keep
    // the library loaded.
    void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

QStringList events()
{
    // The list belongs to the application object and not to the library, so it can still be read
    // after the library is unloaded.
    return qApp->property("probe.events").toStringList();
}
QVariantMap session()
{
    // The session variables as the probe saw them, keyed by their names.
    return qApp->property("probe.session").toMap();
}

SessionParameters demoSession()
{
    SessionParameters s;
    s.server = QStringLiteral("127.0.0.1:50051");
    s.protocol = QStringLiteral("TCP");
    s.user = QStringLiteral("ADMIN");
    s.password = QStringLiteral("clave");
    s.company = QStringLiteral("1");
    // The inner quotes are part of the value; the plug-in must receive the text without them.
    s.params = QStringLiteral("\"AND COD_EMPR = 1\"");
    s.version = QStringLiteral("1.0.0;19/12/2026");
    return s;
}

class Host : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object is shared by the tests of the program. Setting an invalid
        // QVariant removes a dynamic property, so no failure or busy state carries over.
        for (const char *p : {"probe.events", "probe.session", "probe.fail", "probe.greet", "probe.busy"})
            qApp->setProperty(p, QVariant());
        container.resize(700, 520);
        container.show();
    }
    // Runs after the test body's PluginHost or HostWindow has been destroyed, so a test that
    // leaves the library in memory fails here.
    void TearDown() override { EXPECT_FALSE(libraryLoaded(VEVEDUZU_PROBE_LIBRARY)); }
    QWidget container;
};

TEST_F(Host, EmbedsTheProcessFormKeepsItSizedAndUnloadsAfterTheModules)
{
    PluginHost host(&container);
    // Loading alone gives the identity and creates no module: the list of events checked further
    // down begins with the modules made by open().
    const ServerIdentity id = host.loadLibrary(QStringLiteral(VEVEDUZU_PROBE_LIBRARY));
    EXPECT_EQ(id.name, QStringLiteral(VGN_SERVER_NAME_NET));
    EXPECT_EQ(id.guid, QStringLiteral(VGN_SERVER_GUID_NET));
    EXPECT_EQ(id.publicKeyToken.size(), 16);

    host.open(QStringLiteral(VEVEDUZU_PROBE_LIBRARY), demoSession(), container.winId());
    ASSERT_TRUE(host.isOpen());
    ASSERT_NE(host.embedded(), nullptr);
    EXPECT_EQ(host.embedded()->objectName(), QStringLiteral("FrmGnPmtab"));
    EXPECT_EQ(host.embedded()->parentWidget(), &container);
    EXPECT_EQ(host.embedded()->size(), QSize(700, 520));
    EXPECT_EQ(session()["gStParUsu"].toString(), QStringLiteral("ADMIN"));
    EXPECT_EQ(session()["gStParHpv"].toString(), QStringLiteral("AND COD_EMPR = 1"));
    // The handle given to open() must reach the plug-in unchanged, as it is the window its dialogs
    // belong to.
    EXPECT_EQ(session()["appHandle"].toULongLong(), qulonglong(container.winId()));

    // The test resizes just the container; the host has to follow and pass the new size to the
    // form, seen as "CambiarTamano 900 640" in the events.
    container.resize(900, 640);
    EXPECT_EQ(host.embedded()->size(), QSize(900, 640));

    host.close();
    EXPECT_FALSE(host.isOpen());
    // The exact order is the rule here: the form is closed, then freed, and the data modules go
    // last, in reverse order of creation, since what was created later may still use them.
    EXPECT_EQ(events(), (QStringList{"create DtmGnLibre", "create DtmGnPmtab", "create FrmGnPmtab", "create Captura",
                                     "CambiarTamano 700 520", "CambiarTamano 900 640", "close FrmGnPmtab", "free FrmGnPmtab",
                                     "free Captura", "free DtmGnPmtab", "free DtmGnLibre"}));
    EXPECT_TRUE(container.children().isEmpty());
}

TEST_F(Host, OpensAgainAfterClosing)
{
    PluginHost host(&container);
    for (int round = 0; round < 2; ++round) {
        host.open(QStringLiteral(VEVEDUZU_PROBE_LIBRARY), demoSession(), container.winId());
        ASSERT_NE(host.embedded(), nullptr);
        host.close();
        // Gone from memory between rounds, so the second open() starts from a freshly loaded
        // library and not from leftover state.
        EXPECT_FALSE(libraryLoaded(VEVEDUZU_PROBE_LIBRARY));
    }
    // The record spans both loads, so 2 means one form and one set of modules for each round.
    EXPECT_EQ(events().count(QStringLiteral("create FrmGnPmtab")), 2);
    EXPECT_EQ(events().count(QStringLiteral("free DtmGnLibre")), 2);
}

TEST_F(Host, AFailedLoadFreesWhatWasCreatedAndUnloads)
{
    // Names the module whose creation raises; the ones before it are created normally.
    qApp->setProperty("probe.fail", QStringLiteral("FrmGnPmtab"));
    PluginHost host(&container);
    try {
        host.open(QStringLiteral(VEVEDUZU_PROBE_LIBRARY), demoSession(), container.winId());
        ADD_FAILURE() << "the load must raise";
    } catch (const platform::EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se pudo crear FrmGnPmtab"));
    }
    EXPECT_FALSE(host.isOpen());
    // The form was never created, so it is not freed; the two modules made before it are freed in
    // reverse order.
    EXPECT_EQ(events(), (QStringList{"create DtmGnLibre", "create DtmGnPmtab", "free DtmGnPmtab", "free DtmGnLibre"}));
    // Loaded until closed: the error object handled above came from its code.
    EXPECT_TRUE(libraryLoaded(VEVEDUZU_PROBE_LIBRARY));
    // Unloads although isOpen() is false. It comes after the catch block, when the exception
    // object is gone.
    host.close();
}

TEST_F(Host, RefusesALibraryThatIsNoProcess)
{
    PluginHost host(&container);
    try {
        host.loadLibrary(QStringLiteral(NOT_A_PLUGIN_LIBRARY));
        ADD_FAILURE() << "must raise";
    } catch (const platform::Exception &e) {
        // A library that loads but lacks the entry point gets an error naming the missing export,
        // unlike a file that cannot be loaded at all.
        EXPECT_TRUE(e.message().contains(QStringLiteral("le falta VOpLoadDllW"))) << e.message().toStdString();
    }
    try {
        host.loadLibrary(QStringLiteral("/nonexistent/libVEvEduzu.so"));
        ADD_FAILURE() << "must raise";
    } catch (const platform::Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No se pudo cargar"))) << e.message().toStdString();
    }
    // Neither failed attempt may leave its path behind in the host.
    EXPECT_TRUE(host.libraryPath().isEmpty());
}

// ---------------------------------------------------------------- main window

HostSettings probeSettings()
{
    HostSettings h;
    h.session = demoSession();
    h.pluginPath = QStringLiteral(VEVEDUZU_PROBE_LIBRARY);
    return h;
}

TEST_F(Host, WindowOpensAndClosesTheProcess)
{
    HostWindow window(probeSettings());
    window.show();
    ASSERT_TRUE(window.openProcess());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("VelmO - GESTIÓN GENERAL - Proceso Mantenimiento de Tablas"));
    ASSERT_NE(window.pluginHost().embedded(), nullptr);
    // The form goes into the window's process area, while its dialogs are given the window itself.
    EXPECT_EQ(window.pluginHost().embedded()->parentWidget(), window.processArea());
    // The plug-in's dialogs belong to the host's main window.
    EXPECT_EQ(session()["appHandle"].toULongLong(), qulonglong(window.winId()));
    window.closeProcess();
    EXPECT_FALSE(window.pluginHost().isOpen());
}

TEST_F(Host, WindowAsksForTheMissingPasswordAndPassesIt)
{
    HostSettings h = probeSettings();
    // An empty password is what makes openProcess() show the login dialog.
    h.session.password.clear();
    HostWindow window(h);
    int asked = 0;
    // Answers the dialog while openProcess() is waiting on it; without the responder the modal
    // dialog would hold up the test.
    platform::ScopedDialogResponder responder([&](QDialog &d) {
        ++asked;
        // The user from the settings is already filled in, so just the password is missing.
        EXPECT_EQ(d.findChild<QLineEdit *>(QStringLiteral("edtUsuario"))->text(), QStringLiteral("ADMIN"));
        auto *password = d.findChild<QLineEdit *>(QStringLiteral("edtClave"));
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        password->setText(QStringLiteral("s3creta"));
        d.accept();
    });
    ASSERT_TRUE(window.openProcess());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(session()["gStParPas"].toString(), QStringLiteral("s3creta"));
    window.closeProcess();
}

TEST_F(Host, WindowLeftAtTheLoginOpensNothing)
{
    HostSettings h = probeSettings();
    h.session.password.clear();
    HostWindow window(h);
    platform::ScopedDialogResponder responder([](QDialog &d) { d.reject(); });
    EXPECT_FALSE(window.openProcess());
    // The login is asked for before the plug-in is touched, so cancelling it leaves no library
    // loaded and no event recorded.
    EXPECT_FALSE(libraryLoaded(VEVEDUZU_PROBE_LIBRARY));
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(Host, WindowShowsALoadErrorInTheErrorDisplay)
{
    qApp->setProperty("probe.fail", QStringLiteral("DtmGnLibre"));
    platform::ScopedMessageBoxCapture capture;
    HostWindow window(probeSettings());
    // The window turns the exception into a false result and one error box with the exception's
    // own text.
    EXPECT_FALSE(window.openProcess());
    ASSERT_EQ(capture.calls().size(), 1u);
    EXPECT_EQ(capture.calls()[0].text, QStringLiteral("No se pudo crear DtmGnLibre"));
    EXPECT_EQ(capture.calls()[0].flags, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_FALSE(window.pluginHost().isOpen());
}

// A process that is busy keeps its form: the host frees nothing of it, and
// closes it (or quits) once the form says it may.
TEST_F(Host, WindowWaitsForABusyProcessBeforeFreeingIt)
{
    struct Case {
        const char *name;
        bool quit; // the window's own close (X, Salir) rather than "Cerrar proceso"
    };
    const Case cases[] = {{"Cerrar proceso", false}, {"closing the window", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The checks below look for events with contains(), so those of the previous case would
        // satisfy them wrongly.
        qApp->setProperty("probe.events", QVariant());
        HostWindow window(probeSettings());
        window.show();
        ASSERT_TRUE(window.openProcess());
        // Valid until the host frees the form, so it is last used to deliver the signal below.
        QWidget *form = window.pluginHost().embedded();
        ASSERT_NE(form, nullptr);

        qApp->setProperty("probe.busy", true);
        if (c.quit)
            EXPECT_FALSE(window.close());
        else
            EXPECT_FALSE(window.closeProcess());
        // A refused close must change nothing: process open, window visible, refusal recorded and
        // form not freed.
        EXPECT_TRUE(window.pluginHost().isOpen());
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(events().contains(QStringLiteral("refuse close FrmGnPmtab")));
        EXPECT_FALSE(events().contains(QStringLiteral("free FrmGnPmtab")));

        // The run has stopped: the form tells its host.
        qApp->setProperty("probe.busy", false);
        // Invokes the form's member by name, since the test knows it only as a QWidget. The
        // assertion fails if the form has no such member.
        ASSERT_TRUE(QMetaObject::invokeMethod(form, "listoParaCerrar"));
        // Lets the host carry out what it left for the event loop before the result is checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.pluginHost().isOpen());
        EXPECT_TRUE(events().contains(QStringLiteral("free FrmGnPmtab")));
        // The host remembers what was asked for: after "Cerrar proceso" the window stays, and
        // after closing the window it goes too.
        EXPECT_EQ(window.isVisible(), !c.quit);
        EXPECT_FALSE(libraryLoaded(VEVEDUZU_PROBE_LIBRARY));
    }
}

TEST_F(Host, ARefusedLoginAsksForThePasswordAgain)
{
    HostSettings h = probeSettings();
    h.session.password.clear();
    HostWindow window(h);
    QStringList typed{QStringLiteral("equivocada"), QStringLiteral("correcta")};
    int asked = 0;
    platform::ScopedDialogResponder responder([&](QDialog &d) {
        // The first dialog gets "equivocada" and the second "correcta". Past the end, value()
        // would give an empty text instead of failing.
        d.findChild<QLineEdit *>(QStringLiteral("edtClave"))->setText(typed.value(asked++));
        d.accept();
    });
    platform::ScopedMessageBoxCapture capture;
    qApp->setProperty("probe.fail", QStringLiteral("FrmGnPmtab")); // the server refuses the login
    EXPECT_FALSE(window.openProcess());
    // The refusal ends this attempt without a second dialog.
    EXPECT_EQ(asked, 1);
    // Lets the next load succeed, as if the server now accepted the login.
    qApp->setProperty("probe.fail", QVariant());
    ASSERT_TRUE(window.openProcess());
    // The refused password must have been forgotten; had it been kept, the second attempt would
    // not ask and would repeat it.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(session()["gStParPas"].toString(), QStringLiteral("correcta"));
    window.closeProcess();
}

TEST_F(Host, CtrlWClosesTheProcess)
{
    HostWindow window(probeSettings());
    window.show();
    ASSERT_TRUE(window.openProcess());
    QAction *close = nullptr;
    // Finds the menu entry by its visible text, so renaming the entry means changing the test.
    for (QAction *a : window.findChildren<QAction *>())
        if (a->text() == QStringLiteral("Cerrar proceso"))
            close = a;
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    // Triggers the action directly, with no key event that would depend on window focus; the
    // shortcut itself is compared above.
    close->trigger();
    EXPECT_FALSE(window.pluginHost().isOpen());
}

// ---------------------------------------------------------------- command line and settings

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These variables beat the file, so one set in the developer's shell would change the
        // results.
        for (const char *v : {"VGN_SERVER", "VGN_USER", "VGN_PASSWORD", "VGN_COMPANY", "VGN_PLUGIN", "VGN_PARAMS"})
            qunsetenv(v);
        // A local object: its destruction at the end of SetUp writes the values to the file that
        // parse() reads.
        QSettings s(settingsFile, QSettings::IniFormat);
        s.setValue(QStringLiteral("session/server"), QStringLiteral("archivo:1"));
        s.setValue(QStringLiteral("session/user"), QStringLiteral("DEARCHIVO"));
        s.setValue(QStringLiteral("session/company"), QStringLiteral("7"));
        s.setValue(QStringLiteral("plugins/VEvEduzu"), QStringLiteral("/opt/velmo/libVEvEduzu.so"));
    }
    void TearDown() override
    {
        qunsetenv("VGN_SERVER");
        qunsetenv("VGN_PASSWORD");
    }
    // Adds the program name and the temporary settings file, so the settings of whoever runs the
    // tests play no part.
    ParsedCommandLine parse(QStringList args)
    {
        args.prepend(QStringLiteral("vgnhost"));
        args << QStringLiteral("--settings") << settingsFile;
        return parseCommandLine(args, QStringLiteral("/usr/bin/vgnhost"));
    }
    vgn::test::TempDir dir;
    // Declared after dir because its initial value comes from dir.
    QString settingsFile = dir.file(QStringLiteral("vgnhost.ini"));
};

TEST_F(CommandLine, OptionBeatsEnvironmentBeatsFile)
{
    ParsedCommandLine fromFile = parse({});
    ASSERT_FALSE(fromFile.exitNow);
    EXPECT_EQ(fromFile.settings.session.server, QStringLiteral("archivo:1"));
    EXPECT_EQ(fromFile.settings.session.user, QStringLiteral("DEARCHIVO"));
    EXPECT_EQ(fromFile.settings.session.company, QStringLiteral("7"));
    // The file gives no protocol, so TCP is the default.
    EXPECT_EQ(fromFile.settings.session.protocol, QStringLiteral("TCP"));
    EXPECT_EQ(fromFile.settings.pluginPath, QStringLiteral("/opt/velmo/libVEvEduzu.so"));
    EXPECT_TRUE(fromFile.settings.session.password.isEmpty());

    qputenv("VGN_SERVER", "entorno:2");
    EXPECT_EQ(parse({}).settings.session.server, QStringLiteral("entorno:2"));
    // VGN_SERVER is still set here, so opcion:3 wins over both the environment and the file.
    EXPECT_EQ(parse({"--server", "opcion:3"}).settings.session.server, QStringLiteral("opcion:3"));
    // Also passes an empty company, which must not disturb the other options.
    EXPECT_EQ(parse({"-u", "OTRO", "-c", ""}).settings.session.user, QStringLiteral("OTRO"));
}

TEST_F(CommandLine, WithoutAPathThePluginIsLookedForBesideTheProgram)
{
    // The library's name comes from the host's build setting; where it
    // is looked for, first found wins: beside the program, in ../<name>/,
    // in ../lib/. Nothing found: the first place, for a clear load error.
    QSettings(settingsFile, QSettings::IniFormat).remove(QStringLiteral("plugins"));
    struct Case {
        QStringList present;
        QString expected;
    };
    const QString name = QStringLiteral(VGNHOST_DEFAULT_PLUGIN);
    const QString beside = QStringLiteral("bin/lib%1.so").arg(name);
    const QString own = QStringLiteral("%1/lib%1.so").arg(name);
    const QString lib = QStringLiteral("lib/lib%1.so").arg(name);
    // Each row takes away the better place: with the library in its own folder and in lib, its own
    // folder wins; with lib alone, lib; with nothing, the path beside the program.
    const Case cases[] = {
        {{beside, own}, beside},
        {{own, lib}, own},
        {{lib}, lib},
        {{}, beside},
    };
    for (const Case &c : cases) {
        vgn::test::TempDir tree;
        // Made even when no library goes into it, because on Linux a path through bin/.. resolves
        // only if bin exists.
        QDir().mkpath(tree.file(QStringLiteral("bin"))); // the program's own folder
        for (const QString &f : c.present) {
            QDir().mkpath(QFileInfo(tree.file(f)).absolutePath());
            // An empty file is enough, since parsing looks for the library without loading it.
            QFile(tree.file(f)).open(QIODevice::WriteOnly);
        }
        SCOPED_TRACE(c.expected.toStdString());
        const ParsedCommandLine r = parseCommandLine({QStringLiteral("vgnhost"), QStringLiteral("--settings"), settingsFile},
                                                     tree.file(QStringLiteral("bin/vgnhost")));
        // Cleaned on both sides because a path found through the parent folder may hold "..":
        // bin/../lib/x.so and lib/x.so must compare equal.
        EXPECT_EQ(QDir::cleanPath(r.settings.pluginPath), QDir::cleanPath(tree.file(c.expected)));
    }
}

TEST_F(CommandLine, HelpFolderDefaultsBesideTheProgramAndIsASetting)
{
    // SetUp does not clear this variable, so the test does so itself here and at the end.
    qunsetenv("VGN_HELP_FOLDER");
    // parse() places the program at /usr/bin/vgnhost.
    EXPECT_EQ(parse({}).settings.helpFolder, QStringLiteral("/usr"));
    // The temporary QSettings writes the file at the end of the statement. The final slash must be
    // gone from the result.
    QSettings(settingsFile, QSettings::IniFormat).setValue(QStringLiteral("help/folder"), QStringLiteral("/srv/ayuda/"));
    EXPECT_EQ(parse({}).settings.helpFolder, QStringLiteral("/srv/ayuda"));
    qputenv("VGN_HELP_FOLDER", "/opt/ayuda");
    EXPECT_EQ(parse({}).settings.helpFolder, QStringLiteral("/opt/ayuda"));
    EXPECT_EQ(parse({"--help-folder", "/tmp/ayuda"}).settings.helpFolder, QStringLiteral("/tmp/ayuda"));
    qunsetenv("VGN_HELP_FOLDER");
}

TEST_F(Host, WindowHandsTheHelpFolderToThePlugIns)
{
    HostSettings h = probeSettings();
    h.helpFolder = QStringLiteral("/srv/ayuda");
    HostWindow window(h);
    // Set by the window's constructor, before a process is opened, so a plug-in can read it from
    // the shared application object from the start.
    EXPECT_EQ(qApp->property("carpetaAyuda").toString(), QStringLiteral("/srv/ayuda"));
}

TEST_F(CommandLine, PasswordOnlyFromTheEnvironment)
{
    // A password in the settings file is ignored, not reported as an error.
    QSettings(settingsFile, QSettings::IniFormat).setValue(QStringLiteral("session/password"), QStringLiteral("no"));
    EXPECT_TRUE(parse({}).settings.session.password.isEmpty());
    qputenv("VGN_PASSWORD", "del-entorno");
    EXPECT_EQ(parse({}).settings.session.password, QStringLiteral("del-entorno"));

    // A command line can be seen in the system's process list, so the option is refused with code
    // 2 and a message that names the variable to use.
    const ParsedCommandLine refused = parse({"--password", "visible"});
    EXPECT_TRUE(refused.exitNow);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("VGN_PASSWORD")));
}

TEST_F(CommandLine, HelpAndMistakes)
{
    const ParsedCommandLine help = parse({"--help"});
    EXPECT_TRUE(help.exitNow);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.startsWith(QStringLiteral("Usage: vgnhost")));
    EXPECT_TRUE(help.output.contains(QStringLiteral("--server")));
    // The help must not offer an option that is refused.
    EXPECT_FALSE(help.output.contains(QStringLiteral("--password")));

    // An unknown option, a stray word, and --screenshot without --open each end with code 2.
    for (const QStringList &bad : {QStringList{"--desconocida"}, QStringList{"suelto"}, QStringList{"--screenshot", "x.png"}}) {
        const ParsedCommandLine r = parse(bad);
        EXPECT_TRUE(r.exitNow) << bad.join(u' ').toStdString();
        EXPECT_EQ(r.exitCode, 2) << bad.join(u' ').toStdString();
    }
    // The same --screenshot is accepted once --open comes with it.
    EXPECT_FALSE(parse({"--open", "--screenshot", "x.png"}).exitNow);
}

} // namespace

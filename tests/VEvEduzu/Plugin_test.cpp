// The built libraries loaded with dlopen, as the desktop host loads them:
// libVEvEduzu.so itself, and the probe plug-in (the same exports and load
// logic with stand-in modules that report what they see).
#include "VEvEduzu/VEvEduzu.h"
#include "platform/core/Bstr.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Responder.h"

#include "ParameterCases.h"
#include "wire/ServerIdentity.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Compared as a whole set with the library's symbol table, so an entry point that is added,
// renamed or removed must change here too.
const QStringList kExports = {"VOpLoadDll",        "VOpLoadDllW",      "VOpUnLoadDll",      "getServerGuidNet",
                              "getServerGuidNetW", "getServerNameNet", "getServerNameNetW", "getServerPublicT",
                              "getServerPublicTW", "CambiarTamano",    "CambiarTamanoW",    "CambiarAltura"};

// One dlopen'ed plug-in with its entry points.
class Plugin {
public:
    explicit Plugin(const char *path) : path_(path)
    {
        // RTLD_NOW resolves the library's function references at once, so an unresolved one fails
        // here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup for
        // libraries loaded later.
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            throw std::runtime_error(dlerror());
        load = entry<TVOpLoadDll>("VOpLoadDll");
        loadW = entry<TVOpLoadDllW>("VOpLoadDllW");
        unload = entry<TVOpUnLoadDll>("VOpUnLoadDll");
        guidNet = entry<TGetServerText>("getServerGuidNet");
        nameNet = entry<TGetServerText>("getServerNameNet");
        publicT = entry<TGetServerText>("getServerPublicT");
        guidNetW = entry<TGetServerTextW>("getServerGuidNetW");
        nameNetW = entry<TGetServerTextW>("getServerNameNetW");
        publicTW = entry<TGetServerTextW>("getServerPublicTW");
        resize = entry<TCambiarTamano>("CambiarTamano");
        resizeW = entry<TCambiarTamanoW>("CambiarTamanoW");
        height = entry<TCambiarAltura>("CambiarAltura");
    }
    // Harmless after an explicit close(), which leaves no handle behind.
    ~Plugin() { close(); }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    // Answers whether the code really left the process.
    bool close()
    {
        // Already closed: answers true without looking at the process again.
        if (!handle_)
            return true;
        dlclose(handle_);
        handle_ = nullptr;
        // RTLD_NOLOAD loads nothing and gives a handle only if the library is still in memory.
        // That handle counts as one more reference, so it has to be closed as well.
        void *still = dlopen(path_, RTLD_NOW | RTLD_NOLOAD);
        if (still)
            dlclose(still);
        return still == nullptr;
    }

    // These point into the library's code and must not be called once close() has unloaded it.
    TVOpLoadDll load;
    TVOpLoadDllW loadW;
    TVOpUnLoadDll unload;
    TGetServerText guidNet, nameNet, publicT;
    TGetServerTextW guidNetW, nameNetW, publicTW;
    TCambiarTamano resize;
    TCambiarTamanoW resizeW;
    TCambiarAltura height;

private:
    // Throws on a missing symbol, so a test never starts with a null entry point. The type F must
    // match the real signature, because dlsym knows only the name.
    template <class F> F entry(const char *name)
    {
        void *p = dlsym(handle_, name);
        if (!p)
            throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(p);
    }
    // Only the pointer is kept, and close() reads it again, so the text must outlive this object.
    // The tests pass string literals.
    const char *path_;
    void *handle_ = nullptr;
};

// Borrows the string's own buffer. The pointer is good only while that QString lives unchanged;
// for a temporary, until the end of the statement.
const char16_t *w(const QString &s)
{
    return reinterpret_cast<const char16_t *>(s.utf16());
}

// ---------------------------------------------------------------- the real library

TEST(PluginLibrary, ExportsExactlyTheEntryPoints)
{
    QProcess nm;
    nm.start(QStringLiteral(VGN_NM), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(VEVEDUZU_LIBRARY)});
    // Also false when nm cannot be started, so a missing tool fails the test instead of giving an
    // empty list.
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    QSet<QString> defined;
    const QStringList lines = QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // A line of nm's output ends in the type letter and the name, separated by blanks. The
        // name is therefore the last field and the type the one before it.
        const QString name = line.section(u' ', -1);
        // Section markers the linker adds to every shared object.
        if (name == QLatin1String("__bss_start") || name == QLatin1String("_edata") || name == QLatin1String("_end"))
            continue;
        // Local symbols that a sanitized build leaves in the dynamic table
        // (type information the checker's relocations point at) are not
        // exports: nobody can bind to them. Weak and unique ones can.
        const QString type = line.section(u' ', -2, -2);
        if (type == QLatin1String("b") || type == QLatin1String("d") || type == QLatin1String("r") || type == QLatin1String("t"))
            continue;
        defined.insert(name);
    }
    // Equality works both ways: a missing entry point fails, and so does a symbol that slipped
    // out.
    EXPECT_EQ(defined, QSet<QString>(kExports.begin(), kExports.end()));
}

class RealLibrary : public ::testing::Test {
protected:
    // Opened when the fixture is constructed, before the test body, and closed with it, so each
    // test gets its own load.
    Plugin plugin{VEVEDUZU_LIBRARY};
};

TEST_F(RealLibrary, IdentityAsFreshWideStringsReleasingThePreviousValue)
{
    // Pairs each query with its text, so all three go through the same checks.
    struct Query {
        TGetServerText fn;
        QString expected;
    };
    for (const Query &q :
         {Query{plugin.guidNet, QStringLiteral(VGN_SERVER_GUID_NET)}, Query{plugin.nameNet, QStringLiteral(VGN_SERVER_NAME_NET)},
          Query{plugin.publicT, QStringLiteral(VGN_PUBLIC_KEY_TOKEN)}}) {
        // The variable holds a string of the host's: the query releases it
        // (the sanitizer build reports a leak otherwise).
        BSTR value = SysAllocString(u"valor anterior");
        q.fn(&value);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(platform::fromBstr(value), q.expected);
        EXPECT_EQ(SysStringLen(value), uint32_t(q.expected.size()));
        // Starts at null, so the query must also cope with a variable that has nothing to release.
        BSTR again = nullptr;
        q.fn(&again);
        // Both strings are alive at this point. Had the first been freed already, the allocator
        // could have reused its address and the comparison would mean nothing.
        EXPECT_NE(again, value); // a fresh copy each time, freed by its caller
        SysFreeString(again);
        SysFreeString(value);
        q.fn(nullptr); // no variable: nothing to do, no crash
    }
}

TEST_F(RealLibrary, IdentityAsTheLibrarysOwnTexts)
{
    const char16_t *first = nullptr;
    const char16_t *second = nullptr;
    plugin.nameNetW(&first);
    plugin.nameNetW(&second);
    ASSERT_NE(first, nullptr);
    // The same pointer twice: this flavour hands out the library's own text, so the caller frees
    // nothing and may use it only while the library is loaded.
    EXPECT_EQ(first, second);
    // Written out instead of using VGN_SERVER_NAME_NET, so a change of that constant shows up
    // here.
    EXPECT_EQ(QString::fromUtf16(first), QStringLiteral("VGnPmtabBD.VGnPmtab"));

    const char16_t *guid = nullptr;
    const char16_t *token = nullptr;
    plugin.guidNetW(&guid);
    plugin.publicTW(&token);
    EXPECT_EQ(QString::fromUtf16(guid), QStringLiteral("{613449E6-5AD5-45B9-804D-A210C1D05906}"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(QString::fromUtf16(token)).hasMatch());
    plugin.guidNetW(nullptr);
}

TEST_F(RealLibrary, IdentityNeedsNoLoadAndTheLibraryUnloadsCleanly)
{
    const char16_t *name = nullptr;
    plugin.nameNetW(&name);
    EXPECT_NE(name, nullptr);
    // From here on name points into unloaded memory and must not be read.
    EXPECT_TRUE(plugin.close());
}

TEST(PluginLibraryReload, LoadsAgainAfterUnloadingInTheSameProcess)
{
    // As the host does when the operator closes the process and opens it
    // again: the second load must not trip over what the first left behind.
    for (int round = 0; round < 3; ++round) {
        Plugin plugin{VEVEDUZU_LIBRARY};
        const char16_t *name = nullptr;
        plugin.nameNetW(&name);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(QString::fromUtf16(name), QStringLiteral(VGN_SERVER_NAME_NET));
        // If the code stayed in memory, the next round would only get the same copy back and would
        // prove nothing about a second load.
        EXPECT_TRUE(plugin.close()) << "round " << round;
    }
}

// ---------------------------------------------------------------- the probe plug-in

class ProbePlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The probe and the tests exchange data through properties of the application object,
        // because the library's variables cannot be reached from here. An invalid QVariant removes
        // the property, so nothing carries over from the test before.
        for (const char *p : {"probe.events", "probe.session", "probe.fail", "probe.greet"})
            qApp->setProperty(p, QVariant());
    }
    void TearDown() override
    {
        // Unload first, close after: the modules' destructors are code of the library and must run
        // before it leaves memory. Tests that have already unloaded come through here a second
        // time.
        plugin.unload();
        EXPECT_TRUE(plugin.close());
    }
    static QVariantMap session() { return qApp->property("probe.session").toMap(); }
    static QStringList events() { return qApp->property("probe.events").toStringList(); }
    uintptr_t loadW(const QString &params, const QString &version = QStringLiteral("8.1;19/12/2026"), uintptr_t host = 0)
    {
        // Both w() pointers borrow from the parameters, which live until the call returns.
        return plugin.loadW(host, u"TCP", u"VELMO", u"127.0.0.1:50051", u"ADMIN", u"clave", u"1", w(params), w(version));
    }

    Plugin plugin{VEVEDUZU_PROBE_LIBRARY};
};

TEST_F(ProbePlugin, PlainLoadCopiesTheHostsStringsAndLeavesThemToIt)
{
    // In the order of the load's text arguments. The seventh starts with a blank and has quotes,
    // so any trimming or parsing would show.
    const QStringList args = {"TCP", "VELMO", "srv:50051", "ADMIN", "clave", "2", " \"AND x\" y", "8.1;19/12/2026"};
    std::vector<BSTR> owned;
    for (const QString &a : args)
        owned.push_back(platform::toBstr(a));
    const uintptr_t handle = plugin.load(0, owned[0], owned[1], owned[2], owned[3], owned[4], owned[5], owned[6], owned[7]);
    // Still the host's: intact after the call, and freed by it exactly once.
    for (std::size_t i = 0; i < owned.size(); ++i)
        EXPECT_EQ(platform::fromBstr(owned[i]), args[int(i)]);
    // Freed before the session is checked, so the values below must come from copies the plug-in
    // made.
    for (BSTR b : owned)
        SysFreeString(b);

    const QVariantMap s = session();
    EXPECT_EQ(s["gStProtocolo"].toString(), QStringLiteral("TCP"));
    EXPECT_EQ(s["gStAliasCnx"].toString(), QStringLiteral("VELMO"));
    EXPECT_EQ(s["gStParSrv"].toString(), QStringLiteral("srv:50051"));
    EXPECT_EQ(s["gStParUsu"].toString(), QStringLiteral("ADMIN"));
    EXPECT_EQ(s["gStParPas"].toString(), QStringLiteral("clave"));
    EXPECT_EQ(s["gStParEmp"].toString(), QStringLiteral("2"));
    EXPECT_EQ(s["gStParHpv"].toString(), QStringLiteral(" \"AND x\" y"));
    // The plain load does not split the parameter string, so the list of this freshly loaded
    // library stays empty.
    EXPECT_TRUE(s["gSlParams"].toStringList().isEmpty());
    EXPECT_EQ(s["gStVersionCliente"].toString(), QStringLiteral("8.1"));
    EXPECT_EQ(s["gStFechaCliente"].toString(), QStringLiteral("19/12/2026"));
    EXPECT_EQ(s["gStServerGUID"].toString(), vgn::wire::serverClassId());
    EXPECT_EQ(s["gStServerName"].toString(), vgn::wire::serverProgramId());
    EXPECT_EQ(s["gStServerGUIDNet"].toString(), QStringLiteral(VGN_SERVER_GUID_NET));
    EXPECT_EQ(s["gStServerNameNet"].toString(), QStringLiteral(VGN_SERVER_NAME_NET));
    EXPECT_EQ(s["gStPublicKeyToken"].toString(), QStringLiteral(VGN_PUBLIC_KEY_TOKEN));
    EXPECT_EQ(s["appHandle"].toULongLong(), 0u); // the plain load binds nothing

    QWidget *form = QWidget::find(WId(handle));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("FrmGnPmtab"));
}

class ProbeParameters : public ProbePlugin, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ProbeParameters, WideLoadParsesTheParameterString)
{
    const ParameterCase &c = GetParam();
    loadW(c.text);
    const QVariantMap s = session();
    if (c.parsed) {
        EXPECT_EQ(s["gSlParams"].toStringList(), c.tokens);
        EXPECT_EQ(s["gStParHpv"].toString(), c.filter);
    } else {
        // The library was opened for this test alone, so an untouched list is an empty one. The
        // same case in process needs a marker entry instead.
        EXPECT_TRUE(s["gSlParams"].toStringList().isEmpty());
        EXPECT_EQ(s["gStParHpv"].toString(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeParameters, ::testing::ValuesIn(parameterCases()),
                         [](const auto &info) { return std::string(info.param.name); });

class ProbeVersion : public ProbePlugin, public ::testing::WithParamInterface<VersionCase> {};

// Same cases as the test in process, but read through the session that the probe reports.
TEST_P(ProbeVersion, WideLoadSplitsVersionAndDate)
{
    const VersionCase &c = GetParam();
    loadW(QString(), c.text);
    EXPECT_EQ(session()["gStVersionCliente"].toString(), c.version);
    EXPECT_EQ(session()["gStFechaCliente"].toString(), c.date);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeVersion, ::testing::ValuesIn(versionCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProbePlugin, WideLoadBindsTheApplicationToTheHostWindow)
{
    QWidget host;
    host.show();
    loadW(QString(), QString(), uintptr_t(host.winId()));
    EXPECT_EQ(session()["gHandleTareas"].toULongLong(), qulonglong(host.winId()));
    // The wide load sets the application's handle as well as gHandleTareas; with the plain load it
    // stays 0.
    EXPECT_EQ(session()["appHandle"].toULongLong(), qulonglong(host.winId()));
}

TEST_F(ProbePlugin, ModulesInOrderResizeReachesTheFormUnloadInOrder)
{
    const uintptr_t handle = loadW(QStringLiteral("x"));
    QWidget *form = QWidget::find(WId(handle));
    ASSERT_NE(form, nullptr);
    // Each call is checked on the widget and later in the event list, so the size must change
    // through the form's own methods.
    plugin.resize(800, 600);
    EXPECT_EQ(form->size(), QSize(800, 600));
    plugin.height(450);
    EXPECT_EQ(form->size(), QSize(800, 450));
    plugin.resizeW(u"640", u"480");
    EXPECT_EQ(form->size(), QSize(640, 480));
    try {
        // The error is thrown inside the library and caught here by its type, so both sides must
        // agree on platform::EConvertError.
        plugin.resizeW(u"640", u"4x0");
        ADD_FAILURE() << "a text that is no integer must raise";
    } catch (const platform::EConvertError &e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_EQ(form->size(), QSize(640, 480));

    plugin.unload();
    // The failed "4x0" call has no entry: the text was refused before the form was asked to
    // resize.
    EXPECT_EQ(events(), (QStringList{"create DtmGnLibre", "create DtmGnPmtab", "create FrmGnPmtab", "create Captura",
                                     "CambiarTamano 800 600", "CambiarAltura 450", "CambiarTamano 640 480", "close FrmGnPmtab",
                                     "free FrmGnPmtab", "free Captura", "free DtmGnPmtab", "free DtmGnLibre"}));
    // The window id is no longer known, so the form is really destroyed and not just hidden.
    EXPECT_EQ(QWidget::find(WId(handle)), nullptr);
}

TEST_F(ProbePlugin, ACreationFailureReachesTheHostAsItWasRaised)
{
    // The property names the module that must fail. Captura is the last one, so the form already
    // exists when the error comes.
    qApp->setProperty("probe.fail", QStringLiteral("Captura"));
    try {
        loadW(QString());
        ADD_FAILURE() << "the load must raise";
    } catch (const platform::EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se pudo crear Captura"));
    }
    EXPECT_EQ(events(), (QStringList{"create DtmGnLibre", "create DtmGnPmtab", "create FrmGnPmtab"}));
    plugin.unload();
    // mid(3) skips the three "create" entries and leaves those of the unload. The form is still
    // closed and freed first, although the load never finished.
    EXPECT_EQ(events().mid(3), (QStringList{"close FrmGnPmtab", "free FrmGnPmtab", "free DtmGnPmtab", "free DtmGnLibre"}));
}

TEST_F(ProbePlugin, ThePlugInsMessageBoxesReachTheHostsResponder)
{
    // Has to exist before the load, because the box comes up while the modules are being created.
    platform::ScopedMessageBoxCapture capture;
    qApp->setProperty("probe.greet", true);
    loadW(QString());
    ASSERT_EQ(capture.calls().size(), 1u);
    EXPECT_EQ(capture.calls()[0].text, QStringLiteral("Forma creada"));
    EXPECT_EQ(capture.calls()[0].caption, QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(capture.calls()[0].flags, 0x40u);
}

} // namespace

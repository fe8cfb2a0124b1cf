// The exports driven in process, with module tables of the test's own.
#include "VEvEduzu/PluginModules.h"
#include "VEvEduzu/VEvEduzu.h"
#include "host/Ugnproce.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"

#include "ParameterCases.h"

#include <QApplication>
#include <QCloseEvent>

#include <gtest/gtest.h>

#include <memory>

// This executable is no plug-in: it has no modules of its own.
namespace VEvEduzu {
// The table is empty here, so the tests get their modules from the setPluginModules call in the
// fixture's SetUp.
std::vector<PluginModule> builtInModules()
{
    return {};
}
} // namespace VEvEduzu

namespace {

using platform::Application;

std::vector<QString> gEvents;
// Name of the module whose constructor must throw. No module has an empty name, so the empty text
// means that none fails.
QString gFailOn;
QString gSeenAtFirstCreation; // session as the first module saw it

// Throws before logging, so a module that fails leaves no "create" entry. It leaves no "free"
// entry either, because C++ runs no destructor for an object whose constructor threw.
void created(const QString &name)
{
    if (name == gFailOn)
        throw platform::EDatabaseError(QStringLiteral("No se pudo crear ") + name);
    gEvents.push_back(QStringLiteral("create ") + name);
}

// Not a QObject, unlike the other three modules, so the table and the application object must also
// handle a plain class.
struct Library {
    Library()
    {
        // The snapshot is taken in the constructor of the first module, which shows that the
        // session is stored before modules exist. The bars keep the fields apart, so two swapped
        // arguments change the text.
        gSeenAtFirstCreation = gStParSrv + u'|' + gStParUsu + u'|' + gStParPas + u'|' + gStParEmp + u'|' + gStParHpv + u'|'
                               + gStAliasCnx + u'|' + gStProtocolo + u'|' + gStVersionCliente + u'|' + gStFechaCliente + u'|'
                               + gStServerGUID + u'|' + gStServerName + u'|' + gStServerGUIDNet + u'|' + gStServerNameNet + u'|'
                               + gStPublicKeyToken;
        created(QStringLiteral("DtmGnLibre"));
    }
    ~Library() { gEvents.push_back(QStringLiteral("free DtmGnLibre")); }
};

struct DataModule : QObject {
    DataModule() { created(QStringLiteral("DtmGnPmtab")); }
    ~DataModule() override { gEvents.push_back(QStringLiteral("free DtmGnPmtab")); }
};

struct Form : QWidget {
    Form()
    {
        created(QStringLiteral("FrmGnPmtab"));
        resize(686, 506);
    }
    ~Form() override { gEvents.push_back(QStringLiteral("free FrmGnPmtab")); }
    void CambiarTamano(int32_t a, int32_t b) { resize(a, b); }
    // Keeps the current width: from 800x600, a height of 420 gives 800x420.
    void CambiarAltura(int32_t h) { resize(width(), h); }

protected:
    // Logged apart from the destructor's entry, so a test can tell a form that was closed and then
    // freed from one that was only freed.
    void closeEvent(QCloseEvent *e) override
    {
        gEvents.push_back(QStringLiteral("close FrmGnPmtab"));
        QWidget::closeEvent(e);
    }
};

struct Picker : QObject {
    Picker() { created(QStringLiteral("Captura")); }
    ~Picker() override { gEvents.push_back(QStringLiteral("free Captura")); }
};

// Set while loading and not cleared by the unload. After an unload they may be compared with null
// but not followed.
Library *DtmGnLibre = nullptr;
DataModule *DtmGnPmtab = nullptr;
Form *FrmGnPmtab = nullptr;
Picker *Captura = nullptr;

// The order is the creation order that the tests expect. Two tests also pick entries by position:
// 1 is DtmGnPmtab and 2 is the process form, so a new entry before those moves them.
std::vector<VEvEduzu::PluginModule> fourModules()
{
    using namespace VEvEduzu;
    return {moduleOf<Library>(QStringLiteral("DtmGnLibre"), DtmGnLibre),
            moduleOf<DataModule>(QStringLiteral("DtmGnPmtab"), DtmGnPmtab),
            processFormOf<Form>(QStringLiteral("FrmGnPmtab"), FrmGnPmtab), moduleOf<Picker>(QStringLiteral("Captura"), Captura)};
}

// Wide load with fixed connection data; a test passes only the part it is about.
uintptr_t loadW(const char16_t *params = u"", const char16_t *version = u"8.1;19/12/2026", uintptr_t host = 0)
{
    return VOpLoadDllW(host, u"TCP", u"VELMO", u"127.0.0.1:50051", u"ADMIN", u"clave", u"1", params, version);
}

class Load : public ::testing::Test {
protected:
    void SetUp() override
    {
        gEvents.clear();
        gFailOn.clear();
        gSeenAtFirstCreation.clear();
        VEvEduzu::setPluginModules(fourModules());
        // Undoes the binding that an earlier wide load may have left, since the application object
        // outlives the single test.
        Application().SetHandle(0);
    }
    void TearDown() override
    {
        // Also runs after tests that have already unloaded, so a second unload in a row must do no
        // harm.
        VOpUnLoadDll();
        EXPECT_EQ(Application().ownedCount(), 0u);
    }
};

TEST_F(Load, SessionFirstThenModulesInOrderAndTheFormsWindow)
{
    // The holders are temporaries that live until the whole statement ends, so the strings stay
    // valid during the call.
    const uintptr_t handle =
        VOpLoadDll(0, platform::BstrHolder(platform::toBstr("TCP")).get(), platform::BstrHolder(platform::toBstr("VELMO")).get(),
                   platform::BstrHolder(platform::toBstr("srv:1")).get(), platform::BstrHolder(platform::toBstr("ADMIN")).get(),
                   platform::BstrHolder(platform::toBstr("clave")).get(), platform::BstrHolder(platform::toBstr("2")).get(),
                   platform::BstrHolder(platform::toBstr("\"AND x\" y")).get(),
                   platform::BstrHolder(platform::toBstr("8.1;19/12/2026")).get());
    // The snapshot has its own order: TCP goes in as the first text and comes out seventh, VELMO
    // goes in second and comes out sixth. The plain load keeps the quotes in the parameter string.
    EXPECT_EQ(gSeenAtFirstCreation,
              QStringLiteral("srv:1|ADMIN|clave|2|\"AND x\" y|VELMO|TCP|8.1|19/12/2026|" VGN_SERVER_GUID "|" VGN_SERVER_NAME
                             "|" VGN_SERVER_GUID_NET "|" VGN_SERVER_NAME_NET "|" VGN_PUBLIC_KEY_TOKEN));
    EXPECT_EQ(gEvents, (std::vector<QString>{"create DtmGnLibre", "create DtmGnPmtab", "create FrmGnPmtab", "create Captura"}));
    ASSERT_NE(handle, 0u);
    // QWidget::find turns a native window id back into its widget, so this proves that the
    // returned handle is the form's window.
    EXPECT_EQ(QWidget::find(WId(handle)), FrmGnPmtab);
    for (const void *m :
         {static_cast<const void *>(DtmGnPmtab), static_cast<const void *>(FrmGnPmtab), static_cast<const void *>(Captura)})
        EXPECT_NE(m, nullptr);
    EXPECT_TRUE(Application().owns(DtmGnLibre));
    EXPECT_TRUE(Application().owns(FrmGnPmtab));
}

TEST_F(Load, WideLoadStoresEachArgumentInItsVariableBeforeTheModules)
{
    VOpLoadDllW(0, u"TCP", u"VELMO", u"srv:1", u"ADMIN", u"clave", u"2", u"x \"AND y\"", u"8.1;19/12/2026");
    // The quoted group becomes the filter without its quotes, where the plain load would have kept
    // the whole string.
    EXPECT_EQ(gSeenAtFirstCreation,
              QStringLiteral("srv:1|ADMIN|clave|2|AND y|VELMO|TCP|8.1|19/12/2026|" VGN_SERVER_GUID "|" VGN_SERVER_NAME
                             "|" VGN_SERVER_GUID_NET "|" VGN_SERVER_NAME_NET "|" VGN_PUBLIC_KEY_TOKEN));
    EXPECT_EQ(gSlParams, (QStringList{QStringLiteral("x"), QStringLiteral("AND y")}));
    EXPECT_EQ(gEvents, (std::vector<QString>{"create DtmGnLibre", "create DtmGnPmtab", "create FrmGnPmtab", "create Captura"}));
}

TEST_F(Load, PlainLoadKeepsTheParameterStringAndTheList)
{
    // A value from before the load, so that clearing or refilling the list would show.
    gSlParams = QStringList{QStringLiteral("de antes")};
    platform::BstrHolder params(platform::toBstr(QStringLiteral("  \"AND x\"  y ")));
    platform::BstrHolder empty(platform::toBstr(QString()));
    // The version is a null string here, and both of its halves must read as empty.
    VOpLoadDll(0, empty.get(), empty.get(), empty.get(), empty.get(), empty.get(), empty.get(), params.get(), nullptr);
    EXPECT_EQ(gStParHpv, QStringLiteral("  \"AND x\"  y "));
    EXPECT_EQ(gSlParams, QStringList{QStringLiteral("de antes")});
    EXPECT_TRUE(gStVersionCliente.isEmpty());
    EXPECT_TRUE(gStFechaCliente.isEmpty());
}

TEST_F(Load, WideLoadBindsTheApplicationToTheHostWindowThePlainOneDoesNot)
{
    QWidget host;
    host.show();
    platform::BstrHolder e(platform::toBstr(QString()));
    VOpLoadDll(uintptr_t(host.winId()), e.get(), e.get(), e.get(), e.get(), e.get(), e.get(), e.get(), e.get());
    EXPECT_EQ(gHandleTareas, host.winId());
    EXPECT_EQ(Application().Handle(), WId(0));
    // The first set of modules goes before the second load creates another.
    VOpUnLoadDll();

    loadW(u"", u"", uintptr_t(host.winId()));
    EXPECT_EQ(gHandleTareas, host.winId());
    EXPECT_EQ(Application().Handle(), host.winId());
    EXPECT_EQ(Application().HostWidget(), &host);
    // The host widget dies at the end of this body, before TearDown unloads, so the binding is
    // dropped while the window still exists.
    Application().SetHandle(0);
}

TEST_F(Load, NullWidePointersReadAsEmptyTexts)
{
    // An old value that the null argument must overwrite, not leave in place.
    gStParSrv = QStringLiteral("viejo");
    VOpLoadDllW(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(gStParSrv.isEmpty());
    EXPECT_TRUE(gStProtocolo.isEmpty());
    EXPECT_TRUE(gStVersionCliente.isEmpty());
    // The identity does not come from the arguments, so it is set even when they are all null.
    EXPECT_EQ(gStServerGUID, QStringLiteral(VGN_SERVER_GUID));
}

class WideParameters : public Load, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(WideParameters, ParseIntoTheSession)
{
    const ParameterCase &c = GetParam();
    const QStringList before{QStringLiteral("sin tocar")};
    // Cases that are not parsed must leave this list alone. "    " is one: the list keeps its
    // entry and gStParHpv gets the four blanks unchanged.
    gSlParams = before;
    loadW(reinterpret_cast<const char16_t *>(c.text.utf16()));
    if (c.parsed) {
        EXPECT_EQ(gSlParams, c.tokens);
        EXPECT_EQ(gStParHpv, c.filter);
    } else {
        EXPECT_EQ(gSlParams, before);
        EXPECT_EQ(gStParHpv, c.text);
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WideParameters, ::testing::ValuesIn(parameterCases()),
                         [](const auto &info) { return std::string(info.param.name); });

class VersionOfLoad : public Load, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionOfLoad, BothFlavoursSplitIt)
{
    const VersionCase &c = GetParam();
    loadW(u"", reinterpret_cast<const char16_t *>(c.text.utf16()));
    EXPECT_EQ(gStVersionCliente, c.version);
    EXPECT_EQ(gStFechaCliente, c.date);
    VOpUnLoadDll();

    // Overwrites what the wide load stored; otherwise the plain load could pass on leftovers.
    gStVersionCliente = gStFechaCliente = QStringLiteral("x");
    platform::BstrHolder e(platform::toBstr(QString()));
    platform::BstrHolder v(platform::toBstr(c.text));
    VOpLoadDll(0, e.get(), e.get(), e.get(), e.get(), e.get(), e.get(), e.get(), v.get());
    EXPECT_EQ(gStVersionCliente, c.version);
    EXPECT_EQ(gStFechaCliente, c.date);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionOfLoad, ::testing::ValuesIn(versionCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Load, ResizeReachesTheFormOfTheLastLoad)
{
    // Two loads create two forms. The sizes are checked on the second, so an export that still
    // held the first would fail.
    loadW();
    VOpUnLoadDll();
    loadW();
    CambiarTamano(800, 600);
    EXPECT_EQ(FrmGnPmtab->size(), QSize(800, 600));
    CambiarAltura(420);
    EXPECT_EQ(FrmGnPmtab->size(), QSize(800, 420));
    // The blank before 480 is accepted, and the form ends at 640x480.
    CambiarTamanoW(u"640", u" 480");
    EXPECT_EQ(FrmGnPmtab->size(), QSize(640, 480));
}

TEST_F(Load, CambiarTamanoWWithNoIntegerRaisesAndResizesNothing)
{
    loadW();
    // A size other than the form's initial 686x506, so the last check compares with a known state.
    CambiarTamano(700, 500);
    // The width is valid and only the height is not. The form must not become 900 wide, so both
    // texts have to be converted before anything is resized.
    EXPECT_THROW(CambiarTamanoW(u"900", u"alto"), platform::EConvertError);
    EXPECT_THROW(CambiarTamanoW(u"", u"500"), platform::EConvertError);
    EXPECT_THROW(CambiarTamanoW(nullptr, u"500"), platform::EConvertError);
    EXPECT_EQ(FrmGnPmtab->size(), QSize(700, 500));
}

TEST_F(Load, UnloadClosesTheFormFirstThenFreesTheRestBackwards)
{
    loadW();
    gEvents.clear();
    VOpUnLoadDll();
    // The form leaves first although it was created third; the others follow in reverse order of
    // creation.
    EXPECT_EQ(gEvents, (std::vector<QString>{"close FrmGnPmtab", "free FrmGnPmtab", "free Captura", "free DtmGnPmtab",
                                             "free DtmGnLibre"}));
    EXPECT_EQ(Application().ownedCount(), 0u);
    // The references stay as they were; resizing a freed form does nothing.
    EXPECT_NE(FrmGnPmtab, nullptr);
    // FrmGnPmtab now points to freed memory, so the export must know that the form is gone without
    // looking through that pointer.
    CambiarTamano(10, 10);
}

TEST_F(Load, AFormTheHostAlreadyDestroyedIsNotFreedAgain)
{
    const uintptr_t handle = loadW();
    {
        QWidget container;
        // The container becomes the form's parent and deletes it at the end of this block, as a
        // host window does with its children. The unload must then log neither a close nor a free
        // for it.
        QWidget::find(WId(handle))->setParent(&container);
    }
    gEvents.clear();
    VOpUnLoadDll();
    EXPECT_EQ(gEvents, (std::vector<QString>{"free Captura", "free DtmGnPmtab", "free DtmGnLibre"}));
}

TEST_F(Load, ACreationFailureReachesTheHostUnchangedAndKeepsTheEarlierModules)
{
    gFailOn = QStringLiteral("FrmGnPmtab");
    try {
        // Splits into "a" and "AND_B", and the second becomes the filter.
        loadW(u"a AND_B");
        FAIL() << "the load must raise";
    } catch (const platform::EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se pudo crear FrmGnPmtab"));
    }
    // The session was stored before the modules were created.
    EXPECT_EQ(gStParHpv, QStringLiteral("AND_B"));
    // Captura comes after the failing form in the table and is never tried.
    EXPECT_EQ(gEvents, (std::vector<QString>{"create DtmGnLibre", "create DtmGnPmtab"}));
    EXPECT_TRUE(Application().owns(DtmGnLibre));
    EXPECT_TRUE(Application().owns(DtmGnPmtab));
    gEvents.clear();
    VOpUnLoadDll();
    EXPECT_EQ(gEvents, (std::vector<QString>{"free DtmGnPmtab", "free DtmGnLibre"}));
}

TEST_F(Load, AFailingReleaseStillFreesEverythingThenRaises)
{
    std::vector<VEvEduzu::PluginModule> modules = fourModules();
    // Entry 1 is DtmGnPmtab. Its release throws in the middle of the unload, with DtmGnLibre still
    // to be freed.
    modules[1].release = [] { throw platform::Exception(QStringLiteral("no se pudo liberar")); };
    VEvEduzu::setPluginModules(modules);
    loadW();
    // Something a module left with the application object.
    Application().CreateForm<QObject>();
    gEvents.clear();
    // The error is raised only at the end: the events below show DtmGnLibre freed after the
    // failure and DtmGnPmtab last.
    EXPECT_THROW(VOpUnLoadDll(), platform::Exception);
    // The module whose release failed goes with the application object's own clean-up.
    EXPECT_EQ(gEvents, (std::vector<QString>{"close FrmGnPmtab", "free FrmGnPmtab", "free Captura", "free DtmGnLibre",
                                             "free DtmGnPmtab"}));
    EXPECT_EQ(Application().ownedCount(), 0u);
}

TEST_F(Load, ATableWithoutAProcessFormIsAClearError)
{
    std::vector<VEvEduzu::PluginModule> modules = fourModules();
    // Takes out entry 2, the only one made with processFormOf.
    modules.erase(modules.begin() + 2);
    VEvEduzu::setPluginModules(modules);
    try {
        loadW(u"", u"9;1/1/2027");
        FAIL() << "the load must raise";
    } catch (const platform::Exception &e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_TRUE(gEvents.empty()); // nothing half-created
    // The session was already stored when the load gave up, so the check for a form falls between
    // storing it and creating the first module.
    EXPECT_EQ(gStVersionCliente, QStringLiteral("9"));
}

} // namespace

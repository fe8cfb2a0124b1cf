#include "VEvEduzu/VEvEduzu.h"

#include "VEvEduzu/LoadParameters.h"
#include "VEvEduzu/PluginModules.h"
#include "host/Ugnproce.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"
#include "platform/ui/Application.h"

#include <QApplication>
#include <QEvent>

#include <exception>

#ifndef VGN_SERVER_GUID
#error "VGN_SERVER_GUID comes from the build settings"
#endif

namespace {

// The library's own copies, handed out by the W identity queries.
constexpr char16_t kServerGuidNet[] = u"" VGN_SERVER_GUID_NET;
// The leading u"" makes the joined literal UTF-16. Being static arrays, these texts keep their
// addresses, which the W queries hand out without copying.
constexpr char16_t kServerNameNet[] = u"" VGN_SERVER_NAME_NET;
constexpr char16_t kPublicKeyToken[] = u"" VGN_PUBLIC_KEY_TOKEN;

std::vector<VEvEduzu::PluginModule> &moduleTable()
{
    // Built on first use. gProcessForm points into this vector, so its entries must stay in place
    // while that pointer is set.
    static std::vector<VEvEduzu::PluginModule> table = VEvEduzu::builtInModules();
    return table;
}

// The process form's entry of the last load: the resize functions and the
// unload reach the form through it.
const VEvEduzu::PluginModule *gProcessForm = nullptr;

QString text(BSTR s)
{
    return platform::fromBstr(s);
}
QString text(const char16_t *s)
{
    return platform::fromWide(s);
}

void assignServerIdentity()
{
    gStServerGUID = QStringLiteral(VGN_SERVER_GUID);
    gStServerName = QStringLiteral(VGN_SERVER_NAME);
    gStServerGUIDNet = QString::fromUtf16(kServerGuidNet);
    gStServerNameNet = QString::fromUtf16(kServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(kPublicKeyToken);
}

void assignVersion(const QString &versionDate)
{
    const VEvEduzu::VersionDate vd = VEvEduzu::splitVersionDate(versionDate);
    gStVersionCliente = vd.version;
    gStFechaCliente = vd.date;
}

// The forms read every session variable while they are created, so this
// runs only after all of them are set. Modules created before a failure stay
// created (and owned) until the unload.
uintptr_t createModules()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw platform::Exception(QStringLiteral("El programa anfitrión debe crear su aplicación antes de cargar el proceso."));
    const std::vector<VEvEduzu::PluginModule> &table = moduleTable();
    const VEvEduzu::PluginModule *form = nullptr;
    for (const VEvEduzu::PluginModule &m : table) {
        if (m.isProcessForm())
            form = &m;
    }
    if (!form)
        throw platform::Exception(QStringLiteral("Esta compilación del proceso no contiene su forma de proceso."));
    gProcessForm = nullptr;
    for (const VEvEduzu::PluginModule &m : table) {
        m.create();
        if (&m == form)
            gProcessForm = form;
    }
    return uintptr_t(gProcessForm->window()->winId());
}

bool processFormExists()
{
    return gProcessForm && gProcessForm->exists();
}

void copyToBstr(BSTR *target, const char16_t *value)
{
    if (!target)
        return;
    // SysFreeString accepts null but not garbage: the caller's variable must hold null or a valid
    // BSTR on entry.
    SysFreeString(*target);
    *target = SysAllocString(value);
}

void pointTo(const char16_t **target, const char16_t *value)
{
    if (target)
        *target = value;
}

} // namespace

namespace VEvEduzu {

void setPluginModules(std::vector<PluginModule> modules)
{
    // The assignment below destroys the entries this pointer may refer to, so it is cleared first.
    gProcessForm = nullptr;
    moduleTable() = std::move(modules);
}

} // namespace VEvEduzu

extern "C" {

uintptr_t VOpLoadDll(uintptr_t pHandle, BSTR pStProtocolo, BSTR pStAliasCnx, BSTR pStParSrv, BSTR pStParUsu, BSTR pStParPas,
                     BSTR pStParEmp, BSTR pStParHpv, BSTR pStVersion)
{
    gHandleTareas = WId(pHandle);
    gStParSrv = text(pStParSrv);
    gStParUsu = text(pStParUsu);
    gStParPas = text(pStParPas);
    gStParEmp = text(pStParEmp);
    gStParHpv = text(pStParHpv);
    gStAliasCnx = text(pStAliasCnx);
    gStProtocolo = text(pStProtocolo);
    assignServerIdentity();
    assignVersion(text(pStVersion));
    return createModules();
}

uintptr_t VOpLoadDllW(uintptr_t pHandle, const char16_t *pStProtocolo, const char16_t *pStAliasCnx, const char16_t *pStParSrv,
                      const char16_t *pStParUsu, const char16_t *pStParPas, const char16_t *pStParEmp, const char16_t *pStParHpv,
                      const char16_t *pStVersion)
{
    gHandleTareas = WId(pHandle);
    platform::Application().SetHandle(gHandleTareas);
    gStParSrv = text(pStParSrv);
    gStParUsu = text(pStParUsu);
    gStParPas = text(pStParPas);
    gStParEmp = text(pStParEmp);
    gStParHpv = text(pStParHpv);
    gStAliasCnx = text(pStAliasCnx);
    if (!VEvEduzu::trimParameter(gStParHpv).isEmpty()) {
        gSlParams = VEvEduzu::splitParameterString(gStParHpv);
        gStParHpv = VEvEduzu::filterToken(gSlParams);
    }
    gStProtocolo = text(pStProtocolo);
    assignServerIdentity();
    assignVersion(text(pStVersion));
    return createModules();
}

void VOpUnLoadDll()
{
    // Everything the library created must be gone when this returns: the host
    // unloads the code next. A failing close handler therefore does not stop
    // the freeing; its error is raised once all is freed.
    std::exception_ptr failure;
    // Runs one step and holds back its exception. The first one is kept for the end, later ones
    // are dropped.
    auto attempt = [&failure](const std::function<void()> &step) {
        try {
            step();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    if (processFormExists()) {
        // The form is closed while the other modules still exist, because its close handler may
        // use them.
        attempt([] { gProcessForm->window()->close(); });
        attempt([] { gProcessForm->release(); });
    }
    const std::vector<VEvEduzu::PluginModule> &table = moduleTable();
    // The rest go in reverse creation order; with the built-in table that is Captura, DtmGnPmtab,
    // DtmGnLibre.
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (it->isProcessForm())
            continue;
        attempt([&] {
            if (it->exists())
                it->release();
        });
    }
    attempt([] { platform::Application().FreeAll(); });
    // Objects handed to deleteLater() would otherwise wait for the host's event loop and be
    // destroyed after their code is unloaded.
    attempt([] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
    if (failure)
        std::rethrow_exception(failure);
}

void getServerGuidNet(BSTR *pStGuid)
{
    copyToBstr(pStGuid, kServerGuidNet);
}
void getServerNameNet(BSTR *pStName)
{
    copyToBstr(pStName, kServerNameNet);
}
void getServerPublicT(BSTR *pStToken)
{
    copyToBstr(pStToken, kPublicKeyToken);
}
void getServerGuidNetW(const char16_t **pStGuid)
{
    pointTo(pStGuid, kServerGuidNet);
}
void getServerNameNetW(const char16_t **pStName)
{
    pointTo(pStName, kServerNameNet);
}
void getServerPublicTW(const char16_t **pStToken)
{
    pointTo(pStToken, kPublicKeyToken);
}

void CambiarTamano(int32_t pInAncho, int32_t pInAlto)
{
    if (processFormExists())
        gProcessForm->resize(pInAncho, pInAlto);
}

void CambiarTamanoW(const char16_t *pStAncho, const char16_t *pStAlto)
{
    // Both texts are converted before the form is looked at, so a bad number raises its error even
    // when no form exists.
    const int32_t ancho = platform::StrToInt(text(pStAncho));
    const int32_t alto = platform::StrToInt(text(pStAlto));
    CambiarTamano(ancho, alto);
}

void CambiarAltura(int32_t pInAlto)
{
    if (processFormExists())
        gProcessForm->setHeight(pInAlto);
}

} // extern "C"

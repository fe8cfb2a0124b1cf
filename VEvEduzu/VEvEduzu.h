#pragma once
// The plug-in's outer surface: what the suite's desktop host calls after
// loading the library, declared against the host's plug-in interface
// (pluginapi/PluginApi.h: names, signatures, text conventions). All of it
// runs on the host's user-interface thread.
//
// Errors are not caught here: an exception raised while the modules are
// created (or by CambiarTamanoW's conversion) reaches the caller, which must
// be C++ built against the same runtime.

#include "pluginapi/PluginApi.h"

#include <cstdint>
#include <type_traits>

#define VEVEDUZU_API PLUGINAPI_EXPORT
#define VEVEDUZU_CALL PLUGINAPI_CALL

extern "C" {

// Stores the session, creates the plug-in's modules and answers the window
// handle of the process form. The host keeps ownership of every string.
VEVEDUZU_API uintptr_t VEVEDUZU_CALL VOpLoadDll(uintptr_t pHandle, BSTR pStProtocolo, BSTR pStAliasCnx, BSTR pStParSrv,
                                                BSTR pStParUsu, BSTR pStParPas, BSTR pStParEmp, BSTR pStParHpv, BSTR pStVersion);
// As VOpLoadDll; also binds the plug-in's dialogs to the host window and
// splits the parameter string into gSlParams. A null pointer reads as "".
VEVEDUZU_API uintptr_t VEVEDUZU_CALL VOpLoadDllW(uintptr_t pHandle, const char16_t *pStProtocolo, const char16_t *pStAliasCnx,
                                                 const char16_t *pStParSrv, const char16_t *pStParUsu, const char16_t *pStParPas,
                                                 const char16_t *pStParEmp, const char16_t *pStParHpv,
                                                 const char16_t *pStVersion);
// Closes the process form and frees every module; the host may unload the
// library afterwards.
VEVEDUZU_API void VEVEDUZU_CALL VOpUnLoadDll();

// Identity of the application server. The plain names release what the
// variable held and assign a fresh BSTR that the caller frees; the W names
// store the address of the library's own text, valid while it is loaded.
VEVEDUZU_API void VEVEDUZU_CALL getServerGuidNet(BSTR *pStGuid);
VEVEDUZU_API void VEVEDUZU_CALL getServerNameNet(BSTR *pStName);
VEVEDUZU_API void VEVEDUZU_CALL getServerPublicT(BSTR *pStToken);
VEVEDUZU_API void VEVEDUZU_CALL getServerGuidNetW(const char16_t **pStGuid);
VEVEDUZU_API void VEVEDUZU_CALL getServerNameNetW(const char16_t **pStName);
VEVEDUZU_API void VEVEDUZU_CALL getServerPublicTW(const char16_t **pStToken);

// Forward the host's sizes to the process form of the last load.
VEVEDUZU_API void VEVEDUZU_CALL CambiarTamano(int32_t pInAncho, int32_t pInAlto);
// Decimal texts; a text that is no integer raises EConvertError and resizes nothing.
VEVEDUZU_API void VEVEDUZU_CALL CambiarTamanoW(const char16_t *pStAncho, const char16_t *pStAlto);
VEVEDUZU_API void VEVEDUZU_CALL CambiarAltura(int32_t pInAlto);

} // extern "C"

// The same entry points as function-pointer types, for hosts that resolve
// them at run time; a signature that drifts from the interface does not
// compile.
using TVOpLoadDll = pluginapi::TVOpLoadDll;
using TVOpLoadDllW = pluginapi::TVOpLoadDllW;
using TVOpUnLoadDll = pluginapi::TVOpUnLoadDll;
using TGetServerText = pluginapi::TGetServerText;
using TGetServerTextW = pluginapi::TGetServerTextW;
using TCambiarTamano = pluginapi::TCambiarTamano;
using TCambiarTamanoW = pluginapi::TCambiarTamanoW;
using TCambiarAltura = pluginapi::TCambiarAltura;
static_assert(std::is_same_v<decltype(&VOpLoadDll), TVOpLoadDll>);
static_assert(std::is_same_v<decltype(&VOpLoadDllW), TVOpLoadDllW>);
static_assert(std::is_same_v<decltype(&VOpUnLoadDll), TVOpUnLoadDll>);
static_assert(std::is_same_v<decltype(&getServerGuidNet), TGetServerText>);
static_assert(std::is_same_v<decltype(&getServerNameNet), TGetServerText>);
static_assert(std::is_same_v<decltype(&getServerPublicT), TGetServerText>);
static_assert(std::is_same_v<decltype(&getServerGuidNetW), TGetServerTextW>);
static_assert(std::is_same_v<decltype(&getServerNameNetW), TGetServerTextW>);
static_assert(std::is_same_v<decltype(&getServerPublicTW), TGetServerTextW>);
static_assert(std::is_same_v<decltype(&CambiarTamano), TCambiarTamano>);
static_assert(std::is_same_v<decltype(&CambiarTamanoW), TCambiarTamanoW>);
static_assert(std::is_same_v<decltype(&CambiarAltura), TCambiarAltura>);

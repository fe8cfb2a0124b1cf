#pragma once
// What a desktop host and a process library agree on, and nothing more: the
// names a process library exports and the host resolves after loading it,
// and their signatures. The host includes no header of any library; each
// library declares its exports against these types.
//
// Two flavours of text: the plain entry points exchange host-managed wide
// strings (BSTR, allocated and freed through platform_bstr, which host and
// library share); the names ending in W exchange NUL-terminated UTF-16
// pointers that stay owned by whoever passed them. Every entry point runs on
// the host's user-interface thread.

#include "platform/core/Bstr.h"

#include <cstdint>

#if defined(_WIN32)
#define PLUGINAPI_EXPORT __declspec(dllexport)
#define PLUGINAPI_CALL __stdcall
#else
#define PLUGINAPI_EXPORT __attribute__((visibility("default")))
#define PLUGINAPI_CALL
#endif

namespace pluginapi {

// Load: the host window, then protocol, connection alias, server, user,
// password, company, parameter string and the host's "version;date"; answers
// the window handle of the process form to embed.
using TVOpLoadDll = uintptr_t(PLUGINAPI_CALL *)(uintptr_t hostWindow, BSTR protocol, BSTR alias, BSTR server, BSTR user,
                                                BSTR password, BSTR company, BSTR params, BSTR version);
using TVOpLoadDllW = uintptr_t(PLUGINAPI_CALL *)(uintptr_t hostWindow, const char16_t *protocol, const char16_t *alias,
                                                 const char16_t *server, const char16_t *user, const char16_t *password,
                                                 const char16_t *company, const char16_t *params, const char16_t *version);
// Frees everything the load created; the host may unload the library then.
using TVOpUnLoadDll = void(PLUGINAPI_CALL *)();
// Identity of the library's application server.
using TGetServerText = void(PLUGINAPI_CALL *)(BSTR *text);
using TGetServerTextW = void(PLUGINAPI_CALL *)(const char16_t **text);
// The host's sizes for the process form.
using TCambiarTamano = void(PLUGINAPI_CALL *)(int32_t width, int32_t height);
using TCambiarTamanoW = void(PLUGINAPI_CALL *)(const char16_t *width, const char16_t *height);
using TCambiarAltura = void(PLUGINAPI_CALL *)(int32_t height);

// A process window may refuse a close request (it ignores the QCloseEvent of
// QWidget::close()) while work it must not abandon is going on; a host asks
// with QWidget::close() before it unloads. A window that refused and later
// becomes ready to close emits this signal of its own (no arguments), which
// the host finds by name through Qt's meta-object system.
inline constexpr char kListoParaCerrarSignal[] = "listoParaCerrar()";

// The exported names.
inline constexpr char kVOpLoadDll[] = "VOpLoadDll";
inline constexpr char kVOpLoadDllW[] = "VOpLoadDllW";
inline constexpr char kVOpUnLoadDll[] = "VOpUnLoadDll";
inline constexpr char kGetServerGuidNet[] = "getServerGuidNet";
inline constexpr char kGetServerGuidNetW[] = "getServerGuidNetW";
inline constexpr char kGetServerNameNet[] = "getServerNameNet";
inline constexpr char kGetServerNameNetW[] = "getServerNameNetW";
inline constexpr char kGetServerPublicT[] = "getServerPublicT";
inline constexpr char kGetServerPublicTW[] = "getServerPublicTW";
inline constexpr char kCambiarTamano[] = "CambiarTamano";
inline constexpr char kCambiarTamanoW[] = "CambiarTamanoW";
inline constexpr char kCambiarAltura[] = "CambiarAltura";

} // namespace pluginapi

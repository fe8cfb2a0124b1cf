#pragma once
// The application server's identity, from the build settings: what the
// server announces and what the plug-in's connection expects.

#include <QString>

#ifndef VGN_SERVER_GUID
#error "VGN_SERVER_GUID comes from the build settings (link vgn_server_identity)"
#endif

namespace vgn::wire {

inline QString serverClassId()
{
    return QStringLiteral(VGN_SERVER_GUID);
}
inline QString serverProgramId()
{
    return QStringLiteral(VGN_SERVER_NAME);
}

} // namespace vgn::wire

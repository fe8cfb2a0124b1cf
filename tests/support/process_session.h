#pragma once
// The session parameters the host hands a process before it opens, pointed at
// a test's application server: the server's identity from the build settings
// and the administrator ADMIN with the given password and company.

#include "host/Ugnproce.h"
#include "wire/ServerIdentity.h"

#include <QString>

namespace vgn::test {

inline void setProcessSession(const QString &serverAddress, const QString &password, const QString &company,
                              const QString &program = {})
{
    gStServerGUID = vgn::wire::serverClassId();
    gStServerName = vgn::wire::serverProgramId();
    gStParSrv = serverAddress;
    gStProtocolo = QStringLiteral("TCP/IP");
    gStParUsu = QStringLiteral("ADMIN");
    gStParPas = password;
    gStParEmp = company;
    gStNombProg = program;
}

} // namespace vgn::test

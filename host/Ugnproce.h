#pragma once
// Session variables of the host framework: what the host hands the plug-in at
// load, the identity of the application server, and what the base process
// form learns when it logs in. Process-wide; the plug-in's modules read them
// and they keep their values after the modules are gone.

#include <QString>
#include <QStringList>
#include <QWindow> // WId

#include <cstdint>

// Written by the load function from its arguments.
extern WId gHandleTareas;         // host window the process runs under
extern QString gStProtocolo;      // connection protocol
extern QString gStAliasCnx;       // connection alias
extern QString gStParSrv;         // server
extern QString gStParUsu;         // user
extern QString gStParPas;         // password
extern QString gStParEmp;         // company
extern QString gStParHpv;         // parameter string; after the wide load, its filter token
extern QStringList gSlParams;     // tokens of the parameter string (wide load only)
extern QString gStVersionCliente; // client version
extern QString gStFechaCliente;   // client date, as text

// Identity of the application server.
extern QString gStServerGUID;
extern QString gStServerName;
extern QString gStServerGUIDNet;
extern QString gStServerNameNet;
extern QString gStPublicKeyToken;

// Program code of the running process.
extern QString gStNombProg;

// Filled by the base process form at login.
extern int32_t gInSessionID;
extern QString gStCodiUsua;
extern QString gStPassUsua;
extern QString gStCodiEmpr;
extern QString gStTipoUsuario;
extern bool gBoUsuaAudi;

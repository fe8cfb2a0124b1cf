// The per-process error log: one row per log in GN_DLOGE whose memo grows by
// one line per error, the client-side list CdsRptErrores, and the error text
// file written line by line.

#include "UGnLibre.h"
#include "UGnLibreCodigos.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"
#include "platform/core/IniFile.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QFileInfo>

using namespace platform;
using gnlibre::Recortar;

namespace {

// Collects the errors of a process run, either in a GN_DLOGE row or in the client list
// CdsRptErrores. TInicioLog prepares the datasets and the connection settings; InicLog then sets
// the key of the current log and empties the list, and must run before errors are recorded.
// GrabarLog and GrabarLogQ2 clean the text and reach the database through EscribirLineaLog, while
// their Cli counterparts append to the list. The four raise gBoIndErro, which stays set until the
// next InicLog.
constexpr qsizetype kLargoLinea = 1024;

// The first 1024 characters; a cut that would split a surrogate pair keeps
// the pair out, so the line stays valid text for every database.
QString Cortar(const QString &s)
{
    if (s.size() <= kLargoLinea)
        return s;
    qsizetype n = kLargoLinea;
    // A high surrogate at index 1023 has its partner at 1024, outside the cut, so 1023 units are
    // kept.
    if (s[n - 1].isHighSurrogate())
        --n;
    return s.left(n);
}

TField &Campo(TDataSet &ds, const char *nombre, TField *campo)
{
    campo->SetFieldName(QString::fromLatin1(nombre));
    campo->SetDataSet(&ds);
    return *campo;
}

} // namespace

TDtmGnLibre::TInicioLog::TInicioLog(TDtmGnLibre &m)
{
    m.DBGnLibre.setObjectName(QStringLiteral("DBGnLibre"));
    m.DBGnLibre.Params() = ParametrosConexion();
    m.DBGnLibre.SetLoginPrompt(false);
    m.DBGnLibre.SetRTransac(false);
    m.DBGnLibre.SetRIsolationLevel(0);
    m.DBGnLibre.AfterConnect = [&m](RDatabase *sender) { m.DBGnLibreAfterConnect(sender); };

    RQuery &log = m.QryInsGnDloge;
    log.SetName(QStringLiteral("QryInsGnDloge"));
    log.SetSQL({QStringLiteral("SELECT *"), QStringLiteral("FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}"),
                QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"), QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
                QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(RTRIM(LTRIM(:PST_COD_USUA)))"),
                QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(RTRIM(LTRIM(:PST_COD_PROG)))"),
                QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD")});
    log.ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetDataType(ftSmallint);
    log.ParamByName(QStringLiteral("PIN_RMT_LOGP"))->SetDataType(ftInteger);
    log.ParamByName(QStringLiteral("PST_COD_USUA"))->SetDataType(ftString);
    log.ParamByName(QStringLiteral("PST_COD_PROG"))->SetDataType(ftString);
    log.ParamByName(QStringLiteral("PIN_RMT_THRD"))->SetDataType(ftInteger);
    // The row is read again before every line; its memo only when someone reads it.
    log.SetDeferMemos(true);
    struct Def {
        const char *nombre;
        TFieldType tipo;
        int largo;
        bool requerido;
    };
    static constexpr Def campos[] = {
        {"ACT_USUA", ftString, 8, true},    {"ACT_HORA", ftDateTime, 0, true}, {"ACT_ESTA", ftFixedChar, 1, true},
        {"COD_EMPR", ftSmallint, 0, true},  {"RMT_LOGP", ftInteger, 0, true},  {"COD_USUA", ftFixedChar, 8, true},
        {"COD_PROG", ftFixedChar, 8, true}, {"FEC_PROC", ftDateTime, 0, true}, {"RMT_ERRO", ftInteger, 0, true},
        {"RMT_THRD", ftInteger, 0, true},   {"TXT_ERRO", ftMemo, 0, false},
    };
    for (const Def &d : campos) {
        TField &f = Campo(log, d.nombre, CreateField(d.tipo, &log));
        if (d.largo > 0)
            f.SetSize(d.largo);
        f.SetRequired(d.requerido);
    }

    RQuery &progr = m.QryGnProgr;
    progr.SetName(QStringLiteral("QryGnProgr"));
    progr.SetSQL({QStringLiteral("SELECT COD_PROG"), QStringLiteral("FROM GN_PROGR"),
                  QStringLiteral("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)")});
    progr.ParamByName(QStringLiteral("PSTCODPROG"))->SetDataType(ftString);
    Campo(progr, "COD_PROG", new TFixedCharField(&progr)).SetSize(8);

    m.CdsRptErrores.SetName(QStringLiteral("CdsRptErrores"));
    m.CdsRptErrores.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, kLargoLinea);
    m.CdsRptErrorAux.SetName(QStringLiteral("CdsRptErrorAux"));
    m.CdsRptErrorAux.FieldDefs().Add(QStringLiteral("TEX_EROR"), ftMemo);

    m.FQueriesDelModulo.push_back(&m.QryInsGnDloge);
    m.FQueriesDelModulo.push_back(&m.QryGnProgr);
}

QString TDtmGnLibre::RutaConexionIni()
{
    const QString ruta = qEnvironmentVariable("VGN_GNLIBRE_INI");
    // An empty variable counts as unset here, and the platform's default path is used.
    if (!ruta.isEmpty())
        return ruta;
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Velmo\\Version\\GnLibre.ini");
#else
    // $XDG_CONFIG_HOME, or ~/.config when it is unset or empty.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/vgn/GnLibre.ini");
#endif
}

QStringList TDtmGnLibre::ParametrosConexion()
{
    static const char *const claves[] = {"DriverID",  "SERVER",   "PORT",        "DATABASE",
                                         "USER_NAME", "PASSWORD", "ODBC_DRIVER", "ODBC_OPTIONS"};
    const IniFile ini(RutaConexionIni());
    const QString seccion = QStringLiteral("DBGnLibre");
    QStringList parametros;
    for (const char *c : claves) {
        const QString clave = QString::fromLatin1(c);
        QString valor = ini.ReadString(seccion, clave, QString());
        const QByteArray variable = "VGN_GNLIBRE_" + QByteArray(c).toUpper();
        if (qEnvironmentVariableIsSet(variable.constData()))
            valor = qEnvironmentVariable(variable.constData());
        if (!valor.isEmpty())
            parametros << clave + u'=' + valor;
    }
    return parametros;
}

QString TDtmGnLibre::ProgramaDelEjecutable()
{
    // Qt knows the path only once an application object exists. Without one, the system's own link
    // to the running program is followed instead, except on Windows.
    QString ruta = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
#ifndef Q_OS_WIN
    if (ruta.isEmpty())
        ruta = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
    QString nombre = QFileInfo(ruta).fileName();
    // Nomina.exe becomes Nomina, the form in which InicLog looks it up among the programs.
    nombre.remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
    return nombre;
}

void TDtmGnLibre::AsignarConexionQueries(RDatabase *pDataBase)
{
    for (RQuery *q : FQueriesDelModulo) {
        // A query still open on the previous connection's row lets go of it.
        if (q->Database() != pDataBase)
            q->Close();
        q->SetDatabase(pDataBase);
    }
}

void TDtmGnLibre::InicLog(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID, RDatabase *pDataBase,
                          const QString &pStCodUsua, TDateTime pDtFecProc, const QString & /*pStSqlQbe*/, int32_t pInThreadID)
{
    if (Recortar(gStCodUsua).isEmpty())
        gStCodUsua = pStCodUsua;
    gStCodProg = pStNomProg;
    gSmCodigoEmpresa = pSmCodigoEmpresa;
    gBoIndErro = false;
    if (!CdsRptErrores.Active())
        CdsRptErrores.CreateDataSet();
    CdsRptErrores.EmptyDataSet();
    try {
        AsignarConexionQueries(pDataBase);
        // A log is reused after its rows were cleared through the server, so
        // its first recording looks the row up again instead of extending one
        // held from before, which would no longer be there.
        QryInsGnDloge.Close();
        if (Recortar(gStCodProg).isEmpty())
            gStCodProg = ProgramaDelEjecutable();
        QryGnProgr.Close();
        QryGnProgr.ParamByName(QStringLiteral("PSTCODPROG"))->SetAsString(gStCodProg);
        QryGnProgr.Open();
        gStCodProg = Recortar(QryGnProgr.FieldByName(QStringLiteral("COD_PROG"))->AsString());
        gDtFecProc = pDtFecProc;
        gInRmtLogP = pInSessionID;
        gInRmtThrd = pInThreadID;
    } catch (...) {
        QryGnProgr.Close();
        throw;
    }
    QryGnProgr.Close();
}

// Start for the client list alone: the log key and the queries stay as they were, and no database
// is needed.
void TDtmGnLibre::InicLog()
{
    gBoIndErro = false;
    if (!CdsRptErrores.Active())
        CdsRptErrores.CreateDataSet();
    CdsRptErrores.EmptyDataSet();
}

QString TDtmGnLibre::LimpiarMensajeError(const QString &pStMensaje) const
{
    // Driver and schema marks that mean nothing to the user, removed wherever they appear and in
    // any case: "[ODBC][SQL Server]Fallo en dbo.T" becomes "Fallo en T".
    static const QString textos[] = {
        QStringLiteral("[Phys]"),
        QStringLiteral("[ODBC]"),
        QStringLiteral("[Microsoft]"),
        QStringLiteral("[SQL Server Native Client 10.0]"),
        QStringLiteral("[SQL Server Native Client 11.0]"),
        QStringLiteral("[SQL Server Native Client 12.0]"),
        QStringLiteral("[SQL Server]"),
        QStringLiteral("dbo."),
        QStringLiteral("[Firedac]"),
    };
    QString limpio = pStMensaje;
    for (const QString &t : textos)
        limpio.remove(t, Qt::CaseInsensitive);
    return limpio;
}

namespace {

QString TextoCodigo(const TDtmGnLibre &m, const Variant &pVaCodigo)
{
    // Numbers are written without decimals, so 12.0 reads "12"; anything else keeps its own text.
    if (m.EsNumero(pVaCodigo))
        return FormatFloat(QStringLiteral("0"), pVaCodigo.toExtended());
    return pVaCodigo.toString();
}

QString LineaConCodigo(const QString &codigo, const QString &mensaje)
{
    // The cut comes last and counts the tags too: code 15 takes 11 characters with its tags and
    // blanks, which leaves 1013 for the message.
    return Cortar(QStringLiteral("<b>") + codigo + QStringLiteral("</b>  ") + mensaje);
}

} // namespace

void TDtmGnLibre::EscribirLineaLog(const QString &pStLinea, bool pBoForzar)
{
    try {
        if (QryInsGnDloge.State() == dsEdit || QryInsGnDloge.State() == dsInsert)
            QryInsGnDloge.Cancel();
        const std::vector<Variant> valores = {Variant(gSmCodigoEmpresa), Variant(gInRmtLogP),
                                              Variant(gnlibre::CodigoDeLlave(gStCodUsua)),
                                              Variant(gnlibre::CodigoDeLlave(gStCodProg)), Variant(gInRmtThrd)};
        if (pBoForzar)
            ReConsultar(QryInsGnDloge, valores, true);
        else
            ReConsultar(QryInsGnDloge, valores);
        if (QryInsGnDloge.IsEmpty()) {
            QryInsGnDloge.Append();
            QryInsGnDloge.FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(gStCodUsua);
            QryInsGnDloge.FieldByName(QStringLiteral("ACT_HORA"))->SetAsDateTime(Now());
            QryInsGnDloge.FieldByName(QStringLiteral("ACT_ESTA"))->SetAsString(QStringLiteral("A"));
            QryInsGnDloge.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(gSmCodigoEmpresa);
            QryInsGnDloge.FieldByName(QStringLiteral("RMT_LOGP"))->SetAsInteger(gInRmtLogP);
            QryInsGnDloge.FieldByName(QStringLiteral("COD_USUA"))->SetAsString(gStCodUsua);
            QryInsGnDloge.FieldByName(QStringLiteral("COD_PROG"))->SetAsString(gStCodProg);
            QryInsGnDloge.FieldByName(QStringLiteral("FEC_PROC"))->SetAsDateTime(gDtFecProc);
            QryInsGnDloge.FieldByName(QStringLiteral("RMT_THRD"))->SetAsInteger(gInRmtThrd);
            QryInsGnDloge.FieldByName(QStringLiteral("RMT_ERRO"))->SetAsInteger(0);
            QryInsGnDloge.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(pStLinea);
            QryInsGnDloge.Post();
            RDatabase *conexion = QryInsGnDloge.Database();
            if (conexion && conexion->DriverName() == QLatin1String("ORA")) {
                try {
                    conexion->ExecSQL(QStringLiteral("COMMIT"));
                } catch (const std::exception &) {
                    // The row is posted; a commit the server refuses changes nothing here.
                }
            }
            QryInsGnDloge.Refresh();
        } else {
            // The database appends the line: a line costs the same however long
            // the log has grown, and the memo is neither read nor sent back.
            QryInsGnDloge.AppendToMemo(QryInsGnDloge.FieldByName(QStringLiteral("TXT_ERRO")), QStringLiteral("\r\n") + pStLinea);
        }
    } catch (const Exception &e) {
        throw Exception(QStringLiteral("Error GrabarLog: ") + e.message());
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Error GrabarLog: ") + QString::fromUtf8(e.what()));
    }
}

void TDtmGnLibre::GrabarLog(const Variant &pVaCodigo, const QString &pStMenErro)
{
    const QString mensaje = LimpiarMensajeError(pStMenErro);
    // Raised before the write, so the run counts as having errors even if the line cannot be
    // stored.
    gBoIndErro = true;
    const QString codigo = TextoCodigo(*this, pVaCodigo);
    EscribirLineaLog(LineaConCodigo(codigo, mensaje), true);
}

void TDtmGnLibre::GrabarLogQ2(const QString &pStMenErro)
{
    const QString mensaje = LimpiarMensajeError(pStMenErro);
    gBoIndErro = true;
    // Same path as GrabarLog but with no code in front, so the whole 1024 characters are left for
    // the message.
    EscribirLineaLog(Cortar(mensaje), false);
}

void TDtmGnLibre::GrabarLogCli(const Variant &pVaCodigo, const QString &pStMenErro)
{
    gBoIndErro = true;
    const QString mensaje = LimpiarMensajeError(pStMenErro);
    const QString codigo = TextoCodigo(*this, pVaCodigo);
    // The list must be open already, which InicLog sees to. Here the message is also trimmed,
    // which GrabarLog does not do.
    CdsRptErrores.Append();
    CdsRptErrores.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(LineaConCodigo(codigo, Recortar(mensaje)));
    CdsRptErrores.Post();
}

void TDtmGnLibre::GrabarLogQ2Cli(const QString &pStMenErro)
{
    gBoIndErro = true;
    const QString mensaje = LimpiarMensajeError(pStMenErro);
    CdsRptErrores.Append();
    CdsRptErrores.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(Cortar(Recortar(mensaje)));
    CdsRptErrores.Post();
}

void TDtmGnLibre::GrabarTitulo(const QString &pStMenErro)
{
    // The text file must have been opened by the caller; a blank is added after the title.
    gTxArcErro.WriteLine(pStMenErro + u' ');
}

void TDtmGnLibre::CerrarLog(TDateTime /*pDtHorInic*/, TDateTime &pDtHorFina)
{
    pDtHorFina = Now();
}

// Moves the errors received as XML to the end of CdsRptErrores, which must be open. The rows
// already there are kept, and gBoIndErro is not touched.
void TDtmGnLibre::CopiarErrores(const QString &pStErrores)
{
    if (CdsRptErrorAux.Active())
        CdsRptErrorAux.EmptyDataSet();
    CdsRptErrorAux.SetXMLData(pStErrores);
    TField *texto = CdsRptErrorAux.FieldByName(QStringLiteral("TEX_EROR"));
    while (!CdsRptErrorAux.Eof()) {
        CdsRptErrores.Append();
        // The source is a memo with no set length, while the list holds 1024 characters, hence the
        // cut.
        CdsRptErrores.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(Cortar(texto->AsString()));
        CdsRptErrores.Post();
        CdsRptErrorAux.Next();
    }
}

QStringList TDtmGnLibre::SentenciasSesion(const QString &pStDriver)
{
    // The driver name is compared in upper case, so "mssql" works too. Both servers are told to
    // read dates day first, which makes 03/04 the third of April; other drivers get no statement.
    const QString driver = pStDriver.toUpper();
    if (driver == QLatin1String("MSSQL"))
        return {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")};
    if (driver == QLatin1String("ORA"))
        return {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")};
    return {};
}

void TDtmGnLibre::DBGnLibreAfterConnect(RDatabase * /*Sender*/)
{
    // These settings last only as long as the session, so they are sent again after every
    // connection.
    for (const QString &sentencia : SentenciasSesion(DBGnLibre.DriverName()))
        DBGnLibre.ExecSQL(sentencia);
}

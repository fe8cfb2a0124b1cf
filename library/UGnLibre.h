#pragma once
// TDtmGnLibre: the general library data module that every payroll plug-in of
// the suite shares. One class; its implementation is split into one file per
// concern (UGnLibre<Concern>.cpp), and this declaration keeps one section per
// concern in the same order. A concern added later gets its own section and
// its own file; the sections do not depend on each other's private state.
//
// The module is a plain class with a default constructor and no window of its
// own; the application object creates and owns it.

#include "platform/core/DateTime.h"
#include "platform/core/Variant.h"
#include "platform/data/DataSet.h"
#include "platform/data/Params.h"
#include "platform/core/TextFile.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/RDatabase.h"
#include "platform/data/RQuery.h"
#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"
#include "platform/ui/Report.h"

#include <QChar>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <concepts>
#include <cstdint>
#include <vector>

namespace platform {
class RProvider;
}

using platform::TDateTime;
using platform::Variant;

// ---------------------------------------------------------------------------
// Types of the general library
// ---------------------------------------------------------------------------

// Rounding mode of RedondearValor.
enum class TTipoRedondeo : uint8_t {
    trNormal = 0,    // nearest multiple, halves up
    trPorArriba = 1, // up
    trPorAbajo = 2,  // down
};
using enum TTipoRedondeo;

// A range: element 0 the left bound, element 1 the right bound.
using TArrayVar = std::array<Variant, 2>;

// Words of a text, in order of appearance.
using TArrayPalabras = QStringList;

// A dataset with its own parameter list: the client dataset of a provider
// and the direct query alike.
template <class T>
concept TDatasetConParametros = std::derived_from<T, platform::TDataSet> && requires(T &d)
{
    {
        d.Params()
        } -> std::same_as<platform::TParams &>;
};

// A dataset whose statement is a command text (the client dataset).
template <class T>
concept TDatasetConComando = requires(const T &d)
{
    {
        d.CommandText()
        } -> std::convertible_to<QString>;
};

// A query whose statement is a list of lines (the direct query).
template <class T>
concept TQueryConLineas = std::derived_from<T, platform::TDataSet> && requires(T &q)
{
    {
        q.SQL()
        } -> std::same_as<QStringList &>;
};

namespace platform {
class TDBGrid;
}

class TDtmGnLibre {
public:
    TDtmGnLibre() = default;
    TDtmGnLibre(const TDtmGnLibre &) = delete;
    TDtmGnLibre &operator=(const TDtmGnLibre &) = delete;

    // -----------------------------------------------------------------------
    // Process error log (UGnLibreLog.cpp)
    //
    // The log identity and the module state, in this order; they start
    // empty, zero, false or unassigned.
    //
    // DBGnLibre takes its connection from settings, read when the module is
    // created (ParametrosConexion): the [DBGnLibre] section of the settings
    // file RutaConexionIni() with the keys DriverID, SERVER, PORT, DATABASE,
    // USER_NAME, PASSWORD (and, for MSSQL, ODBC_DRIVER, ODBC_OPTIONS); then
    // the environment variables VGN_GNLIBRE_DRIVERID, VGN_GNLIBRE_SERVER,
    // VGN_GNLIBRE_PORT, VGN_GNLIBRE_DATABASE, VGN_GNLIBRE_USER_NAME and
    // VGN_GNLIBRE_PASSWORD, each replacing its key when set. The file is
    // the path in VGN_GNLIBRE_INI when set and not empty; otherwise
    // "C:\Velmo\Version\GnLibre.ini" on Windows and, elsewhere,
    // $XDG_CONFIG_HOME/vgn/GnLibre.ini (~/.config/vgn/GnLibre.ini when
    // XDG_CONFIG_HOME is unset or empty). A password is better kept in the
    // environment than in the file; neither is ever written anywhere.
    //
    // Lines of the log are cut to 1024 characters, never inside a surrogate
    // pair (such a line keeps 1023).
    //
    // InicLog (with arguments) lets go of the log row QryInsGnDloge held, so
    // the first recording of a log reused after its rows were cleared starts
    // a new row instead of failing to extend the deleted one.
    //
    // CopiarErrores on a CdsRptErrorAux that was never opened takes it as
    // empty; a packet without a TEX_EROR field raises before any row is
    // copied.
    //
    // The queries the module owns (those InicLog and InicBanderas move to the
    // caller's connection) are listed in FQueriesDelModulo; a concern that
    // adds a direct query of its own adds it there.
    // -----------------------------------------------------------------------
    int16_t gSmCodigoEmpresa = 0;
    platform::TextFile gTxArcErro;
    platform::TextFile gTxArcBand;
    bool gBoBanderasAbierto = false;
    bool gBoIndErro = false;
    bool gBoArchivoAbierto = false;
    platform::RQuery *gQrTemporalB = nullptr;
    platform::RProvider *gDtsProvider = nullptr;
    QString gStCodUsua;
    QString gStCodProg;
    QString gStRptDefinicion;
    QString gStTituloRpt;
    TDateTime gDtFecProc;
    int32_t gInRmtLogP = 0;
    int32_t gInRmtThrd = 0;
    Variant gDataIB;

    platform::RDatabase DBGnLibre;
    platform::RQuery QryInsGnDloge;
    platform::RQuery QryGnProgr;
    platform::TClientDataSet CdsRptErrores;
    platform::TClientDataSet CdsRptErrorAux;

    void InicLog(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID, platform::RDatabase *pDataBase,
                 const QString &pStCodUsua, TDateTime pDtFecProc, const QString &pStSqlQbe, int32_t pInThreadID);
    void InicLog();
    void GrabarLog(const Variant &pVaCodigo, const QString &pStMenErro);
    void GrabarLogQ2(const QString &pStMenErro);
    void GrabarLogCli(const Variant &pVaCodigo, const QString &pStMenErro);
    void GrabarLogQ2Cli(const QString &pStMenErro);
    void GrabarTitulo(const QString &pStMenErro);
    void CerrarLog(TDateTime pDtHorInic, TDateTime &pDtHorFina);
    void CopiarErrores(const QString &pStErrores);
    void DBGnLibreAfterConnect(platform::RDatabase *Sender);

    // The statements DBGnLibreAfterConnect runs for a driver id.
    static QStringList SentenciasSesion(const QString &pStDriver);
    static QString RutaConexionIni();
    // NAME=VALUE lines for DBGnLibre, from the settings file and the environment.
    static QStringList ParametrosConexion();
    // The host's executable without folder and without ".exe" (any case).
    static QString ProgramaDelEjecutable();

private:
    QString LimpiarMensajeError(const QString &pStMensaje) const;
    void AsignarConexionQueries(platform::RDatabase *pDataBase);
    void EscribirLineaLog(const QString &pStLinea, bool pBoForzar);

    struct TInicioLog {
        explicit TInicioLog(TDtmGnLibre &m);
    };
    std::vector<platform::RQuery *> FQueriesDelModulo;
    TInicioLog FInicioLog{*this};

public:
    // -----------------------------------------------------------------------
    // Flag file and record sequences (UGnLibreBanderas.cpp)
    //
    // GenerarRMT draws each number in one transaction of DBGnLibre that holds
    // the counter row (SQLite: BEGIN IMMEDIATE; PostgreSQL and Oracle: SELECT
    // ... FOR UPDATE; SQL Server: UPDLOCK, HOLDLOCK), so two callers never
    // draw the same number; on PostgreSQL a first counter row inserted by
    // two callers at once makes the loser start again (at most five times).
    // Inside a transaction the caller began on DBGnLibre the statements join
    // it and the caller's commit ends it. A counter row whose RMT_MAXI is
    // Null is given the number by the table maximum and updated, not
    // inserted a second time. The table and column names must be plain
    // identifiers (letters, digits, _, $ or #, optionally one schema prefix)
    // and the company a 16-bit number; anything else raises
    // platform::EDatabaseError before any statement runs.
    //
    // GenerarBandera before InicBanderas raises platform::EDatabaseError and
    // writes nothing to the flag file.
    //
    // The file-name searches end with platform::EInOutError "No hay un nombre
    // de archivo libre para <name>" once every candidate is taken: n from 1
    // to 32767 for the running suffix, and for the random suffix the hundred
    // names 000 to 099, each tried at least once (draws go on until then).
    //
    // "Held without sharing" is the exclusive lock of platform::TextFile
    // (see TextFile.h): ArchivoenUso is true for a file that exists and that
    // this process cannot open for reading and writing under that lock.
    // -----------------------------------------------------------------------
    void InicBanderas(const QString &pStArchivoBanderas, platform::RDatabase *pDataBase, const QString &pStCodUsua,
                      TDateTime pDtFecProc);
    void GenerarBandera(const QString &pStMenBand);
    void CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina);
    int32_t GenerarRMT(const Variant &pDataIn);
    QString GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist);
    void GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt, QString &pStArchivoError);
    // A text literal would otherwise turn into the Boolean of the first form.
    QString GenerarSecuenciaArchivo(const QString &pStFileName, const char *pStFileExt) = delete;
    bool ArchivoenUso(const QString &pStFileName);

    // -----------------------------------------------------------------------
    // Territorial division lookups (UGnLibreDiviPol.cpp)
    //
    // The four lookup datasets are loaded through the connection of the
    // first LocalQuerys call that finds them closed and then answer every
    // later call from memory; a load that fails part-way closes the ones it
    // had opened. An unassigned locality code counts as Null.
    //
    // DiviPol checks the server's answer before it writes any field: a
    // status other than 0 raises platform::Exception with the server's
    // message ("El servidor no pudo resolver la división política (estado
    // <n>)" when the server gave none); fewer names than field names raise
    // "DiviPol: el servidor devolvió <n> nombres para <m> campos". A field
    // the dataset lacks, or a dataset not in edit or insert state, raises
    // the data layer's error, the fields before it being written already.
    // -----------------------------------------------------------------------
    RClientDataSet QryPais;
    RClientDataSet QryDpto;
    RClientDataSet QryMpio;
    RClientDataSet QryLoca;

    void LocalQuerys(RDCOMConnection *DComConnection, const Variant &Pais, const Variant &Dpto, const Variant &Mpio,
                     const Variant &Loca, QString &NomPais, QString &NomDpto, QString &NomMpio, QString &NomLoca);
    void DiviPol(RDCOMConnection *pRemoteServer, platform::TDataSet &pDataSet, const std::vector<Variant> &pVrCodigos,
                 const QStringList &pStCampos);

private:
    struct TInicioDiviPol {
        explicit TInicioDiviPol(TDtmGnLibre &m);
    };
    TInicioDiviPol FInicioDiviPol{*this};
    // A lookup of LocalQuerys: its key fields, resolved once, with the name
    // field, whose value the dataset keeps beside each key.
    struct TBusquedaDiviPol {
        platform::TLocateKey Clave;
        bool Buscar(RClientDataSet &ds, std::initializer_list<const Variant *> codigos, QString &nombre);
    };
    TBusquedaDiviPol FBusPais{platform::TLocateKey(QStringLiteral("cod_pais"), QStringLiteral("nom_pais"))};
    TBusquedaDiviPol FBusDpto{platform::TLocateKey(QStringLiteral("cod_pais;cod_dpto"), QStringLiteral("nom_mpio"))};
    TBusquedaDiviPol FBusMpio{platform::TLocateKey(QStringLiteral("cod_pais;cod_dpto;cod_mpio"), QStringLiteral("nom_mpio"))};
    TBusquedaDiviPol FBusLoca{
        platform::TLocateKey(QStringLiteral("cod_pais;cod_dpto;cod_mpio;cod_loca"), QStringLiteral("nom_mpio"))};

public:
    // -----------------------------------------------------------------------
    // Calendar and time arithmetic (UGnLibreCalendario.cpp)
    //
    // Leap years here are every fourth year, centuries included: that rule
    // decides every February clamp and the commercial end-of-February
    // adjustments. Only the final encoding of a date follows the Gregorian
    // calendar, so 29 February 2100 is clamped to and then rejected by the
    // encoder (platform::EConvertError).
    //
    // Day counts are signed 16-bit. A span whose count does not fit (more
    // than 32,767 days either way) raises platform::EMathError with
    // "El número de días entre las fechas excede el rango de la función
    // DiasEntre" (or "... DiasEntreConsol") instead of a wrapped count.
    //
    // Time spans (DiasEntreConsol kind "A", TimeEllapsed) are measured in
    // whole milliseconds, each moment's difference rounded to the nearest
    // millisecond first, so that the binary representation of a time of day
    // (10:01 minus 10:00 being a hair under one minute) never loses a unit.
    //
    // Stopwatches: five process-wide slots, 1 to 5, shared by every instance.
    // A slot number outside 1..5 raises platform::Exception with
    // "Cronómetro inválido para la función Cronometro: <n>" and touches no
    // slot; the action is checked first.
    // -----------------------------------------------------------------------
    bool EsBisiesto(uint16_t Year) const;
    uint16_t Year(TDateTime pTDFecha) const;
    uint16_t Month(TDateTime pTDFecha) const;
    uint16_t Day(TDateTime pTDFecha) const;
    TDateTime EneroPrimero(TDateTime pDTFecha) const;
    TDateTime DiciembreUltimo(TDateTime pDTFecha) const;
    TDateTime PrimerDiaDelMes(TDateTime pDTFecha) const;
    TDateTime UltimoDiaDelMes(TDateTime pDTFecha) const;
    // Month carried into 1..12 by whole years, day clamped to the month.
    TDateTime EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) const;
    // Units "D" days, "S" weeks, "M" months, "A"/"Y" years (any letter case).
    TDateTime SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia) const;
    // Kind "C" with unit "D" skips every 31st met on the way.
    TDateTime SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia,
                               QChar pChTipoCalen) const;
    void ValidarLimFecCalCom(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const;
    void ValidarLimFecCalComInic(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const;
    // Inclusive counts; kind "A" actual calendar, "C" commercial (360 days).
    int16_t DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const;
    int16_t DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const;
    // Units "H", "M", "S", "L" (milliseconds); the result is a time of day
    // only. Overflow carries upward; a field taken below zero is not
    // borrowed from the next one but raises platform::EConvertError, as an
    // hour of 24 or more does. Any other unit returns the time unchanged.
    TDateTime SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const;
    // False for a value that cannot be read as a date (a variant or a
    // conversion error); any other error reaches the caller.
    bool EsFecha(const Variant &pVrFecha) const;
    // "C" full name, anything else the short one; empty outside 1..12.
    QString NombreMes(int16_t pSmMes, QChar pChTipo) const;
    // "I" starts slot pByCronometro, "R" reads its elapsed days.
    TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion) const;
    void IniciarCronometro(uint8_t pByCronometro) const;
    TDateTime GetTiempoCronometro(uint8_t pByCronometro) const;
    // "1D:2H:30M:15S." style; negative spans give negative fields.
    QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const;

    // -----------------------------------------------------------------------
    // Numeric rounding and text formatting (UGnLibreNumeros.cpp)
    //
    // FormatearNumero writes the amount as sign, whole part, separator and
    // exactly pSmDecimales digits. The whole part is the amount truncated;
    // the digits are the rest times 10^pSmDecimales, taken in extended
    // precision and written with the picture "0" (18 significant digits,
    // then half away from zero), so the fraction has digits of its own
    // rather than what is left of the whole amount's 18. Never with regional
    // separators or grouping, and never in exponent form: from 10^18 on the
    // 18 significant digits are followed by zeros. Further:
    //   - a negative amount gets one leading "-" ("-12,75", "-0,07"); an
    //     amount that rounds to zero is written without sign;
    //   - a fraction that rounds up to a whole unit carries into the whole
    //     part (0.996 at two decimals is "1,00");
    //   - zero or fewer decimals give the amount rounded to a whole number,
    //     without separator ("13" for 12.5).
    //
    // SepararPalabras splits texts of any length.
    //
    // IntersecRangNum: a Null or empty bound leaves its range open on that
    // side, so the other range's bound decides; when both ranges are open on
    // one side the result is Null there (only two fully open ranges give
    // (Null, Null) without being disjoint). Bounds that cannot be ordered
    // against each other raise platform::EVariantError.
    //
    // The text-settings file read by FechaServidor and VersionMSSQL is
    // RutaTextosIni(): the path in the environment variable VGN_TEXTOS_INI
    // when it is set and not empty; otherwise "C:\Velmo\Version\Textos.ini"
    // on Windows and, elsewhere, $XDG_CONFIG_HOME/vgn/Textos.ini, or
    // ~/.config/vgn/Textos.ini when XDG_CONFIG_HOME is unset or empty.
    // -----------------------------------------------------------------------
    // To a multiple of 10^pSmPotenciaDiez, the unit taken in single precision;
    // a unit that single precision makes 0 or infinite raises platform::EMathError.
    long double RedondearFloat(long double pExNumero, int16_t pSmPotenciaDiez) const;
    // To a multiple of pNumeroDeRedondeo; 0 raises platform::EMathError.
    long double RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo, TTipoRedondeo pTipoRedondeo) const;
    // To cents, the third decimal rounded first. An amount whose whole part
    // does not fit 64 bits (or no number) raises platform::EMathError.
    long double RedondearVenez(long double pExNumero) const;
    long double FormatearFloat(const QString &pStFormato, long double pExNumero) const;
    QString FormatFloatDef(const QString &Format, const Variant &Value, long double Default) const;
    // General form, always with a point as decimal mark.
    QString FStFormatearFlotante(long double PExValFlot) const;
    QString FormatearNumero(long double pExNumero, const QString &pStSeparador, int16_t pSmDecimales) const;
    // Truncation "D" keeps the left part, "I" the right; justification "D"
    // pads in front, "I" behind; any other code gives empty text.
    QString CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena, QChar pChTruncamiento, QChar pChRelleno,
                             QChar pChJustificacion) const;
    // The pattern is read in lower case.
    QString FormatearFecha(TDateTime pTDFecha, const QString &pStFormato) const;
    bool EsNumero(const Variant &pVrNumero) const;
    TArrayPalabras SepararPalabras(const QString &pStFrase) const;
    TArrayVar IntersecRangNum(const Variant &pVrRango1Izq, const Variant &pVrRango1Der, const Variant &pVrRango2Izq,
                              const Variant &pVrRango2Der) const;
    // Date pattern of the database server, from the text-settings file.
    QString FechaServidor(TDateTime pDTFecha) const;
    // Configured SQL Server version; 65 when missing or not a number.
    int16_t VersionMSSQL() const;
    static QString RutaTextosIni();

    // -----------------------------------------------------------------------
    // Query helpers (UGnLibreConsultas.cpp)
    //
    // ReConsultar re-runs a parameterised dataset with new values, unless it
    // is open and every value is set and equal to its parameter; either way
    // it ends on the first record. Value i goes to parameter i; empty and
    // Null values leave their parameter as it was. More values than the
    // dataset has parameters raise platform::EDatabaseError before anything
    // is closed. An input parameter left without value raises
    // platform::EDatabaseError "No se ha asignado el parámetro <n> de la
    // consulta <name>" (n from 1) and leaves the dataset closed.
    //
    // SentenciaWhere and VerOrden work on statements of any length.
    // -----------------------------------------------------------------------
    template <TDatasetConParametros T> void ReConsultar(T &pDataset, const std::vector<Variant> &pVrValores) const
    {
        ReConsultarParametros(pDataset, pDataset.Params(), pVrValores, false);
    }
    template <TDatasetConParametros T> void ReConsultar(T &pDataset, const std::vector<Variant> &pVrValores, bool pBoForzar) const
    {
        ReConsultarParametros(pDataset, pDataset.Params(), pVrValores, pBoForzar);
    }
    // The WHERE clause of the command text (up to GROUP BY or ORDER BY), or empty.
    template <TDatasetConComando T> QString SentenciaWhere(const T &pQry) const
    {
        return SentenciaWhereDeTexto(pQry.CommandText());
    }
    // Replaces the ORDER BY clause with " ORDER BY " + pStFiltro and re-opens.
    template <TQueryConLineas T> void VerOrden(T &pQuery, const QString &pStFiltro) const
    {
        pQuery.Close();
        CambiarOrden(pQuery.SQL(), pStFiltro);
        pQuery.Open();
    }

    // Index of the first column of the grid bound to the field NomCampo,
    // names compared case-sensitively. A name bound to no column walks past
    // the last column: platform::EListError, as the grid's columns answer an
    // index out of range.
    int32_t NumeroColumna(const platform::TDBGrid &Grilla, const QString &NomCampo) const;
    // The dataset of the same name in the application's component named as
    // pDataset's owner, when that name holds "_"; pDataset itself when it
    // does not. Null when that component holds nothing of that name;
    // platform::EInvalidCast when what it holds is not a dataset. Names are
    // compared without regard to case. With nothing to resolve against (no
    // dataset, a dataset without owner, or no owned component of the
    // owner's name) the answer is pDataset as given, so a caller keeps
    // working with the dataset it had.
    platform::TDataSet *BuscarDataset(platform::TDataSet *pDataset) const;

    // The dataset-independent steps of the helpers above.
    void ReConsultarParametros(platform::TDataSet &pDataset, platform::TParams &pParams, const std::vector<Variant> &pVrValores,
                               bool pBoForzar) const;
    static QString SentenciaWhereDeTexto(const QString &pStComando);
    static void CambiarOrden(QStringList &pSlSql, const QString &pStFiltro);

    // -----------------------------------------------------------------------
    // Log clean-up (UGnLibreLimpieza.cpp)
    //
    // Both delete through the application server's "EjecutarSQL", so they need
    // an open connection with a session and nothing of the module's own log
    // state. A status of 1 raises platform::Exception with the step's prefix
    // and the server's message; any other status is success. A null
    // connection raises platform::Exception before anything is sent.
    // LimpiarLogErrores sends the user and program codes trimmed and in upper
    // case, and the log header only after the detail rows went;
    // LimpiarRegistroProc sends them as given.
    // -----------------------------------------------------------------------
    void LimpiarLogErrores(RDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID, const QString &pStCodUsua,
                           const QString &pStCodProg);
    void LimpiarRegistroProc(RDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID, const QString &pStCodUsua,
                             const QString &pStCodProg);

    // -----------------------------------------------------------------------
    // Error report (UGnLibreRptErrores.cpp; the layout in UGnLibreReporte.cpp)
    //
    // RptErrores is laid out once, when the module is created, over its three
    // data links: frxDtsErrorres on CdsRptErrores (a list never created
    // prints no rows), frxDtsGnDloge on QryGnDloge, and frxDtsGnEmpre on the
    // company dataset of the last GenerarRptError.
    //
    // GenerarRptError raises platform::Exception before anything changes
    // when it is given no company dataset. The preview window's caption is
    // the report's title line ("Reporte Errores" when that is blank).
    // -----------------------------------------------------------------------
    platform::TReport RptErrores;
    platform::TReportDataLink frxDtsErrorres;
    platform::TReportDataLink frxDtsGnDloge;
    platform::TReportDataLink frxDtsGnEmpre;
    RClientDataSet QryGnDloge;

    void GenerarRptError(int32_t pInSessionID, RClientDataSet *pQryGnEmpre, bool pBoCliente);
    void RptErroresGetValue(const QString &VarName, Variant &Value);

    // How the report presents the log lines the server wrote in neutral
    // form: the calling process's titles of its columns (column name →
    // title), used for the names in the lines, and a note the report prints
    // first (what the run did, that it was cancelled); both the caller's,
    // kept until it changes them.
    QMap<QString, QString> gMpTitulosRpt;
    QString gStNotaRpt;
    // A log line as the operator reads it: dates and decimals in the regional
    // format, counts with thousands separators, column names by their titles.
    static QString PresentarLineaRpt(const QString &pStLinea, const QMap<QString, QString> &pMpTitulos);

private:
    struct TInicioRptErrores {
        explicit TInicioRptErrores(TDtmGnLibre &m);
    };
    TInicioRptErrores FInicioRptErrores{*this};
};

// The module of the loaded plug-in, created and freed by the load functions.
extern TDtmGnLibre *DtmGnLibre;

// Flags (a line of the flag file plus a numbered row of GN_DLOGF), the
// per-company record counters of GN_CORMT, and free names for output files.

#include "UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"
#include "platform/core/Random.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <bitset>
#include <limits>

using namespace platform;

namespace {

// On Windows the colon counts too, so a drive-relative name such as "C:a.txt" splits into "C:" and
// "a.txt"; elsewhere a backslash or colon is an ordinary character of the name.
bool EsDelimitador(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'\\' || c == u'/' || c == u':';
#else
    return c == u'/';
#endif
}

// Up to and including the last path delimiter; empty when there is none.
QString CarpetaDe(const QString &ruta)
{
    // Scans from the end and keeps the delimiter, so folder plus remaining name gives back the
    // original path exactly: "/out/a.txt" yields "/out/". GenerarSecuenciaArchivo relies on this
    // when it cuts the name by the folder's length.
    for (qsizetype i = ruta.size() - 1; i >= 0; --i)
        if (EsDelimitador(ruta[i]))
            return ruta.left(i + 1);
    return {};
}

bool Existe(const QString &ruta)
{
    return !ruta.isEmpty() && QFileInfo::exists(ruta);
}

// Names that go into the maximum query as they stand: nothing but an
// identifier, optionally behind one schema name, may reach the statement.
void ValidarIdentificador(const QString &nombre, const char *que)
{
    static const QRegularExpression identificador(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$#]*(\\.[A-Za-z_][A-Za-z0-9_$#]*)?$"));
    if (!identificador.match(nombre).hasMatch())
        throw EDatabaseError(QStringLiteral("GenerarRMT: el nombre de %1 \"%2\" no es válido").arg(QLatin1String(que), nombre));
}

bool EsBloqueo(const Exception &e)
{
    const QString m = e.message();
    return m.contains(QLatin1String("locked"), Qt::CaseInsensitive) || m.contains(QLatin1String("busy"), Qt::CaseInsensitive);
}

bool EsLlaveDuplicada(const Exception &e)
{
    const QString m = e.message();
    return m.contains(QLatin1String("duplicate key"), Qt::CaseInsensitive)
           || m.contains(QLatin1String("unique"), Qt::CaseInsensitive) || m.contains(QLatin1String("23505"));
}

const QString kSelectContador =
    QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT {IF MSSQL}WITH (UPDLOCK, HOLDLOCK){fi} WHERE (COD_EMPR = "
                   ":P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) {IF PG}FOR UPDATE{fi}{IF ORA}FOR "
                   "UPDATE{fi}");
const QString kUpdateContador =
    QStringLiteral(" UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER "
                   "(NOM_TABL) = UPPER (:P_NOM_TABL)) ");
const QString kInsertContador = QStringLiteral(" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) ");

const QString kInsertBandera =
    QStringLiteral("INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, RMT_LOGP, COD_USUA, "
                   "COD_PROG,                      FEC_PROC, RMT_FLAG, TXT_FLAG )               VALUES(:PSTACT_USUA, "
                   ":PDTACT_HORA,                      :PSTACT_ESTA, :PSMCOD_EMPR,                      :PINRMT_LOGP,        "
                   "                            :PSTCOD_USUA, :PSTCOD_PROG,                      :PDTFEC_PROC, :PINRMT_FLAG,  "
                   "                    :PSTTXT_FLAG ) ");

// One drawing of a number: the counter row read under lock, the table's
// maximum, and the counter written back. Answers the number.
int32_t Numerar(RDatabase &db, int16_t empresa, const QString &tabla, const QString &columna)
{
    RQuery consulta;
    consulta.SetDatabase(&db);
    consulta.SQL() << kSelectContador;
    consulta.ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(empresa);
    consulta.ParamByName(QStringLiteral("P_NOM_TABL"))->SetAsString(tabla);
    consulta.Open();
    const bool hayFila = !consulta.IsEmpty();
    const Variant contador = hayFila ? consulta.FieldByName(QStringLiteral("RMT_MAXI"))->Value() : Variant::null();
    consulta.Close();

    consulta.SQL().clear();
    consulta.SQL() << QStringLiteral(" SELECT MAX (") + columna + QStringLiteral(") AS SECUENCIAL ") + QStringLiteral(" FROM ")
                          + tabla + QStringLiteral(" WHERE (COD_EMPR = :P_COD_EMPR) ");
    consulta.ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(empresa);
    consulta.Open();
    const int64_t maximo = consulta.FieldByName(QStringLiteral("SECUENCIAL"))->AsLargeInt();
    consulta.Close();

    int64_t resultado;
    if (!contador.isNull() && !contador.isEmpty()) {
        const int64_t c = contador.toInt64();
        resultado = c >= maximo ? c + 1 : maximo + 1;
    } else {
        resultado = maximo + 1;
    }
    if (resultado > std::numeric_limits<int32_t>::max())
        throw EDatabaseError(QStringLiteral("GenerarRMT: la secuencia de %1.%2 llegó a su máximo para la empresa %3")
                                 .arg(tabla, columna)
                                 .arg(empresa));

    consulta.SQL().clear();
    // A row with a Null counter is there already: it is given its number, not a twin.
    consulta.SQL() << (hayFila ? kUpdateContador : kInsertContador);
    consulta.ParamByName(QStringLiteral("P_RMT_MAXI"))->SetAsInteger(static_cast<int32_t>(resultado));
    consulta.ParamByName(QStringLiteral("P_COD_EMPR"))->SetAsSmallInt(empresa);
    consulta.ParamByName(QStringLiteral("P_NOM_TABL"))->SetAsString(tabla);
    consulta.ExecSQL();
    return static_cast<int32_t>(resultado);
}

} // namespace

void TDtmGnLibre::InicBanderas(const QString &pStArchivoBanderas, RDatabase *pDataBase, const QString &pStCodUsua,
                               TDateTime pDtFecProc)
{
    const QString carpeta = CarpetaDe(pStArchivoBanderas);
    if (!carpeta.isEmpty() && !QDir().mkpath(carpeta))
        throw EInOutError(QStringLiteral("No se pudo crear la carpeta %1").arg(carpeta), 5);
    AsignarConexionQueries(pDataBase);
    // Not one of the module's queries: it stays on DBGnLibre whatever InicLog does.
    delete gQrTemporalB;
    gQrTemporalB = new RQuery(&DBGnLibre);
    gQrTemporalB->SetDatabase(&DBGnLibre);
    if (gStCodProg.isEmpty())
        gStCodProg = ProgramaDelEjecutable();
    if (gStCodUsua.isEmpty())
        gStCodUsua = pStCodUsua;
    gDtFecProc = pDtFecProc;
    gDataIB =
        Variant::arrayOf({Variant(gSmCodigoEmpresa), Variant(QStringLiteral("GN_DLOGF")), Variant(QStringLiteral("RMT_FLAG"))});
}

void TDtmGnLibre::GenerarBandera(const QString &pStMenBand)
{
    // The query exists between InicBanderas and CerrarBanderas; outside that span the call stops
    // here, before anything is written to the file.
    if (!gQrTemporalB)
        throw EDatabaseError(QStringLiteral("GenerarBandera: las banderas no se han iniciado (falta InicBanderas)"));
    // The file line goes first: if the numbering or the insert then throws, the line has already
    // been written without a matching row.
    gTxArcBand.WriteLine(pStMenBand);
    gQrTemporalB->Close();
    gQrTemporalB->SQL().clear();
    gQrTemporalB->SQL() << kInsertBandera;
    TParams &p = gQrTemporalB->Params();
    p.ParamByName(QStringLiteral("PSTACT_USUA"))->SetAsString(gStCodUsua);
    p.ParamByName(QStringLiteral("PDTACT_HORA"))->SetAsDateTime(Now());
    p.ParamByName(QStringLiteral("PSTACT_ESTA"))->SetAsString(QStringLiteral("A"));
    p.ParamByName(QStringLiteral("PSMCOD_EMPR"))->SetAsSmallInt(gSmCodigoEmpresa);
    p.ParamByName(QStringLiteral("PINRMT_LOGP"))->SetAsInteger(gInRmtLogP);
    p.ParamByName(QStringLiteral("PSTCOD_USUA"))->SetAsString(gStCodUsua);
    p.ParamByName(QStringLiteral("PSTCOD_PROG"))->SetAsString(gStCodProg);
    p.ParamByName(QStringLiteral("PDTFEC_PROC"))->SetAsDateTime(gDtFecProc);
    // Outside a caller's transaction GenerarRMT commits its number before this insert runs, so a
    // failed insert leaves a gap in RMT_FLAG rather than a number used twice.
    p.ParamByName(QStringLiteral("PINRMT_FLAG"))->SetAsInteger(GenerarRMT(gDataIB));
    p.ParamByName(QStringLiteral("PSTTXT_FLAG"))->SetAsString(pStMenBand);
    gQrTemporalB->ExecSQL();
}

void TDtmGnLibre::CerrarBanderas(TDateTime /*pDtHorInic*/, TDateTime /*pDtHorFina*/)
{
    if (gBoBanderasAbierto)
        gTxArcBand.Close();
    gBoBanderasAbierto = false;
    // Setting the pointer to null after the delete is what makes the check in GenerarBandera work,
    // and lets this method be called twice without harm.
    delete gQrTemporalB;
    gQrTemporalB = nullptr;
}

int32_t TDtmGnLibre::GenerarRMT(const Variant &pDataIn)
{
    // pDataIn is an array in fixed order: company, table, column, as InicBanderas builds it.
    const int32_t empresa = pDataIn[0].toInt32();
    // Checked before the narrowing to int16_t below; otherwise company 65537 would silently become
    // company 1.
    if (empresa < std::numeric_limits<int16_t>::min() || empresa > std::numeric_limits<int16_t>::max())
        throw EDatabaseError(QStringLiteral("GenerarRMT: la empresa %1 no es un código de empresa").arg(empresa));
    const QString tabla = pDataIn[1].toString();
    const QString columna = pDataIn[2].toString();
    ValidarIdentificador(tabla, "tabla");
    ValidarIdentificador(columna, "columna");

    if (!DBGnLibre.Connected())
        DBGnLibre.Open();
    // The caller's own transaction holds the counter row until it commits.
    if (DBGnLibre.InTransaction())
        return Numerar(DBGnLibre, static_cast<int16_t>(empresa), tabla, columna);

    // SQLite transactions are driven with plain SQL statements because BEGIN IMMEDIATE is needed;
    // commit and rollback must then take the same route as the begin.
    const bool sqlite = DBGnLibre.dialect() == SqlDialect::SQLite;
    const auto deshacer = [this, sqlite] {
        try {
            if (sqlite)
                DBGnLibre.ExecSQL(QStringLiteral("ROLLBACK"));
            else
                DBGnLibre.Rollback();
        } catch (const Exception &) {
            // The error that ended the drawing is the one worth telling.
        }
    };
    constexpr int kIntentos = 5;
    // Each turn is a complete transaction, from begin to commit or rollback. Up to five are tried,
    // and just a duplicate key on a database other than SQLite leads to another turn.
    for (int intento = 1;; ++intento) {
        if (sqlite) {
            // Takes the write lock before the counter is read: a deferred
            // transaction would let two readers meet at the write.
            for (int espera = 1;; ++espera) {
                try {
                    DBGnLibre.ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
                    // Leaves the waiting loop alone; the enclosing attempt continues with the lock
                    // held.
                    break;
                } catch (const EDatabaseError &e) {
                    // A lock conflict is tolerated nine times; the tenth, or any other error at
                    // once, goes to the caller.
                    if (!EsBloqueo(e) || espera >= 10)
                        throw;
                }
            }
        } else {
            DBGnLibre.StartTransaction();
        }
        try {
            const int32_t numero = Numerar(DBGnLibre, static_cast<int16_t>(empresa), tabla, columna);
            if (sqlite)
                DBGnLibre.ExecSQL(QStringLiteral("COMMIT"));
            else
                DBGnLibre.Commit();
            return numero;
        } catch (const EDatabaseError &e) {
            // The rollback has to come before the retry, since the next turn begins a new
            // transaction on the same connection.
            deshacer();
            // Two first drawings inserted the counter row at once: the row is
            // there now and the next attempt locks it.
            if (!sqlite && EsLlaveDuplicada(e) && intento < kIntentos)
                continue;
            throw;
        } catch (...) {
            deshacer();
            throw;
        }
    }
}

// Tries numbered names in order and returns the first that is free: "/out/informe.txt" gives
// "/out/informe_001.txt", then "_002" if that exists. Nothing is created, so the name stays
// unreserved until the caller opens it.
QString TDtmGnLibre::GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist)
{
    const QString carpeta = CarpetaDe(pStFileName);
    const QString nombre = pStFileName.mid(carpeta.size());
    const qsizetype punto = nombre.lastIndexOf(u'.');
    const QString extension = punto >= 0 ? nombre.mid(punto) : QString();
    const QString base = extension.isEmpty() ? QString() : nombre.left(nombre.indexOf(extension));
    // The counter is 16-bit: 32767 is the last candidate.
    for (int n = 1; n <= std::numeric_limits<int16_t>::max(); ++n) {
        // Numbers are padded to at least three digits, so 7 becomes "007" and 1000 stays "1000".
        // The four texts go in through one arg call, so a percent sign in the path is not taken
        // for a placeholder.
        const QString candidato = QStringLiteral("%1%2_%3%4").arg(carpeta, base, QString::asprintf("%.3d", n), extension);
        if (!Existe(candidato))
            return candidato;
        // With pBoUseExist an existing file is acceptable too, provided nobody holds it open; the
        // caller then receives the name of a file that has content.
        if (pBoUseExist && !ArchivoenUso(candidato))
            return candidato;
    }
    throw EInOutError(QStringLiteral("No hay un nombre de archivo libre para %1").arg(pStFileName), 17);
}

void TDtmGnLibre::GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt, QString &pStArchivoError)
{
    Randomize();
    std::bitset<100> probados;
    for (;;) {
        const int32_t r = Random(100);
        const QString candidato = pStFileName + FormatFloat(QStringLiteral("00#"), r) + u'.' + pStFileExt;
        if (!Existe(candidato) || CanOpenExclusive(candidato, FileAccess::Write)) {
            pStArchivoError = candidato;
            return;
        }
        probados.set(static_cast<size_t>(r));
        if (probados.all())
            throw EInOutError(QStringLiteral("No hay un nombre de archivo libre para %1").arg(pStFileName), 17);
    }
}

bool TDtmGnLibre::ArchivoenUso(const QString &pStFileName)
{
    if (!Existe(pStFileName))
        return false;
    // Any refusal of exclusive read-write access counts as in use; a file that does not exist was
    // already answered with false.
    return !CanOpenExclusive(pStFileName, FileAccess::ReadWrite);
}

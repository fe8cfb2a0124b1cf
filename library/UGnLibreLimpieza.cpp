// Log clean-up: the rows of a process log go through the application server,
// which holds the database; the module keeps no connection of its own for it.
#include "library/UGnLibre.h"
#include "library/UGnLibreCodigos.h"

#include "platform/core/Exceptions.h"
#include "host/RDCOMConnection.h"

// Starts null, so it must be given an instance before anything is called through it.
TDtmGnLibre *DtmGnLibre = nullptr;

namespace {

// Both sides are trimmed and upper-cased, so a row whose stored codes carry blanks or another case
// is still matched. The placeholders appear in the order company, log number, user, program, which
// is the order in which EjecutarSQL sends the values.
const QString kSqlBorrarDetalle =
    QStringLiteral(" DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
                   "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND "
                   "(UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");

// Uses the same four conditions as the detail statement, so that both reach the same log; a change
// to one belongs in the other as well.
const QString kSqlBorrarEncabezado =
    QStringLiteral(" DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
                   "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND "
                   "(UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");

// Here the codes are compared without regard to case but are not trimmed, so blanks at the start
// of a code count.
const QString kSqlBorrarRegistro =
    QStringLiteral(" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
                   "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

// Turns the pointer into a reference, or raises with the prefix of the operation under way, so the
// user sees which clean-up failed and nothing is sent without a connection.
RDCOMConnection &conexion(RDCOMConnection *pDcomCnction, const QString &pStPrefijo)
{
    if (!pDcomCnction)
        throw platform::Exception(pStPrefijo + QStringLiteral("no hay conexión con el servidor de aplicaciones."));
    return *pDcomCnction;
}

// Runs one statement on the server; status 1 raises with the prefix and the
// server's own message.
void EjecutarSQL(RDCOMConnection &pDcomCnction, const QString &pStPrefijo, const QString &pStSentencia, int16_t pSmCodEmpr,
                 int32_t pInLogP, const QString &pStCodUsua, const QString &pStCodProg)
{
    // The statement goes first and its values follow in placeholder order; the three statements
    // above share that order, and a new one run through here has to keep it.
    Variant lVaParametros = Variant::arrayOf(
        {Variant(pStSentencia), Variant(pSmCodEmpr), Variant(pInLogP), Variant(pStCodUsua), Variant(pStCodProg)});
    Variant lVaResultado;
    QString lStMensaje;
    const Variant lVaEstado =
        pDcomCnction.AppServer().Call(QStringLiteral("EjecutarSQL"), {&lVaParametros, &lVaResultado, &lStMensaje});
    // Only status 1 is treated as a failure. The result variant is passed because the call takes
    // one, but its content is not used.
    if (lVaEstado.toInt32() == 1)
        throw platform::Exception(pStPrefijo + lStMensaje);
}

} // namespace

// Deletes a log in two requests, first its detail rows and then its header. The codes are
// normalised once, so both statements receive the same keys.
void TDtmGnLibre::LimpiarLogErrores(RDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                                    const QString &pStCodUsua, const QString &pStCodProg)
{
    const QString lStDetalle = QStringLiteral("Error al Borrar el Detalle del Log de Errores: ");
    RDCOMConnection &lCnx = conexion(pDcomCnction, lStDetalle);
    const QString lStCodUsua = gnlibre::CodigoDeLlave(pStCodUsua);
    const QString lStCodProg = gnlibre::CodigoDeLlave(pStCodProg);
    // If this raises, the header is not touched and the clean-up can be repeated with the same
    // keys. The connection was checked beforehand, so a missing one stops the work before any row
    // is deleted.
    EjecutarSQL(lCnx, lStDetalle, kSqlBorrarDetalle, pSmCodEmpr, pInSessionID, lStCodUsua, lStCodProg);
    EjecutarSQL(lCnx, QStringLiteral("Error al Borrar el Log de Errores: "), kSqlBorrarEncabezado, pSmCodEmpr, pInSessionID,
                lStCodUsua, lStCodProg);
}

// Removes the process record in one request. The codes are passed as received, without
// CodigoDeLlave, in keeping with a statement that does not trim them either.
void TDtmGnLibre::LimpiarRegistroProc(RDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                                      const QString &pStCodUsua, const QString &pStCodProg)
{
    const QString lStPrefijo = QStringLiteral("Error al Borrar el Registro del Proceso: ");
    EjecutarSQL(conexion(pDcomCnction, lStPrefijo), lStPrefijo, kSqlBorrarRegistro, pSmCodEmpr, pInSessionID, pStCodUsua,
                pStCodProg);
}

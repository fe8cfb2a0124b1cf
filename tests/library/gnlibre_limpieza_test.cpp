// Log clean-up through the application server: against the real server on a
// demo database (rows really go, and only those of the identity given), and
// against an in-test server that records every call (exact statements,
// values and their types, the order of the calls, the error texts).
#include "library/UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "host/RDCOMConnection.h"
#include "server/Db.h"
#include "server_fixture.h"
#include "fake_appserver.h"
#include "wire/ServerIdentity.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using platform::Exception;
using vgn::server::Database;
using vgn::server::DbUrl;

// The statements as the suite writes them, blank for blank.
const QString kDetalle =
    QStringLiteral(" DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
                   "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
                   "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
// Header counterpart of kDetalle: the condition is the same text and only the table differs, so
// one identity picks out the detail rows and their header. Both are compared character by
// character with what the recording server receives, which makes the runs of blanks part of the
// expected value.
const QString kEncabezado =
    QStringLiteral(" DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
                   "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
                   "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
// Here the user and program are upper-cased but not trimmed on either side. A code with a leading
// blank therefore matches no stored row, unlike in the two log statements.
const QString kRegistro =
    QStringLiteral(" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
                   "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

// Both fixtures connect through here. The class, program and address are set first because Login
// receives nothing but the credentials; the caller owns the connection returned.
std::unique_ptr<RDCOMConnection> conectar(const QString &address, const QString &user, const QString &password)
{
    auto c = std::make_unique<RDCOMConnection>();
    c->SetServerGUID(vgn::wire::serverClassId());
    c->SetServerName(vgn::wire::serverProgramId());
    c->SetAddress(address);
    c->Login(user, password);
    return c;
}

// ---------------------------------------------------------------- real server

class LimpiezaServidorTest : public ::testing::Test {
protected:
    // Opens the server's own database a second time, so the tests can insert and count rows
    // directly while the deletions under test travel through cnx_.
    void SetUp() override
    {
        db_ = std::make_unique<Database>(DbUrl::parse(server_.databaseUrl(), nullptr), 30000);
        cnx_ = conectar(server_.address(), QStringLiteral("ADMIN"), QString::fromLatin1(vgn::test::kDemoPassword));
        // The session number obtained at login doubles as the log and process number of the rows
        // below. That is why it is read after conectar, and why sesion_ + 1 can stand for another
        // log.
        sesion_ = cnx_->Session().SessionID;
    }

    // Takes the thread before the error number, while the columns list RMT_ERRO before RMT_THRD,
    // so the value list swaps them. A call ending in "1, 2" stores thread 1, error 2 and the text
    // "error 2".
    void log(int empr, int logp, const QString &usua, const QString &prog, int thrd, int erro)
    {
        vgn::server::execSql(db_->writer(),
                             QStringLiteral("INSERT INTO GN_DLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, "
                                            "RMT_ERRO, RMT_THRD, TXT_ERRO, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'ADMIN', ?, 'A')"),
                             {empr, logp, usua, prog, QDateTime::currentDateTime(), erro, thrd,
                              QStringLiteral("error %1").arg(erro), QDateTime::currentDateTime()});
    }
    // The header has neither thread nor error number: one row stands for the whole log and shares
    // the four identity columns with the rows written by log().
    void encabezado(int empr, int logp, const QString &usua, const QString &prog)
    {
        vgn::server::execSql(db_->writer(),
                             QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, "
                                            "ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?, 'ADMIN', ?, 'A')"),
                             {empr, logp, usua, prog, QDateTime::currentDateTime(), QDateTime::currentDateTime()});
    }
    // Same layout as encabezado, but the number goes to RMT_IPRO and the date to FEC_INIC, the
    // columns of the process register.
    void registro(int empr, int ipro, const QString &usua, const QString &prog)
    {
        vgn::server::execSql(db_->writer(),
                             QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, FEC_INIC, "
                                            "ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?, 'ADMIN', ?, 'A')"),
                             {empr, ipro, usua, prog, QDateTime::currentDateTime(), QDateTime::currentDateTime()});
    }
    // Counts through the same writer connection that inserted the rows. The values fill the
    // question marks from left to right.
    int cuenta(const QString &sql, const QVariantList &values = {})
    {
        return vgn::server::scalar(db_->writer(), sql, values).toInt();
    }

    // Members are destroyed in reverse order, so the connection and the database handle are
    // released while the server object still exists.
    vgn::test::TestServer server_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<RDCOMConnection> cnx_;
    int32_t sesion_ = 0;
    TDtmGnLibre modulo_;
};

TEST_F(LimpiezaServidorTest, LimpiarLogErroresBorraElLogDeLaIdentidadConTodosSusHilos)
{
    // Two threads of the same log, and rows of other identities that stay.
    log(1, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"), 0, 1);
    // The thread is not part of the statement's condition, so threads 0, 1 and 2 of this log must
    // all go with a single call.
    log(1, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"), 1, 2);
    log(1, sesion_, QStringLiteral("admin"), QStringLiteral("vgnpmtab"), 2, 3);
    log(2, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"), 0, 1);     // other company
    log(1, sesion_ + 1, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"), 0, 1); // other log
    log(1, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VNoLiqui"), 0, 1);     // other program
    // One header belongs to the identity being cleared and the other differs in program alone,
    // which shows that the header deletion is as selective as that of the detail.
    encabezado(1, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"));
    encabezado(1, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VNoLiqui"));

    // Blanks and letter case of the codes do not matter here.
    modulo_.LimpiarLogErrores(cnx_.get(), 1, sesion_, QStringLiteral("  admin "), QStringLiteral(" vgnPmtab  "));

    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ? AND "
                                    "UPPER(RTRIM(COD_PROG)) = 'VGNPMTAB'"),
                     {sesion_}),
              0);
    // Six detail rows went in and three matched. The three left are the one of company 2, the one
    // of the next log and the one of VNoLiqui.
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), 3);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR")), 1);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE UPPER(RTRIM(COD_PROG)) = 'VNOLIQUI'")), 1);
}

TEST_F(LimpiezaServidorTest, LimpiarRegistroProcNoRecortaLosCodigos)
{
    // The two rows differ only in their program, so the second one must outlive both calls below.
    registro(1, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"));
    registro(1, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VNoLiqui"));

    // Sent as given: with a leading blank the statement matches no row.
    modulo_.LimpiarRegistroProc(cnx_.get(), 1, sesion_, QStringLiteral(" ADMIN"), QStringLiteral("VGnPmtab"));
    // Both rows are still there and the call raised nothing: deleting zero rows counts as success.
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO")), 2);

    // Letter case is the statement's affair: both sides are upper-cased.
    modulo_.LimpiarRegistroProc(cnx_.get(), 1, sesion_, QStringLiteral("admin"), QStringLiteral("vgnpmtab"));
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO")), 1);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE UPPER(RTRIM(COD_PROG)) = 'VNOLIQUI'")), 1);
}

TEST_F(LimpiezaServidorTest, ElMensajeDelServidorLlegaTrasElPrefijo)
{
    // Company 9 is granted to nobody: the server refuses the detail rows.
    try {
        modulo_.LimpiarLogErrores(cnx_.get(), 9, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"));
        // FAIL leaves the test body at once, so a call that returns normally is reported here
        // instead of slipping past the checks in the handler.
        FAIL() << "no error";
    } catch (const Exception &e) {
        // The text names the detail, which is deleted first, so the refusal is reported from that
        // step and not from the header's.
        EXPECT_EQ(e.message(), QStringLiteral("Error al Borrar el Detalle del Log de Errores: El usuario no tiene "
                                              "acceso a la empresa 9."));
    }
    try {
        modulo_.LimpiarRegistroProc(cnx_.get(), 9, sesion_, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"));
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Error al Borrar el Registro del Proceso: El usuario no tiene acceso "
                                              "a la empresa 9."));
    }
}

TEST(LimpiezaSinConexionTest, UnaConexionNulaEsUnErrorYNoUnFallo)
{
    // No server is needed, hence a plain TEST without the fixture. Each method has to reject the
    // null pointer with an Exception rather than use it.
    TDtmGnLibre modulo;
    EXPECT_THROW(modulo.LimpiarLogErrores(nullptr, 1, 1, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab")), Exception);
    EXPECT_THROW(modulo.LimpiarRegistroProc(nullptr, 1, 1, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab")), Exception);
}

// ------------------------------------------------------------ recording server

namespace pb = ::vgn::appserver;

// One recorded call. The statement and its values arrive together in the array of the first
// argument and are split here; argumentos counts the arguments of the call itself, not the items
// of that array.
struct Llamada {
    QString sentencia;
    std::vector<pb::Variant> valores;
    int argumentos = 0;
};

class LimpiezaLlamadasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stands in for the server's statement call: it records what was sent, then answers with
        // the next status of estados_. A clean-up sends an array of five items, the statement and
        // four values, of which the last four end up in valores.
        fake_.methods["EjecutarSQL"] = [this](const pb::MethodCall &call, pb::MethodReply *reply) {
            Llamada l;
            l.argumentos = call.args_size();
            const auto &items = call.args(0).array_value().items();
            l.sentencia = QString::fromStdString(items[0].string_value());
            for (int i = 1; i < items.size(); ++i)
                l.valores.push_back(items[i]);
            int estado = 0;
            {
                // The recorder and llamadas() take the same lock, since a call may be served on a
                // thread other than the one running the test.
                std::lock_guard lock(m_);
                llamadas_.push_back(l);
                // Each call uses up one status from the front, and an empty list means 0. With {0,
                // 1} the first call succeeds, the second fails and a third would succeed again.
                estado = estados_.empty() ? 0 : estados_.front();
                if (!estados_.empty())
                    estados_.erase(estados_.begin());
            }
            // Status 1 is the one that carries an error text, returned in the third argument.
            // mutable_args(2) reaches an element that must already exist, so the reply has to come
            // with its arguments in place.
            if (estado == 1)
                reply->mutable_args(2)->set_string_value("tabla bloqueada");
            reply->mutable_result()->set_type(3);
            reply->mutable_result()->set_int_value(estado);
            return grpc::Status::OK;
        };
        cnx_ = conectar(QString::fromStdString(fake_.address()), QStringLiteral("ADMIN"), QStringLiteral("secreto"));
    }

    // Returns a copy made under the lock, which lets a test inspect the calls without holding the
    // mutex.
    std::vector<Llamada> llamadas()
    {
        std::lock_guard lock(m_);
        return llamadas_;
    }

    vgn::test::FakeAppServer fake_;
    std::unique_ptr<RDCOMConnection> cnx_;
    std::mutex m_;
    std::vector<Llamada> llamadas_;
    // Statuses to be answered, in call order. A test fills the list before calling the module.
    std::vector<int> estados_;
    TDtmGnLibre modulo_;
};

// Checks wire types as well as values, because the company must travel as a shorter integer than
// the log number. The ASSERT lines protect the indexing that follows; when one fails it ends this
// helper but not the test that called it.
void esperarValores(const Llamada &l, int empr, int logp, const QString &usua, const QString &prog)
{
    ASSERT_EQ(l.argumentos, 3);
    ASSERT_EQ(l.valores.size(), 4u);
    EXPECT_EQ(l.valores[0].type(), 2u); // 16-bit
    EXPECT_EQ(l.valores[0].int_value(), empr);
    EXPECT_EQ(l.valores[1].type(), 3u); // 32-bit
    EXPECT_EQ(l.valores[1].int_value(), logp);
    EXPECT_EQ(QString::fromStdString(l.valores[2].string_value()), usua);
    EXPECT_EQ(QString::fromStdString(l.valores[3].string_value()), prog);
}

TEST_F(LimpiezaLlamadasTest, LimpiarLogErroresEnviaDetalleYLuegoEncabezadoConCodigosRecortados)
{
    // A negative company has to pass through unchanged, and the tab before the program shows that
    // trimming covers more than blanks.
    modulo_.LimpiarLogErrores(cnx_.get(), -3, 123456, QStringLiteral("  nomina "), QStringLiteral("\tvgnPmtab "));
    const auto l = llamadas();
    ASSERT_EQ(l.size(), 2u);
    // The order matters: the detail is deleted before its header, so a failure in between leaves
    // the header in place.
    EXPECT_EQ(l[0].sentencia, kDetalle);
    EXPECT_EQ(l[1].sentencia, kEncabezado);
    for (const Llamada &c : l)
        esperarValores(c, -3, 123456, QStringLiteral("NOMINA"), QStringLiteral("VGNPMTAB"));
}

// The codes are trimmed as the log trims them (characters up to the blank,
// control characters included, but no other kind of space) and upper-cased
// letter for letter, as the database's UPPER does.
TEST_F(LimpiezaLlamadasTest, LosCodigosSeRecortanYSubenComoEnElLog)
{
    struct Caso {
        QString usuario, programa, usuarioEnviado, programaEnviado;
    };
    // In the first case the characters 1 and 31 lie below the blank (32) and are cut off, leaving
    // "muñoz", which goes up as "MUÑOZ".
    const Caso casos[] = {
        {QStringLiteral("\x01muñoz\x1f"), QStringLiteral("\r\nnómina\t"), QStringLiteral("MUÑOZ"), QStringLiteral("NÓMINA")},
        // A no-break space or an ideographic space is part of the code.
        {QStringLiteral("\u00a0ana "), QStringLiteral("prog\u3000"), QStringLiteral("\u00a0ANA"), QStringLiteral("PROG\u3000")},
        // One letter stays one letter.
        {QStringLiteral("weiß"), QStringLiteral("ﬁscal"), QStringLiteral("WEIß"), QStringLiteral("ﬁSCAL")},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.usuarioEnviado.toStdString());
        // The recorded calls pile up over the life of the fixture, so the list is emptied for the
        // count of two to hold in every round.
        llamadas_.clear();
        modulo_.LimpiarLogErrores(cnx_.get(), 1, 5, c.usuario, c.programa);
        const auto l = llamadas();
        ASSERT_EQ(l.size(), 2u);
        for (const Llamada &llamada : l)
            esperarValores(llamada, 1, 5, c.usuarioEnviado, c.programaEnviado);
    }
}

TEST_F(LimpiezaLlamadasTest, LimpiarRegistroProcEnviaLosCodigosSinCambios)
{
    // The counterpart of the trimming tests: outer blanks and lower case must reach the server as
    // typed, and there is one statement because the register has no header.
    modulo_.LimpiarRegistroProc(cnx_.get(), 2, 77, QStringLiteral("  nomina "), QStringLiteral("vgnPmtab "));
    const auto l = llamadas();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].sentencia, kRegistro);
    esperarValores(l[0], 2, 77, QStringLiteral("  nomina "), QStringLiteral("vgnPmtab "));
}

TEST_F(LimpiezaLlamadasTest, UnDetalleFallidoNoEnviaElEncabezado)
{
    // A single failing status hits the first statement. One recorded call at the end proves that
    // the header was not attempted.
    estados_ = {1};
    try {
        modulo_.LimpiarLogErrores(cnx_.get(), 1, 5, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"));
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Error al Borrar el Detalle del Log de Errores: tabla bloqueada"));
    }
    const auto l = llamadas();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].sentencia, kDetalle);
}

TEST_F(LimpiezaLlamadasTest, UnEncabezadoFallidoTieneSuPropioTexto)
{
    // The detail succeeds and the header fails. Both calls are counted below because the server
    // records a call before it answers.
    estados_ = {0, 1};
    try {
        modulo_.LimpiarLogErrores(cnx_.get(), 1, 5, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"));
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Error al Borrar el Log de Errores: tabla bloqueada"));
    }
    EXPECT_EQ(llamadas().size(), 2u);

    // The two earlier statuses have been used up, so the list is filled again for the single
    // statement of the register.
    estados_ = {1};
    try {
        modulo_.LimpiarRegistroProc(cnx_.get(), 1, 5, QStringLiteral("ADMIN"), QStringLiteral("VGnPmtab"));
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Error al Borrar el Registro del Proceso: tabla bloqueada"));
    }
}

TEST_F(LimpiezaLlamadasTest, SoloElEstadoUnoEsFallo)
{
    // Negative and larger numbers are included so that a test for "not zero" or "greater than
    // zero" in the module would be noticed.
    for (int estado : {0, 2, -1, 7}) {
        SCOPED_TRACE(estado);
        // Three copies, because a round makes three calls: two for the log and one for the
        // register. Four rounds give the twelve calls counted at the end.
        estados_ = {estado, estado, estado};
        EXPECT_NO_THROW(modulo_.LimpiarLogErrores(cnx_.get(), 1, 5, QStringLiteral("ADMIN"), QStringLiteral("P")));
        EXPECT_NO_THROW(modulo_.LimpiarRegistroProc(cnx_.get(), 1, 5, QStringLiteral("ADMIN"), QStringLiteral("P")));
    }
    EXPECT_EQ(llamadas().size(), 12u);
}

} // namespace

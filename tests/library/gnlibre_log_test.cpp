// The process error log of TDtmGnLibre on a real database (SQLite and the
// PostgreSQL cluster): the database row and its memo, the client-side list,
// the error text file, the program code lookup and the connection's settings
// and session set-up.

#include "gnlibre_bd.h"

#include "platform/core/DateTime.h"
#include "platform/data/ClientDataSet.h"

#include <QDir>
#include <QFile>
#include <iostream>
#include <memory>

using namespace platform;
using gnlibre_test::BaseGnLibre;

namespace {

// The memo separates its lines with this pair on any platform, whereas the error text file uses
// TextFile::LineBreak().
const QString kCrLf = QStringLiteral("\r\n");

// Runs every case once per database. The tests read the stored rows through bd_ and not through
// the module, so what they compare is what reached the table.
class GnLibreLog : public vgn::test::BackendTest<> {
protected:
    void SetUp() override
    {
        // The program row must exist before any InicLog, which looks the code up in GN_PROGR and
        // leaves it empty when it finds nothing.
        bd_ = std::make_unique<BaseGnLibre>(GetParam(), QStringList{QStringLiteral("GN_DLOGE"), QStringLiteral("GN_PROGR")});
        bd_->exec(QStringLiteral("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
                                 "VALUES ('ADMIN', :H, 'A', 'VGnPmtab', 'Mantenimiento de tablas')"),
                  {Variant(EncodeDate(2024, 1, 2))});
        datos_ = bd_->conectar();
        m_ = std::make_unique<TDtmGnLibre>();
    }

    // Starts a log for company 3 with fixed dates. The user given here counts only while the
    // module holds none, so a second call on the same module keeps the first user even if another
    // is passed.
    void iniciar(int32_t sesion = 4711, int32_t hilo = 0, const QString &usuario = QStringLiteral("ana"))
    {
        m_->InicLog(QStringLiteral("VGnPmtab"), 3, sesion, datos_.get(), usuario, EncodeDate(2024, 5, 17),
                    QStringLiteral("SELECT * FROM X"), hilo);
    }

    // The column order fixes the indexes used by the tests: 5 is the thread and 6 the memo.
    // Sorting by thread makes the position of each row predictable.
    QList<QVariantList> filasLog()
    {
        return bd_->filas(QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD, "
                                         "TXT_ERRO, ACT_ESTA, ACT_USUA FROM GN_DLOGE ORDER BY RMT_THRD"));
    }
    // Has no condition, so it is meant for moments when the table holds a single row.
    QString memo() { return bd_->valor(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE")).toString(); }

    // Walks the module's own dataset and leaves its cursor at the end. The dataset must have been
    // created by InicLog beforehand.
    QStringList lista()
    {
        QStringList out;
        TClientDataSet &c = m_->CdsRptErrores;
        for (c.First(); !c.Eof(); c.Next())
            out << c.FieldByName(QStringLiteral("TXT_ERRO"))->AsString();
        return out;
    }

    // Destruction runs from the bottom up: the module goes first, then the connection it was
    // given, then the test database.
    std::unique_ptr<BaseGnLibre> bd_;
    std::unique_ptr<RDatabase> datos_;
    std::unique_ptr<TDtmGnLibre> m_;
};

TEST_P(GnLibreLog, TextoDelCodigoEnAmbosRegistros)
{
    struct Caso {
        Variant codigo;
        QString texto;
    };
    // Halves are rounded away from zero: 12.5 gives 13 and -2.5 gives -3, where rounding to even
    // would give 12 and -2. A text that reads as a number loses its leading zeros, other text
    // stays as it is, and null yields an empty mark, "<b></b>".
    const Caso casos[] = {
        {Variant(12.5), QStringLiteral("13")},
        {Variant(-2.5), QStringLiteral("-3")},
        {Variant(QStringLiteral("0012")), QStringLiteral("12")},
        {Variant(QStringLiteral("A-17")), QStringLiteral("A-17")},
        {Variant::null(), QString()},
        {Variant(int32_t(404)), QStringLiteral("404")},
    };
    iniciar();
    QStringList esperadas;
    for (const Caso &c : casos) {
        // Every code goes through both recorders, so the list and the memo can be held against the
        // same expected lines.
        m_->GrabarLogCli(c.codigo, QStringLiteral("falla"));
        m_->GrabarLog(c.codigo, QStringLiteral("falla"));
        esperadas << QStringLiteral("<b>") + c.texto + QStringLiteral("</b>  falla");
    }
    EXPECT_EQ(lista(), esperadas);
    EXPECT_EQ(memo(), esperadas.join(kCrLf));
}

TEST_P(GnLibreLog, MensajesLimpiosDePrefijosDelControlador)
{
    struct Caso {
        QString mensaje, limpio;
    };
    // The marks are removed in any letter case, but the blanks around them stay, hence the two
    // blanks in "GN_EMPRE  caída". The last case shows a single pass: taking the inner "[Phys]"
    // out of "[Ph[Phys]ys]" forms a new "[Phys]", which is left alone.
    const Caso casos[] = {
        {QStringLiteral("[Microsoft][ODBC SQL Server Driver][SQL Server]Invalid object name 'dbo.GN_XXX'."),
         QStringLiteral("[ODBC SQL Server Driver]Invalid object name 'GN_XXX'.")},
        {QStringLiteral("[FIREDAC][Phys]Conexión perdida"), QStringLiteral("Conexión perdida")},
        {QStringLiteral("[SQL Server Native Client 11.0][sql server]Timeout"), QStringLiteral("Timeout")},
        {QStringLiteral("[SQL Server Native Client 13.0]Otro"), QStringLiteral("[SQL Server Native Client 13.0]Otro")},
        {QStringLiteral("DBO.GN_EMPRE [odbc] caída"), QStringLiteral("GN_EMPRE  caída")},
        {QStringLiteral("[Ph[Phys]ys]"), QStringLiteral("[Phys]")},
    };
    iniciar();
    QStringList esperadas;
    for (const Caso &c : casos) {
        m_->GrabarLogQ2Cli(c.mensaje);
        m_->GrabarLogQ2(c.mensaje);
        esperadas << c.limpio;
    }
    EXPECT_EQ(lista(), esperadas);
    EXPECT_EQ(memo(), esperadas.join(kCrLf));
}

TEST_P(GnLibreLog, SoloLaListaRecortaElMensaje)
{
    iniciar();
    // The list trims after removing the mark, so the blank behind "[ODBC]" disappears too.
    m_->GrabarLogCli(7, QStringLiteral("  [ODBC] con blancos  "));
    m_->GrabarLogQ2Cli(QStringLiteral("\t sin código \t"));
    m_->GrabarLog(7, QStringLiteral("  [ODBC] con blancos  "));
    EXPECT_EQ(lista(), (QStringList{QStringLiteral("<b>7</b>  con blancos"), QStringLiteral("sin código")}));
    // Five blanks follow the code: two that separate it from the message, the two at the start of
    // the message and the one that stood after the removed mark.
    EXPECT_EQ(memo(), QStringLiteral("<b>7</b>     con blancos  "));
}

TEST_P(GnLibreLog, UnaFilaPorLogConUnaLineaPorError)
{
    iniciar();
    EXPECT_FALSE(m_->gBoIndErro);
    // The two readings enclose the first recording, the one that inserts the row, and bound its
    // ACT_HORA further down.
    const TDateTime antes = Now();
    m_->GrabarLog(101, QStringLiteral("primera"));
    const TDateTime despues = Now();
    EXPECT_TRUE(m_->gBoIndErro);
    m_->GrabarLog(102, QStringLiteral("segunda"));
    m_->GrabarLogQ2(QStringLiteral("tercera"));
    const auto filas = filasLog();
    ASSERT_EQ(filas.size(), 1);
    const QVariantList &f = filas.first();
    EXPECT_EQ(f[0].toInt(), 3);
    EXPECT_EQ(f[1].toInt(), 4711);
    EXPECT_EQ(f[2].toString().trimmed(), QStringLiteral("ana"));
    EXPECT_EQ(f[3].toString().trimmed(), QStringLiteral("VGnPmtab"));
    // The row's own error number stays 0 although errors 101 and 102 were recorded; the codes live
    // in the memo text.
    EXPECT_EQ(f[4].toInt(), 0);
    EXPECT_EQ(f[5].toInt(), 0);
    EXPECT_EQ(f[6].toString(), QStringLiteral("<b>101</b>  primera\r\n<b>102</b>  segunda\r\ntercera"));
    EXPECT_EQ(f[7].toString(), QStringLiteral("A"));
    EXPECT_EQ(f[8].toString(), QStringLiteral("ana"));
    // The module keeps the row open between calls.
    EXPECT_TRUE(m_->QryInsGnDloge.Active());

    // The dates of the row, read back through the data layer.
    RQuery fechas;
    fechas.SetDatabase(&bd_->conexion());
    fechas.SQL() << QStringLiteral("SELECT FEC_PROC, ACT_HORA FROM GN_DLOGE");
    fechas.Open();
    // The process date is the one handed to InicLog, not the clock time of the recording.
    EXPECT_EQ(fechas.FieldByName(QStringLiteral("FEC_PROC"))->AsDateTime().value, EncodeDate(2024, 5, 17).value);
    const double hora = fechas.FieldByName(QStringLiteral("ACT_HORA"))->AsDateTime().value;
    const double unSegundo = 1.0 / 86400.0; // the column may keep whole seconds only
    // A date value counts days, so one second is 1/86400. The margin applies at both ends because
    // the stored time may have been cut or rounded to a whole second.
    EXPECT_GE(hora, antes.value - unSegundo);
    EXPECT_LE(hora, despues.value + unSegundo);
}

// GrabarLog looks the row up again on every call; GrabarLogQ2 keeps the row
// it holds while the log identity is unchanged.
TEST_P(GnLibreLog, SoloGrabarLogVuelveABuscarLaFila)
{
    iniciar();
    m_->GrabarLog(1, QStringLiteral("uno"));
    // The row is removed behind the module's back, while the module still holds it open.
    bd_->exec(QStringLiteral("DELETE FROM GN_DLOGE"));
    m_->GrabarLog(2, QStringLiteral("dos"));
    EXPECT_EQ(filasLog().size(), 1);
    EXPECT_EQ(memo(), QStringLiteral("<b>2</b>  dos")) << "a new row, not the deleted one extended";

    bd_->exec(QStringLiteral("DELETE FROM GN_DLOGE"));
    try {
        m_->GrabarLogQ2(QStringLiteral("tres"));
        FAIL() << "GrabarLogQ2 extends the row it holds, which is gone";
    } catch (const Exception &e) {
        // Extending a row that no longer exists must surface as an error with the prefix instead
        // of losing the message silently.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error GrabarLog: "))) << e.message().toStdString();
    }
    EXPECT_TRUE(filasLog().isEmpty());
    // The failed recording does not block the log: GrabarLog searches again, finds nothing and
    // inserts a fresh row.
    m_->GrabarLog(4, QStringLiteral("cuatro"));
    EXPECT_EQ(memo(), QStringLiteral("<b>4</b>  cuatro"));
}

// A log is reused after its rows were cleared on the server: the first
// recording after InicLog finds no row and starts a new one, whichever
// recorder it is.
TEST_P(GnLibreLog, UnLogReusadoTrasLimpiarloEmpiezaOtraFila)
{
    iniciar();
    m_->GrabarLogQ2(QStringLiteral("primera corrida"));
    bd_->exec(QStringLiteral("DELETE FROM GN_DLOGE"));
    // The identity is exactly the same as before, so it is the call to InicLog itself that makes
    // GrabarLogQ2 let go of the row it held. Without it the recording would fail as in the
    // previous test.
    iniciar();
    m_->GrabarLogQ2(QStringLiteral("segunda corrida"));
    EXPECT_EQ(filasLog().size(), 1);
    EXPECT_EQ(memo(), QStringLiteral("segunda corrida"));
}

TEST_P(GnLibreLog, ElRenglonSeCortaEn1024YElMemoNoTieneLimite)
{
    iniciar();
    const QString largo(3000, u'x');
    m_->GrabarLogQ2(largo);
    m_->GrabarLogQ2(largo);
    m_->GrabarLog(5, largo);
    const QString texto = memo();
    // Three lines cut to 1024 characters and two separators of two: 3 * 1024 + 2 * 2 = 3076.
    EXPECT_EQ(texto.size(), 3076);
    const QStringList lineas = texto.split(kCrLf);
    ASSERT_EQ(lineas.size(), 3);
    EXPECT_EQ(lineas[0], largo.left(1024));
    // The limit covers the whole line, code included. "<b>5</b>  " takes 10 characters, which
    // leaves 1014 for the message.
    EXPECT_EQ(lineas[2], (QStringLiteral("<b>5</b>  ") + largo).left(1024));

    m_->GrabarLogCli(5, largo);
    m_->GrabarLogQ2Cli(largo);
    EXPECT_EQ(lista(), (QStringList{(QStringLiteral("<b>5</b>  ") + largo).left(1024), largo.left(1024)}));
}

TEST_P(GnLibreLog, ElCorteNoPartePares)
{
    iniciar();
    // 1023 letters and then a character outside the basic plane.
    const QString texto = QString(1023, u'a') + QString::fromUcs4(U"\U0001F600") + QStringLiteral("resto");
    // The character takes two UTF-16 units, the 1024th and the 1025th. Cutting at 1024 would keep
    // half of it, so the line ends one unit earlier, at 1023.
    m_->GrabarLogQ2(texto);
    m_->GrabarLogQ2Cli(texto);
    EXPECT_EQ(memo(), QString(1023, u'a'));
    EXPECT_EQ(lista(), QStringList{QString(1023, u'a')});
}

TEST_P(GnLibreLog, HilosDistintosSonLogsDistintos)
{
    // Session, company, user and program stay the same throughout; the thread number alone
    // separates the rows.
    iniciar(4711, 1);
    m_->GrabarLog(1, QStringLiteral("del hilo uno"));
    iniciar(4711, 2);
    m_->GrabarLog(2, QStringLiteral("del hilo dos"));
    // The thread has not changed since the last recording, so this line joins the row of thread 2.
    m_->GrabarLogQ2(QStringLiteral("otra del dos"));
    // A new thread number makes GrabarLogQ2 look again: a row of its own.
    iniciar(4711, 3);
    m_->GrabarLogQ2(QStringLiteral("del hilo tres"));
    const auto filas = filasLog();
    ASSERT_EQ(filas.size(), 3);
    EXPECT_EQ(filas[0][5].toInt(), 1);
    EXPECT_EQ(filas[0][6].toString(), QStringLiteral("<b>1</b>  del hilo uno"));
    EXPECT_EQ(filas[1][5].toInt(), 2);
    EXPECT_EQ(filas[1][6].toString(), QStringLiteral("<b>2</b>  del hilo dos\r\notra del dos"));
    EXPECT_EQ(filas[2][5].toInt(), 3);
    EXPECT_EQ(filas[2][6].toString(), QStringLiteral("del hilo tres"));
}

TEST_P(GnLibreLog, ElLogEncuentraSuFilaSinImportarBlancosNiMayusculas)
{
    // A row written by another program with the key texts padded and in
    // another case is the same log.
    bd_->exec(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                             "COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ('X', :H, 'A', 3, 4711, "
                             "' ANA', 'vgnpmtab', :F, 0, 0, 'previa')"),
              {Variant(EncodeDate(2024, 5, 17)), Variant(EncodeDate(2024, 5, 17))});
    // The user arrives with a trailing blank and the stored one has a leading blank, so both sides
    // need trimming as well as a comparison that ignores case.
    iniciar(4711, 0, QStringLiteral("Ana "));
    m_->GrabarLogQ2(QStringLiteral("nueva"));
    const auto filas = filasLog();
    // A second row here would mean that the search missed the existing one. The new line is added
    // after "previa", which stays untouched.
    ASSERT_EQ(filas.size(), 1);
    EXPECT_EQ(filas[0][6].toString(), QStringLiteral("previa\r\nnueva"));
}

// Codes with accents and eñes: the row the first recording inserts is the
// row every later one finds and extends, and the program is found in
// GN_PROGR in any letter case. A letter whose capital is two letters (ß)
// stays one letter on both sides.
TEST_P(GnLibreLog, CodigosConTildesYEnesExtiendenSuPropiaFila)
{
    bd_->exec(QStringLiteral("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
                             "VALUES ('ADMIN', :H, 'A', 'Nómina', 'Liquidación de nómina')"),
              {Variant(EncodeDate(2024, 1, 2))});
    struct Caso {
        QString usuario, programa, programaGuardado;
    };
    // The third column is the program as GN_PROGR spells it. That spelling, not the one passed in,
    // is what the module must hold and write.
    const Caso casos[] = {
        {QStringLiteral("muñoz"), QStringLiteral("VGnPmtab"), QStringLiteral("VGnPmtab")},
        {QStringLiteral("Peña "), QStringLiteral("NÓMINA"), QStringLiteral("Nómina")},
        {QStringLiteral("ÁLVAREZ"), QStringLiteral("nómina"), QStringLiteral("Nómina")},
        {QStringLiteral("weiß"), QStringLiteral("vgnpmtab"), QStringLiteral("VGnPmtab")},
    };
    int32_t sesion = 100;
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.usuario.toStdString() + " / " + c.programa.toStdString());
        // A log number of its own for each case lets the query below pick out that case's row
        // among those of earlier rounds.
        ++sesion;
        // InicLog keeps a user it already has, so without this every round would go on writing as
        // the first one.
        m_->gStCodUsua.clear();
        m_->InicLog(c.programa, 3, sesion, datos_.get(), c.usuario, EncodeDate(2024, 5, 17), QString(), 0);
        EXPECT_EQ(m_->gStCodProg.toStdString(), c.programaGuardado.toStdString());
        try {
            // The recorders are mixed on purpose: GrabarLog searches for the row each time and
            // GrabarLogQ2 relies on the held one, and all four lines must land in the same row.
            m_->GrabarLog(1, QStringLiteral("uno"));
            m_->GrabarLogQ2(QStringLiteral("dos"));
            m_->GrabarLog(2, QStringLiteral("tres"));
            m_->GrabarLog(3, QStringLiteral("cuatro"));
        } catch (const Exception &e) {
            // Notes the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << e.message().toStdString();
        }
        const auto filas =
            bd_->filas(QStringLiteral("SELECT COD_USUA, COD_PROG, TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = %1").arg(sesion));
        ASSERT_EQ(filas.size(), 1);
        // The key texts as held, not upper-cased.
        EXPECT_EQ(filas[0][0].toString().trimmed().toStdString(), c.usuario.trimmed().toStdString());
        EXPECT_EQ(filas[0][1].toString().trimmed().toStdString(), c.programaGuardado.toStdString());
        EXPECT_EQ(filas[0][2].toString().toStdString(), "<b>1</b>  uno\r\ndos\r\n<b>2</b>  tres\r\n<b>3</b>  cuatro");
    }
}

// Building the line comes before the guarded block: a code that is neither
// a number nor a text fails with the variant's own message, without the
// "Error GrabarLog: " in front, and nothing is written.
TEST_P(GnLibreLog, ErroresAntesDelBloqueGuardadoPasanSinPrefijo)
{
    iniciar();
    // An array variant has no text or number form, which makes the conversion of the code fail.
    const Variant arreglo = Variant::arrayOf({Variant(int32_t(1)), Variant(int32_t(2))});
    for (bool cliente : {false, true}) {
        SCOPED_TRACE(cliente ? "GrabarLogCli" : "GrabarLog");
        // Lowered in every round; otherwise the second one would find it still raised by the first
        // and prove nothing.
        m_->gBoIndErro = false;
        // Stays empty when no variant error arrives, which the check after the handler turns into
        // a failure. Any other exception type escapes the handler and fails the test.
        std::string mensaje;
        try {
            if (cliente)
                m_->GrabarLogCli(arreglo, QStringLiteral("no llega"));
            else
                m_->GrabarLog(arreglo, QStringLiteral("no llega"));
        } catch (const EVariantError &e) {
            mensaje = e.message().toStdString();
        }
        EXPECT_FALSE(mensaje.empty()) << "a variant error was raised";
        EXPECT_EQ(mensaje.find("Error GrabarLog"), std::string::npos) << mensaje;
        // The indicator goes up before the code text is built.
        EXPECT_TRUE(m_->gBoIndErro);
    }
    EXPECT_TRUE(filasLog().isEmpty());
    EXPECT_TRUE(lista().isEmpty());
    // The log goes on afterwards.
    m_->GrabarLog(5, QStringLiteral("sigue"));
    EXPECT_EQ(memo(), QStringLiteral("<b>5</b>  sigue"));
}

TEST_P(GnLibreLog, InicLogConservaElPrimerUsuarioYBuscaElPrograma)
{
    iniciar(1, 0, QStringLiteral("ana"));
    EXPECT_EQ(m_->gStCodUsua, QStringLiteral("ana"));
    EXPECT_EQ(m_->gStCodProg, QStringLiteral("VGnPmtab"));
    EXPECT_EQ(m_->gSmCodigoEmpresa, 3);
    EXPECT_EQ(m_->gInRmtLogP, 1);
    EXPECT_EQ(m_->gDtFecProc.value, EncodeDate(2024, 5, 17).value);

    // Company, log and thread are replaced by the new values while the user stays "ana". The code
    // is passed in another letter case to show that the stored spelling wins.
    m_->InicLog(QStringLiteral("vgnPMTAB"), 9, 2, datos_.get(), QStringLiteral("luis"), EncodeDate(2024, 6, 1), QString(), 5);
    EXPECT_EQ(m_->gStCodUsua, QStringLiteral("ana"));
    EXPECT_EQ(m_->gStCodProg, QStringLiteral("VGnPmtab")) << "the form stored in GN_PROGR";
    EXPECT_EQ(m_->gSmCodigoEmpresa, 9);
    EXPECT_EQ(m_->gInRmtLogP, 2);
    EXPECT_EQ(m_->gInRmtThrd, 5);
    // The lookup query is closed again once the program code has been taken from it.
    EXPECT_FALSE(m_->QryGnProgr.Active());

    // A user made of blanks counts as none, so this time the argument is accepted.
    m_->gStCodUsua = QStringLiteral("   ");
    m_->InicLog(QStringLiteral("NOEXISTE"), 9, 2, datos_.get(), QStringLiteral("luis"), EncodeDate(2024, 6, 1), QString(), 5);
    EXPECT_EQ(m_->gStCodUsua, QStringLiteral("luis"));
    EXPECT_EQ(m_->gStCodProg, QString()) << "a program missing from GN_PROGR leaves the code empty";
}

TEST_P(GnLibreLog, InicLogVaciaLaListaYLaBanderaDeError)
{
    iniciar();
    m_->GrabarLogQ2Cli(QStringLiteral("uno"));
    m_->GrabarLogQ2Cli(QStringLiteral("dos"));
    EXPECT_TRUE(m_->gBoIndErro);
    // The form without arguments must clear the list and the flag just as the full form does; the
    // second half repeats the check with iniciar().
    m_->InicLog();
    EXPECT_FALSE(m_->gBoIndErro);
    EXPECT_TRUE(lista().isEmpty());
    m_->GrabarLogQ2Cli(QStringLiteral("tres"));
    iniciar();
    EXPECT_FALSE(m_->gBoIndErro);
    EXPECT_TRUE(lista().isEmpty());
}

TEST_P(GnLibreLog, LaListaSinCrearFallaConElErrorDelDataset)
{
    // The list does not exist until InicLog creates it, and the dataset's own exception type comes
    // through unchanged.
    EXPECT_THROW(m_->GrabarLogCli(1, QStringLiteral("x")), EDatabaseError);
    EXPECT_THROW(m_->GrabarLogQ2Cli(QStringLiteral("x")), EDatabaseError);
    // InicLog without arguments is all the client-side list needs.
    m_->InicLog();
    m_->GrabarLogQ2Cli(QStringLiteral("x"));
    EXPECT_EQ(lista(), QStringList{QStringLiteral("x")});
}

TEST_P(GnLibreLog, ErroresDeLaBaseLlevanElPrefijoYNoDejanCambiosPendientes)
{
    // The pattern matches a line that ends in FALLA, such as "<b>1</b>  FALLA", so this recording
    // is refused while the one with "buena" is accepted.
    bd_->rechazarInserciones(QStringLiteral("GN_DLOGE"), QStringLiteral("TXT_ERRO"), QStringLiteral("%FALLA"),
                             QStringLiteral("rechazado por la prueba"));
    iniciar();
    try {
        m_->GrabarLog(1, QStringLiteral("FALLA"));
        FAIL() << "the insert was refused";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error GrabarLog: "))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("rechazado por la prueba"))) << e.message().toStdString();
    }
    EXPECT_TRUE(m_->gBoIndErro);
    // The query is still in insert mode after the refusal. The next recording has to start from a
    // clean row, and the memo below confirms that none of the refused text was carried along.
    EXPECT_EQ(m_->QryInsGnDloge.State(), dsInsert);
    m_->GrabarLogQ2(QStringLiteral("buena"));
    EXPECT_EQ(memo(), QStringLiteral("buena"));

    // A missing table is a database error as well.
    bd_->exec(QStringLiteral("DROP TABLE GN_DLOGE"));
    try {
        m_->GrabarLog(1, QStringLiteral("sin tabla"));
        FAIL() << "GN_DLOGE is gone";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error GrabarLog: "))) << e.message().toStdString();
    }
}

TEST_P(GnLibreLog, GrabarTituloEscribeElTextoConUnBlanco)
{
    // Writing needs gTxArcErro to be open, and the caller is in charge of assigning, opening and
    // closing it.
    EXPECT_THROW(m_->GrabarTitulo(QStringLiteral("sin abrir")), EInOutError);
    const QString ruta = bd_->carpeta() + QStringLiteral("/errores.txt");
    m_->gTxArcErro.Assign(ruta);
    m_->gTxArcErro.Rewrite();
    // A title is written as given, so the "[ODBC]" that the recorders would remove stays in the
    // file.
    m_->GrabarTitulo(QStringLiteral("Título [ODBC]"));
    m_->GrabarTitulo(QString());
    m_->gTxArcErro.Close();
    // A title is not an error and leaves the indicator down.
    EXPECT_FALSE(m_->gBoIndErro);
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A blank follows the text before the line break, so an empty title still produces a line with
    // one blank.
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QStringLiteral("Título [ODBC] ") + TextFile::LineBreak() + QStringLiteral(" ") + TextFile::LineBreak());
    EXPECT_THROW(m_->GrabarTitulo(QStringLiteral("cerrado")), EInOutError);
}

TEST_P(GnLibreLog, CerrarLogDaLaHoraFinal)
{
    const TDateTime antes = Now();
    TDateTime fin;
    // The start date lies decades back and the result must still fall between the two clock
    // readings, so the final time does not depend on it.
    m_->CerrarLog(EncodeDate(2000, 1, 1), fin);
    EXPECT_GE(fin.value, antes.value);
    EXPECT_LE(fin.value, Now().value);
}

TEST_P(GnLibreLog, CopiarErroresDesdeUnPaqueteDeDatos)
{
    TClientDataSet origen;
    origen.FieldDefs().Add(QStringLiteral("COD_EMPR"), ftSmallint);
    // CopiarErrores looks for this field by name. The packet built further down with TXT_ERRO
    // instead is refused.
    origen.FieldDefs().Add(QStringLiteral("TEX_EROR"), ftMemo);
    origen.CreateDataSet();
    const QStringList textos = {QStringLiteral("<b>1</b>  ya marcado"), QStringLiteral("[ODBC] sin limpiar"),
                                QStringLiteral("línea\r\ncon salto & <signos>"), QString(1500, u'z')};
    for (const QString &t : textos)
        origen.AppendRecord({Variant(int16_t(3)), Variant(t)});
    const QString paquete = origen.XMLData();

    // Never opened: taken as empty.
    m_->InicLog();
    m_->GrabarLogQ2Cli(QStringLiteral("propia"));
    // Recording "propia" raised the indicator, so it is lowered here to show that copying does not
    // raise it.
    m_->gBoIndErro = false;
    // Copied twice because each call appends to what the list holds: one own line plus two times
    // four gives nine.
    m_->CopiarErrores(paquete);
    m_->CopiarErrores(paquete);
    QStringList esperadas{QStringLiteral("propia")};
    for (int i = 0; i < 2; ++i)
        for (const QString &t : textos)
            esperadas << t.left(1024);
    EXPECT_EQ(lista(), esperadas);
    EXPECT_FALSE(m_->gBoIndErro);

    TClientDataSet otro;
    otro.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftMemo);
    otro.CreateDataSet();
    otro.AppendRecord({Variant(QStringLiteral("no es TEX_EROR"))});
    // Two ways to refuse a packet: a well-formed one without the expected field, and one whose XML
    // stops halfway.
    EXPECT_THROW(m_->CopiarErrores(otro.XMLData()), EDatabaseError);
    EXPECT_THROW(m_->CopiarErrores(QStringLiteral("<DATAPACKET Version=\"2.0\"><METADATA>")), EDatabaseError);
    EXPECT_EQ(lista(), esperadas) << "a refused packet copies nothing";
}

TEST(GnLibreConexion, SentenciasDeSesionPorControlador)
{
    struct Caso {
        QString driver;
        QStringList sentencias;
    };
    // The driver name is recognised in any letter case. A driver without session statements, or an
    // empty name, yields an empty list and not an error.
    const Caso casos[] = {
        {QStringLiteral("MSSQL"), {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")}},
        {QStringLiteral("mssql"), {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")}},
        {QStringLiteral("ORA"), {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")}},
        {QStringLiteral("Ora"), {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")}},
        {QStringLiteral("PG"), {}},
        {QStringLiteral("SQLITE"), {}},
        {QString(), {}},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(TDtmGnLibre::SentenciasSesion(c.driver), c.sentencias) << c.driver.toStdString();
}

TEST_P(GnLibreLog, LaConexionPropiaSaleDeLaConfiguracion)
{
    // The expected driver follows the database the case is running on, so the check holds for
    // both.
    EXPECT_EQ(m_->DBGnLibre.DriverName(), bd_->esPostgres() ? QStringLiteral("PG") : QStringLiteral("SQLITE"));
    EXPECT_FALSE(m_->DBGnLibre.LoginPrompt());
    EXPECT_FALSE(m_->DBGnLibre.RTransac());
    EXPECT_EQ(m_->DBGnLibre.RIsolationLevel(), 0);
    // Connecting runs the session set-up of the driver (nothing for these two).
    m_->DBGnLibre.Open();
    EXPECT_TRUE(m_->DBGnLibre.Connected());
    EXPECT_FALSE(m_->DBGnLibre.InTransaction());
}

TEST(GnLibreConexion, ArchivoDeConfiguracionYEntorno)
{
    vgn::test::TempDir dir;
    const QString ini = dir.file(QStringLiteral("GnLibre.ini"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The other section comes first and also has a DATABASE, so a reader that ignored section
        // names would pick up "no" instead of "nomina".
        f.write("[Otra]\nDATABASE=no\n[DBGnLibre]\nDriverID=PG\nSERVER=db.interna\nDATABASE=nomina\n"
                "USER_NAME=velmo\nPORT=5433\n");
    }
    // These variables take precedence over the file, so any left over from the surrounding
    // environment would change the expected list.
    for (const char *v : {"VGN_GNLIBRE_DRIVERID", "VGN_GNLIBRE_SERVER", "VGN_GNLIBRE_PORT", "VGN_GNLIBRE_DATABASE",
                          "VGN_GNLIBRE_USER_NAME", "VGN_GNLIBRE_PASSWORD", "VGN_GNLIBRE_ODBC_DRIVER", "VGN_GNLIBRE_ODBC_OPTIONS"})
        qunsetenv(v);
    qputenv("VGN_GNLIBRE_INI", ini.toUtf8());
    EXPECT_EQ(TDtmGnLibre::RutaConexionIni(), ini);
    // The order is the module's own: the file names PORT last, yet it comes out before DATABASE.
    // Keys that are not set do not appear.
    EXPECT_EQ(TDtmGnLibre::ParametrosConexion(),
              (QStringList{QStringLiteral("DriverID=PG"), QStringLiteral("SERVER=db.interna"), QStringLiteral("PORT=5433"),
                           QStringLiteral("DATABASE=nomina"), QStringLiteral("USER_NAME=velmo")}));
    // The value contains an equals sign and a semicolon, which must arrive whole and not be taken
    // for separators.
    qputenv("VGN_GNLIBRE_PASSWORD", "s=cr;eto");
    qputenv("VGN_GNLIBRE_SERVER", "127.0.0.1");
    // Built after the variables are set, so that its connection picks them up. SERVER then comes
    // from the environment and DATABASE, which has no variable, still from the file.
    TDtmGnLibre m;
    EXPECT_EQ(m.DBGnLibre.Param(QStringLiteral("SERVER")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m.DBGnLibre.Param(QStringLiteral("PASSWORD")), QStringLiteral("s=cr;eto"));
    EXPECT_EQ(m.DBGnLibre.Param(QStringLiteral("DATABASE")), QStringLiteral("nomina"));
    qunsetenv("VGN_GNLIBRE_PASSWORD");
    qunsetenv("VGN_GNLIBRE_SERVER");

    // With no explicit path the file is looked for under the user's configuration directory.
    qunsetenv("VGN_GNLIBRE_INI");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    EXPECT_EQ(TDtmGnLibre::RutaConexionIni(), dir.path() + QStringLiteral("/vgn/GnLibre.ini"));
}

// The host started from PROCESO.EXE: this program copied under that name
// runs the disabled case below, which reports the program code it found.
TEST_P(GnLibreLog, ProgramaDelEjecutableDelHost)
{
    // Stored as "Proceso" while the executable is called PROCESO, so the child's output shows
    // whether the stored spelling was used.
    bd_->exec(QStringLiteral("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
                             "VALUES ('ADMIN', :H, 'A', 'Proceso', 'Un proceso')"),
              {Variant(EncodeDate(2024, 1, 2))});
    const QString copia = bd_->carpeta() + QStringLiteral("/PROCESO.EXE");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copia));
    // Runs a single test case in the copied program. Its name carries the DISABLED_ mark, which
    // keeps it out of normal runs, where the executable has another name.
    gnlibre_test::ProcesoHijo hijo(QStringLiteral("GnLibreHijo.DISABLED_ProgramaEnElHijo"), {}, copia);
    // The child is waited for before its output is read, and its error output is shown if the exit
    // code is not 0.
    const int codigo = hijo.terminar();
    EXPECT_EQ(codigo, 0) << hijo.errores().toStdString();
    EXPECT_TRUE(hijo.salida().contains(QStringLiteral("programa=[Proceso]"))) << hijo.salida().toStdString();
}

// The child works on the parent's database, named by the environment.
TEST(GnLibreHijo, DISABLED_ProgramaEnElHijo)
{
    // The code is the bare file name, without directory or extension and in the case of the file.
    EXPECT_EQ(TDtmGnLibre::ProgramaDelEjecutable(), QStringLiteral("PROCESO"));
    TDtmGnLibre m;
    RDatabase datos;
    datos.Params() = TDtmGnLibre::ParametrosConexion();
    // With an empty program argument InicLog falls back on the name of the executable and looks
    // that up in GN_PROGR.
    m.InicLog(QString(), 1, 1, &datos, QStringLiteral("ana"), Now(), QString(), 0);
    // The parent searches the output for this exact form, so both have to change together.
    std::cout << "programa=[" << m.gStCodProg.toStdString() << "]" << std::endl;
}

// Creates the cases of the parameterised suite for the two databases; the plain TEST cases run
// once regardless.
VGN_ON_BOTH_DATABASES(GnLibreLog);

} // namespace

// The base process form against the real application server on a demo
// database: login with the session parameters, the session variables it
// fills, the company selector and its handler, the company row, closing.
#include "host/TFrmFormaProcesos.h"

#include "host/Ugnproce.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "process_session.h"
#include "server_fixture.h"

#include <QCloseEvent>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

using platform::Application;

// Builds the base process form against a live application server and checks what its creation
// leaves behind. The session parameters go in through global variables; creating the form logs in,
// fills the global session variables and the application's tag, loads the company selector and
// opens the row of the chosen company. Choosing another company takes the same route through
// cmbEmpresaChange, and closing the form ends the session. Because those globals outlive a form,
// SetUp has to restore them before each test, and tests change single parameters before they
// create the form.
class FormaProcesosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vgn::test::setProcessSession(server_.address(), QString::fromLatin1(vgn::test::kDemoPassword), QString(),
                                     QStringLiteral("VGnPmtab"));
        // The form's results are blanked so that a value left by an earlier test cannot satisfy a
        // check.
        gInSessionID = 0;
        gStCodiUsua = gStPassUsua = gStCodiEmpr = gStTipoUsuario = QString();
        gBoUsuaAudi = false;
        Application().SetTag(0);
    }

    vgn::test::TestServer server_;
    // Takes the message boxes in place of the user, so none waits for an answer and a test can
    // count them.
    platform::ScopedMessageBoxCapture boxes_;
};

TEST_F(FormaProcesosTest, ElInicioAbreLaSesionYLlenaLasVariables)
{
    // The blanks are deliberate: the form must trim them, giving "2" as the company code and 2 as
    // the tag.
    gStParEmp = QStringLiteral(" 2 ");
    TFrmFormaProcesos forma;

    EXPECT_GT(gInSessionID, 0);
    EXPECT_EQ(gInSessionID, forma.DCOMCnction->Session().SessionID);
    EXPECT_EQ(gStCodiUsua, QStringLiteral("ADMIN"));
    EXPECT_EQ(gStPassUsua, QString::fromLatin1(vgn::test::kDemoPassword));
    EXPECT_EQ(gStTipoUsuario, QStringLiteral("ADMIN"));
    EXPECT_TRUE(gBoUsuaAudi);
    EXPECT_EQ(gStCodiEmpr, QStringLiteral("2"));
    EXPECT_EQ(Application().Tag(), 2);

    ASSERT_EQ(forma.cmbEmpresa->count(), 2);
    EXPECT_EQ(forma.cmbEmpresa->itemText(0), QStringLiteral("INDUSTRIAS ANDINAS DEL VALLE S.A.S."));
    // The codes run parallel to the visible names, so index 0 is company 1 and index 1 is company
    // 2.
    EXPECT_EQ(forma.cmbEmpresa->Codigos(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(forma.cmbEmpresa->Codigo(), QStringLiteral("2"));

    ASSERT_TRUE(forma.QryGnEmpre->Active());
    // The query holds the chosen company's row alone, though the user has two companies.
    EXPECT_EQ(forma.QryGnEmpre->RecordCount(), 1);
    EXPECT_EQ(forma.QryGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString(),
              QStringLiteral("COMERCIALIZADORA DEL CARIBE LTDA."));
    EXPECT_FALSE(forma.QryGnEmpre->FieldByName(QStringLiteral("BMP_REPO"))->IsNull());
    EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(FormaProcesosTest, CadaUsuarioLlenaSusPropiasVariables)
{
    struct Caso {
        const char *usuario;
        const char *tipo;
        bool auditoria;
        const char *empresa;
    };
    // User code, type and audit flag differ from one user to the next, so a
    // swapped or fixed value shows.
    const Caso casos[] = {{"admin", "ADMIN", true, "1"}, {"NOMINA", "USUARIO", false, "1"}, {"consulta", "CONSULTA", false, "2"}};
    int32_t anterior = 0;
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.usuario);
        gStParUsu = QString::fromLatin1(c.usuario);
        // Set to the opposite of what is expected, so a form that never writes the flag fails.
        gBoUsuaAudi = !c.auditoria;
        // Lives for one pass of the loop, so each user's form is gone before the next one logs in.
        TFrmFormaProcesos forma;
        EXPECT_GT(gInSessionID, 0);
        // Each login must get a session number different from the one before it.
        EXPECT_NE(gInSessionID, anterior);
        EXPECT_EQ(gInSessionID, forma.DCOMCnction->Session().SessionID);
        anterior = gInSessionID;
        // The code comes back in upper case: "admin" goes in and "ADMIN" is stored.
        EXPECT_EQ(gStCodiUsua, QString::fromLatin1(c.usuario).toUpper());
        EXPECT_EQ(gStPassUsua, QString::fromLatin1(vgn::test::kDemoPassword));
        EXPECT_EQ(gStTipoUsuario, QString::fromLatin1(c.tipo));
        EXPECT_EQ(gBoUsuaAudi, c.auditoria);
        EXPECT_EQ(gStCodiEmpr, QString::fromLatin1(c.empresa));
        EXPECT_EQ(Application().Tag(), QString::fromLatin1(c.empresa).toInt());
    }
}

TEST_F(FormaProcesosTest, LaEmpresaDelParametroOLaPrimera)
{
    struct Caso {
        const char *usuario;
        const char *empresa;
        int esperada;
    };
    // The parameter may be a code or a name in either case: the lower-case name gives 2. Empty
    // gives the first company, and so does 77, which is no company of the list.
    const Caso casos[] = {{"ADMIN", "", 1},
                          {"ADMIN", "1", 1},
                          {"ADMIN", "comercializadora del caribe ltda.", 2},
                          {"ADMIN", "77", 1},
                          {"NOMINA", "2", 1}}; // a company not granted: the first granted one
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::string(c.usuario) + " / " + c.empresa);
        gStParUsu = QString::fromLatin1(c.usuario);
        gStParEmp = QString::fromUtf8(c.empresa);
        TFrmFormaProcesos forma;
        // The tag, the global code and the open row each hold the company on their own, and they
        // must agree.
        EXPECT_EQ(Application().Tag(), c.esperada);
        EXPECT_EQ(gStCodiEmpr, QString::number(c.esperada));
        EXPECT_EQ(forma.QryGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger(), c.esperada);
    }
}

TEST_F(FormaProcesosTest, UnInicioFallidoDiceQuePasoSinMostrarLaClave)
{
    struct Caso {
        const char *servidor;
        const char *usuario;
        const char *clave;
        const char *texto;
    };
    // Owns the characters that the table below points to through c_str(), so it has to live as
    // long as the table.
    const std::string direccion = server_.address().toStdString();
    const Caso casos[] = {
        {direccion.c_str(), "ADMIN", "otra-clave-123", "No fue posible iniciar la sesión del usuario ADMIN"},
        {direccion.c_str(), "NADIE", "otra-clave-123", "Usuario o contraseña incorrectos."},
        {"", "ADMIN", "otra-clave-123", "No se indicó el servidor de aplicaciones"},
        {direccion.c_str(), "  ", "otra-clave-123", "No se indicó el usuario"},
    };
    // The first two cases are refused by the server. An empty address and a user made of blanks
    // have their own messages saying what was not given.
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.texto);
        gStParSrv = QString::fromLatin1(c.servidor);
        gStParUsu = QString::fromLatin1(c.usuario);
        gStParPas = QString::fromLatin1(c.clave);
        try {
            TFrmFormaProcesos forma;
            ADD_FAILURE() << "no error";
        } catch (const platform::Exception &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.texto))) << e.message().toStdString();
            // The error text is shown to the user, so the password that was tried must not appear
            // in it.
            EXPECT_FALSE(e.message().contains(gStParPas));
        }
        // Still the 0 from SetUp, since no case gets as far as a session.
        EXPECT_EQ(gInSessionID, 0);
    }
}

// A descendant's own resource, and its handlers after the inherited ones.
class FormaHija : public TFrmFormaProcesos {
public:
    // The function passed to the base builds the child widgets under the object names the base
    // form works with; the parents given to them own and free them.
    FormaHija()
        : TFrmFormaProcesos(nullptr, [](QWidget *w) {
              w->setObjectName(QStringLiteral("FrmHija"));
              auto *panel = new QFrame(w);
              panel->setObjectName(QStringLiteral("PnlOkCancel"));
              (new QPushButton(panel))->setObjectName(QStringLiteral("BitBtnAcepta"));
              (new TVSDBQbe(panel))->setObjectName(QStringLiteral("VSDBQbe1"));
              (new QLabel(w))->setObjectName(QStringLiteral("LbEmpresa"));
              (new TVsCmbCodigo(w))->setObjectName(QStringLiteral("cmbEmpresa"));
          })
    {
        // Called here and not left to the base constructor, because virtual calls reach the
        // overrides of FormaHija only once the base part is complete.
        FormCreate(this);
    }
    void cmbEmpresaChange(QObject *Sender) override
    {
        TFrmFormaProcesos::cmbEmpresaChange(Sender);
        // The inherited handler has already changed the company, so the tag noted is the new one.
        // If that handler raises, nothing is noted.
        etiquetas << Application().Tag();
    }
    void FormClose(QObject *Sender, TCloseAction &Action) override
    {
        // Read before the inherited handler runs, which is what ends the session.
        cerradaConSesion = DCOMCnction->LoggedIn();
        TFrmFormaProcesos::FormClose(Sender, Action);
    }
    QList<int> etiquetas;
    bool cerradaConSesion = false;
};

TEST_F(FormaProcesosTest, ElSelectorDeEmpresaLlegaALaFormaHijaDespuesDelHeredado)
{
    FormaHija forma;
    // The creation of the form already went through the handler once, for the first company.
    EXPECT_EQ(forma.etiquetas, QList<int>{1});

    // The user picks the second company.
    forma.cmbEmpresa->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
    // the test emits it.
    emit forma.cmbEmpresa->activated(1);
    EXPECT_EQ(forma.etiquetas, (QList<int>{1, 2}));
    EXPECT_EQ(Application().Tag(), 2);
    EXPECT_EQ(gStCodiEmpr, QStringLiteral("2"));
    EXPECT_EQ(forma.DCOMCnction->Session().Company, 2);
    EXPECT_EQ(forma.QryGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger(), 2);
    EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(FormaProcesosTest, UnaEmpresaRechazadaDejaLaAnterior)
{
    FormaHija forma;
    // Added to the selector alone, at index 2 after the two real companies; the server does not
    // grant code 9 to this user.
    forma.cmbEmpresa->Agregar(QStringLiteral("EMPRESA AJENA"), QStringLiteral("9"));
    forma.cmbEmpresa->setCurrentIndex(2);
    emit forma.cmbEmpresa->activated(2);

    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_TRUE(boxes_.calls()[0].text.contains(QStringLiteral("9"))) << boxes_.calls()[0].text.toStdString();
    EXPECT_EQ(Application().Tag(), 1);
    // The selector must return to company 1 as well, or it would show a company that the session
    // is not in.
    EXPECT_EQ(forma.cmbEmpresa->Codigo(), QStringLiteral("1"));
    // A normal return of the inherited handler would have added a second 1, so the list of one
    // shows that the refusal left it by an exception.
    EXPECT_EQ(forma.etiquetas, QList<int>{1});
}

TEST_F(FormaProcesosTest, CerrarTerminaLaSesion)
{
    FormaHija forma;
    forma.show();
    const auto token = forma.DCOMCnction->Session().SessionID;
    ASSERT_GT(token, 0);
    forma.close();
    // The descendant's FormClose still found the session open, while after close() it has ended.
    // The form is a local, so it can still be asked.
    EXPECT_TRUE(forma.cerradaConSesion);
    EXPECT_FALSE(forma.DCOMCnction->LoggedIn());
    EXPECT_FALSE(forma.isVisible());
    EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(FormaProcesosTest, CambiarTamanoYAltura)
{
    TFrmFormaProcesos forma;
    forma.CambiarTamano(900, 640);
    EXPECT_EQ(forma.size(), QSize(900, 640));
    // Changes the height and keeps the width of 900 set before.
    forma.CambiarAltura(700);
    EXPECT_EQ(forma.size(), QSize(900, 700));
}

} // namespace

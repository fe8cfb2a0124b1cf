// The error report of the module against the real application server: a
// "Procesar" run leaves its inconsistencies in the session's log, and
// GenerarRptError fetches them through DtsPGnDloge and shows them under the
// company's header. The preview is answered through the application
// object's dialog responder; what it shows is read from its prepared pages.
#include "library/UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"
#include "platform/ui/ReportPreview.h"
#include "platform/ui/Responder.h"
#include "server/Db.h"
#include "backends.h"
#include "server_fixture.h"
#include "wire/ServerIdentity.h"

#include <QDateTime>
#include <QDialog>
#include <QRegularExpression>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <optional>

namespace {

using platform::TPreparedReport;
using platform::TReportItem;
using platform::Variant;
using vgn::server::Database;
using vgn::server::DbUrl;

// What one showing of the preview held.
struct Vista {
    TPreparedReport paginas;
    QString titulo;
    double zoom = 0;
};

class RptErroresServidorTest : public vgn::test::BackendTest<> {
protected:
    void SetUp() override
    {
        baseDatos_ = std::make_unique<vgn::test::TestDatabase>(postgres());
        server_ = std::make_unique<vgn::test::TestServer>(baseDatos_->url());
        db_ = std::make_unique<Database>(DbUrl::parse(baseDatos_->url(), nullptr), 30000);
        cnx_ = conectar();
        sesion_ = cnx_->Session().SessionID;

        empresa_.SetName(QStringLiteral("QryGnEmpre"));
        empresa_.SetProviderName(QStringLiteral("DtsPGnEmpre"));
        empresa_.SetRemoteServer(cnx_.get());
        empresa_.Params().CreateParam(platform::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
        empresa_.Params().ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(1);
        empresa_.Open();

        modulo_.gStCodUsua = QStringLiteral("ADMIN");
        modulo_.gStCodProg = QStringLiteral("VGnPmtab");
        modulo_.gStTituloRpt = QStringLiteral("Proceso Mantenimiento de Tablas");
        modulo_.gStRptDefinicion = QStringLiteral("Inconsistencias de Proceso Mantenimiento de Tablas");

        responder_.emplace([this](QDialog &d) {
            auto *preview = qobject_cast<platform::TReportPreview *>(&d);
            ASSERT_NE(preview, nullptr) << d.objectName().toStdString();
            vistas_.push_back({preview->prepared(), preview->windowTitle(), preview->zoom()});
            preview->accept();
        });
    }

    void TearDown() override { responder_.reset(); }

    std::unique_ptr<RDCOMConnection> conectar()
    {
        auto c = std::make_unique<RDCOMConnection>();
        c->SetServerGUID(vgn::wire::serverClassId());
        c->SetServerName(vgn::wire::serverProgramId());
        c->SetAddress(server_->address());
        c->Login(QStringLiteral("ADMIN"), QString::fromLatin1(vgn::test::kDemoPassword), int16_t(1));
        return c;
    }

    // The novelties of concept 100 into their history, where 14 of their
    // keys already are: the server logs one line per refused row.
    int32_t procesarConErrores(RDCOMConnection &cnx)
    {
        Variant parametros = Variant::arrayOf({Variant(QStringLiteral("SELECT * FROM NO_NOVED WHERE COD_EMPR = 1")),
                                               Variant(QStringLiteral("NO_NOVED")), Variant(QStringLiteral("NO_HNOVE")),
                                               Variant(false), Variant(cnx.Session().SessionID)});
        Variant resultado;
        QString mensaje;
        return cnx.AppServer().Call(QStringLiteral("Procesar"), {&parametros, &resultado, &mensaje}).toInt32();
    }

    void logDe(int empresa, int32_t sesion, int erro, const QString &texto)
    {
        vgn::server::execSql(db_->writer(),
                             QStringLiteral("INSERT INTO GN_DLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, "
                                            "RMT_ERRO, RMT_THRD, TXT_ERRO, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, "
                                            "'ADMIN', 'VGnPmtab', ?, ?, 0, ?, 'ADMIN', ?, 'A')"),
                             {empresa, sesion, QDateTime::currentDateTime(), erro, texto, QDateTime::currentDateTime()});
    }

    // The lines of the log of a session as the database holds them, markers
    // removed (a database's own message may hold line breaks of its own).
    QStringList lineasDelLog(int32_t sesion)
    {
        QSqlQuery q(db_->writer());
        q.prepare(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = ? ORDER BY COD_EMPR, RMT_THRD, RMT_ERRO"));
        q.addBindValue(sesion);
        EXPECT_TRUE(q.exec());
        QStringList lineas;
        while (q.next())
            lineas << lineasDe(q.value(0).toString().remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>")));
        return lineas;
    }
    static QStringList lineasDe(const QString &texto)
    {
        return texto.split(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r|\\x{2028}")));
    }

    // The rows a data band printed, each once (a split row shows on two pages).
    static std::vector<const TReportItem *> filas(const Vista &v, const QString &banda)
    {
        std::vector<const TReportItem *> out;
        for (const auto &p : v.paginas.Pages)
            for (const TReportItem &i : p.Items)
                if (i.Band == banda && i.ItemKind == TReportItem::Kind::Text && i.TextOffset == 0)
                    out.push_back(&i);
        return out;
    }
    static QStringList lineasImpresas(const Vista &v)
    {
        QStringList out;
        for (const TReportItem *i : filas(v, QStringLiteral("MasterData2")))
            out << lineasDe(i->PlainText);
        return out;
    }
    static QString texto(const Vista &v, const char *objeto)
    {
        const TReportItem *i = v.paginas.Pages.at(0).findObject(QString::fromLatin1(objeto));
        return i ? i->PlainText : QStringLiteral("<no está>");
    }

    std::unique_ptr<vgn::test::TestDatabase> baseDatos_;
    std::unique_ptr<vgn::test::TestServer> server_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<RDCOMConnection> cnx_;
    int32_t sesion_ = 0;
    RClientDataSet empresa_;
    TDtmGnLibre modulo_;
    std::optional<platform::ScopedDialogResponder> responder_;
    std::vector<Vista> vistas_;
};

TEST_P(RptErroresServidorTest, MuestraElLogDeLaSesionDespuesDeProcesar)
{
    ASSERT_NE(procesarConErrores(*cnx_), 0);
    const QStringList enBase = lineasDelLog(sesion_);
    // One line per refused row, each naming its key.
    ASSERT_EQ(enBase.filter(QRegularExpression(QStringLiteral("^NO_HNOVE  Registro COD_EMPR=1, COD_EMPL="))).size(), 14);
    // Another session of the same user logs too; its lines are not this report's.
    auto otra = conectar();
    logDe(1, otra->Session().SessionID, 1, QStringLiteral("<b>99</b>  de otra sesión"));

    modulo_.GenerarRptError(sesion_, &empresa_, false);

    ASSERT_EQ(vistas_.size(), 1u);
    const Vista &v = vistas_[0];
    // As the log has them, but with the dates of its keys in the regional
    // form: day/month/year.
    QStringList regionales;
    for (QString l : enBase)
        regionales << l.replace(QRegularExpression(QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})T00:00:00\\.000")),
                                QStringLiteral("\\3/\\2/\\1"));
    EXPECT_EQ(lineasImpresas(v), regionales);
    // The error codes print in bold: the markers reach the layout.
    const auto log = filas(v, QStringLiteral("MasterData2"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0]->Html);
    EXPECT_TRUE(log[0]->Markup.startsWith(QStringLiteral("<b>NO_HNOVE</b>")));
    EXPECT_EQ(log[0]->Line, 1);
    EXPECT_TRUE(log[0]->Fill.isValid());
    // The client-side list was never created: its band prints nothing.
    EXPECT_TRUE(filas(v, QStringLiteral("MasterData1")).empty());
    EXPECT_FALSE(modulo_.CdsRptErrores.Active());

    // The company's header and the module's texts.
    EXPECT_EQ(texto(v, "MemNomEmpr"), QStringLiteral("INDUSTRIAS ANDINAS DEL VALLE S.A.S."));
    EXPECT_TRUE(texto(v, "MemNitEmpr").startsWith(QStringLiteral("NIT: 890300123"))) << texto(v, "MemNitEmpr").toStdString();
    EXPECT_EQ(texto(v, "MemTitulo"), QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(texto(v, "MemDefinicion"), QStringLiteral("Inconsistencias de Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(texto(v, "MemPrograma"), QStringLiteral("VelmO: VGnPmtab"));
    EXPECT_EQ(texto(v, "MemUsuario"), QStringLiteral("Usuario: ADMIN"));
    const TReportItem *logo = v.paginas.Pages[0].findObject(QStringLiteral("PicLogo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->Image.isNull());
    EXPECT_EQ(v.titulo, QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(v.zoom, 1.0);

    // Afterwards: the log stays open with its rows, the company link bound.
    EXPECT_TRUE(modulo_.QryGnDloge.Active());
    EXPECT_EQ(modulo_.QryGnDloge.RecordCount(), 1);
    EXPECT_EQ(modulo_.QryGnDloge.RemoteServer(), cnx_.get());
    EXPECT_EQ(modulo_.frxDtsGnEmpre.DataSet, &empresa_);
    EXPECT_TRUE(empresa_.Active());
}

TEST_P(RptErroresServidorTest, CadaReporteLeeElLogDeNuevo)
{
    logDe(1, sesion_, 1, QStringLiteral("<b>1</b>  primero"));
    modulo_.GenerarRptError(sesion_, &empresa_, false);
    logDe(1, sesion_, 2, QStringLiteral("<b>2</b>  segundo"));
    modulo_.gStTituloRpt = QStringLiteral(" ");
    modulo_.GenerarRptError(sesion_, &empresa_, false);

    ASSERT_EQ(vistas_.size(), 2u);
    EXPECT_EQ(lineasImpresas(vistas_[0]), QStringList{QStringLiteral("1  primero")});
    EXPECT_EQ(lineasImpresas(vistas_[1]), (QStringList{QStringLiteral("1  primero"), QStringLiteral("2  segundo")}));
    // Each band numbers its own lines for the shading: the second row is even.
    const auto segunda = filas(vistas_[1], QStringLiteral("MasterData2"));
    ASSERT_EQ(segunda.size(), 2u);
    EXPECT_TRUE(segunda[0]->Fill.isValid());
    EXPECT_FALSE(segunda[1]->Fill.isValid());
    // The first preview kept the title it was prepared with.
    EXPECT_EQ(texto(vistas_[0], "MemTitulo"), QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(texto(vistas_[1], "MemTitulo"), QStringLiteral("Reporte Errores"));
    EXPECT_EQ(vistas_[1].titulo, QStringLiteral("Reporte Errores"));
}

// Each report reaches the server through the connection of the company
// dataset it is given, also when the previous report used another one.
TEST_P(RptErroresServidorTest, ReportesPorDosConexiones)
{
    logDe(1, sesion_, 1, QStringLiteral("de la primera sesión"));
    {
        auto otra = conectar();
        const int32_t otraSesion = otra->Session().SessionID;
        logDe(1, otraSesion, 1, QStringLiteral("de la segunda sesión"));
        RClientDataSet empresaOtra;
        empresaOtra.SetProviderName(QStringLiteral("DtsPGnEmpre"));
        empresaOtra.SetRemoteServer(otra.get());
        empresaOtra.Params().CreateParam(platform::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
        empresaOtra.Params().ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(1);
        empresaOtra.Open();

        modulo_.GenerarRptError(sesion_, &empresa_, false);
        modulo_.GenerarRptError(otraSesion, &empresaOtra, false);
        EXPECT_EQ(modulo_.QryGnDloge.RemoteServer(), otra.get());
        // And back to the first connection, which lets go of the second.
        modulo_.GenerarRptError(sesion_, &empresa_, false);
    }
    ASSERT_EQ(vistas_.size(), 3u);
    EXPECT_EQ(lineasImpresas(vistas_[0]), QStringList{QStringLiteral("de la primera sesión")});
    EXPECT_EQ(lineasImpresas(vistas_[1]), QStringList{QStringLiteral("de la segunda sesión")});
    EXPECT_EQ(lineasImpresas(vistas_[2]), QStringList{QStringLiteral("de la primera sesión")});
    EXPECT_EQ(modulo_.QryGnDloge.RemoteServer(), cnx_.get());
    EXPECT_EQ(modulo_.frxDtsGnEmpre.DataSet, &empresa_);
}

TEST_P(RptErroresServidorTest, LaEmpresaDelModuloEligeLasFilas)
{
    logDe(1, sesion_, 1, QStringLiteral("empresa uno"));
    logDe(2, sesion_, 1, QStringLiteral("empresa dos"));
    const struct {
        int16_t empresa;
        QStringList lineas;
    } casos[] = {
        // Before any InicLog the module's company is 0: every company of the log.
        {0, {QStringLiteral("empresa uno"), QStringLiteral("empresa dos")}},
        {1, {QStringLiteral("empresa uno")}},
        {2, {QStringLiteral("empresa dos")}},
        {3, {}},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.empresa);
        vistas_.clear();
        modulo_.gSmCodigoEmpresa = c.empresa;
        modulo_.GenerarRptError(sesion_, &empresa_, false);
        ASSERT_EQ(vistas_.size(), 1u);
        EXPECT_EQ(lineasImpresas(vistas_[0]), c.lineas);
        EXPECT_EQ(modulo_.QryGnDloge.Params().ParamByName(QStringLiteral("PSM_COD_EMPR"))->Value().toInt32(), c.empresa);
        // An empty log still prints the page with its header.
        EXPECT_EQ(vistas_[0].paginas.pageCount(), 1);
    }
}

TEST_P(RptErroresServidorTest, LaListaDelClienteSaleAntesQueElLog)
{
    modulo_.InicLog();
    modulo_.GrabarLogCli(Variant(int32_t(15)), QStringLiteral("El registro no tiene código de ciudad"));
    modulo_.GrabarLogQ2Cli(QStringLiteral("Revise la tabla de ciudades"));
    logDe(1, sesion_, 1, QStringLiteral("<b>3</b>  de la base"));

    modulo_.GenerarRptError(sesion_, &empresa_, false);

    ASSERT_EQ(vistas_.size(), 1u);
    const auto cliente = filas(vistas_[0], QStringLiteral("MasterData1"));
    const auto base = filas(vistas_[0], QStringLiteral("MasterData2"));
    ASSERT_EQ(cliente.size(), 2u);
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(cliente[0]->PlainText, QStringLiteral("15  El registro no tiene código de ciudad"));
    EXPECT_LT(cliente[1]->Rect.top(), base[0]->Rect.top());
    EXPECT_EQ(base[0]->Line, 1);
    EXPECT_TRUE(base[0]->Fill.isValid());
    EXPECT_EQ(base[0]->PlainText, QStringLiteral("3  de la base"));
}

TEST_P(RptErroresServidorTest, FallasLleganAlLlamadorSinMostrarNada)
{
    // No company dataset: refused before anything changes.
    EXPECT_THROW(modulo_.GenerarRptError(sesion_, nullptr, false), platform::Exception);
    EXPECT_FALSE(modulo_.QryGnDloge.Active());
    EXPECT_EQ(modulo_.frxDtsGnEmpre.DataSet, nullptr);

    // The session ended: the provider's refusal reaches the caller.
    logDe(1, sesion_, 1, QStringLiteral("no se verá"));
    cnx_->Logout();
    EXPECT_THROW(modulo_.GenerarRptError(sesion_, &empresa_, false), platform::Exception);
    EXPECT_FALSE(modulo_.QryGnDloge.Active());
    EXPECT_TRUE(vistas_.empty());
}

VGN_ON_BOTH_DATABASES(RptErroresServidorTest);

} // namespace

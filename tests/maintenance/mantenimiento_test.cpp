// The table-maintenance process as an operator works it: the form, its data
// module, the picker and the QBE window against the real application server
// on a demo database. The picker and the criteria window are answered
// through the application object's dialog responder, the message boxes
// through its capture.
#include "maintenance/DGnPmtab.h"
#include "maintenance/UGnPmtab.h"

#include "host/Ugnproce.h"
#include "library/UGnLibre.h"
#include "picker/DLLUFORM.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "server/Db.h"
#include "server_fixture.h"

#include <QDateTime>
#include <QtGlobal>
#include <QDialog>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <gtest/gtest.h>

#include <optional>

#ifdef VGN_MANTENIMIENTO_PG
#define MantenimientoTest PgMantenimientoTest
inline constexpr bool kPostgres = true;
#else
inline constexpr bool kPostgres = false;
#endif

namespace {

using platform::Application;
using platform::MessageBoxCall;
using vgn::server::Database;
using vgn::server::DbUrl;

const QString kCaption = QStringLiteral("Proceso Mantenimiento de Tablas");

class MantenimientoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseDatos_ = std::make_unique<vgn::test::TestDatabase>(kPostgres);
        server_ = std::make_unique<vgn::test::TestServer>(baseDatos_->url());
        db_ = std::make_unique<Database>(DbUrl::parse(baseDatos_->url(), nullptr), 30000);

        gStServerGUID = QStringLiteral("{E933C066-630F-40FE-A003-2C5B13306191}");
        gStServerName = QStringLiteral("VGnPmtab.VGnPmtabDmr");
        gStParSrv = server_->address();
        gStProtocolo = QStringLiteral("TCP/IP");
        gStParUsu = QStringLiteral("ADMIN");
        gStParPas = QString::fromLatin1(vgn::test::kDemoPassword);
        gStParEmp = QStringLiteral("1");
        gStNombProg.clear();

        responder_.emplace([this](QDialog &d) { responder(d); });
        platform::setMessageBoxResponder([this](const MessageBoxCall &c) {
            cajas_.push_back(c);
            avisoVisible_.push_back(forma_ && forma_->PnlMensaje->isVisible());
            return platform::messageBoxButtons(c.flags).front();
        });
        // The modules, in the order the load creates them.
        DtmGnLibre = Application().CreateForm<TDtmGnLibre>();
        DtmGnPmtab = Application().CreateForm<TDtmGnPmtab>();
        FrmGnPmtab = Application().CreateForm<TFrmGnPmtab>();
        Captura = Application().CreateForm<TCaptura>();
        forma_ = FrmGnPmtab;
        forma_->show();
    }

    void TearDown() override
    {
        if (Application().owns(FrmGnPmtab)) {
            FrmGnPmtab->close();
            Application().Free(FrmGnPmtab);
        }
        Application().Free(Captura);
        Application().Free(DtmGnPmtab);
        Application().Free(DtmGnLibre);
        Application().FreeAll();
        responder_.reset();
        platform::setMessageBoxResponder({});
    }

    // ------------------------------------------------------------- dialogs

    void responder(QDialog &d)
    {
        if (auto *picker = qobject_cast<TCaptura *>(&d)) {
            dialogos_ << QStringLiteral("picker");
            filasPicker_ = picker->CdsTmp->RecordCount();
            tituloPicker_ = picker->windowTitle();
            if (!destino_) {
                picker->BitBtn2->click();
                return;
            }
            ASSERT_TRUE(picker->CdsTmp->Locate(QStringLiteral("TAB_DEST"), platform::Variant(*destino_)))
                << destino_->toStdString();
            picker->BitBtnAceptar->click();
            return;
        }
        if (d.objectName() == QLatin1String("FrmCriteriosQbe")) {
            dialogos_ << QStringLiteral("criterios");
            for (auto it = criterios_.begin(); it != criterios_.end(); ++it) {
                auto *edt = d.findChild<QLineEdit *>(QStringLiteral("Edt") + it.key());
                ASSERT_NE(edt, nullptr) << it.key().toStdString();
                edt->setText(it.value());
            }
            d.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
            return;
        }
        dialogos_ << d.objectName();
    }

    // The operator picks the definition of a destination table (nothing:
    // leaves the picker with Cancelar).
    void elegir(std::optional<QString> destino)
    {
        destino_ = std::move(destino);
        forma_->VPFieldTabOrig->click();
    }
    // The operator asks by example.
    void consultar(const QMap<QString, QString> &criterios)
    {
        criterios_ = criterios;
        forma_->VSDBQbe1->click();
    }
    void aceptar()
    {
        forma_->BitBtnAcepta->setEnabled(true); // some cases press it where it is already refused
        forma_->BitBtnAcepta->click();
    }

    // ------------------------------------------------------------ database

    int cuenta(const QString &sql, const QVariantList &values = {})
    {
        return vgn::server::scalar(db_->writer(), sql, values).toInt();
    }
    void exec(const QString &sql, const QVariantList &values = {}) { vgn::server::execSql(db_->writer(), sql, values); }
    void ddl(const QString &sql) { vgn::server::execPlain(db_->writer(), sql); }
    void logDeLaSesion(int filas)
    {
        for (int i = 1; i <= filas; ++i)
            exec(QStringLiteral("INSERT INTO GN_DLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, "
                                "RMT_THRD, TXT_ERRO, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 'ADMIN', 'VGnPmtab', ?, "
                                "?, ?, 'error anterior', 'ADMIN', ?, 'A')"),
                 {gInSessionID, QDateTime::currentDateTime(), 1000 + i, i % 2, QDateTime::currentDateTime()});
    }
    int logSesion()
    {
        return cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"), {gInSessionID});
    }
    QString caption() const { return forma_->GrbDatos->title(); }
    const std::vector<MessageBoxCall> &cajas() const { return cajas_; }

    void esperarVacio()
    {
        EXPECT_TRUE(forma_->EdtTabOrig->text().isEmpty());
        EXPECT_TRUE(forma_->EdtTabDest->text().isEmpty());
        EXPECT_TRUE(forma_->MemoDesCrip->toPlainText().isEmpty());
        EXPECT_FALSE(forma_->BitBtnAcepta->isEnabled());
        EXPECT_FALSE(forma_->PnlMensaje->isVisible());
        EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 0) "));
    }

    std::unique_ptr<vgn::test::TestDatabase> baseDatos_;
    std::unique_ptr<vgn::test::TestServer> server_;
    std::unique_ptr<Database> db_;
    std::vector<MessageBoxCall> cajas_;
    std::vector<bool> avisoVisible_; // the wait notice showed while each box was up
    std::optional<platform::ScopedDialogResponder> responder_;
    TFrmGnPmtab *forma_ = nullptr;

    std::optional<QString> destino_;
    QMap<QString, QString> criterios_;
    QStringList dialogos_;
    int filasPicker_ = -1;
    QString tituloPicker_;
};

// ---------------------------------------------------------------- end to end

TEST_F(MantenimientoTest, ProcesoCompletoDesdeLaForma)
{
    // Created: company 1, empty state.
    EXPECT_EQ(gStNombProg, QStringLiteral("VGnPmtab"));
    EXPECT_EQ(Application().Tag(), 1);
    EXPECT_EQ(forma_->gStCodEmpr, QStringLiteral("1"));
    EXPECT_EQ(forma_->windowTitle(), QStringLiteral("GESTIÓN GENERAL - Proceso Mantenimiento de Tablas"));
    EXPECT_FALSE(forma_->VSDBQbe1->isEnabled());
    EXPECT_FALSE(forma_->BitBtnErrores->isEnabled());
    esperarVacio();

    // The picker left with Cancelar: nothing changes.
    elegir(std::nullopt);
    EXPECT_EQ(dialogos_, QStringList{QStringLiteral("picker")});
    EXPECT_EQ(filasPicker_, 3); // the three definitions of company 1
    EXPECT_TRUE(forma_->EdtTabOrig->text().isEmpty());
    EXPECT_FALSE(forma_->VSDBQbe1->isEnabled());

    // The definition of the payroll accumulations.
    elegir(QStringLiteral("NO_HACUM"));
    EXPECT_EQ(forma_->EdtTabOrig->text(), QStringLiteral("NO_ACUMU"));
    EXPECT_EQ(forma_->EdtTabDest->text(), QStringLiteral("NO_HACUM"));
    EXPECT_EQ(forma_->MemoDesCrip->toPlainText(), QStringLiteral("Traslado de acumulados de nómina al histórico"));
    EXPECT_EQ(forma_->DBEdtTAB_DEST->text(), QStringLiteral("NO_HACUM"));
    EXPECT_TRUE(forma_->VSDBQbe1->isEnabled());
    EXPECT_EQ(forma_->VSDBQbe1->CodEmpresa(), QStringLiteral("1"));
    ASSERT_NE(DtmGnPmtab->QryQbe->FindField(QStringLiteral("VAL_ACUM")), nullptr);
    EXPECT_EQ(DtmGnPmtab->QryQbe->FieldByName(QStringLiteral("VAL_ACUM"))->DisplayLabel(),
              QStringLiteral("Valor Acumulado"));

    // Rows of three months of one concept: 300 employees.
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("5")}, {QStringLiteral("MES_ACUM"), QStringLiteral("1..3")}});
    EXPECT_EQ(DtmGnPmtab->gInCount, 900);
    EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 900) "));
    EXPECT_FALSE(forma_->VSDBQbe1->isEnabled());
    EXPECT_TRUE(forma_->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(DtmGnPmtab->gStSentenciaQuery.contains(QStringLiteral("MES_ACUM")));
    EXPECT_EQ(DtmGnPmtab->QryQbe->CommandText(), DtmGnPmtab->gStQBEIni);
    ASSERT_TRUE(cajas().empty()) << cajas()[0].text.toStdString();
    // The picture of the form in this state, for the documentation.
    if (const QByteArray captura = qgetenv("VGN_CAPTURA_FORMA"); !captura.isEmpty()) {
        EXPECT_TRUE(forma_->grab().save(QString::fromLocal8Bit(captura)));
    }

    // The run, keeping the origin rows; the log of earlier runs goes first.
    logDeLaSesion(3);
    const int origen = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU"));
    forma_->BitBtnAcepta->click();
    ASSERT_EQ(cajas().size(), 1u);
    const QString texto = cajas()[0].text;
    EXPECT_TRUE(texto.startsWith(QStringLiteral("Proceso terminado exitosamente.\rTiempo Transcurrido: ")))
        << texto.toStdString();
    EXPECT_TRUE(texto.endsWith(QStringLiteral("\rVerifique por favor!!!...")));
    EXPECT_FALSE(texto.contains(QLatin1Char('\n')));
    EXPECT_GT(texto.size(), int(QStringLiteral("Proceso terminado exitosamente.\rTiempo Transcurrido: \rVerifique por "
                                               "favor!!!...")
                                    .size()));
    EXPECT_EQ(cajas()[0].caption, kCaption);
    EXPECT_EQ(cajas()[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    EXPECT_TRUE(avisoVisible_[0]);
    EXPECT_EQ(logSesion(), 0);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_EMPR = 1 AND COD_CONC = 5 AND MES_ACUM "
                                    "BETWEEN 1 AND 3")),
              900);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 900);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")), origen);
    esperarVacio();
    EXPECT_FALSE(forma_->BitBtnErrores->isEnabled());

    // Again with "Eliminar Datos Origen": month 4 moves.
    elegir(QStringLiteral("NO_HACUM"));
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("5")}, {QStringLiteral("MES_ACUM"), QStringLiteral("4")}});
    EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 300) "));
    forma_->ChkEliOrig->setChecked(true);
    forma_->BitBtnAcepta->click();
    EXPECT_TRUE(cajas().back().text.startsWith(QStringLiteral("Proceso terminado exitosamente.\r")));
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_CONC = 5 AND MES_ACUM = 4")), 300);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND COD_CONC = 5 AND MES_ACUM = 4")),
              0);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")), origen - 300);
    esperarVacio();
    forma_->ChkEliOrig->setChecked(false);

    // The novelties: part of their keys are already in the history.
    elegir(QStringLiteral("NO_HNOVE"));
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("100")}});
    EXPECT_EQ(DtmGnPmtab->gInCount, 300);
    const int historia = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE"));
    logDeLaSesion(2);
    forma_->BitBtnAcepta->click();
    const MessageBoxCall errores = cajas().back();
    EXPECT_TRUE(errores.text.startsWith(QStringLiteral("Proceso terminado con errores.\rTiempo Transcurrido: ")))
        << errores.text.toStdString();
    EXPECT_TRUE(errores.text.endsWith(QStringLiteral("\rVerifique por favor!!!...")));
    EXPECT_EQ(errores.caption, kCaption);
    EXPECT_EQ(errores.flags, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_TRUE(forma_->BitBtnErrores->isEnabled());
    esperarVacio();
    // The keys already there are the errors the server logged; the rest moved.
    const int conflictos = cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"), {gInSessionID});
    EXPECT_GT(conflictos, 0);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ? AND TXT_ERRO = 'error anterior'"),
                     {gInSessionID}),
              0);
    EXPECT_GT(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE")), historia);

    // The next run disables the errors button first.
    elegir(QStringLiteral("NO_HACUM"));
    aceptar();
    EXPECT_FALSE(forma_->BitBtnErrores->isEnabled());
    EXPECT_EQ(cajas().back().text, QStringLiteral("No ha seleccionado registros para procesar..."));

    // Closing clears the log of the session and ends it.
    logDeLaSesion(2);
    ASSERT_GT(logSesion(), 0);
    forma_->close();
    EXPECT_EQ(logSesion(), 0);
    EXPECT_FALSE(forma_->DCOMCnction->LoggedIn());
}

// ---------------------------------------------------------------- validation

TEST_F(MantenimientoTest, SinTablasElegidasSeRechazaDespuesDeLimpiarElLog)
{
    logDeLaSesion(2);
    forma_->activateWindow();
    aceptar();
    ASSERT_EQ(cajas().size(), 1u);
    EXPECT_EQ(cajas()[0].text, QStringLiteral("Debe seleccionar las tablas para realizar el mantenimiento..."));
    EXPECT_EQ(forma_->focusWidget(), forma_->EdtTabOrig);
    EXPECT_EQ(logSesion(), 0);
}

TEST_F(MantenimientoTest, UnaNuevaEleccionOlvidaLaConsultaAnterior)
{
    struct Caso {
        const char *nombre;
        std::optional<QString> segundaEleccion;
    };
    const Caso casos[] = {{"otra definición", QStringLiteral("NO_HRETF")}, {"picker cancelado", std::nullopt}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        cajas_.clear();
        elegir(QStringLiteral("NO_HACUM"));
        consultar({{QStringLiteral("MES_ACUM"), QStringLiteral("1")}});
        ASSERT_GT(DtmGnPmtab->gInCount, 0);
        ASSERT_TRUE(forma_->BitBtnAcepta->isEnabled());
        elegir(c.segundaEleccion);
        ASSERT_TRUE(forma_->BitBtnAcepta->isEnabled());
        forma_->BitBtnAcepta->click();
        ASSERT_EQ(cajas().size(), 1u);
        EXPECT_EQ(cajas()[0].text, QStringLiteral("No ha seleccionado registros para procesar..."));
    }
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 0);
}

TEST_F(MantenimientoTest, UnaConsultaSinFilasHabilitaAceptarPeroNoCorre)
{
    elegir(QStringLiteral("NO_HACUM"));
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("999")}});
    EXPECT_EQ(DtmGnPmtab->gInCount, 0);
    EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 0) "));
    EXPECT_TRUE(forma_->BitBtnAcepta->isEnabled());
    ASSERT_TRUE(cajas().empty());
    forma_->BitBtnAcepta->click();
    ASSERT_EQ(cajas().size(), 1u);
    EXPECT_EQ(cajas()[0].text, QStringLiteral("No ha seleccionado registros para procesar..."));
}

TEST_F(MantenimientoTest, UnConteoRechazadoPorElServidor)
{
    elegir(QStringLiteral("NO_HRETF"));
    ddl(QStringLiteral("DROP TABLE NO_RETFU"));
    consultar({{QStringLiteral("ANO_RETE"), QStringLiteral("2020")}});
    ASSERT_EQ(cajas().size(), 1u);
    EXPECT_TRUE(cajas()[0].text.contains(QStringLiteral("NO_RETFU"), Qt::CaseInsensitive)) << cajas()[0].text.toStdString();
    EXPECT_EQ(DtmGnPmtab->gInCount, 0);
    EXPECT_FALSE(DtmGnPmtab->gStSentenciaQuery.isEmpty());
    EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 0) "));
    cajas_.clear();
    aceptar();
    ASSERT_EQ(cajas().size(), 1u);
    EXPECT_EQ(cajas()[0].text, QStringLiteral("No ha seleccionado registros para procesar..."));
}

TEST_F(MantenimientoTest, UnDestinoConComillaViajaDoblada)
{
    exec(QStringLiteral("INSERT INTO GN_MNTAB (COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP, ACT_USUA, ACT_HORA, ACT_ESTA) "
                        "VALUES (1, 'NO_RETFU', 'O''HRETF', 'Destino con comilla', 'ADMIN', ?, 'A')"),
         {QDateTime::currentDateTime()});
    elegir(QStringLiteral("O'HRETF"));
    EXPECT_EQ(forma_->EdtTabDest->text(), QStringLiteral("O'HRETF"));
    EXPECT_EQ(DtmGnPmtab->QryGnMntab->CommandText(),
              QStringLiteral(" SELECT COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB   WHERE COD_EMPR  = 1   AND TAB_DEST  = "
                             "'O''HRETF'"));
    ASSERT_TRUE(DtmGnPmtab->QryGnMntab->Active());
    EXPECT_EQ(DtmGnPmtab->QryGnMntab->RecordCount(), 1);
    EXPECT_EQ(forma_->DBEdtTAB_DEST->text(), QStringLiteral("O'HRETF"));
    EXPECT_TRUE(cajas().empty());
}

TEST_F(MantenimientoTest, UnDestinoVacioNoReconsultaLaDefinicionPeroReconstruyeLaConsulta)
{
    exec(QStringLiteral("INSERT INTO GN_MNTAB (COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP, ACT_USUA, ACT_HORA, ACT_ESTA) "
                        "VALUES (1, 'NO_NOVED', '', 'Sin destino', 'ADMIN', ?, 'A')"),
         {QDateTime::currentDateTime()});
    elegir(QStringLiteral("NO_HACUM"));
    const QString antes = DtmGnPmtab->QryGnMntab->CommandText();
    elegir(QString());
    EXPECT_EQ(forma_->EdtTabOrig->text(), QStringLiteral("NO_NOVED"));
    EXPECT_TRUE(forma_->EdtTabDest->text().isEmpty());
    EXPECT_EQ(DtmGnPmtab->QryGnMntab->CommandText(), antes);
    EXPECT_NE(DtmGnPmtab->QryQbe->FindField(QStringLiteral("OBS_NOVE")), nullptr);
    EXPECT_EQ(DtmGnPmtab->QryQbe->FindField(QStringLiteral("VAL_ACUM")), nullptr);
}

// ------------------------------------------------------------ the QBE dataset

TEST_F(MantenimientoTest, LaConsultaSeConstruyeDeLasColumnasDelOrigen)
{
    elegir(QStringLiteral("NO_HNOVE"));
    platform::RClientDataSet *qbe = DtmGnPmtab->QryQbe;
    EXPECT_EQ(qbe->FieldNames(),
              (QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("COD_CONC"),
                           QStringLiteral("FEC_NOVE"), QStringLiteral("VAL_NOVE"), QStringLiteral("CAN_NOVE"),
                           QStringLiteral("OBS_NOVE"), QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"),
                           QStringLiteral("ACT_ESTA")}));
    struct Caso {
        const char *campo;
        const char *titulo;
    };
    const Caso casos[] = {{"COD_EMPL", "Código del Empleado"},
                          {"FEC_NOVE", "Fecha de la Novedad"},
                          {"ACT_USUA", "ACT_USUA"}}; // no title: its own name
    for (const Caso &c : casos)
        EXPECT_EQ(qbe->FieldByName(QString::fromLatin1(c.campo))->DisplayLabel(), QString::fromUtf8(c.titulo)) << c.campo;
    EXPECT_FALSE(qbe->FieldByName(QStringLiteral("ACT_USUA"))->HasDisplayLabel());
    EXPECT_EQ(qbe->FieldByName(QStringLiteral("OBS_NOVE"))->Size(), 60);
    EXPECT_EQ(qbe->FieldByName(QStringLiteral("COD_EMPL"))->Size(), 0);
    EXPECT_EQ(qbe->FieldByName(QStringLiteral("OBS_NOVE"))->Name(), QStringLiteral("QryQbeOBS_NOVE"));
    EXPECT_EQ(qbe->FieldByName(QStringLiteral("OBS_NOVE"))->parent(), qbe);
    // The grid shows the headings, no rows, until a search.
    EXPECT_TRUE(qbe->Active());
    EXPECT_EQ(qbe->RecordCount(), 0);
    EXPECT_EQ(forma_->VelmoDBgrid1->model()->headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("Código del Empleado"));
}

TEST_F(MantenimientoTest, LaColumnaDeEmpresaEnCualquierLetraOSinElla)
{
    ddl(QStringLiteral("CREATE TABLE NO_MINUS (cod_empr SMALLINT, val_minu VARCHAR(10))"));
    exec(QStringLiteral("INSERT INTO NO_MINUS VALUES (1, 'a')"));
    struct Caso {
        const char *origen;
        bool empresa;
    };
    const Caso casos[] = {{"NO_ACUMU", true}, {"NO_MINUS", true}, {"NO_RETFU", false}, {"NO_ACUMU", true},
                          {"NO_EXISTE", false}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.origen);
        bool empresa = !c.empresa;
        DtmGnPmtab->ReiniciarQBE(QString::fromLatin1(c.origen), QStringLiteral("NO_DESTI"), empresa);
        EXPECT_EQ(empresa, c.empresa);
        EXPECT_EQ(DtmGnPmtab->QryQbe->CommandText(), QStringLiteral(" SELECT * FROM ") + QString::fromLatin1(c.origen));
        // A missing table leaves no columns of the definition picked before.
        EXPECT_EQ(DtmGnPmtab->QryQbe->FieldCount() == 0, QLatin1String(c.origen) == QLatin1String("NO_EXISTE"));
    }
    EXPECT_TRUE(cajas().empty());

    // Without the company column the QBE button adds no company condition.
    elegir(QStringLiteral("NO_HRETF"));
    EXPECT_TRUE(forma_->VSDBQbe1->CodEmpresa().isEmpty());
    consultar({{QStringLiteral("ANO_RETE"), QStringLiteral("2020")}});
    EXPECT_EQ(DtmGnPmtab->gInCount, 100);
    EXPECT_FALSE(DtmGnPmtab->gStSentenciaQuery.contains(QStringLiteral("COD_EMPR")));
}

TEST_F(MantenimientoTest, AbrirSinConsultaQbeNoCuenta)
{
    elegir(QStringLiteral("NO_HACUM"));
    platform::RClientDataSet *qbe = DtmGnPmtab->QryQbe;
    qbe->Close();
    qbe->SetCommandText(QStringLiteral(" SELECT * FROM NO_ACUMU WHERE COD_EMPR = 1 AND MES_ACUM = 1"));
    qbe->Open();
    EXPECT_EQ(DtmGnPmtab->gInCount, 0);
    EXPECT_EQ(DtmGnPmtab->gStSentenciaQuery, qbe->CommandText());
    EXPECT_GT(qbe->RecordCount(), 0);
    EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 0) "));
    qbe->Close();
    EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 0) "));
}

TEST_F(MantenimientoTest, ElAvisoDeEsperaEstaOcultoAlCrearYLaFormaSigueElRecurso)
{
    EXPECT_FALSE(forma_->PnlMensaje->isVisible());
    EXPECT_EQ(forma_->Label4->text(), QStringLiteral("EL PROCESO SE ESTÁ EJECUTANDO. POR FAVOR ESPERE."));
    EXPECT_EQ(forma_->ChkEliOrig->text(), QStringLiteral("Eliminar Datos Origen"));
    EXPECT_EQ(forma_->GroupBox1->title(), QStringLiteral(" Tablas para Mantenimiento "));
    EXPECT_EQ(forma_->BitBtnErrores->text(), QStringLiteral("Errores"));
    EXPECT_EQ(forma_->PnlOkCancel->geometry(), QRect(139, 327, 393, 55));
    EXPECT_EQ(forma_->GrbDatos->geometry(), QRect(55, 184, 527, 140));
    EXPECT_EQ(forma_->EdtTabOrig->geometry(), QRect(67, 36, 121, 22));
    EXPECT_TRUE(forma_->EdtTabOrig->isReadOnly());
    EXPECT_FALSE(forma_->DBEdtTAB_DEST->isVisible());
    EXPECT_EQ(forma_->VPFieldTabOrig->Titulos().size(), 3);
    EXPECT_EQ(forma_->NotasVelmo->TituloForma(), kCaption);
    EXPECT_EQ(forma_->NotasVelmo->Forma(), QStringLiteral("FrmGnPmtab"));
    EXPECT_EQ(forma_->DCOMCnction->ServerGUID(), QStringLiteral("{E933C066-630F-40FE-A003-2C5B13306191}"));
    EXPECT_EQ(forma_->VSDBQbe1->Tag(), 1);
    EXPECT_EQ(forma_->VSDBQbe1->Dataset(), DtmGnPmtab->QryGnPmtab);
    // Help of the destination label: the path of the definition program.
    EXPECT_EQ(forma_->VInfoAyuda->RutaDe(forma_->LbTAB_DEST), QStringLiteral("ayuda/gestion/VGnMntab.htm"));
}

} // namespace

// The table-maintenance process as an operator works it: the form, its data
// module, the picker and the QBE window against the real application server
// on a demo database. The picker and the criteria window are answered
// through the application object's dialog responder, the message boxes
// through its capture.
#include "forma_mantenimiento.h"

#include "platform/ui/ReportPreview.h"
#include "platform/ui/Spanish.h"

#include <QDateTime>
#include <QDebug>
#include <QtGlobal>
#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTimer>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QApplication>
#include <QRegularExpression>
#include <QLocale>
#include <QTest>
#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

#include "platform/core/FormatSettings.h"
#include "wire/ServerIdentity.h"

#include <optional>

namespace {

using platform::Application;
using platform::MessageBoxCall;
using vgn::server::Database;
using vgn::server::DbUrl;

// Compared with the caption of the outcome, confirmation and closing boxes and with the title of
// NotasVelmo. The window title carries a prefix before these words, so the tests spell it out in
// full.
const QString kCaption = QStringLiteral("Proceso Mantenimiento de Tablas");

// A count written the Colombian way, by hand: a dot between groups of three.
QString conPuntos(qint64 n)
{
    // Works from the right end. An insertion at i moves only the characters after it, so the
    // positions still to come stay valid. 300000 has six digits: i = 3 gives 300.000, then i = 0
    // ends the loop without a leading dot. 1500 gets its dot at i = 1. Up to three digits the
    // signed start is zero or negative and nothing is inserted. The argument must not be negative,
    // since a minus sign would be counted as a digit.
    QString digitos = QString::number(n);
    for (qsizetype i = digitos.size() - 3; i > 0; i -= 3)
        digitos.insert(i, u'.');
    return digitos;
}

// Plays the operator. Modal dialogs and message boxes come up while a button's click() is still on
// the stack, so a test stores its answers first (destino_, criterios_, respuesta_) and then
// clicks. responder() and caja() give those answers during the click and record what they saw for
// the checks that follow it.
class MantenimientoTest : public vgn::test::FormaMantenimientoTest {
protected:
    // Counts and dates as the operator's regional settings write them.
    void antesDeCrearLosModulos() override { platform::setFormatSettings(platform::FormatSettings::spanishColombia()); }
    // Lets a test choose the button through respuesta_. A result of 0, or no function set, falls
    // through to the first button, so one function can answer the yes/no question and leave the
    // outcome box alone.
    int caja(const MessageBoxCall &c) override
    {
        // The box is recorded before respuesta_ runs, so the list holds it even while the answer
        // is being worked out.
        cajas_.push_back(c);
        // One entry per box, in step with cajas_ as long as a test does not clear cajas_, which
        // leaves this list alone. forma_ is null until SetUp has created the form, and a box
        // raised before that counts as notice not shown.
        avisoVisible_.push_back(forma_ && forma_->PnlMensaje->isVisible());
        if (respuesta_)
            if (const int r = respuesta_(c); r != 0)
                return r;
        // Tests that tick the deletion without setting respuesta_ depend on this being the Yes of
        // a yes/no box: their runs go ahead.
        return platform::messageBoxButtons(c.flags).front();
    }

    // ------------------------------------------------------------- dialogs

    void responder(QDialog &d) override
    {
        // The picker's row count and title are taken before any button is pressed, so they are
        // there for a cancelled pick too.
        if (auto *picker = qobject_cast<TCaptura *>(&d)) {
            dialogos_ << QStringLiteral("picker");
            filasPicker_ = picker->CdsTmp->RecordCount();
            tituloPicker_ = picker->windowTitle();
            // Only a disengaged optional means Cancelar. An empty string is still a value and is
            // looked up as a destination like any other.
            if (!destino_) {
                picker->BitBtn2->click();
                return;
            }
            // The row is made current first because accepting takes no argument: the picker
            // returns the row it stands on. A failed ASSERT leaves this function only, with
            // neither button pressed, and the test itself goes on.
            ASSERT_TRUE(picker->CdsTmp->Locate(QStringLiteral("TAB_DEST"), platform::Variant(*destino_)))
                << destino_->toStdString();
            picker->BitBtnAceptar->click();
            return;
        }
        // The criteria window is known by its object name, and its edits by Edt plus the column:
        // the key MES_ACUM finds EdtMES_ACUM. Columns without an entry in criterios_ keep whatever
        // the window opened with, so an empty map accepts it untouched.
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
        // The note is emptied for each preview, so notaReporte_ tells of the last report opened.
        // Items are gathered page by page and only from the band MasterData1.
        if (auto *preview = qobject_cast<platform::TReportPreview *>(&d)) {
            notaReporte_.clear();
            for (const auto &p : preview->prepared().Pages)
                for (const platform::TReportItem &i : p.Items)
                    if (i.Band == u"MasterData1")
                        notaReporte_ << i.PlainText;
            // There is no return here: the preview goes on to the line that records its object
            // name.
            preview->accept();
        }
        // Reached by the preview and by dialogs with no branch above. The latter are only
        // recorded, so an unexpected name shows up in dialogos_ when a test fails.
        dialogos_ << d.objectName();
    }

    // The operator picks the definition of a destination table (nothing:
    // leaves the picker with Cancelar).
    void elegir(std::optional<QString> destino)
    {
        // Set before the click, because responder() reads it while the click is still running.
        destino_ = std::move(destino);
        forma_->VPFieldTabOrig->click();
    }
    // The operator asks by example.
    void consultar(const QMap<QString, QString> &criterios)
    {
        // The criteria stay stored until the next call replaces them. Keys are column names and
        // values are written as the operator types them, such as 5 for one value or 1..3 for a
        // range.
        criterios_ = criterios;
        forma_->VSDBQbe1->click();
    }
    // click() does nothing on a disabled button, so the button is enabled first. That way the
    // handler's own refusal is what gets tested, not the state of the button.
    void aceptar()
    {
        forma_->BitBtnAcepta->setEnabled(true); // some cases press it where it is already refused
        forma_->BitBtnAcepta->click();
    }

    // ------------------------------------------------------------ database

    int cuenta(const QString &sql, const QVariantList &values = {})
    {
        // Goes through the test's own database handle rather than the server's, so it checks what
        // the run left in the tables independently of what the form reports.
        return vgn::server::scalar(db_->writer(), sql, values).toInt();
    }
    void exec(const QString &sql, const QVariantList &values = {}) { vgn::server::execSql(db_->writer(), sql, values); }
    void ddl(const QString &sql) { vgn::server::execPlain(db_->writer(), sql); }
    // Plants log lines as if an earlier run of this session had failed. They carry gInSessionID,
    // the value logSesion() counts by, and the text 'error anterior', which lets a test tell them
    // from lines the server writes.
    void logDeLaSesion(int filas)
    {
        // The number 1000 + i keeps the lines apart: three rows get 1001, 1002 and 1003.
        for (int i = 1; i <= filas; ++i)
            exec(QStringLiteral("INSERT INTO GN_DLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, "
                                "RMT_THRD, TXT_ERRO, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 'ADMIN', 'VGnPmtab', ?, "
                                "?, ?, 'error anterior', 'ADMIN', ?, 'A')"),
                 {gInSessionID, QDateTime::currentDateTime(), 1000 + i, i % 2, QDateTime::currentDateTime()});
    }
    int logSesion() { return cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"), {gInSessionID}); }
    QString caption() const { return forma_->GrbDatos->title(); }
    const std::vector<MessageBoxCall> &cajas() const { return cajas_; }

    // The state the form returns to at creation, after a company change and after a run that
    // started, cancelled ones included. BitBtnErrores and VSDBQbe1 are left out on purpose of this
    // list: their state depends on how the form got here, so callers check them on their own.
    // EXPECT is used so that one wrong field does not hide the others.
    void esperarVacio()
    {
        EXPECT_TRUE(forma_->EdtTabOrig->text().isEmpty());
        EXPECT_TRUE(forma_->EdtTabDest->text().isEmpty());
        EXPECT_TRUE(forma_->MemoDesCrip->toPlainText().isEmpty());
        EXPECT_FALSE(forma_->BitBtnAcepta->isEnabled());
        EXPECT_FALSE(forma_->PnlMensaje->isVisible());
        EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 0) "));
    }

    std::vector<bool> avisoVisible_;                       // the wait notice showed while each box was up
    std::function<int(const MessageBoxCall &)> respuesta_; // 0: the box's first button

    // Disengaged: the picker is left with Cancelar. Engaged: the TAB_DEST to look for.
    std::optional<QString> destino_;
    QMap<QString, QString> criterios_;
    // Dialogs in the order they opened: fixed words for the picker and the criteria window, the
    // object name for the rest.
    QStringList dialogos_;
    QStringList notaReporte_; // the client-side band of the last error report
    // Stays at -1 until a picker opens, so an empty picker can be told from none at all.
    int filasPicker_ = -1;
    QString tituloPicker_;
};

// ---------------------------------------------------------------- end to end

// A run long enough to show its progress: chunks of a few rows.
class AvanceTest : public MantenimientoTest {
protected:
    // Has to be done in the constructor: SetUp hands ajusteServidor_ to the server it creates, and
    // googletest runs SetUp after construction, so a setting made in the test body would come too
    // late.
    AvanceTest()
    {
        ajusteServidor_ = [](vgn::server::ServerConfig &c) { c.batchSize = 5; };
    }
};

// Origin rows enough for a run that lasts several progress reports, of
// employees 100000 on (new to the history): employee i / 48, concept
// 1 + (i / 12) mod 4, month 1 + i mod 12, in one statement.
void llenarAcumulados(MantenimientoTest &, Database &db, int filas)
{
    // Counts i from 0 to filas - 1. Each block of 48 rows is one employee, four concepts by twelve
    // months, so no employee, concept and month repeat: i = 13 is employee 100000, concept 2,
    // month 2. 6000 rows make 125 employees (100000 to 100124) with 1500 rows per concept; 300000
    // rows make 6250 employees, up to 106249. Each call starts again at employee 100000, so a
    // second one in the same test would repeat the keys.
    vgn::server::execSql(db.writer(),
                         QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                                        "INSERT INTO NO_ACUMU (COD_EMPR, COD_EMPL, COD_CONC, ANO_ACUM, MES_ACUM, VAL_ACUM, "
                                        "CAN_ACUM, ACT_USUA, ACT_HORA, ACT_ESTA) SELECT 1, 100000 + i / 48, 1 + (i / 12) % 4, "
                                        "2024, 1 + i % 12, 1000 + i, 1, 'PRUEBA', ?, 'A' FROM n"),
                         {filas, QDateTime::currentDateTime()});
}

// The run keeps events flowing while the accept click is on the stack, so a timer can look at the
// form and press Cancelar in the middle of it. The checks then compare three accounts of the same
// run: the tables, the outcome box with the label, and the error report.
TEST_P(AvanceTest, UnaCorridaLargaMuestraElAvanceYCancelarLaDetieneSinPerderFilas)
{
    llenarAcumulados(*this, *db_, 300000);
    // The selection is company 1 alone, while total takes every company in both tables. That total
    // is what must be unchanged after the run, however far it got.
    const int seleccion = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1"));
    const int total =
        cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")) + cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM"));
    elegir(QStringLiteral("NO_HACUM"));
    // No criteria, so the search takes all the company's rows. The next line checks that the form
    // counted the same number.
    consultar({});
    ASSERT_EQ(DtmGnPmtab->gInCount, seleccion);
    forma_->ChkEliOrig->setChecked(true);

    // While the run goes, what the operator sees once a fifth is done; then Cancelar.
    bool visto = false, aviso = true, cancelar = false;
    int valor = -1;
    QString texto;
    QTimer reloj;
    reloj.setInterval(20);
    // Acts once, on the first tick that finds the progress panel showing and the bar at 1 or more.
    // The values are copied into locals because the run empties the form and hides the panel
    // before the click returns and the checks are made.
    QObject::connect(&reloj, &QTimer::timeout, [&] {
        if (visto || !forma_->PnlAvance->isVisible() || forma_->PrbAvance->value() < 1)
            return;
        // Set before anything else, so that a tick delivered while this one is still working does
        // not press Cancelar again.
        visto = true;
        aviso = forma_->PnlMensaje->isVisible();
        valor = forma_->PrbAvance->value();
        texto = forma_->LbAvance->text();
        cancelar = forma_->BitBtnCancelar->isVisible() && forma_->BitBtnCancelar->isEnabled();
        // Saves a picture only when the variable names a file; an ordinary run skips it.
        if (const QByteArray captura = qgetenv("VGN_CAPTURA_AVANCE"); !captura.isEmpty()) {
            EXPECT_TRUE(forma_->grab().save(QString::fromLocal8Bit(captura)));
        }
        forma_->BitBtnCancelar->click();
    });
    reloj.start();
    // Returns when the run is over and its boxes are answered, so the timer has to be started
    // before it and is stopped after it.
    forma_->BitBtnAcepta->click();
    reloj.stop();

    // If the run finished before a tick caught it, nothing was cancelled and none of the checks
    // below would mean anything, hence an ASSERT.
    ASSERT_TRUE(visto) << "the run ended before its progress showed";
    EXPECT_FALSE(aviso);
    EXPECT_TRUE(cancelar);
    EXPECT_GE(valor, 1);
    EXPECT_LT(valor, 1000);
    EXPECT_TRUE(texto.contains(QStringLiteral(" de %1 registros").arg(conPuntos(seleccion)))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral(" reg/s"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("faltan "))) << texto.toStdString();

    // The committed chunks stay, nothing else moved, and the box says how many.
    const int movidas = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM"));
    // Strictly between none and all: some chunks were committed and the cancel took effect before
    // the end.
    EXPECT_GT(movidas, 0);
    EXPECT_LT(movidas, seleccion);
    // The server of this fixture works in chunks of 5 and these keys are new to the history, so a
    // count that is not a multiple of 5 would mean that part of a chunk was committed.
    EXPECT_EQ(movidas % 5, 0);
    // What left the origin equals what reached the history. A sum alone would miss one row lost
    // and another one duplicated, which is why the join after it also requires that no key be in
    // both tables.
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")) + movidas, total);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU o JOIN NO_HACUM d ON d.COD_EMPR = o.COD_EMPR AND "
                                    "d.COD_EMPL = o.COD_EMPL AND d.COD_CONC = o.COD_CONC AND d.ANO_ACUM = o.ANO_ACUM AND "
                                    "d.MES_ACUM = o.MES_ACUM")),
              0);
    // The deletion was confirmed first; then the cancel is told, as the
    // operator's own choice, with the counts in the regional format.
    ASSERT_EQ(cajas().size(), 2u);
    // respuesta_ is not set, so this question got its first button and the run went ahead. The
    // flags put the default on the second button.
    EXPECT_EQ(cajas()[0].flags, platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2);
    // The elapsed time that follows differs from run to run, so only the part before it is
    // compared.
    EXPECT_TRUE(
        cajas()[1].text.startsWith(QStringLiteral("Proceso cancelado por el usuario.\rRegistros procesados: %1 de %2\rTiempo "
                                                  "Transcurrido: ")
                                       .arg(conPuntos(movidas), conPuntos(seleccion))))
        << cajas()[1].text.toStdString();
    EXPECT_EQ(cajas()[1].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    EXPECT_TRUE(forma_->LbResultado->text().endsWith(QStringLiteral(" (cancelado por el usuario).")))
        << forma_->LbResultado->text().toStdString();
    // A cancelled run empties the form just as a finished one does: the selection is not kept for
    // a second try.
    esperarVacio();
    EXPECT_FALSE(forma_->PnlAvance->isVisible());
    // Enabled although the run had no row errors, because the report is also where the
    // cancellation can be read.
    EXPECT_TRUE(forma_->BitBtnErrores->isEnabled());
    EXPECT_TRUE(forma_->VPFieldTabOrig->isEnabled());

    // The error report says the run was cancelled, and what it did.
    forma_->BitBtnErrores->click();
    // responder() filled the note during the click. One item is expected; on failure the dialogs
    // seen so far are printed.
    ASSERT_EQ(notaReporte_.size(), 1) << dialogos_.join(u',').toStdString();
    // The same number stands in both places of %1, copied and deleted, because a chunk does both
    // or neither.
    EXPECT_EQ(notaReporte_[0],
              QStringLiteral("Proceso cancelado por el usuario; los registros procesados quedaron confirmados. Último "
                             "proceso: %1 registros copiados a NO_HACUM, %1 eliminados de NO_ACUMU, 0 con errores (cancelado "
                             "por el usuario).")
                  .arg(conPuntos(movidas)));
}

// One long session whose steps build on each other: the second run uses a month the first one left
// out of the history, and the last part reads the log the third run wrote. Moving or removing a
// step changes the counts expected further down.
TEST_P(MantenimientoTest, ProcesoCompletoDesdeLaForma)
{
    // Created: company 1, empty state.
    EXPECT_EQ(gStNombProg, QStringLiteral("VGnPmtab"));
    // The application's Tag holds the number of the current company; the form keeps it as text in
    // gStCodEmpr.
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
    // The QBE button receives the company because the origin table has the company column. For an
    // origin without it this text is empty.
    EXPECT_EQ(forma_->VSDBQbe1->CodEmpresa(), QStringLiteral("1"));
    // Asserted first, since the next line uses the field. Its heading is the title given for the
    // column, not the column name.
    ASSERT_NE(DtmGnPmtab->QryQbe->FindField(QStringLiteral("VAL_ACUM")), nullptr);
    EXPECT_EQ(DtmGnPmtab->QryQbe->FieldByName(QStringLiteral("VAL_ACUM"))->DisplayLabel(), QStringLiteral("Valor Acumulado"));

    // Rows of three months of one concept: 300 employees.
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("5")}, {QStringLiteral("MES_ACUM"), QStringLiteral("1..3")}});
    // 300 employees by 3 months.
    EXPECT_EQ(DtmGnPmtab->gInCount, 900);
    EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 900) "));
    // One search per pick: the button goes off once a search is made, and the steps below pick a
    // definition again before they search.
    EXPECT_FALSE(forma_->VSDBQbe1->isEnabled());
    EXPECT_TRUE(forma_->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(DtmGnPmtab->gStSentenciaQuery.contains(QStringLiteral("MES_ACUM")));
    // After the search the dataset is back on the statement it had before the criteria. The one
    // with the criteria is kept in gStSentenciaQuery.
    EXPECT_EQ(DtmGnPmtab->QryQbe->CommandText(), DtmGnPmtab->gStQBEIni);
    // The text after << is evaluated only when the check fails, so cajas()[0] is not touched while
    // the list is empty.
    ASSERT_TRUE(cajas().empty()) << cajas()[0].text.toStdString();
    // The picture of the form in this state, for the documentation.
    if (const QByteArray captura = qgetenv("VGN_CAPTURA_FORMA"); !captura.isEmpty()) {
        EXPECT_TRUE(forma_->grab().save(QString::fromLocal8Bit(captura)));
    }

    // The run, keeping the origin rows; the log of earlier runs goes first.
    logDeLaSesion(3);
    // Taken before the run: this one must leave the origin as it is, and the next one must take
    // exactly 300 rows from it.
    const int origen = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU"));
    forma_->BitBtnAcepta->click();
    ASSERT_EQ(cajas().size(), 1u);
    const QString texto = cajas()[0].text;
    EXPECT_TRUE(texto.startsWith(QStringLiteral("Proceso terminado exitosamente.\rTiempo Transcurrido: ")))
        << texto.toStdString();
    EXPECT_TRUE(texto.endsWith(QStringLiteral("\rVerifique por favor!!!...")));
    EXPECT_FALSE(texto.contains(QLatin1Char('\n')));
    // The elapsed time sits between two fixed parts. A text longer than both together proves that
    // something was written there without fixing its value.
    EXPECT_GT(texto.size(), int(QStringLiteral("Proceso terminado exitosamente.\rTiempo Transcurrido: \rVerifique por "
                                               "favor!!!...")
                                    .size()));
    EXPECT_EQ(cajas()[0].caption, kCaption);
    EXPECT_EQ(cajas()[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    // The wait notice was still up while the outcome box was shown. esperarVacio() below checks
    // that it is hidden afterwards.
    EXPECT_TRUE(avisoVisible_[0]);
    // The three planted lines are gone and the run added none of its own.
    EXPECT_EQ(logSesion(), 0);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_EMPR = 1 AND COD_CONC = 5 AND MES_ACUM "
                                    "BETWEEN 1 AND 3")),
              900);
    // Together with the filtered count above: 900 rows match the criteria and 900 is all there is,
    // so nothing outside the selection was copied.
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
    // back() and not an index, because the ticked deletion brings a confirmation box before the
    // outcome.
    EXPECT_TRUE(cajas().back().text.startsWith(QStringLiteral("Proceso terminado exitosamente.\r")));
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_CONC = 5 AND MES_ACUM = 4")), 300);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 1 AND COD_CONC = 5 AND MES_ACUM = 4")), 0);
    // Just the 300 selected rows left the origin; other companies, concepts and months are
    // untouched.
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")), origen - 300);
    esperarVacio();
    forma_->ChkEliOrig->setChecked(false);

    // The novelties: part of their keys are already in the history.
    elegir(QStringLiteral("NO_HNOVE"));
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("100")}});
    EXPECT_EQ(DtmGnPmtab->gInCount, 300);
    // The history of novelties is not empty to begin with, so what the run copies has to be
    // measured against this count.
    const int historia = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE"));
    logDeLaSesion(2);
    forma_->BitBtnAcepta->click();
    // A copy, since later boxes are added to the same vector and could move its elements.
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
    // No planted line is left, so all the lines counted in conflictos come from this run.
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ? AND TXT_ERRO = 'error anterior'"),
                     {gInSessionID}),
              0);
    // The table grew in spite of the conflicts: a row whose key is already there is logged and
    // does not stop the others.
    EXPECT_GT(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE")), historia);

    // A run refused before it starts leaves the errors of the last one to be read.
    const int leidos = logSesion();
    // A definition is picked but no search is made, so the run is refused for lack of rows. The
    // earlier log and the enabled Errores button must survive that.
    elegir(QStringLiteral("NO_HACUM"));
    aceptar();
    EXPECT_TRUE(forma_->BitBtnErrores->isEnabled());
    EXPECT_EQ(logSesion(), leidos);
    EXPECT_EQ(cajas().back().text, QStringLiteral("No ha seleccionado registros para procesar..."));

    // Closing clears the log of the session and ends it.
    logDeLaSesion(2);
    // Makes sure there is something to clear; otherwise the zero after the close would prove
    // nothing.
    ASSERT_GT(logSesion(), 0);
    forma_->close();
    EXPECT_EQ(logSesion(), 0);
    EXPECT_FALSE(forma_->DCOMCnction->LoggedIn());
}

// ---------------------------------------------------------------- company change

TEST_P(MantenimientoTest, UnCambioDeEmpresaDejaLaFormaVaciaYNadaQueCorrer)
{
    // SetCodigo only moves the combo box, and Qt emits activated for the user's choice and not for
    // a change made by code. The signal is therefore emitted by hand so that the form reacts as it
    // would to the operator. The ASSERTs return from this lambda, not from the test.
    auto escogerEmpresa = [&](const QString &codigo) {
        ASSERT_TRUE(forma_->cmbEmpresa->SetCodigo(codigo));
        emit forma_->cmbEmpresa->activated(forma_->cmbEmpresa->currentIndex()); // the operator's pick
        ASSERT_EQ(Application().Tag(), codigo.toInt());
    };
    escogerEmpresa(QStringLiteral("2"));
    elegir(QStringLiteral("NO_HACUM"));
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("5")}});
    ASSERT_GT(DtmGnPmtab->gInCount, 0);
    ASSERT_TRUE(forma_->BitBtnAcepta->isEnabled());
    forma_->ChkEliOrig->setChecked(true);
    // The deletion is ticked, so if company 2's selection were still run, this count would drop.
    const int origen2 = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2"));

    // Going back to company 1 has to drop everything that was prepared for company 2: the
    // definition, the statement, the count, the tick and the open dataset.
    escogerEmpresa(QStringLiteral("1"));
    esperarVacio();
    EXPECT_FALSE(forma_->ChkEliOrig->isChecked());
    EXPECT_FALSE(forma_->VSDBQbe1->isEnabled());
    EXPECT_TRUE(DtmGnPmtab->gStSentenciaQuery.isEmpty());
    EXPECT_EQ(DtmGnPmtab->gInCount, 0);
    EXPECT_FALSE(DtmGnPmtab->QryQbe->Active());

    // Even pressed, nothing of company 2 runs.
    aceptar();
    // The refusal names the tables and not the rows, though both are missing here: the tables are
    // checked first.
    ASSERT_FALSE(cajas().empty());
    EXPECT_EQ(cajas().back().text, QStringLiteral("Debe seleccionar las tablas para realizar el mantenimiento..."));
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 0);
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU WHERE COD_EMPR = 2")), origen2);
}

// ---------------------------------------------------------------- validation

// The log is cleared only for a run that starts: a refused one leaves the
// lines of the last run unread no more.
TEST_P(MantenimientoTest, UnaCorridaRechazadaConservaElLogDeLaAnterior)
{
    struct Caso {
        const char *nombre;
        // Without a value the picker is not opened at all, which is different from opening it and
        // leaving with Cancelar.
        std::optional<QString> destino;
        const char *mensaje;
    };
    // The order counts: both cases share one form, and the second leaves a definition picked,
    // after which the case without tables could no longer be reached.
    const Caso casos[] = {
        {"sin tablas", std::nullopt, "Debe seleccionar las tablas para realizar el mantenimiento..."},
        {"sin registros", QStringLiteral("NO_HACUM"), "No ha seleccionado registros para procesar..."},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        cajas_.clear();
        // The whole log goes, so that the 2 expected at the end are exactly the lines planted
        // next.
        exec(QStringLiteral("DELETE FROM GN_DLOGE"));
        logDeLaSesion(2);
        // Stands in for a failed run, which would have enabled the button, without having to make
        // one.
        forma_->BitBtnErrores->setEnabled(true); // the last run ended with errors
        if (c.destino)
            elegir(c.destino);
        forma_->activateWindow();
        aceptar();
        ASSERT_EQ(cajas().size(), 1u);
        EXPECT_EQ(cajas()[0].text, QString::fromUtf8(c.mensaje));
        // Only the refusal for missing tables sends the focus to the origin box.
        if (!c.destino) {
            EXPECT_EQ(forma_->focusWidget(), forma_->EdtTabOrig);
        }
        EXPECT_EQ(logSesion(), 2);
        EXPECT_TRUE(forma_->BitBtnErrores->isEnabled());
    }
}

// The count of a search belongs to the pick it was made for. Opening the picker again drops it,
// whether another definition is chosen or the picker is cancelled; otherwise rows selected for one
// definition could be run under the next.
TEST_P(MantenimientoTest, UnaNuevaEleccionOlvidaLaConsultaAnterior)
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
        // The button stays enabled after the new pick, so it is the check inside its handler that
        // stops the run.
        ASSERT_TRUE(forma_->BitBtnAcepta->isEnabled());
        forma_->BitBtnAcepta->click();
        ASSERT_EQ(cajas().size(), 1u);
        EXPECT_EQ(cajas()[0].text, QStringLiteral("No ha seleccionado registros para procesar..."));
    }
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM")), 0);
}

// Any search that was made enables the accept button, even one that finds nothing. The handler
// then refuses because gInCount is 0.
TEST_P(MantenimientoTest, UnaConsultaSinFilasHabilitaAceptarPeroNoCorre)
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

// The origin table is dropped between the pick and the search. The pick still finds its columns,
// and the first statement to fail is the count.
TEST_P(MantenimientoTest, UnConteoRechazadoPorElServidor)
{
    elegir(QStringLiteral("NO_HRETF"));
    ddl(QStringLiteral("DROP TABLE NO_RETFU"));
    consultar({{QStringLiteral("ANO_RETE"), QStringLiteral("2020")}});
    ASSERT_EQ(cajas().size(), 1u);
    // Compared without regard to case, because PostgreSQL folds unquoted names to lower case and
    // reports the table that way.
    EXPECT_TRUE(cajas()[0].text.contains(QStringLiteral("NO_RETFU"), Qt::CaseInsensitive)) << cajas()[0].text.toStdString();
    EXPECT_EQ(DtmGnPmtab->gInCount, 0);
    // The statement is recorded although its count failed. A statement being present therefore
    // does not mean there are rows to run; gInCount tells that, and it is 0.
    EXPECT_FALSE(DtmGnPmtab->gStSentenciaQuery.isEmpty());
    EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 0) "));
    cajas_.clear();
    aceptar();
    ASSERT_EQ(cajas().size(), 1u);
    EXPECT_EQ(cajas()[0].text, QStringLiteral("No ha seleccionado registros para procesar..."));
}

TEST_P(MantenimientoTest, UnDestinoConComillaViajaDoblada)
{
    // The doubled quote in the SQL literal stores the single value O'HRETF. The form shows and
    // looks up that value, but must double the quote again in the statement it builds. Without
    // that the literal would end after the O and the statement would not open.
    exec(QStringLiteral("INSERT INTO GN_MNTAB (COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP, ACT_USUA, ACT_HORA, ACT_ESTA) "
                        "VALUES (1, 'NO_RETFU', 'O''HRETF', 'Destino con comilla', 'ADMIN', ?, 'A')"),
         {QDateTime::currentDateTime()});
    elegir(QStringLiteral("O'HRETF"));
    EXPECT_EQ(forma_->EdtTabDest->text(), QStringLiteral("O'HRETF"));
    EXPECT_EQ(DtmGnPmtab->QryGnMntab->CommandText(),
              QStringLiteral(" SELECT COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB   WHERE COD_EMPR  = 1   AND TAB_DEST  = "
                             "'O''HRETF'"));
    // Opening is the real proof: the text above could look right and still be refused by the
    // database.
    ASSERT_TRUE(DtmGnPmtab->QryGnMntab->Active());
    EXPECT_EQ(DtmGnPmtab->QryGnMntab->RecordCount(), 1);
    EXPECT_EQ(forma_->DBEdtTAB_DEST->text(), QStringLiteral("O'HRETF"));
    EXPECT_TRUE(cajas().empty());
}

TEST_P(MantenimientoTest, UnDestinoVacioNoReconsultaLaDefinicionPeroReconstruyeLaConsulta)
{
    exec(QStringLiteral("INSERT INTO GN_MNTAB (COD_EMPR, TAB_ORIG, TAB_DEST, DES_CRIP, ACT_USUA, ACT_HORA, ACT_ESTA) "
                        "VALUES (1, 'NO_NOVED', '', 'Sin destino', 'ADMIN', ?, 'A')"),
         {QDateTime::currentDateTime()});
    // A normal pick first, so there is an earlier statement to compare with and there are earlier
    // columns that must disappear.
    elegir(QStringLiteral("NO_HACUM"));
    const QString antes = DtmGnPmtab->QryGnMntab->CommandText();
    // An engaged optional, so responder() looks for a row instead of pressing Cancelar.
    elegir(QString());
    EXPECT_EQ(forma_->EdtTabOrig->text(), QStringLiteral("NO_NOVED"));
    EXPECT_TRUE(forma_->EdtTabDest->text().isEmpty());
    // The definition dataset keeps the statement of the pick before. The QBE dataset does change:
    // OBS_NOVE of the new origin is there and VAL_ACUM of the old one is gone.
    EXPECT_EQ(DtmGnPmtab->QryGnMntab->CommandText(), antes);
    EXPECT_NE(DtmGnPmtab->QryQbe->FindField(QStringLiteral("OBS_NOVE")), nullptr);
    EXPECT_EQ(DtmGnPmtab->QryQbe->FindField(QStringLiteral("VAL_ACUM")), nullptr);
}

// ------------------------------------------------------------ the QBE dataset

TEST_P(MantenimientoTest, LaConsultaSeConstruyeDeLasColumnasDelOrigen)
{
    elegir(QStringLiteral("NO_HNOVE"));
    RClientDataSet *qbe = DtmGnPmtab->QryQbe;
    // The columns are compared as an ordered list, because the grid shows them in this order.
    EXPECT_EQ(qbe->FieldNames(), (QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("COD_CONC"),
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
    // DisplayLabel() falls back to the column name when no title is set. This tells that case from
    // a title that happens to be the same word.
    EXPECT_FALSE(qbe->FieldByName(QStringLiteral("ACT_USUA"))->HasDisplayLabel());
    // Only text columns carry a size; the numeric one reports 0.
    EXPECT_EQ(qbe->FieldByName(QStringLiteral("OBS_NOVE"))->Size(), 60);
    EXPECT_EQ(qbe->FieldByName(QStringLiteral("COD_EMPL"))->Size(), 0);
    EXPECT_EQ(qbe->FieldByName(QStringLiteral("OBS_NOVE"))->Name(), QStringLiteral("QryQbeOBS_NOVE"));
    // Fields made at run time belong to the dataset.
    EXPECT_EQ(qbe->FieldByName(QStringLiteral("OBS_NOVE"))->parent(), qbe);
    // The grid shows the headings, no rows, until a search.
    EXPECT_TRUE(qbe->Active());
    EXPECT_EQ(qbe->RecordCount(), 0);
    // Section 1 is the second column, COD_EMPL, since sections count from 0.
    EXPECT_EQ(forma_->VelmoDBgrid1->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Código del Empleado"));
}

TEST_P(MantenimientoTest, LaColumnaDeEmpresaEnCualquierLetraOSinElla)
{
    // The names are in lower case on purpose. SQLite keeps them as written and PostgreSQL folds
    // unquoted names to lower case, so the company column has to be recognised whatever its
    // letters.
    ddl(QStringLiteral("CREATE TABLE NO_MINUS (cod_empr SMALLINT, val_minu VARCHAR(10))"));
    exec(QStringLiteral("INSERT INTO NO_MINUS VALUES (1, 'a')"));
    struct Caso {
        const char *origen;
        bool empresa;
    };
    // NO_ACUMU comes back after a table without the column, to show that the answer is worked out
    // for each call and not carried over. The missing table goes last.
    const Caso casos[] = {{"NO_ACUMU", true}, {"NO_MINUS", true}, {"NO_RETFU", false}, {"NO_ACUMU", true}, {"NO_EXISTE", false}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.origen);
        // Starts as the opposite of what is expected, so the check fails if ReiniciarQBE leaves
        // the argument unwritten.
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
    // NO_RETFU has no company column. A company condition here would name a column that does not
    // exist and the search would fail.
    EXPECT_TRUE(forma_->VSDBQbe1->CodEmpresa().isEmpty());
    consultar({{QStringLiteral("ANO_RETE"), QStringLiteral("2020")}});
    EXPECT_EQ(DtmGnPmtab->gInCount, 100);
    EXPECT_FALSE(DtmGnPmtab->gStSentenciaQuery.contains(QStringLiteral("COD_EMPR")));
}

// Opens the dataset directly instead of through the QBE button. The statement is recorded on
// opening, but the count and the caption belong to the button's search and stay at 0 even though
// rows are there.
TEST_P(MantenimientoTest, AbrirSinConsultaQbeNoCuenta)
{
    elegir(QStringLiteral("NO_HACUM"));
    RClientDataSet *qbe = DtmGnPmtab->QryQbe;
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

// Every component of the form's resource, as the table of the process form
// fixes it.
TEST_P(MantenimientoTest, LaFormaTieneCadaComponenteDelRecurso)
{
    EXPECT_EQ(forma_->size(), QSize(686, 506));

    // geometry() is relative to the parent widget, so a rectangle means something only together
    // with its parent, and both are checked.
    struct Geometria {
        const char *nombre;
        const char *padre;
        QRect rect;
    };
    const Geometria geometrias[] = {
        {"GroupBox1", "FrmGnPmtab", QRect(55, 16, 527, 159)},
        {"EdtTabOrig", "GroupBox1", QRect(67, 36, 121, 22)},
        {"ChkEliOrig", "GroupBox1", QRect(192, 34, 97, 27)},
        {"EdtTabDest", "GroupBox1", QRect(316, 36, 121, 22)},
        {"DBEdtTAB_DEST", "GroupBox1", QRect(316, 36, 44, 22)},
        {"VPFieldTabOrig", "GroupBox1", QRect(438, 33, 28, 28)},
        {"MemoDesCrip", "GroupBox1", QRect(67, 84, 393, 63)},
        {"GrbDatos", "FrmGnPmtab", QRect(55, 184, 527, 140)},
        {"VelmoDBgrid1", "GrbDatos", QRect(16, 24, 508, 112)},
        {"PnlMensaje", "GrbDatos", QRect(143, 25, 241, 105)},
        {"PnlOkCancel", "FrmGnPmtab", QRect(139, 327, 393, 55)},
        {"BitBtnAcepta", "PnlOkCancel", QRect(39, 13, 75, 32)},
        {"VSDBQbe1", "PnlOkCancel", QRect(157, 13, 75, 32)},
        {"BitBtnErrores", "PnlOkCancel", QRect(279, 13, 75, 32)},
        // Base components this form leaves as the base form lays them.
        {"LbEmpresa", "FrmGnPmtab", QRect(139, 400, 60, 24)},
        {"cmbEmpresa", "FrmGnPmtab", QRect(200, 400, 332, 24)},
    };
    for (const Geometria &g : geometrias) {
        SCOPED_TRACE(g.nombre);
        auto *w = forma_->findChild<QWidget *>(QString::fromLatin1(g.nombre));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), g.rect) << QDebug::toString(w->geometry()).toStdString();
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(g.padre));
    }
    // Inside the notice only the size of the picture and the parents are fixed, not the positions.
    EXPECT_EQ(forma_->Image1->size(), QSize(48, 49));
    EXPECT_EQ(forma_->Image1->parentWidget(), forma_->PnlMensaje);
    EXPECT_EQ(forma_->Label4->parentWidget(), forma_->PnlMensaje);

    struct Texto {
        const char *nombre;
        const char *texto;
    };
    const Texto textos[] = {
        {"GroupBox1", " Tablas para Mantenimiento "},
        {"Label1", "Origen"},
        {"LbTAB_DEST", "Destino"},
        {"Label3", "Descripción"},
        {"ChkEliOrig", "Eliminar Datos Origen"},
        {"GrbDatos", " Datos para Mantenimiento (Nro. Registros: 0) "},
        {"Label4", "EL PROCESO SE ESTÁ EJECUTANDO. POR FAVOR ESPERE."},
        {"BitBtnErrores", "Errores"},
    };
    // Whatever is neither a group box nor a label is taken for a button. A name added to textos
    // must be one of those three kinds, or the last cast gives a null pointer.
    for (const Texto &t : textos) {
        SCOPED_TRACE(t.nombre);
        QObject *o = forma_->findChild<QObject *>(QString::fromLatin1(t.nombre));
        ASSERT_NE(o, nullptr);
        const QString texto = qobject_cast<QGroupBox *>(o) ? static_cast<QGroupBox *>(o)->title()
                              : qobject_cast<QLabel *>(o)  ? static_cast<QLabel *>(o)->text()
                                                           : qobject_cast<QAbstractButton *>(o)->text();
        EXPECT_EQ(texto, QString::fromUtf8(t.texto));
    }
    EXPECT_EQ(forma_->windowTitle(), QStringLiteral("GESTIÓN GENERAL - Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(forma_->LbTAB_DEST->buddy(), forma_->DBEdtTAB_DEST);

    // Read-only boxes on light grey, as painted.
    QWidget *grises[] = {forma_->EdtTabOrig, forma_->EdtTabDest, forma_->MemoDesCrip};
    // The painted pixel is read rather than the palette, so a style that overrides the palette is
    // caught as well. The boxes are still empty, so the centre shows background and not text.
    for (QWidget *w : grises) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QImage imagen = w->grab().toImage();
        EXPECT_EQ(imagen.pixelColor(imagen.width() / 2, imagen.height() / 2), QColor(233, 233, 233));
    }
    EXPECT_TRUE(forma_->EdtTabOrig->isReadOnly());
    EXPECT_TRUE(forma_->EdtTabDest->isReadOnly());
    EXPECT_TRUE(forma_->MemoDesCrip->isReadOnly());
    // A plain check box would pass the checks of text and geometry above, so the class is checked
    // too.
    EXPECT_NE(qobject_cast<TChkAjustado *>(forma_->ChkEliOrig), nullptr); // its caption wraps

    // Hidden and disabled at creation.
    EXPECT_FALSE(forma_->DBEdtTAB_DEST->isVisible());
    EXPECT_FALSE(forma_->PnlMensaje->isVisible());
    EXPECT_TRUE(forma_->GrbDatos->isVisible());
    EXPECT_FALSE(forma_->BitBtnErrores->isEnabled());
    EXPECT_FALSE(forma_->VSDBQbe1->isEnabled());
    EXPECT_FALSE(forma_->BitBtnAcepta->isEnabled());
    EXPECT_FALSE(forma_->BitBtnErrores->icon().isNull());

    // Tab order: the definition's boxes, then the buttons.
    const QStringList orden{QStringLiteral("EdtTabOrig"),     QStringLiteral("ChkEliOrig"),   QStringLiteral("EdtTabDest"),
                            QStringLiteral("VPFieldTabOrig"), QStringLiteral("MemoDesCrip"),  QStringLiteral("BitBtnAcepta"),
                            QStringLiteral("VSDBQbe1"),       QStringLiteral("BitBtnErrores")};
    // Qt's focus chain is a ring through all the widgets of the window, including ones not listed
    // here. The walk keeps the listed names in the order it meets them and ends on returning to
    // the first, so widgets in between do not matter and only the relative order is compared.
    QStringList cadena;
    QWidget *w = forma_->EdtTabOrig;
    do {
        if (orden.contains(w->objectName()) && !cadena.contains(w->objectName()))
            cadena << w->objectName();
        w = w->nextInFocusChain();
    } while (w != forma_->EdtTabOrig);
    EXPECT_EQ(cadena, orden);

    // The wait notice: window colour, lowered, navy bold Arial centred.
    EXPECT_EQ(forma_->PnlMensaje->frameShadow(), QFrame::Sunken);
    // The point is near the left edge at mid height, past the frame and short of the centred text,
    // so it gives the panel's own colour.
    const QImage aviso = forma_->PnlMensaje->grab().toImage();
    EXPECT_EQ(aviso.pixelColor(6, aviso.height() / 2), forma_->palette().color(QPalette::Base));
    // The panel has not been shown yet, and a style may set fonts and colours only when a widget
    // is polished. This forces it before they are read.
    forma_->Label4->ensurePolished();
    EXPECT_EQ(forma_->Label4->font().family(), QStringLiteral("Arial"));
    EXPECT_TRUE(forma_->Label4->font().bold());
    EXPECT_EQ(forma_->Label4->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_EQ(forma_->Label4->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(forma_->Label4->wordWrap());

    // The picker button.
    TVPField *picker = forma_->VPFieldTabOrig;
    // One list for both properties: the columns the picker returns carry the same names as the
    // values it shows.
    const QStringList campos{QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("DES_CRIP")};
    EXPECT_EQ(picker->Variables(), campos);
    EXPECT_EQ(picker->Valores(), campos);
    EXPECT_EQ(picker->Titulo(), QStringLiteral(" Lista de Mantenimiento de Tablas "));
    EXPECT_EQ(picker->Titulos(), (QStringList{QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino"),
                                              QStringLiteral("Descripción del Mantenimiento")}));
    EXPECT_EQ(picker->Tag(), 0);
    EXPECT_TRUE(picker->Flat());
    EXPECT_FALSE(picker->icon().isNull());
    EXPECT_EQ(picker->ServidorRemoto(), forma_->DCOMCnction);

    // The grid of the QBE dataset.
    TVelmoDBgrid *grid = forma_->VelmoDBgrid1;
    const QColor info = forma_->palette().color(QPalette::ToolTipBase);
    EXPECT_EQ(grid->DataSource(), DtmGnPmtab->DtsQbe);
    EXPECT_EQ(grid->Options(), platform::dgEditing | platform::dgAlwaysShowEditor | platform::dgTitles | platform::dgIndicator
                                   | platform::dgColumnResize | platform::dgColLines | platform::dgRowLines | platform::dgTabs
                                   | platform::dgConfirmDelete | platform::dgCancelOnExit | platform::dgTitleClick
                                   | platform::dgTitleHotTrack);
    EXPECT_EQ(grid->palette().color(QPalette::Base), info);
    EXPECT_EQ(grid->ColorFilaA(), QColor(Qt::white));
    EXPECT_EQ(grid->ColorFilaB(), info);
    EXPECT_EQ(grid->ColorFoco(), forma_->palette().color(QPalette::Highlight));
    EXPECT_EQ(grid->TitleFont().family(), QStringLiteral("Arial"));
    EXPECT_EQ(grid->TitleFont().pixelSize(), 11);

    // Base components as this form sets them.
    EXPECT_EQ(forma_->VSDBQbe1->Tag(), 1);
    EXPECT_FALSE(forma_->VSDBQbe1->isFlat());
    EXPECT_EQ(forma_->VSDBQbe1->Dataset(), DtmGnPmtab->QryGnPmtab);
    EXPECT_EQ(forma_->NotasVelmo->TituloForma(), kCaption);
    EXPECT_EQ(forma_->NotasVelmo->Forma(), QStringLiteral("FrmGnPmtab"));
    EXPECT_EQ(forma_->DCOMCnction->ServerGUID(), vgn::wire::serverClassId());
    EXPECT_EQ(forma_->DCOMCnction->ServerName(), vgn::wire::serverProgramId());
    EXPECT_EQ(forma_->DataSource1->DataSet(), DtmGnPmtab->QryGnMntab);
    // The hidden edit is bound to the definition dataset through DataSource1, which is why it
    // shows the destination once a definition is picked.
    EXPECT_EQ(forma_->DBEdtTAB_DEST->DataSource(), forma_->DataSource1);
    EXPECT_EQ(forma_->DBEdtTAB_DEST->DataField(), QStringLiteral("TAB_DEST"));
    // Help of the destination label: the path of the definition program.
    EXPECT_EQ(forma_->VInfoAyuda->RutaDe(forma_->LbTAB_DEST), QStringLiteral("ayuda/gestion/VGnMntab.htm"));
    EXPECT_EQ(forma_->VInfoAyuda->CampoDe(forma_->LbTAB_DEST), QStringLiteral("TAB_DEST"));
    EXPECT_EQ(forma_->VInfoAyuda->LlaveDe(forma_->LbTAB_DEST), QStringLiteral("TAB_DEST"));
}

// The datasets of the data module, their providers, statements, parameters
// and fields, before anything opens them.
TEST_P(MantenimientoTest, ElModuloDeDatosTieneSusDatasets)
{
    // Each row of the table below describes one dataset completely, and a single loop compares it.
    // The pointers are read after SetUp, when the module exists.
    struct Parametro {
        const char *nombre;
        platform::TFieldType tipo;
        platform::Variant valor;
    };
    struct Campo {
        const char *nombre;
        platform::TFieldType tipo;
        int tamano;
        bool requerido;
    };
    struct Dataset {
        RClientDataSet *dataset;
        const char *proveedor;
        QString sentencia;
        bool auditoria;
        std::vector<Parametro> parametros;
        std::vector<Campo> campos;
    };
    using namespace platform;
    // A Variant with no value, the expected state of parameters that are filled in later, when a
    // definition is picked.
    const Variant vacio;
    const Dataset datasets[] = {
        {DtmGnPmtab->QryGnPmtab,
         "DtsPGnPmtab",
         QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE 1 = 0\r\n"),
         true,
         {},
         {{"COD_EMPR", ftSmallint, 0, true},
          {"COD_EMPL", ftFloat, 0, true},
          {"NOM_EMPL", ftString, 25, false},
          {"APE_EMPL", ftString, 40, true}}},
        {DtmGnPmtab->QryGnEmpre,
         "DtsPGnEmpre",
         QString(),
         true,
         {{"PSM_COD_EMPR", ftSmallint, vacio}},
         {{"COD_EMPR", ftSmallint, 0, true},
          {"NOM_EMPR", ftString, 80, false},
          {"NIT_EMPR", ftFloat, 0, false},
          {"PAI_EMPR", ftSmallint, 0, false},
          {"BMP_REPO", ftBlob, 0, false}}},
        {DtmGnPmtab->QryGnDmtab,
         "DtsPGnDmtab",
         QString(),
         true,
         {{"PSM_COD_EMPR", ftSmallint, vacio}, {"PST_TAB_ORIG", ftString, vacio}, {"PST_TAB_DEST", ftString, vacio}},
         {{"COD_EMPR", ftSmallint, 0, true},
          {"TAB_ORIG", ftString, 8, true},
          {"TAB_DEST", ftString, 8, true},
          {"CAM_ORIG", ftString, 8, true},
          {"TIP_DATO", ftSmallint, 0, true},
          {"TIT_CAMP", ftString, 128, false}}},
        {DtmGnPmtab->QryCampos, "DtsPTemporal", QString(), true, {}, {}},
        {DtmGnPmtab->QryQbe, "DtsPTemporal", QString(), true, {}, {}},
        {DtmGnPmtab->QryGnMntab,
         "DtsPGnMntab",
         QStringLiteral("select COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB  \r\n where COD_EMPR  =:COD_EMPR \r\n"
                        "  and TAB_DEST  =:TAB_DEST"),
         false,
         {{"COD_EMPR", ftSmallint, Variant(int16_t(0))}, {"TAB_DEST", ftString, Variant(QString())}},
         {{"COD_EMPR", ftSmallint, 0, true}, {"TAB_DEST", ftString, 64, true}, {"TAB_ORIG", ftString, 64, true}}},
    };
    for (const Dataset &d : datasets) {
        SCOPED_TRACE(d.dataset->Name().toStdString());
        EXPECT_EQ(d.dataset->parent(), DtmGnPmtab);
        EXPECT_EQ(d.dataset->ProviderName(), QString::fromLatin1(d.proveedor));
        EXPECT_EQ(d.dataset->RemoteServer(), forma_->DCOMCnction);
        EXPECT_EQ(d.dataset->Company(), 0);
        EXPECT_EQ(d.dataset->RAuditFields(), d.auditoria);
        EXPECT_EQ(d.dataset->CommandText(), d.sentencia);
        // These counts are asserted before the loops, which index both lists with the same i.
        ASSERT_EQ(d.dataset->Params().Count(), int(d.parametros.size()));
        for (int i = 0; i < int(d.parametros.size()); ++i) {
            const TParam *p = d.dataset->Params()[i];
            EXPECT_EQ(p->Name(), QString::fromLatin1(d.parametros[i].nombre));
            EXPECT_EQ(p->DataType(), d.parametros[i].tipo) << d.parametros[i].nombre;
            EXPECT_EQ(p->ParamType(), ptInput) << d.parametros[i].nombre;
        }
        for (int i = 0; i < int(d.parametros.size()); ++i) {
            const Variant valor = d.dataset->Params()[i]->Value();
            // The type is compared apart from the value, so a parameter without a value is not
            // confused with one that holds a small-integer zero.
            EXPECT_EQ(valor.varType(), d.parametros[i].valor.varType()) << d.parametros[i].nombre;
            EXPECT_TRUE(valor == d.parametros[i].valor) << d.parametros[i].nombre;
        }
        // The definitions and the fields are two separate lists that must agree in number, order,
        // type, size and required flag. Both are compared with the same row of the table.
        ASSERT_EQ(d.dataset->FieldDefs().Count(), int(d.campos.size()));
        ASSERT_EQ(d.dataset->Fields().Count(), int(d.campos.size()));
        for (int i = 0; i < int(d.campos.size()); ++i) {
            const Campo &c = d.campos[i];
            SCOPED_TRACE(c.nombre);
            const TFieldDef &def = d.dataset->FieldDefs()[i];
            EXPECT_EQ(def.Name, QString::fromLatin1(c.nombre));
            EXPECT_EQ(def.DataType, c.tipo);
            EXPECT_EQ(def.Size, c.tamano);
            EXPECT_EQ(def.Required, c.requerido);
            const TField *f = d.dataset->Fields()[i];
            EXPECT_EQ(f->FieldName(), QString::fromLatin1(c.nombre));
            EXPECT_EQ(f->DataType(), c.tipo);
            EXPECT_EQ(f->Size(), c.tamano);
            EXPECT_EQ(f->Required(), c.requerido);
        }
    }
    EXPECT_EQ(DtmGnPmtab->DtsQbe->DataSet(), DtmGnPmtab->QryQbe);
    // Still the statement with its parameters. The first pick replaces it with one that has the
    // values written in.
    EXPECT_EQ(DtmGnPmtab->QryGnMntab->CommandText(),
              QStringLiteral("select COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB  \r\n where COD_EMPR  =:COD_EMPR \r\n"
                             "  and TAB_DEST  =:TAB_DEST"));
    EXPECT_TRUE(DtmGnPmtab->QryGnMntab->Active()); // re-opened on the company's selection
    EXPECT_FALSE(DtmGnPmtab->QryGnPmtab->Active());
    EXPECT_FALSE(DtmGnPmtab->QryGnEmpre->Active());
    EXPECT_EQ(DtmGnPmtab->gInCount, 0);
    EXPECT_FALSE(DtmGnPmtab->gBoConsultarQBE);
}

// The statements a pick sends: the definitions of the company to the picker,
// the origin's layout, the definition row of the destination, and the field
// definitions' parameters.
TEST_P(MantenimientoTest, LasSentenciasDeUnaEleccion)
{
    elegir(QStringLiteral("NO_HACUM"));
    ASSERT_TRUE(cajas().empty());
    // The company is written into the picker's statement, so it has to be built again when the
    // company changes.
    EXPECT_EQ(forma_->VPFieldTabOrig->Sentencia(),
              QStringList{QStringLiteral(" SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB  WHERE (COD_EMPR = 1) ")});
    // A condition that is always false: the database returns the columns of the origin and no
    // rows.
    EXPECT_EQ(DtmGnPmtab->QryCampos->CommandText(), QStringLiteral(" SELECT * FROM NO_ACUMU WHERE  1 = 0 "));
    EXPECT_EQ(DtmGnPmtab->QryGnMntab->CommandText(),
              QStringLiteral(" SELECT COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB   WHERE COD_EMPR  = 1   AND TAB_DEST  = "
                             "'NO_HACUM'"));
    const platform::TParams &p = DtmGnPmtab->QryGnDmtab->Params();
    EXPECT_TRUE(p.ParamByName(QStringLiteral("PSM_COD_EMPR"))->Value() == platform::Variant(int16_t(1)));
    // The small-integer type is part of the check, since it has to match the type the parameter
    // was declared with.
    EXPECT_EQ(p.ParamByName(QStringLiteral("PSM_COD_EMPR"))->Value().varType(), uint16_t(platform::VarType::SmallInt));
    EXPECT_EQ(p.ParamByName(QStringLiteral("PST_TAB_ORIG"))->Value().toString(), QStringLiteral("NO_ACUMU"));
    EXPECT_EQ(p.ParamByName(QStringLiteral("PST_TAB_DEST"))->Value().toString(), QStringLiteral("NO_HACUM"));
    // Both differ from the state at creation: Tag goes from 1 to 0 and the dataset from QryGnPmtab
    // to QryQbe.
    EXPECT_EQ(forma_->VSDBQbe1->Tag(), 0);
    EXPECT_EQ(forma_->VSDBQbe1->Dataset(), DtmGnPmtab->QryQbe);
    // The layout opening of the QBE button: the company's rows of the origin,
    // none fetched.
    const QString layout = DtmGnPmtab->QryQbe->CommandText();
    // Only the parts that matter are looked for: the origin, the company column and the false
    // condition that keeps rows from being fetched.
    EXPECT_TRUE(layout.startsWith(QStringLiteral(" SELECT * FROM NO_ACUMU"))) << layout.toStdString();
    EXPECT_TRUE(layout.contains(QStringLiteral("COD_EMPR"))) << layout.toStdString();
    EXPECT_TRUE(layout.contains(QStringLiteral("1=0"))) << layout.toStdString();

    // The QBE search records the statement of the click, before the criteria.
    consultar({{QStringLiteral("MES_ACUM"), QStringLiteral("2")}});
    // gStQBEIni is the statement as it stood at the click. The two lines after it show which of
    // the two texts received the criteria.
    EXPECT_EQ(DtmGnPmtab->gStQBEIni, layout);
    EXPECT_FALSE(DtmGnPmtab->gStQBEIni.contains(QStringLiteral("MES_ACUM")));
    EXPECT_TRUE(DtmGnPmtab->gStSentenciaQuery.contains(QStringLiteral("MES_ACUM")));
    EXPECT_TRUE(DtmGnPmtab->gBoCambiarQBE);
}

// ---------------------------------------------------------------- deleting

TEST_P(MantenimientoTest, EliminarDatosOrigenSeDesmarcaAlElegirYTrasCadaCorrida)
{
    // A new definition starts unticked.
    elegir(QStringLiteral("NO_HACUM"));
    // The tick is a choice for one definition and one run. If it survived a pick or a run, the
    // next one would delete origin rows nobody asked to delete.
    forma_->ChkEliOrig->setChecked(true);
    elegir(QStringLiteral("NO_HRETF"));
    EXPECT_FALSE(forma_->ChkEliOrig->isChecked());

    // After a run, whatever its outcome.
    struct Caso {
        const char *nombre;
        const char *destino;
        QMap<QString, QString> criterios;
        bool exito;
    };
    // One run that ends well and one whose keys are partly in the history already, because the
    // tick must go in both outcomes.
    const Caso casos[] = {
        {"exitosa",
         "NO_HACUM",
         {{QStringLiteral("COD_CONC"), QStringLiteral("5")}, {QStringLiteral("MES_ACUM"), QStringLiteral("1")}},
         true},
        {"con errores", "NO_HNOVE", {{QStringLiteral("COD_CONC"), QStringLiteral("100")}}, false},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        elegir(QString::fromLatin1(c.destino));
        consultar(c.criterios);
        ASSERT_GT(DtmGnPmtab->gInCount, 0);
        forma_->ChkEliOrig->setChecked(true);
        forma_->BitBtnAcepta->click();
        ASSERT_FALSE(cajas().empty());
        // With the deletion ticked the first box is the question, so the outcome is the last one.
        EXPECT_EQ(cajas().back().text.startsWith(QStringLiteral("Proceso terminado exitosamente.")), c.exito)
            << cajas().back().text.toStdString();
        EXPECT_FALSE(forma_->ChkEliOrig->isChecked());
    }
    // So the next definition's run keeps its origin rows unless asked again.
    const int origen = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU"));
    elegir(QStringLiteral("NO_HACUM"));
    // Month 2, because month 1 of this concept was copied by the first case and its keys would
    // collide.
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("5")}, {QStringLiteral("MES_ACUM"), QStringLiteral("2")}});
    ASSERT_GT(DtmGnPmtab->gInCount, 0);
    forma_->BitBtnAcepta->click();
    EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_ACUMU")), origen);
}

TEST_P(MantenimientoTest, UnaCorridaQueEliminaPidePrimeroConfirmacion)
{
    struct Caso {
        const char *nombre;
        const char *ajuste; // VGN_CONFIRMAR_ELIMINAR; nullptr: not set
        int respuesta;      // IDYES, IDNO; 0 when no question is expected
    };
    // The last case turns the question off through the environment. The run must then delete
    // without asking, which is why 0 is given as its answer.
    const Caso casos[] = {
        {"confirmada", nullptr, platform::IDYES},
        {"rechazada", nullptr, platform::IDNO},
        {"pregunta apagada", "0", 0},
    };
    // Rows of the test's own employees, new to the history: 1.500 per concept.
    llenarAcumulados(*this, *db_, 6000);
    // Advances with each case, so each works on its own 1500 rows: concepts 1, 2 and 3. A case
    // that deletes its rows does not take them from the next one.
    int concepto = 0;
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        // Unset explicitly for the cases that expect the question, since the variable could come
        // from the environment the tests run in or from the case before.
        if (c.ajuste)
            qputenv("VGN_CONFIRMAR_ELIMINAR", c.ajuste);
        else
            qunsetenv("VGN_CONFIRMAR_ELIMINAR");
        cajas_.clear();
        ++concepto;
        const QString propias = QStringLiteral(" FROM NO_ACUMU WHERE COD_EMPR = 1 AND COD_EMPL >= 100000 AND COD_CONC = ?");
        elegir(QStringLiteral("NO_HACUM"));
        // 6000 rows at 48 per employee give 125 employees, so the range 100000..100124 covers them
        // all and leaves out the demo employees.
        consultar({{QStringLiteral("COD_EMPL"), QStringLiteral("100000..100124")},
                   {QStringLiteral("COD_CONC"), QString::number(concepto)}});
        const int seleccion = cuenta(QStringLiteral("SELECT COUNT(*)") + propias, {concepto});
        ASSERT_EQ(DtmGnPmtab->gInCount, seleccion);
        ASSERT_GE(seleccion, 1000); // the count shows its thousands separator
        EXPECT_EQ(caption(), QStringLiteral(" Datos para Mantenimiento (Nro. Registros: %1) ").arg(conPuntos(seleccion)));
        logDeLaSesion(1);
        forma_->ChkEliOrig->setChecked(true);
        // Answers only the yes/no question; the outcome box gets 0 and so its first button. The
        // function refers to the variables of this turn of the loop and is therefore removed right
        // after the click.
        respuesta_ = [&](const MessageBoxCall &m) {
            return (m.flags & platform::MB_TYPEMASK) == platform::MB_YESNO ? c.respuesta : 0;
        };
        forma_->BitBtnAcepta->click();
        respuesta_ = {};

        // Only IDNO stops the run. The case with the question turned off carries 0 and runs as
        // well.
        const bool corre = c.respuesta != platform::IDNO;
        if (c.respuesta != 0) {
            ASSERT_GE(cajas().size(), 1u);
            EXPECT_EQ(cajas()[0].text,
                      QStringLiteral("Se eliminarán de la tabla origen NO_ACUMU los %1 registros seleccionados, una vez "
                                     "copiados a la tabla NO_HACUM.\r\r¿Desea continuar?")
                          .arg(conPuntos(seleccion)));
            EXPECT_EQ(cajas()[0].caption, kCaption);
            EXPECT_EQ(cajas()[0].flags, platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2);
        }
        // Confirmed: the question and the outcome, 2 boxes. Question turned off: the outcome
        // alone. Declined: the question alone.
        EXPECT_EQ(cajas().size(), corre ? (c.respuesta ? 2u : 1u) : 1u);
        // With the next check it covers both directions: the rows are either gone from the origin
        // and in the history, or all still in the origin and none copied.
        EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*)") + propias, {concepto}), corre ? 0 : seleccion);
        EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM WHERE COD_EMPL >= 100000 AND COD_CONC = ?"), {concepto}),
                  corre ? seleccion : 0);
        if (corre) {
            esperarVacio();
            EXPECT_EQ(forma_->LbResultado->text(),
                      QStringLiteral("Último proceso: %1 registros copiados a NO_HACUM, %1 eliminados de NO_ACUMU, 0 con "
                                     "errores.")
                          .arg(conPuntos(seleccion)));
        } else {
            // Declined: nothing ran, nothing was cleared, the selection waits.
            EXPECT_EQ(logSesion(), 1);
            EXPECT_TRUE(forma_->ChkEliOrig->isChecked());
            EXPECT_TRUE(forma_->BitBtnAcepta->isEnabled());
            EXPECT_EQ(forma_->EdtTabOrig->text(), QStringLiteral("NO_ACUMU"));
        }
        // Leaves the log empty for the next case, which counts on its own planted line only.
        exec(QStringLiteral("DELETE FROM GN_DLOGE"));
    }
    // The environment belongs to the whole process, so the setting must not reach the tests that
    // run later.
    qunsetenv("VGN_CONFIRMAR_ELIMINAR");
}

TEST_P(MantenimientoTest, LosConteosDeLaCorridaQuedanEnLaFormaHastaLaSiguiente)
{
    // The novelties: part of their keys are already in the history.
    const int antes = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE"));
    elegir(QStringLiteral("NO_HNOVE"));
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("100")}});
    const int seleccion = DtmGnPmtab->gInCount;
    ASSERT_GT(seleccion, 0);
    forma_->BitBtnAcepta->click();
    ASSERT_EQ(cajas().size(), 1u);
    // The box's own text stays as it is; the counts are beside it.
    EXPECT_TRUE(cajas()[0].text.startsWith(QStringLiteral("Proceso terminado con errores.\rTiempo Transcurrido: ")));
    // Measured in the table, not read from the form. The form's own numbers are then compared with
    // it, and what was not copied has to be the errors: selection less copied rows.
    const int copiadas = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HNOVE")) - antes;
    ASSERT_GT(copiadas, 0);
    ASSERT_LT(copiadas, seleccion);
    EXPECT_EQ(forma_->LbResultado->text(), QStringLiteral("Último proceso: %1 registros copiados a NO_HNOVE, %2 con errores.")
                                               .arg(conPuntos(copiadas), conPuntos(seleccion - copiadas)));
    EXPECT_TRUE(forma_->LbResultado->isVisible());

    // A new run starts without them.
    elegir(QStringLiteral("NO_HACUM"));
    consultar({{QStringLiteral("COD_CONC"), QStringLiteral("5")}, {QStringLiteral("MES_ACUM"), QStringLiteral("2")}});
    QString durante;
    // Reads the label while the outcome box is still up. It already has the counts of this run,
    // and those of the run before are gone.
    respuesta_ = [&](const MessageBoxCall &) {
        durante = forma_->LbResultado->text();
        return 0;
    };
    forma_->BitBtnAcepta->click();
    respuesta_ = {};
    EXPECT_EQ(durante, QStringLiteral("Último proceso: 300 registros copiados a NO_HACUM, 0 con errores."));
}

// ---------------------------------------------------------------- closing during a run

TEST_P(AvanceTest, CerrarDuranteUnaCorridaPreguntaYNoLiberaNadaBajoLaLlamada)
{
    // Two runs on one form. The close is asked from a timer while the accept click is on the
    // stack, so the form must not go away inside that call: it stays visible and connected until
    // the run has ended and the click has returned.
    llenarAcumulados(*this, *db_, 100000);
    struct Caso {
        const char *nombre;
        int respuesta;
    };
    // Keeping the form open first: the other case closes it.
    const Caso casos[] = {{"seguir hasta el final", platform::IDNO}, {"cancelar y cerrar", platform::IDYES}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        ASSERT_TRUE(forma_->isVisible());
        cajas_.clear();
        // The first case copies the whole selection and keeps the origin. Without this the second
        // case would find all its keys already in the history.
        exec(QStringLiteral("DELETE FROM NO_HACUM"));
        elegir(QStringLiteral("NO_HACUM"));
        consultar({});
        const int seleccion = DtmGnPmtab->gInCount;
        ASSERT_GT(seleccion, 0);
        int listo = 0;
        // listoParaCerrar is the signal an embedded form gives its host. This form has its own
        // window, so in the case that closes it the count must stay at 0.
        QObject::connect(forma_, &TFrmGnPmtab::listoParaCerrar, forma_, [&] { ++listo; });

        // The operator closes the form once the run is under way.
        bool pedido = false, abiertaTrasPedir = false, conectadaTrasPedir = false;
        QTimer reloj;
        reloj.setInterval(20);
        QObject::connect(&reloj, &QTimer::timeout, [&] {
            if (pedido || !forma_->PnlAvance->isVisible())
                return;
            // Set first, so that a tick arriving while close() is being handled does not ask a
            // second time.
            pedido = true;
            forma_->close();
            // Read immediately after close() returns, with the server call still running. This is
            // the moment when freeing the form or ending the session would pull them from under
            // the run.
            abiertaTrasPedir = forma_->isVisible();
            conectadaTrasPedir = forma_->DCOMCnction->LoggedIn();
        });
        respuesta_ = [&](const MessageBoxCall &m) {
            return (m.flags & platform::MB_TYPEMASK) == platform::MB_YESNO ? c.respuesta : 0;
        };
        reloj.start();
        forma_->BitBtnAcepta->click();
        reloj.stop();
        respuesta_ = {};

        ASSERT_TRUE(pedido) << "the run ended before the close was asked";
        EXPECT_TRUE(abiertaTrasPedir);
        EXPECT_TRUE(conectadaTrasPedir);
        // At least the closing question and the outcome. The deletion is not ticked, so no
        // confirmation comes before them and the question is the first box.
        ASSERT_GE(cajas().size(), 2u);
        EXPECT_EQ(cajas()[0].text,
                  QStringLiteral("El proceso se está ejecutando en el servidor.\r\r¿Desea cancelar la ejecución y cerrar "
                                 "el proceso?\r\rSí: se cancela la ejecución y el proceso se cierra en cuanto el servidor "
                                 "la detenga; los registros ya procesados quedan confirmados.\rNo: la forma sigue abierta "
                                 "hasta que la ejecución termine."));
        EXPECT_EQ(cajas()[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
        const int movidas = cuenta(QStringLiteral("SELECT COUNT(*) FROM NO_HACUM"));
        // The outcome box still tells what the run did.
        EXPECT_EQ(cajas().back().caption, kCaption);
        // The form puts off its closing until the click has returned, so events have to be
        // processed once before looking at the result.
        QCoreApplication::processEvents(); // the close the form left for after the click
        if (c.respuesta == platform::IDYES) {
            // Yes stopped the run before the end. The rows already moved stay, as the question
            // said.
            EXPECT_LT(movidas, seleccion);
            EXPECT_TRUE(cajas().back().text.startsWith(QStringLiteral("Proceso cancelado por el usuario.")))
                << cajas().back().text.toStdString();
            // A form of its own window closes itself; an embedded one tells its host.
            EXPECT_FALSE(forma_->isVisible());
            EXPECT_FALSE(forma_->DCOMCnction->LoggedIn());
            EXPECT_EQ(listo, 0);
        } else {
            // No lets the run finish with the whole selection, and the form stays open and
            // connected, ready for the next case.
            EXPECT_EQ(movidas, seleccion);
            EXPECT_TRUE(cajas().back().text.startsWith(QStringLiteral("Proceso terminado exitosamente.")))
                << cajas().back().text.toStdString();
            EXPECT_TRUE(forma_->isVisible());
            EXPECT_TRUE(forma_->DCOMCnction->LoggedIn());
        }
    }
}

TEST_P(AvanceTest, UnaFormaIncrustadaCanceladaAvisaAlAnfitrionEnVezDeCerrarse)
{
    llenarAcumulados(*this, *db_, 100000);
    QWidget anfitrion;
    // setParent() hides a widget, so the form has to be shown again after the host is.
    forma_->setParent(&anfitrion);
    anfitrion.show();
    forma_->show();
    elegir(QStringLiteral("NO_HACUM"));
    consultar({});
    int listo = 0;
    QObject::connect(forma_, &TFrmGnPmtab::listoParaCerrar, forma_, [&] { ++listo; });
    bool pedido = false;
    QTimer reloj;
    reloj.setInterval(20);
    QObject::connect(&reloj, &QTimer::timeout, [&] {
        if (!pedido && forma_->PnlAvance->isVisible()) {
            pedido = true;
            // Refused: close() returns false while the run goes on, even though the question is
            // answered with Yes.
            EXPECT_FALSE(forma_->close());
        }
    });
    respuesta_ = [](const MessageBoxCall &m) {
        return (m.flags & platform::MB_TYPEMASK) == platform::MB_YESNO ? platform::IDYES : 0;
    };
    reloj.start();
    forma_->BitBtnAcepta->click();
    reloj.stop();
    respuesta_ = {};
    ASSERT_TRUE(pedido);
    // The signal waits for the event loop. A host that closed or freed the form on receiving it
    // during the click would do so while the form's own code was still running.
    EXPECT_EQ(listo, 0); // not while the click was still on the stack
    QCoreApplication::processEvents();
    EXPECT_EQ(listo, 1);
    // The host closes it now, and the close handler runs.
    EXPECT_TRUE(forma_->close());
    EXPECT_FALSE(forma_->DCOMCnction->LoggedIn());
    // The host is a local widget and would delete its children when it goes out of scope. TearDown
    // still has to free the form, so it is taken out first.
    forma_->setParent(nullptr);
}

// ---------------------------------------------------------------- help and keys

TEST_P(MantenimientoTest, LaAyudaDelProcesoSeAbreConF1YConSuBoton)
{
    // Builds a help folder of its own with an empty page in it: only the path that is opened
    // matters, not the contents.
    QTemporaryDir carpeta;
    ASSERT_TRUE(carpeta.isValid());
    QDir(carpeta.path()).mkpath(QStringLiteral("ayuda/gestion"));
    QFile pagina(carpeta.filePath(QStringLiteral("ayuda/gestion/VGnPmtab.htm")));
    ASSERT_TRUE(pagina.open(QIODevice::WriteOnly));
    pagina.close();
    qApp->setProperty(TVInfoAyuda::kCarpetaAyuda, carpeta.path());
    QList<QUrl> abiertas;
    // Takes the place of opening the page: the address is kept, and returning true reports it as
    // opened, so nothing is launched.
    forma_->VInfoAyuda->OnAbrir = [&](const QUrl &url, QLabel *) {
        abiertas << url;
        return true;
    };
    const QUrl esperada = QUrl::fromLocalFile(carpeta.filePath(QStringLiteral("ayuda/gestion/VGnPmtab.htm")));

    forma_->activateWindow();
    // Keyboard focus needs an active window, and the F1 key is sent to the box that has the focus.
    QApplication::setActiveWindow(forma_);
    forma_->EdtTabOrig->setFocus();
    QTest::keyClick(forma_->EdtTabOrig, Qt::Key_F1);
    ASSERT_EQ(abiertas.size(), 1);
    EXPECT_EQ(abiertas[0], esperada);
    forma_->BitBtnAyuda->click();
    ASSERT_EQ(abiertas.size(), 2);
    EXPECT_EQ(abiertas[1], esperada);
    EXPECT_TRUE(cajas().empty());
    // The property belongs to the application object, which outlives this test, and the folder it
    // names is about to be removed.
    qApp->setProperty(TVInfoAyuda::kCarpetaAyuda, QVariant());
}

#ifdef VGN_AYUDA_DIR
// The help page names each button as the operator sees it: the process
// form's in its steps, the list's in the part about the list. The page and
// the captions do not depend on the database: SQLite only.
class MantenimientoAyudaTest : public MantenimientoTest {};

TEST_P(MantenimientoAyudaTest, LaAyudaNombraLosBotonesComoLosMuestraLaForma)
{
    // VGN_AYUDA_DIR must be defined as a string literal, because it is joined to the rest of the
    // path when compiled.
    QFile pagina(QStringLiteral(VGN_AYUDA_DIR "/gestion/VGnPmtab.htm"));
    ASSERT_TRUE(pagina.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(pagina.readAll());
    // The place where the part about the list begins. A button named before it must belong to the
    // form, one named after it to the picker.
    const qsizetype lista = html.indexOf(QStringLiteral("id=\"lista\""));
    ASSERT_GT(lista, 0);
    // The & that marks the shortcut key is removed, since the page names the buttons as they are
    // read on the screen.
    auto captions = [](QWidget *w) {
        QStringList out;
        for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
            out << b->text().remove(u'&').trimmed();
        return out;
    };
    const QStringList deLaForma = captions(forma_);
    const QStringList deLaLista = captions(Captura);
    // Takes the name between the quotes: from botón "Errores" it captures Errores.
    const QRegularExpression boton(QStringLiteral("botón \"([^\"]+)\""));
    int vistos = 0;
    for (auto it = boton.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString nombre = m.captured(1);
        const QStringList &botones = m.capturedStart() < lista ? deLaForma : deLaLista;
        EXPECT_TRUE(botones.contains(nombre)) << nombre.toStdString();
        ++vistos;
    }
    // Without a minimum, a page whose wording no longer fits the expression would give no matches
    // and pass with nothing checked.
    EXPECT_GE(vistos, 5);
}

VGN_ON_SQLITE_ONLY(MantenimientoAyudaTest);
#endif

// The pictures of the documentation (docs/screenshots), taken on a real
// display: run under xvfb-run with QT_QPA_PLATFORM=xcb, VGN_CAPTURAS set to
// the folder, and --gtest_also_run_disabled_tests. The message boxes are the
// real ones, answered by a timer once they are on the screen.
TEST_P(AvanceTest, DISABLED_CapturasParaLaDocumentacion)
{
    const QString carpeta = qEnvironmentVariable("VGN_CAPTURAS");
    ASSERT_FALSE(carpeta.isEmpty()) << "VGN_CAPTURAS names the folder of the pictures";
    // Removes the capture the fixture installed, so the real message boxes appear. From here on
    // caja() is not called and cajas_ stays as it was.
    platform::setMessageBoxResponder({});
    platform::LoadSpanishTranslations();
    llenarAcumulados(*this, *db_, 300000);
    // A fixed place on the screen, because the pictures are taken from the screen around the form.
    forma_->move(40, 40);
    forma_->show();

    // Each box: its picture when its text begins so, and the button to press.
    struct Caja {
        QString comienzo;
        QString archivo;
        QMessageBox::StandardButton boton;
    };
    // Also the script of the answers: the deletion is confirmed, the close during the run is
    // declined so that the form remains for the steps after it, and the outcome with errors is
    // accepted.
    const std::vector<Caja> cajasEsperadas = {
        {QStringLiteral("Se eliminarán"), QStringLiteral("confirmar-eliminacion.png"), QMessageBox::Yes},
        {QStringLiteral("El proceso se está ejecutando"), QStringLiteral("cerrar-durante-la-corrida.png"), QMessageBox::No},
        {QStringLiteral("Proceso terminado con errores."), QStringLiteral("conteos-de-la-corrida.png"), QMessageBox::Ok},
    };
    QStringList vistas;
    QTimer reloj;
    reloj.setInterval(100);
    // A modal box runs its own event loop, so this timer goes on firing while the box waits and
    // the click that raised it is blocked.
    QObject::connect(&reloj, &QTimer::timeout, [&] {
        auto *caja = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The timer comes round each 100 ms and the box stays up for at least 600, so without the
        // mark the same box would be handled several times.
        if (!caja || caja->property("capturada").toBool())
            return;
        caja->setProperty("capturada", true);
        // The delay gives the box time to be painted. The box is also the context of the call, so
        // the call is dropped if the box goes away first. The pointer is captured by value because
        // the variable ends with this tick.
        QTimer::singleShot(600, caja, [&, caja] {
            vistas << caja->text();
            // For boxes not in the table, which are answered without a picture.
            QMessageBox::StandardButton boton = QMessageBox::Ok;
            for (const Caja &c : cajasEsperadas)
                if (caja->text().startsWith(c.comienzo)) {
                    // The smallest rectangle that holds both the form and the box, with a margin
                    // of 12 pixels on each side.
                    const QRect area = forma_->frameGeometry().united(caja->frameGeometry()).adjusted(-12, -12, 12, 12);
                    const QPixmap foto = caja->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
                    EXPECT_TRUE(foto.save(carpeta + u'/' + c.archivo)) << c.archivo.toStdString();
                    boton = c.boton;
                }
            // A box without the chosen button is rejected instead; left open, it would block the
            // test for good.
            if (QAbstractButton *b = caja->button(boton))
                b->click();
            else
                caja->reject();
        });
    });
    reloj.start();

    // A deleting run of 1.500 rows: the confirmation.
    elegir(QStringLiteral("NO_HACUM"));
    // 300000 rows at 48 per employee are 6250 employees, so the range reaches 106249. One concept
    // is 12 rows for each of them, 75000 in all.
    consultar(
        {{QStringLiteral("COD_EMPL"), QStringLiteral("100000..106249")}, {QStringLiteral("COD_CONC"), QStringLiteral("1")}});
    forma_->ChkEliOrig->setChecked(true);
    forma_->BitBtnAcepta->click();

    // A long run, and the operator closes the form while it goes.
    elegir(QStringLiteral("NO_HACUM"));
    // The other three concepts. Concept 1 was moved to the history by the run before, so no key
    // collides.
    consultar(
        {{QStringLiteral("COD_EMPL"), QStringLiteral("100000..106249")}, {QStringLiteral("COD_CONC"), QStringLiteral("2..4")}});
    bool pedido = false;
    QTimer cierre;
    cierre.setInterval(50);
    QObject::connect(&cierre, &QTimer::timeout, [&] {
        if (!pedido && forma_->PnlAvance->isVisible()) {
            // Asks only once. The box that comes up is answered with No by the other timer, and
            // the run goes on to its end.
            pedido = true;
            forma_->close();
        }
    });
    cierre.start();
    forma_->BitBtnAcepta->click();
    cierre.stop();

    // The novelties: a run with errors, its counts beside the box.
    destino_ = QStringLiteral("NO_HNOVE");
    forma_->VPFieldTabOrig->click();
    consultar({});
    forma_->BitBtnAcepta->click();
    reloj.stop();

    // The error report.
    responder_.reset();
    // Replaces the fixture's responder, which would accept the preview at once. This one lets
    // events run for about half a second, ten turns of 50 ms, so that the report is painted before
    // its picture is taken.
    responder_.emplace([&](QDialog &d) {
        if (auto *preview = qobject_cast<platform::TReportPreview *>(&d)) {
            for (int i = 0; i < 10; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(50);
            }
            EXPECT_TRUE(preview->grab().save(carpeta + QStringLiteral("/reporte-de-errores.png")));
            preview->accept();
        }
    });
    forma_->BitBtnErrores->click();

    // A box that never came up would leave its picture untaken without failing anything above.
    // Each beginning is escaped, since it may contain a full stop, and anchored with ^ so that it
    // matches only at the start of a text.
    for (const Caja &c : cajasEsperadas)
        EXPECT_FALSE(vistas.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(c.comienzo))).isEmpty())
            << c.comienzo.toStdString() << " among: " << vistas.join(QStringLiteral(" | ")).toStdString()
            << (pedido ? " (close asked)" : " (close never asked)");
}

// TEST_P bodies run only for the parameters instantiated here, so a new fixture needs its own
// line.
VGN_ON_BOTH_DATABASES(MantenimientoTest);
VGN_ON_BOTH_DATABASES(AvanceTest);

} // namespace

// The field picker driven as an operator would, on the offscreen platform,
// against the real application server on a demo SQLite database: the rows
// come through DtsPTemporal, the dialog is answered by a test responder.

#include "picker/DLLUFORM.h"

#include "server_fixture.h"

#include "host/TVInfoAyuda.h"
#include "host/TVNavegador.h"
#include "host/Ugnproce.h"
#include "host/TVPField.h"
#include "host/TVSDBQbe.h"
#include "host/TVelmoDBgrid.h"
#include "host/TVsCmbCodigo.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "host/RDCOMConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "wire/ServerIdentity.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QGuiApplication>
#include <QPalette>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

using namespace platform;

namespace {

const QString kTitulos = QStringLiteral("[Error en TITULOS][Falta definicion de titulos]");

// The maintenance form's definition picker, as its form resource sets it up.
QStringList sentenciaDefiniciones(int empresa)
{
    // The company number is written into the WHERE clause, so company 1 gives "(COD_EMPR = 1)".
    // The demo data has rows for companies 1 and 2; the double click test passes 99 to get an
    // empty list.
    return {QStringLiteral(" SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB  WHERE (COD_EMPR = %1) ").arg(empresa)};
}

// Fixture for the picker tests. The database and server are shared by a whole suite, while the
// connection, the picker and the dialog form are new for each test. A test adjusts the picker,
// calls run() with a lambda that acts as the operator inside the modal dialog, then checks the
// boolean answer, picker.Valores() and the state left in the global form Captura.
class PickerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The database comes first because the server is started on its url.
        db_ = new vgn::test::TestDatabase(false);
        server_ = new vgn::test::TestServer(db_->url());
    }
    static void TearDownTestSuite()
    {
        // Torn down in the reverse order, so the server is gone before the database it works on.
        delete server_;
        server_ = nullptr;
        delete db_;
        db_ = nullptr;
    }

    void SetUp() override
    {
        // The class id, program id and address of the server are all set before Login, which is
        // the first call here that needs the server.
        cnx.SetServerGUID(vgn::wire::serverClassId());
        cnx.SetServerName(vgn::wire::serverProgramId());
        cnx.SetAddress(server_->address());
        cnx.Login(QStringLiteral("ADMIN"), QString::fromLatin1(vgn::test::kDemoPassword), int16_t(1), QStringLiteral("VGnPmtab"));

        // CapturarValores takes only the picker and shows the form held in Captura, so the form
        // must exist before any run. It outlives the dialog: tests set handlers on it beforehand
        // and read its dataset and QBE button after the call has returned.
        Captura = Application().CreateForm<TCaptura>();
        // With tag 0 the rows are listed at once. Any other tag opens the criteria window first,
        // as the test of the non-zero tag does on purpose.
        picker.SetTag(0);
        picker.SetServidorRemoto(&cnx);
        picker.SetTitulo(QStringLiteral(" Lista de Mantenimiento de Tablas "));
        picker.SetVariables({QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("DES_CRIP")});
        // The values start out as the column names, a recognisable content that lets the cancel
        // and error tests tell "left alone" from "gathered from a row".
        picker.SetValores({QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("DES_CRIP")});
        picker.SetTitulos(
            {QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino"), QStringLiteral("Descripción del Mantenimiento")});
        picker.SetSentencia(sentenciaDefiniciones(1));
    }

    // Freeing the form after each test drops handlers, help path and dataset state with it, so the
    // next SetUp begins with a fresh dialog.
    void TearDown() override { Application().Free(Captura); }

    // Runs the picker; `drive` answers the picker dialog, `criterios` the
    // criteria window of the QBE button when it opens.
    bool run(const std::function<void(TCaptura &)> &drive, const std::function<void(QDialog &)> &criterios = {})
    {
        // Counts the dialogs of this run only. It stays 0 when the call throws before the dialog
        // appears.
        shown = 0;
        // The responder has to be in place before CapturarValores, which does not return until its
        // dialog is closed. It is called for every dialog opened meanwhile, so one run may pass
        // through here more than once.
        ScopedDialogResponder responder([&](QDialog &d) {
            // The type of the dialog decides who answers: the picker form goes to `drive`,
            // anything else to `criterios`. Without a `criterios` a second kind of dialog counts
            // as a test failure.
            if (auto *c = qobject_cast<TCaptura *>(&d)) {
                ++shown;
                drive(*c);
            } else if (criterios) {
                criterios(d);
            } else {
                ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
            }
        });
        // True means the operator accepted and false that he cancelled. True does not promise that
        // every variable was gathered, as the tests with faulty variables show.
        return CapturarValores(&picker);
    }

    // Values of a row of the listed result, as the picker hands them back.
    static QStringList fila(TCaptura &c, const QStringList &columnas)
    {
        // Reads the dataset's current row, so the caller must place the cursor first and call this
        // while the dialog is open; the dataset is closed once the call returns.
        QStringList out;
        for (const QString &col : columnas)
            out << c.CdsTmp->FieldByName(col)->AsString();
        return out;
    }

    static void seleccionarColumna(TCaptura &c, const QString &columna)
    {
        // Codigos() holds the column names in the same order as the visible titles, so a column is
        // found by name whatever heading it carries.
        const int i = c.CmbCampos->Codigos().indexOf(columna);
        // A fatal assertion in a helper leaves only the helper. The test goes on with the old
        // column, so later failures may follow from this one.
        ASSERT_GE(i, 0) << columna.toStdString();
        c.CmbCampos->setCurrentIndex(i);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand to make the dialog react to the new column.
        emit c.CmbCampos->activated(i);
    }

    static void dobleClickEnFila(TCaptura &c, int row)
    {
        // The viewport is the widget that receives the mouse in an item view, and visualRect
        // answers in its coordinates. The point is the middle of the row's first cell.
        QWidget *vp = c.DBGrid1->viewport();
        const QPoint p = c.DBGrid1->visualRect(c.DBGrid1->model()->index(row, 0)).center();
        // A plain click goes first, as from a real mouse, so the row has already been clicked when
        // the double click arrives.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, p);
    }

    // These pointers are shared with PickerEmpleadosTest, which inherits the suite set-up and
    // tear-down. GoogleTest runs them again for that suite, so it gets a database and server of
    // its own after the first pair has been deleted.
    static inline vgn::test::TestDatabase *db_ = nullptr;
    static inline vgn::test::TestServer *server_ = nullptr;
    RDCOMConnection cnx;
    TVPField picker;
    int shown = 0;
};

// ------------------------------------------------------------ accept, cancel

struct Aceptacion {
    // Goes into the trace, so a failure tells which of the ways of accepting broke.
    const char *name;
    std::function<void(TCaptura &)> accept;
};

// The three ways of accepting must give the same result. Every round lists the rows again and
// chooses the second one; the variables ask for DES_CRIP, TAB_ORIG, TAB_DEST although the
// statement selects TAB_ORIG, TAB_DEST, DES_CRIP.
TEST_F(PickerTest, AcceptingHandsBackTheRowInTheOrderOfVariables)
{
    const Aceptacion ways[] = {
        {"Aceptar", [](TCaptura &c) { c.BitBtnAceptar->click(); }},
        {"Enter", [](TCaptura &c) { QTest::keyClick(c.edtBusqueda, Qt::Key_Return); }},
        {"double click", [](TCaptura &c) { dobleClickEnFila(c, 1); }},
    };
    for (const Aceptacion &way : ways) {
        SCOPED_TRACE(way.name);
        // Lower case and blanks are accepted; the order is the variables', not the columns'.
        picker.SetVariables({QStringLiteral(" des_crip "), QStringLiteral("TAB_ORIG"), QStringLiteral("tab_dest\t")});
        // A leftover of a different length replaces the previous round's result. Otherwise a round
        // that gathered nothing could pass on the values of the one before.
        picker.SetValores({QStringLiteral("x")});
        QStringList esperado;
        ScopedMessageBoxCapture boxes;
        const bool ok = run([&](TCaptura &c) {
            EXPECT_EQ(c.windowTitle(), QStringLiteral(" Lista de Mantenimiento de Tablas "));
            ASSERT_EQ(c.CdsTmp->RecordCount(), 3);
            EXPECT_TRUE(c.BitBtnAceptar->isEnabled());
            // First and Next leave the cursor on the second row. That is row index 1, the one the
            // double click hits, so all three ways take the same record.
            c.CdsTmp->First();
            c.CdsTmp->Next();
            // Read before accepting, because the dataset is closed when the call returns.
            esperado = fila(c, {QStringLiteral("DES_CRIP"), QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST")});
            way.accept(c);
        });
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(ok);
        EXPECT_EQ(picker.Valores(), esperado);
        EXPECT_TRUE(boxes.calls().empty());
        // The form stays alive between calls but its dataset does not stay open.
        EXPECT_FALSE(Captura->CdsTmp->Active());
    }
}

TEST_F(PickerTest, EveryColumnAndItsTitleFitTheDialogOnAScreenOf1280Pixels)
{
    // The two companies list different descriptions, so the widths are checked against two sets of
    // data.
    for (int empresa : {1, 2}) {
        SCOPED_TRACE(empresa);
        // The server lists the session company's rows only.
        cnx.SelectCompany(int16_t(empresa));
        // The statement has to name the company just selected. Server filter and WHERE clause
        // apply together, so a mismatch would list no rows.
        picker.SetSentencia(sentenciaDefiniciones(empresa));
        run([&](TCaptura &c) {
            ASSERT_GT(c.CdsTmp->RecordCount(), 0);
            EXPECT_LE(c.frameGeometry().width(), 1280);
            auto *grid = c.DBGrid1;
            QHeaderView *header = grid->horizontalHeader();
            const int columns = grid->model()->columnCount();
            ASSERT_EQ(columns, 3);
            // Inside the dialog, and inside the grid without scrolling.
            EXPECT_LE(grid->geometry().right(), c.rect().right());
            // A maximum of 0 means the scroll bar has nowhere to go: the columns together are no
            // wider than the viewport.
            EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
            for (int col = 0; col < columns; ++col) {
                SCOPED_TRACE(col);
                const QString title = grid->model()->headerData(col, Qt::Horizontal).toString();
                // Position plus width is the right edge of the column, which must not pass the
                // edge of the viewport.
                EXPECT_LE(header->sectionViewportPosition(col) + header->sectionSize(col), grid->viewport()->width());
                // The section must be at least as wide as its title drawn in the header's font, or
                // the heading would be cut.
                EXPECT_GE(header->sectionSize(col), header->fontMetrics().horizontalAdvance(title));
            }
            EXPECT_EQ(grid->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Descripción del Mantenimiento"));
            c.BitBtn2->click();
        });
    }
}

// Searching moves the cursor, but the row it lands on must not reach the picker unless the dialog
// is accepted. Both ways out, the Cancelar button and Escape, are tried on the same form one after
// the other.
TEST_F(PickerTest, CancelAfterASearchKeepsTheValuesAndAnswersFalse)
{
    const QStringList antes = picker.Valores();
    const std::function<void(TCaptura &)> leave[] = {
        [](TCaptura &c) { c.BitBtn2->click(); },
        [](TCaptura &c) { QTest::keyClick(&c, Qt::Key_Escape); },
    };
    for (const auto &salir : leave) {
        const bool ok = run([&](TCaptura &c) {
            seleccionarColumna(c, QStringLiteral("DES_CRIP"));
            // Typing "depur" lands on a description that begins with "Depuración", so the search
            // has really moved through the rows before the dialog is left.
            QTest::keyClicks(c.edtBusqueda, QStringLiteral("depur"));
            EXPECT_TRUE(c.CdsTmp->FieldByName(QStringLiteral("DES_CRIP"))->AsString().startsWith(QStringLiteral("Depuración")));
            salir(c);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(picker.Valores(), antes);
        EXPECT_FALSE(Captura->CdsTmp->Active());
    }
}

// Pins texts, sizes, wiring and properties of the form as they are while the dialog is open. A
// deliberate change to the form has to be repeated here.
TEST_F(PickerTest, DialogShowsTheComponentsOfItsResource)
{
    run([](TCaptura &c) {
        EXPECT_EQ(c.size(), QSize(721, 409));
        EXPECT_EQ(c.Label3->text(), QStringLiteral("Campo"));
        EXPECT_EQ(c.Label4->text(), QStringLiteral("Busqueda Incremental"));
        EXPECT_EQ(c.Label5->text(), QStringLiteral("Busqueda por Valor"));
        EXPECT_EQ(c.BitBtnAceptar->text(), QStringLiteral("Aceptar"));
        EXPECT_TRUE(c.BitBtnAceptar->isDefault());
        EXPECT_EQ(c.BitBtn2->text(), QStringLiteral("Cancelar"));
        EXPECT_EQ(c.BitBtn3->text(), QStringLiteral("Ayuda"));
        EXPECT_EQ(c.VSDBQbe1->text(), QStringLiteral("Query     "));
        EXPECT_EQ(c.VSDBQbe1->toolTip(), QStringLiteral("Query By Example"));
        EXPECT_FALSE(c.VSDBQbe1->isFlat());
        EXPECT_FALSE(c.VSDBQbe1->PermiteFiltro());
        EXPECT_TRUE(c.VSDBQbe1->Refrescar());
        EXPECT_TRUE(c.VSDBQbe1->SQLUpperCase());
        EXPECT_EQ(c.SpeedButton1->size(), QSize(28, 28));
        EXPECT_TRUE(c.SpeedButton1->autoRaise());
        EXPECT_FALSE(c.SpeedButton1->icon().isNull());
        EXPECT_FALSE(c.ImgVelmo->pixmap().isNull());
        EXPECT_EQ(c.CmbCampos->DropDownCount(), 15);
        EXPECT_EQ(c.LblNmVersion->text(), QStringLiteral("by Cendra"));
        EXPECT_EQ(c.ImgVelmo->toolTip(), QStringLiteral("Acerca de VelmO"));
        EXPECT_EQ(c.CdsTmp->ProviderName(), QStringLiteral("DtsPTemporal"));
        // Grid and navigator hang on the same data source, and that one on CdsTmp. This is why
        // moving the dataset cursor in the tests also changes the row that gets accepted.
        EXPECT_EQ(c.DBGrid1->DataSource(), c.Datos1);
        EXPECT_EQ(c.VNavegador1->DataSource(), c.Datos1);
        EXPECT_EQ(c.Datos1->DataSet(), c.CdsTmp);
        EXPECT_EQ(c.CdsTmp->Company(), 0);
        EXPECT_FALSE(c.CdsTmp->RAuditFields());
        // Read-only: every option of the resource and no editing.
        EXPECT_EQ(c.DBGrid1->Options(), TDBGridOptions(dgAlwaysShowEditor | dgTitles | dgIndicator | dgColumnResize | dgColLines
                                                       | dgRowLines | dgTabs | dgConfirmDelete | dgCancelOnExit));
        EXPECT_TRUE(c.DBGrid1->isEnabled());
        EXPECT_EQ(c.DBGrid1->ColorFilaA(), QColor(Qt::white));
        EXPECT_EQ(c.DBGrid1->ColorFilaB(), c.DBGrid1->palette().color(QPalette::ToolTipBase));
        EXPECT_EQ(c.DBGrid1->ColorFoco(), QGuiApplication::palette().color(QPalette::Highlight));
        // Exactly the four movement buttons; equality also rules out any button that would insert,
        // delete or post.
        EXPECT_EQ(c.VNavegador1->VisibleButtons(),
                  navigateButton(nbFirst) | navigateButton(nbPrior) | navigateButton(nbNext) | navigateButton(nbLast));
        EXPECT_TRUE(c.VNavegador1->Flat());
        EXPECT_TRUE(c.ImgVelmo->hasScaledContents());
        EXPECT_EQ(c.LblVersion->alignment(), Qt::AlignCenter);
        // A dialog border without border icons, of a fixed size.
        EXPECT_FALSE(c.windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(c.windowFlags() & Qt::WindowMinMaxButtonsHint);
        // Equal minimum and maximum sizes are what keeps the operator from resizing the dialog.
        EXPECT_EQ(c.minimumSize(), c.maximumSize());
        EXPECT_TRUE(c.edtBusqueda->text().isEmpty());
        EXPECT_TRUE(c.edtValor->text().isEmpty());

        // The version follows today's date: Versión 26.0 2026 during 2026.
        const QDate hoy = QDate::currentDate();
        // The first number is the year's last two digits padded with a zero: 2026 gives "26.0
        // 2026" and 2105 would give "05.0 2105".
        EXPECT_EQ(c.LblVersion->text(),
                  QStringLiteral("Versión %1.0 %2").arg(hoy.year() % 100, 2, 10, QLatin1Char('0')).arg(hoy.year()));
        c.reject();
    });
    EXPECT_EQ(shown, 1);
}

// ------------------------------------------------------------ WHERE scan

TEST_F(PickerTest, WhereInAnyLetterCaseOrInsideANameCountsAsAWhereClause)
{
    // tag is the value expected on the QBE button: 1 when the letters "where" occur anywhere in
    // the statement, in any case, and 0 when they do not. filas is the number of rows expected.
    struct Caso {
        QStringList sentencia;
        int tag;
        int filas;
    };
    // The first case has its WHERE on the second line, which shows that the scan is not limited to
    // the first line of the statement.
    const Caso casos[] = {
        {{QStringLiteral(" select TAB_ORIG, TAB_DEST, DES_CRIP from GN_MNTAB"), QStringLiteral(" where COD_EMPR = 1")}, 1, 3},
        {{QStringLiteral(" SELECT TAB_ORIG, TAB_DEST, DES_CRIP FROM GN_MNTAB  WhErE (COD_EMPR = 1) ")}, 1, 3},
        // Only inside a name: still taken as a WHERE clause. Without a
        // condition the session company's rows alone come back.
        {{QStringLiteral(" SELECT TAB_ORIG AS NOWHERE_ORIG, TAB_DEST FROM GN_MNTAB")}, 1, 3},
        {{QStringLiteral(" SELECT TAB_ORIG, TAB_DEST"), QStringLiteral(" FROM GN_MNTAB")}, 0, 3},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.sentencia.join(u'|').toStdString());
        picker.SetSentencia(caso.sentencia);
        // The last two statements return two columns. The three titles of SetUp would not match
        // them and would raise the titles message, so the titles are removed.
        picker.SetTitulos({});
        // TAB_DEST is the one column that all the statements return under its own name, since the
        // third one renames TAB_ORIG.
        picker.SetVariables({QStringLiteral("TAB_DEST")});
        QStringList aperturas;
        // Notes the command text just before each opening of the dataset, which allows the layout
        // opening and the row opening to be told apart afterwards.
        Captura->CdsTmp->BeforeOpen = [&](TDataSet *) { aperturas << Captura->CdsTmp->CommandText(); };
        const bool ok = run([&](TCaptura &c) {
            EXPECT_EQ(c.VSDBQbe1->Tag(), caso.tag);
            EXPECT_EQ(c.CdsTmp->RecordCount(), caso.filas);
            c.BitBtnAceptar->click();
        });
        EXPECT_TRUE(ok);
        // The lines travel with CR LF after each; the first opening fetched the layout only.
        ASSERT_EQ(aperturas.size(), 2);
        // Compares the start only, as the text kept by the QBE button goes on after the last line
        // of the statement.
        EXPECT_TRUE(Captura->VSDBQbe1->SentenciaBase().startsWith(caso.sentencia.join(QStringLiteral("\r\n"))));
        // The condition 1=0 is never true, so this opening brings the columns without a single
        // row. The second opening must no longer carry it.
        EXPECT_TRUE(aperturas[0].contains(QStringLiteral("1=0")));
        EXPECT_FALSE(aperturas[1].contains(QStringLiteral("1=0")));
        // The handler writes to a list that lives for one round only, so it is removed before that
        // list goes out of scope.
        Captura->CdsTmp->BeforeOpen = nullptr;
    }
}

// ------------------------------------------------------------ titles

TEST_F(PickerTest, TitlesNameTheHeadingsOrTheMessageKeepsTheColumnNames)
{
    // The column names in statement order, which serve both as the fallback headings and as the
    // selector's codes.
    const QStringList nombres = {QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("DES_CRIP")};
    struct Caso {
        const char *name;
        QStringList titulos;
        QStringList encabezados; // grid headings
        QStringList selector;    // visible items of the column selector
        bool mensaje;
    };
    // A wrong number of titles affects the two places differently. The grid falls back to column
    // names for all its headings, while the selector uses the titles position by position: with
    // two titles the third item reads DES_CRIP, and with four the last one, "Cuatro", is dropped.
    const Caso casos[] = {
        {"none", {}, nombres, nombres, false},
        {"one per column",
         {QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino"), QStringLiteral("Descripción")},
         {QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino"), QStringLiteral("Descripción")},
         {QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino"), QStringLiteral("Descripción")},
         false},
        {"fewer than columns",
         {QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino")},
         nombres,
         {QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino"), QStringLiteral("DES_CRIP")},
         true},
        {"more than columns",
         {QStringLiteral("Uno"), QStringLiteral("Dos"), QStringLiteral("Tres"), QStringLiteral("Cuatro")},
         nombres,
         {QStringLiteral("Uno"), QStringLiteral("Dos"), QStringLiteral("Tres")},
         true},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.name);
        picker.SetTitulos(caso.titulos);
        // Captures the messages of both openings so that they can be counted and nobody has to
        // answer them.
        ScopedMessageBoxCapture boxes;
        run([&](TCaptura &c) {
            QStringList encabezados;
            for (int i = 0; i < c.DBGrid1->model()->columnCount(); ++i)
                encabezados << c.DBGrid1->model()->headerData(i, Qt::Horizontal).toString();
            EXPECT_EQ(encabezados, caso.encabezados);
            EXPECT_EQ(c.CmbCampos->Items(), caso.selector);
            // The codes remain the column names however many titles were given; searching by
            // column depends on this.
            EXPECT_EQ(c.CmbCampos->Codigos(), nombres);
            EXPECT_EQ(c.CmbCampos->currentIndex(), 0);
            c.reject();
        });
        if (caso.mensaje) {
            // Once for the layout and once for the rows: every opening says so.
            ASSERT_EQ(boxes.calls().size(), 2u);
            for (const MessageBoxCall &call : boxes.calls())
                EXPECT_EQ(call.text, kTitulos);
        } else {
            EXPECT_TRUE(boxes.calls().empty());
        }
    }
}

// ------------------------------------------------------------ incremental search

class PickerEmpleadosTest : public PickerTest {
protected:
    void SetUp() override
    {
        // The base set-up must run first: it logs in and creates the form, and it fills in the
        // picker settings that are replaced below.
        PickerTest::SetUp();
        // The explicit order by COD_EMPL makes "the first matching row" a fixed one in the search
        // tests.
        picker.SetSentencia({QStringLiteral(" SELECT COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE"),
                             QStringLiteral(" WHERE COD_EMPR = 1 ORDER BY COD_EMPL")});
        picker.SetTitulos({QStringLiteral("Código"), QStringLiteral("Nombre"), QStringLiteral("Apellidos")});
        // Only two of the three columns are handed back on accepting; APE_EMPL is listed but not
        // returned.
        picker.SetVariables({QStringLiteral("COD_EMPL"), QStringLiteral("NOM_EMPL")});
    }

    // Compares the code as a number, so the checks do not depend on how the field is formatted as
    // text.
    static double codigo(TCaptura &c) { return c.CdsTmp->FieldByName(QStringLiteral("COD_EMPL"))->Value().toDouble(); }
};

// Covers the search on a numeric column, where each key continues the search with the text typed
// so far. Neither a refused letter nor a number without a row may move the cursor or show a
// message.
TEST_F(PickerEmpleadosTest, TypingANumberFindsItsRowAndALetterIsSilentlyRefused)
{
    ScopedMessageBoxCapture boxes;
    run([&](TCaptura &c) {
        ASSERT_GT(c.CdsTmp->RecordCount(), 20);
        seleccionarColumna(c, QStringLiteral("COD_EMPL"));
        QTest::keyClicks(c.edtBusqueda, QStringLiteral("1017"));
        EXPECT_EQ(codigo(c), 1017.0);

        // A value is left in the other box to show that a refused key does two things: it puts the
        // search text back to "1017" and empties the search by value.
        c.edtValor->setText(QStringLiteral("1200"));
        QTest::keyClicks(c.edtBusqueda, QStringLiteral("x"));
        EXPECT_EQ(c.edtBusqueda->text(), QStringLiteral("1017"));
        EXPECT_TRUE(c.edtValor->text().isEmpty());
        EXPECT_EQ(codigo(c), 1017.0);

        // No row has the number: the current row stays.
        QTest::keyClicks(c.edtBusqueda, QStringLiteral("9"));
        EXPECT_EQ(c.edtBusqueda->text(), QStringLiteral("10179"));
        EXPECT_EQ(codigo(c), 1017.0);
        c.reject();
    });
    EXPECT_TRUE(boxes.calls().empty());
}

// The four spellings of "an" must all stop at the first name in the result that begins with "AN".
TEST_F(PickerEmpleadosTest, TextSearchIgnoresLetterCaseAndMatchesTheStart)
{
    run([&](TCaptura &c) {
        seleccionarColumna(c, QStringLiteral("NOM_EMPL"));
        EXPECT_TRUE(c.edtBusqueda->text().isEmpty());
        for (const QString &texto : {QStringLiteral("an"), QStringLiteral("AN"), QStringLiteral("aN"), QStringLiteral("An")}) {
            SCOPED_TRACE(texto.toStdString());
            // Starts each round from the last row, so that a search which did nothing would not
            // pass because of the row found by the round before.
            c.CdsTmp->Last();
            c.edtBusqueda->clear();
            QTest::keyClicks(c.edtBusqueda, texto);
            // The first row in the result's order whose name begins with it.
            const int found = c.CdsTmp->RecNo();
            const QString nombre = c.CdsTmp->FieldByName(QStringLiteral("NOM_EMPL"))->AsString();
            EXPECT_TRUE(nombre.startsWith(QStringLiteral("AN"))) << nombre.toStdString();
            for (c.CdsTmp->First(); c.CdsTmp->RecNo() < found; c.CdsTmp->Next())
                EXPECT_FALSE(c.CdsTmp->FieldByName(QStringLiteral("NOM_EMPL"))->AsString().startsWith(QStringLiteral("AN")));
        }
        // Changing the column empties both boxes.
        c.edtValor->setText(QStringLiteral("1"));
        seleccionarColumna(c, QStringLiteral("COD_EMPL"));
        EXPECT_TRUE(c.edtBusqueda->text().isEmpty());
        EXPECT_TRUE(c.edtValor->text().isEmpty());
        c.reject();
    });
}

// The value typed in edtValor is copied whole to the incremental box and searched in one go. If
// the column cannot take it, the earlier search text and row remain.
TEST_F(PickerEmpleadosTest, SearchByValueRunsTheWholeValueOrRestoresTheSearch)
{
    ScopedMessageBoxCapture boxes;
    const bool ok = run([&](TCaptura &c) {
        seleccionarColumna(c, QStringLiteral("COD_EMPL"));
        c.edtValor->setText(QStringLiteral("1250"));
        c.SpeedButton1->click();
        EXPECT_EQ(c.edtBusqueda->text(), QStringLiteral("1250"));
        EXPECT_EQ(codigo(c), 1250.0);

        // "12a" begins like a number but is not one as a whole. It must be refused entirely and
        // not searched as 12.
        c.edtValor->setText(QStringLiteral("12a"));
        c.SpeedButton1->click();
        EXPECT_EQ(c.edtBusqueda->text(), QStringLiteral("1250"));
        EXPECT_TRUE(c.edtValor->text().isEmpty());
        EXPECT_EQ(codigo(c), 1250.0);

        // The same value again finds its row even after the cursor moved.
        c.CdsTmp->First();
        // edtBusqueda already holds "1250", so the search cannot rely on the text of that box
        // changing.
        c.edtValor->setText(QStringLiteral("1250"));
        c.SpeedButton1->click();
        EXPECT_EQ(codigo(c), 1250.0);
        c.BitBtnAceptar->click();
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(boxes.calls().empty());
    ASSERT_EQ(picker.Valores().size(), 2);
    EXPECT_EQ(picker.Valores()[0], QStringLiteral("1250"));
}

// ------------------------------------------------------------ accepting: variables

TEST_F(PickerTest, EmptyVariableLineStopsTheGatheringWithItsMessage)
{
    // The line of three blanks counts as empty, and the message numbers lines from 1, hence "Linea
    // (2)". Gathering stops there: TAB_ORIG comes back, DES_CRIP is not reached, and the answer is
    // still true.
    picker.SetVariables({QStringLiteral("TAB_ORIG"), QStringLiteral("   "), QStringLiteral("DES_CRIP")});
    QString origen;
    ScopedMessageBoxCapture boxes;
    const bool ok = run([&](TCaptura &c) {
        origen = c.CdsTmp->FieldByName(QStringLiteral("TAB_ORIG"))->AsString();
        c.BitBtnAceptar->click();
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, QStringLiteral("[Error en VARIABLES][Linea (2) vacia ]"));
    EXPECT_EQ(picker.Valores(), QStringList{origen});
}

// With Aceptar, an unknown column ends the gathering like an empty line does: the values before it
// are handed back and the call answers true. A double click treats the same mistake differently
// and keeps the dialog open.
TEST_F(PickerTest, VariableNamingNoColumnIsReportedAndTheEarlierValuesComeBack)
{
    picker.SetVariables({QStringLiteral("TAB_ORIG"), QStringLiteral("NO_EXISTE"), QStringLiteral("DES_CRIP")});
    QString origen;
    ScopedMessageBoxCapture boxes;
    const bool ok = run([&](TCaptura &c) {
        origen = c.CdsTmp->FieldByName(QStringLiteral("TAB_ORIG"))->AsString();
        c.BitBtnAceptar->click();
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_TRUE(boxes.calls()[0].text.contains(QStringLiteral("NO_EXISTE"))) << boxes.calls()[0].text.toStdString();
    // The mask isolates the icon bits, so the buttons combined in the same flags do not matter.
    EXPECT_EQ(boxes.calls()[0].flags & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(picker.Valores(), QStringList{origen});
}

TEST_F(PickerTest, NoVariablesGatherNothingAndKeepTheValues)
{
    // An empty list of variables leaves the old values in place; it does not clear them, although
    // the call answers true.
    picker.SetVariables({});
    const QStringList antes = picker.Valores();
    EXPECT_TRUE(run([](TCaptura &c) { c.BitBtnAceptar->click(); }));
    EXPECT_EQ(picker.Valores(), antes);
}

// ------------------------------------------------------------ double click

TEST_F(PickerTest, DoubleClickWithoutRowsDoesNothing)
{
    // Company 99 has no definitions, so the dialog opens on an empty list.
    picker.SetSentencia(sentenciaDefiniciones(99));
    const QStringList antes = picker.Valores();
    const bool ok = run([](TCaptura &c) {
        EXPECT_EQ(c.CdsTmp->RecordCount(), 0);
        EXPECT_FALSE(c.BitBtnAceptar->isEnabled());
        // With no rows there is no cell to aim at, so a fixed point inside the viewport is used.
        QTest::mouseDClick(c.DBGrid1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
        // Calls the handler directly as well, so the check does not depend on the grid reporting a
        // double click on an empty area.
        c.DBGrid1DblClick();
        EXPECT_TRUE(c.isVisible());
        // Enter does not reach a disabled default button either.
        QTest::keyClick(c.edtBusqueda, Qt::Key_Return);
        EXPECT_TRUE(c.isVisible());
        c.reject();
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(picker.Valores(), antes);
}

TEST_F(PickerTest, DoubleClickStoppedByAnErrorNeitherLeaksNorRepeatsValues)
{
    // The good variable stands first on purpose: TAB_DEST has been read by the time NO_EXISTE
    // fails, and that partial result must not reach the picker.
    picker.SetVariables({QStringLiteral("TAB_DEST"), QStringLiteral("NO_EXISTE")});
    const QStringList antes = picker.Valores();
    ScopedMessageBoxCapture boxes;
    // The error keeps the dialog open; leaving it then is a cancel.
    EXPECT_FALSE(run([](TCaptura &c) {
        dobleClickEnFila(c, 0);
        EXPECT_TRUE(c.isVisible());
        c.BitBtn2->click();
    }));
    EXPECT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(picker.Valores(), antes);

    // After the failed double click, Aceptar gathers the row once.
    QString destino;
    EXPECT_TRUE(run([&](TCaptura &c) {
        destino = c.CdsTmp->FieldByName(QStringLiteral("TAB_DEST"))->AsString();
        dobleClickEnFila(c, 0);
        c.BitBtnAceptar->click();
    }));
    // One value and not two. The TAB_DEST read by the failed double click must be discarded before
    // Aceptar gathers the row again.
    EXPECT_EQ(picker.Valores(), QStringList{destino});
}

// ------------------------------------------------------------ opening

TEST_F(PickerTest, NonZeroTagAsksForCriteriaBeforeListingRows)
{
    // The order expected with a non-zero tag is: layout opening without rows, criteria window,
    // then the rows that match. The picker's own lambda therefore runs after the one for the
    // criteria.
    picker.SetTag(1);
    int criterios = 0;
    const bool ok = run(
        [&](TCaptura &c) {
            EXPECT_EQ(c.CdsTmp->RecordCount(), 1);
            EXPECT_EQ(c.CdsTmp->FieldByName(QStringLiteral("TAB_ORIG"))->AsString(), QStringLiteral("NO_NOVED"));
            c.BitBtnAceptar->click();
        },
        [&](QDialog &d) {
            ++criterios;
            ASSERT_EQ(d.objectName(), QStringLiteral("FrmCriteriosQbe"));
            // Nothing is listed while the criteria are asked for.
            EXPECT_EQ(Captura->CdsTmp->RecordCount(), 0);
            // The criteria window names each edit "Edt" plus the column, which is how the field
            // for TAB_ORIG is found.
            auto *edt = d.findChild<QLineEdit *>(QStringLiteral("EdtTAB_ORIG"));
            ASSERT_NE(edt, nullptr);
            // Typed in lower case while the stored value is NO_NOVED. The row is found all the
            // same, in line with the SQLUpperCase setting of the QBE button.
            edt->setText(QStringLiteral("no_noved"));
            d.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
        });
    EXPECT_EQ(criterios, 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(picker.Valores()[0], QStringLiteral("NO_NOVED"));
}

TEST_F(PickerTest, BlankShortDateFormatBecomesDayMonthYearForTheWholeProcess)
{
    // Works on a copy of the current settings and changes one field. The scoped object puts the
    // old ones back at the end, including the direct assignment made further down.
    FormatSettings blanco = formatSettings();
    blanco.ShortDateFormat = QStringLiteral("  ");
    ScopedFormatSettings scoped(blanco);
    run([](TCaptura &c) { c.reject(); });
    EXPECT_EQ(formatSettings().ShortDateFormat, QStringLiteral("dd/MM/yyyy"));
    EXPECT_EQ(Captura->VSDBQbe1->FormatoFecha(), QStringLiteral("dd/MM/yyyy"));

    // A format that is not blank must be left as it is and passed on to the QBE button, even if it
    // differs from the default.
    formatSettings().ShortDateFormat = QStringLiteral("yyyy-mm-dd");
    run([](TCaptura &c) { c.reject(); });
    EXPECT_EQ(formatSettings().ShortDateFormat, QStringLiteral("yyyy-mm-dd"));
    EXPECT_EQ(Captura->VSDBQbe1->FormatoFecha(), QStringLiteral("yyyy-mm-dd"));
}

// The statement fails when the dataset is opened, before the dialog is shown, and the exception
// reaches the caller. The values must be untouched and the dataset closed, so that the same form
// can be used again.
TEST_F(PickerTest, StatementRefusedByTheServerEndsTheCallBeforeTheDialogShows)
{
    picker.SetSentencia({QStringLiteral(" SELECT * FROM NO_EXISTE_TABLA")});
    const QStringList antes = picker.Valores();
    EXPECT_THROW(run([](TCaptura &c) { c.BitBtnAceptar->click(); }), Exception);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(picker.Valores(), antes);
    EXPECT_FALSE(Captura->CdsTmp->Active());

    // The dialog serves the next call as usual.
    picker.SetSentencia(sentenciaDefiniciones(1));
    EXPECT_TRUE(run([](TCaptura &c) {
        EXPECT_EQ(c.CdsTmp->RecordCount(), 3);
        c.BitBtnAceptar->click();
    }));
}

// Uses TEST and not the fixture: the null picker must be refused with an exception without a
// login, a server or a form.
TEST(PickerSinDialogo, MissingButtonIsAClearError)
{
    EXPECT_THROW(CapturarValores(nullptr), Exception);
}

// "Ayuda" and F1 open the help of the list: the page the caller names, or
// the page of the session's process.
TEST_F(PickerTest, AyudaAndF1OpenTheHelpOfTheList)
{
    vgn::test::TempDir carpeta;
    QDir(carpeta.path()).mkpath(QStringLiteral("ayuda/gestion"));
    // The pages are created empty; the test only looks at the address that would be opened, not at
    // the content.
    for (const char *pagina : {"ayuda/gestion/VGnPmtab.htm", "ayuda/gestion/Lista.htm"}) {
        QFile f(carpeta.file(QString::fromLatin1(pagina)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A property of the application object gives the help component its base folder. It is
    // process-wide, as is gStNombProg, so both are put back at the end for the tests that follow.
    qApp->setProperty(TVInfoAyuda::kCarpetaAyuda, carpeta.path());
    const QString programa = gStNombProg;
    gStNombProg = QStringLiteral("VGnPmtab");
    // ruta is what the caller sets on the form. When it is empty the page comes from the process
    // name, so VGnPmtab gives VGnPmtab.htm; otherwise the part after "#" must arrive as the
    // fragment of the URL.
    struct Caso {
        const char *nombre;
        QString ruta;
        const char *pagina;
        const char *ancla;
        bool tecla;
    } casos[] = {
        {"la del proceso", QString(), "ayuda/gestion/VGnPmtab.htm", "", false},
        {"la que da quien llama", QStringLiteral("ayuda/gestion/Lista.htm#lista"), "ayuda/gestion/Lista.htm", "lista", false},
        {"con F1", QStringLiteral("ayuda/gestion/Lista.htm#lista"), "ayuda/gestion/Lista.htm", "lista", true},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        QList<QUrl> abiertas;
        Captura->RutaAyuda = c.ruta;
        // Takes the place of opening a browser: it notes the URL and answers true. It refers to
        // the list of this round, so it is set anew for each case.
        Captura->VInfoAyuda->OnAbrir = [&](const QUrl &url, QLabel *) {
            abiertas << url;
            return true;
        };
        run([&](TCaptura &d) {
            if (c.tecla)
                QTest::keyClick(d.edtBusqueda, Qt::Key_F1);
            else
                d.BitBtn3->click();
            // Help leaves the picker open, so the dialog still has to be closed for the run to
            // end.
            d.BitBtn2->click();
        });
        ASSERT_EQ(abiertas.size(), 1);
        QUrl esperada = QUrl::fromLocalFile(carpeta.file(QString::fromLatin1(c.pagina)));
        // The fragment is set only when there is one, since QUrl treats an empty fragment as
        // different from none and the comparison would fail.
        if (*c.ancla)
            esperada.setFragment(QString::fromLatin1(c.ancla));
        EXPECT_EQ(abiertas[0], esperada);
    }
    gStNombProg = programa;
    Captura->RutaAyuda.clear();
    // An invalid QVariant removes the dynamic property from the application object altogether.
    qApp->setProperty(TVInfoAyuda::kCarpetaAyuda, QVariant());
}

} // namespace

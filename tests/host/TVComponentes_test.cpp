// The host framework's smaller components: the striped grid, the code combo,
// the navigator, the help links of labels, the picker button and the notes.

#include "host/TVInfoAyuda.h"
#include "host/TVNavegador.h"
#include "host/TVNotas.h"
#include "host/TVPField.h"
#include "host/TVSDBQbe.h"
#include "host/TVelmoDBgrid.h"
#include "host/TVsCmbCodigo.h"

#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"
#include "platform/ui/Responder.h"

#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include <gtest/gtest.h>

#include <type_traits>

using namespace platform;

// Forms made in the designer promote plain widgets to these classes: each
// needs a constructor taking the parent widget alone.
static_assert(std::is_constructible_v<TVSDBQbe, QWidget *>);
static_assert(std::is_constructible_v<TVPField, QWidget *>);
static_assert(std::is_constructible_v<TVInfoAyuda, QWidget *>);
static_assert(std::is_constructible_v<TVelmoDBgrid, QWidget *>);
static_assert(std::is_constructible_v<TVNavegador, QWidget *>);
static_assert(std::is_constructible_v<TVsCmbCodigo, QWidget *>);
static_assert(std::is_constructible_v<TVNotas, QWidget *>);

namespace {

// Five records, T1 to T5, sit in memory behind a TDataSource, so a test can move the dataset and
// watch a control follow, or press a control and watch the dataset. The source is declared after
// the dataset it points at, so it is destroyed first.
class Rows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The definitions must be in place before CreateDataSet, which builds the fields from
        // them. Their order is also the order of the values appended below and of the grid's
        // columns: TAB_ORIG is column 0, DES_CRIP column 1.
        cds.FieldDefs().Add(QStringLiteral("TAB_ORIG"), ftString, 8);
        cds.FieldDefs().Add(QStringLiteral("DES_CRIP"), ftString, 40);
        cds.CreateDataSet();
        for (int i = 1; i <= 5; ++i)
            cds.AppendRecord({Variant(QStringLiteral("T%1").arg(i)), Variant(QStringLiteral("Tabla %1").arg(i))});
        // The tests count from record 1, which is grid row 0, so the cursor has to be brought back
        // after the appends.
        cds.First();
        source.SetDataSet(&cds);
    }
    TClientDataSet cds;
    TDataSource source;
};

// Asks the model for the colour a cell would be painted with, so the grid need not be shown and no
// pixels are compared.
QColor background(TVelmoDBgrid &grid, int row, int column = 0)
{
    return grid.gridModel()->data(grid.gridModel()->index(row, column), Qt::BackgroundRole).value<QColor>();
}

// Sends a left press straight to the widget. Delivery is synchronous, so its effects can be
// checked on the next line. No release follows, so what is tested has to react to the press alone.
void clickOn(QWidget *w)
{
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

} // namespace

// Stripes go by row index: even rows take colour A, odd rows colour B, and the current record's
// row takes the focus colour in place of its stripe.
TEST_F(Rows, StripedGridPaintsRowsAlternatelyAndTheCurrentOneInTheFocusColour)
{
    TVelmoDBgrid grid;
    grid.SetColorFilaA(Qt::white);
    grid.SetColorFilaB(QColor(255, 255, 225));
    grid.SetColorFoco(QColor(0, 120, 215));
    grid.SetDataSource(&source);

    EXPECT_EQ(background(grid, 0), QColor(0, 120, 215)); // current record
    EXPECT_EQ(background(grid, 1), QColor(255, 255, 225));
    EXPECT_EQ(background(grid, 2), QColor(Qt::white));
    // Another column of an odd row: the stripe covers the whole row, not just the first cell.
    EXPECT_EQ(background(grid, 3, 1), QColor(255, 255, 225));
    EXPECT_EQ(background(grid, 4), QColor(Qt::white));
    // Light text on the dark focus colour.
    EXPECT_EQ(grid.gridModel()->data(grid.gridModel()->index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));

    // Two steps from record 1 reach record 3, which is row 2. Row 0 must fall back to its even
    // stripe, and the view's own current index must move along with the dataset.
    cds.Next();
    cds.Next();
    EXPECT_EQ(background(grid, 0), QColor(Qt::white));
    EXPECT_EQ(background(grid, 2), QColor(0, 120, 215));
    EXPECT_EQ(grid.currentIndex().row(), 2);

    // Changed after the grid is already attached and painted from, so the model has to use the new
    // colour rather than one taken when the source was set.
    grid.SetColorFilaB(QColor(Qt::gray));
    EXPECT_EQ(background(grid, 1), QColor(Qt::gray));
}

TEST_F(Rows, StripedGridTakesTheOptionsAndTitleFontOfTheForms)
{
    TVelmoDBgrid grid;
    grid.SetDataSource(&source);
    // The set has dgAlwaysShowEditor but not dgEditing, and the missing dgEditing decides: the
    // grid stays read only.
    grid.SetOptions(dgAlwaysShowEditor | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs
                    | dgConfirmDelete | dgCancelOnExit);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers); // no dgEditing: read only
    // The view's triggers and the model's flags are separate in Qt, so both are checked; an
    // editable flag would still let code open an editor.
    EXPECT_FALSE(grid.gridModel()->flags(grid.gridModel()->index(0, 0)) & Qt::ItemIsEditable);
    QFont titles(QStringLiteral("Arial"));
    // QFont gives -1 as the pixel size of a font set in points, so the check below also shows that
    // the size is kept in pixels.
    titles.setPixelSize(11);
    grid.SetTitleFont(titles);
    EXPECT_EQ(grid.TitleFont().pixelSize(), 11);
    // No display label was set on the field, so the heading is the field name.
    EXPECT_EQ(grid.gridModel()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("DES_CRIP"));
}

// The navigator is never shown here, so visibility is asked relative to it: isVisible would be
// false for every button. The hidden buttons still exist, since button() is dereferenced for them
// too.
TEST_F(Rows, NavigatorShowsFirstPriorNextLastAndMovesTheDataset)
{
    TVNavegador nav;
    nav.SetDataSource(&source);
    for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast})
        EXPECT_TRUE(nav.button(b)->isVisibleTo(&nav)) << b;
    for (TNavigateBtn b : {nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh})
        EXPECT_FALSE(nav.button(b)->isVisibleTo(&nav)) << b;
    // The order gives each press a record number different from the one before, 5, 4, 1, 2, so a
    // button that did nothing would be noticed.
    nav.button(nbLast)->click();
    EXPECT_EQ(cds.RecNo(), 5);
    nav.button(nbPrior)->click();
    EXPECT_EQ(cds.RecNo(), 4);
    nav.button(nbFirst)->click();
    EXPECT_EQ(cds.RecNo(), 1);
    nav.button(nbNext)->click();
    EXPECT_EQ(cds.RecNo(), 2);
    // Calls the action directly, past the hidden button.
    nav.BtnClick(nbDelete); // not shown: nothing happens
    EXPECT_EQ(cds.RecordCount(), 5);
}

TEST(CodeCombo, ItemsAndCodesGoTogether)
{
    TVsCmbCodigo cmb;
    cmb.Agregar(QStringLiteral("Tabla Origen"), QStringLiteral("TAB_ORIG"));
    cmb.Agregar(QStringLiteral("Tabla Destino"), QStringLiteral("TAB_DEST"));
    cmb.Agregar(QStringLiteral("Descripción"), QStringLiteral("DES_CRIP"));
    cmb.SetItemIndex(0);
    EXPECT_EQ(cmb.Codigo(), QStringLiteral("TAB_ORIG"));
    EXPECT_EQ(cmb.currentText(), QStringLiteral("Tabla Origen"));
    // DES_CRIP was the third pair added, hence index 2; the return value tells whether the code
    // was found.
    ASSERT_TRUE(cmb.SetCodigo(QStringLiteral("DES_CRIP")));
    EXPECT_EQ(cmb.ItemIndex(), 2);
    EXPECT_EQ(cmb.currentText(), QStringLiteral("Descripción"));
    // An unknown code clears the selection. Were index 2 left standing, Codigo would go on
    // answering DES_CRIP for a code that was refused.
    EXPECT_FALSE(cmb.SetCodigo(QStringLiteral("NADA")));
    EXPECT_EQ(cmb.ItemIndex(), -1);
    EXPECT_TRUE(cmb.Codigo().isEmpty());
    EXPECT_EQ(cmb.Items(), (QStringList{"Tabla Origen", "Tabla Destino", "Descripción"}));

    // Both lists must be emptied together: codes left behind would pair with the next items added.
    cmb.Limpiar();
    EXPECT_EQ(cmb.count(), 0);
    EXPECT_TRUE(cmb.Codigos().isEmpty());

    // Filled the picker's way: codes and items each on their own list.
    cmb.Codigos() << QStringLiteral("A") << QStringLiteral("B");
    // SetItems must leave the codes given just before it in place, since the pairing is by
    // position: index 1 is Segunda and B.
    cmb.SetItems({QStringLiteral("Primera"), QStringLiteral("Segunda")});
    cmb.SetItemIndex(1);
    EXPECT_EQ(cmb.Codigo(), QStringLiteral("B"));
    // An item without a code has an empty code, and later pairs stay aligned.
    cmb.addItem(QStringLiteral("Tercera"));
    // At this point there are four items to come but only two codes given. D has to land at index
    // 3 beside Cuarta, not at the free index 2, which belongs to Tercera.
    cmb.Agregar(QStringLiteral("Cuarta"), QStringLiteral("D"));
    EXPECT_TRUE(cmb.CodigoDe(2).isEmpty());
    EXPECT_EQ(cmb.CodigoDe(3), QStringLiteral("D"));
}

TEST(CodeCombo, ClickIsTheUsersPickChangeIsAnySelection)
{
    TVsCmbCodigo cmb;
    cmb.Agregar(QStringLiteral("Uno"), QStringLiteral("1"));
    cmb.Agregar(QStringLiteral("Dos"), QStringLiteral("2"));
    int clicks = 0, changes = 0;
    cmb.OnClick = [&](QObject *) { ++clicks; };
    cmb.OnChange = [&](QObject *) { ++changes; };
    // A selection made by code counts as a change but not as a click.
    cmb.SetItemIndex(1);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(changes, 1);
    // QComboBox emits activated when the user picks an entry. Emitted by hand it does not move the
    // index, so only the click count is looked at.
    emit cmb.activated(0);
    EXPECT_EQ(clicks, 1);
}

// A help folder holding two pages, named to the host as its setting.
class InfoAyuda : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString &pagina : {QStringLiteral("ayuda/gestion/VGnMntab.htm"), QStringLiteral("otro.htm")}) {
            // Makes the page's parent folder. For otro.htm that is the temporary folder itself,
            // and mkpath also succeeds when the folder is already there.
            ASSERT_TRUE(QDir(carpeta.path()).mkpath(QFileInfo(carpeta.file(pagina)).path()));
            QFile f(carpeta.file(pagina));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<html><body><a name=\"TAB_DEST\">Destino</a></body></html>");
        }
        // The setting is a property of the application object and so outlives the fixture;
        // TearDown removes it by storing an invalid QVariant.
        qApp->setProperty(TVInfoAyuda::kCarpetaAyuda, carpeta.path());
        // Takes the place of the real opening: the address is recorded, and true reports it as
        // opened.
        ayuda.OnAbrir = [this](const QUrl &url, QLabel *) {
            opened << url;
            return true;
        };
    }
    void TearDown() override { qApp->setProperty(TVInfoAyuda::kCarpetaAyuda, QVariant()); }
    // Builds the expected address. The fragment is set only when there is one, because QUrl tells
    // an empty fragment from none and the comparison would fail.
    QUrl pagina(const QString &ruta, const QString &ancla = {}) const
    {
        QUrl url = QUrl::fromLocalFile(QFileInfo(carpeta.file(ruta)).absoluteFilePath());
        if (!ancla.isEmpty())
            url.setFragment(ancla);
        return url;
    }

    vgn::test::TempDir carpeta;
    // The form is declared before the component it is parent of. The component is destroyed first
    // and leaves the form's children, so the form does not delete it again.
    QWidget form;
    TVInfoAyuda ayuda{&form};
    QList<QUrl> opened;
};

TEST_F(InfoAyuda, AClickOnALabelOpensItsPageInTheHelpFolderAtItsKey)
{
    auto *lbDestino = new QLabel(QStringLiteral("Destino"), &form);
    auto *lbOtro = new QLabel(QStringLiteral("Otro"), &form);
    auto *lbSin = new QLabel(QStringLiteral("Sin ayuda"), &form);
    // Labels and paths pair by position. There are three labels and two paths, so lbSin is left
    // without help and keeps its arrow cursor.
    ayuda.AsignarEventosMouseDown({lbDestino, lbOtro, lbSin},
                                  Variant::arrayOf({Variant("ayuda/gestion/VGnMntab.htm"), Variant("otro.htm")}));
    ayuda.CrearLlavesInformacion(QStringLiteral("TAB_DEST"), QStringLiteral("TAB_DEST"), lbDestino);
    EXPECT_EQ(ayuda.CampoDe(lbDestino), QStringLiteral("TAB_DEST"));
    EXPECT_EQ(lbDestino->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(lbSin->cursor().shape(), Qt::ArrowCursor);

    clickOn(lbDestino);
    clickOn(lbOtro);
    clickOn(lbSin); // no path: nothing opens
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], pagina(QStringLiteral("ayuda/gestion/VGnMntab.htm"), QStringLiteral("TAB_DEST")));
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(QFileInfo::exists(opened[0].toLocalFile()));
    EXPECT_EQ(opened[1], pagina(QStringLiteral("otro.htm")));

    // A label given again takes its new path.
    ayuda.AsignarEventosMouseDown({lbOtro}, Variant("ayuda/gestion/VGnMntab.htm"));
    // Only the path given last may count; the label has no key, so the address has no fragment.
    clickOn(lbOtro);
    EXPECT_EQ(opened.back(), pagina(QStringLiteral("ayuda/gestion/VGnMntab.htm")));
}

TEST_F(InfoAyuda, PathsResolveByTheirForm)
{
    const QString absoluta = QFileInfo(carpeta.file(QStringLiteral("otro.htm"))).absoluteFilePath();
    struct Case {
        QString ruta, llave;
        QUrl expected;
    } cases[] = {
        {"ayuda/gestion/VGnMntab.htm", "TAB_DEST", pagina("ayuda/gestion/VGnMntab.htm", "TAB_DEST")},
        // The path's own anchor wins over the key.
        {"ayuda/gestion/VGnMntab.htm#ARRIBA", "TAB_DEST", pagina("ayuda/gestion/VGnMntab.htm", "ARRIBA")},
        {"./ayuda/../otro.htm", "", pagina("otro.htm")},
        {absoluta, "", QUrl::fromLocalFile(absoluta)},
        {"http://ayuda.example/gestion/VGnMntab.htm", "TAB_DEST", QUrl("http://ayuda.example/gestion/VGnMntab.htm#TAB_DEST")},
    };
    // Each label dies at the end of its pass while the component lives on, and the next one may
    // get the same address. A key kept from an earlier label would add TAB_DEST to the cases that
    // have none.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ruta.toStdString());
        QLabel label(QStringLiteral("Destino"));
        ayuda.AsignarEventosMouseDown({&label}, Variant(c.ruta));
        if (!c.llave.isEmpty())
            ayuda.CrearLlavesInformacion(c.llave, c.llave, &label);
        EXPECT_EQ(ayuda.UrlDe(&label), c.expected);
    }
}

TEST_F(InfoAyuda, AMissingPageOrAFailedOpeningIsToldAndNothingOpens)
{
    QLabel label(QStringLiteral("Destino"));
    ayuda.AsignarEventosMouseDown({&label}, Variant::arrayOf({Variant("ayuda/gestion/NoExiste.htm")}));
    // Must exist before the click, so that the message is captured instead of waiting for an
    // answer.
    ScopedMessageBoxCapture boxes;
    clickOn(&label);
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text,
              QStringLiteral("No se encontró la página de ayuda %1 en la carpeta de ayuda %2.")
                  .arg(pagina(QStringLiteral("ayuda/gestion/NoExiste.htm")).toLocalFile(), QDir::cleanPath(carpeta.path())));

    // The page exists this time, so the failure comes from the opener's false and the other
    // message is expected.
    ayuda.OnAbrir = [](const QUrl &, QLabel *) { return false; };
    ayuda.AsignarEventosMouseDown({&label}, Variant("otro.htm"));
    boxes.clear();
    clickOn(&label);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text,
              QStringLiteral("No se pudo abrir la ayuda: ") + pagina(QStringLiteral("otro.htm")).toDisplayString());
}

TEST(PickerButton, CarriesWhatThePickerNeedsAndFiresOnClick)
{
    TVPField picker;
    picker.SetTag(0);
    picker.Sentencia() << QStringLiteral(" SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB ");
    // Variables gives a reference to the picker's own list, so assigning to it fills the picker.
    picker.Variables() = {QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("DES_CRIP")};
    picker.SetTitulo(QStringLiteral(" Lista de Mantenimiento de Tablas "));
    picker.SetTitulos({QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino")});
    EXPECT_EQ(picker.Sentencia().size(), 1);
    EXPECT_EQ(picker.Variables().size(), 3);
    EXPECT_EQ(picker.Titulos().size(), 2);
    EXPECT_EQ(picker.ServidorRemoto(), nullptr);
    int clicks = 0;
    picker.OnClick = [&](QObject *sender) {
        EXPECT_EQ(sender, &picker);
        ++clicks;
    };
    picker.click();
    EXPECT_EQ(clicks, 1);
    // A failing handler reaches the error display, not the event loop.
    picker.OnClick = [](QObject *) { throw Exception(QStringLiteral("falla del manejador")); };
    ScopedMessageBoxCapture boxes;
    // If the exception left the click it would end the test here; reaching the next line shows it
    // was caught on the way.
    picker.click();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, QStringLiteral("falla del manejador"));
}

TEST(Notes, KeepTheFormAndTitleAndShowUnderTheTitle)
{
    QWidget form;
    TVNotas notas(&form);
    notas.SetTituloForma(QStringLiteral("Proceso Mantenimiento de Tablas"));
    notas.SetForma(QStringLiteral("FrmGnPmtab"));
    form.show();
    // Qt shows child widgets along with their parent unless they were hidden explicitly, so
    // showing the form first is what gives this check its meaning.
    EXPECT_FALSE(notas.isVisible()); // nothing drawn on the form
    ScopedMessageBoxCapture boxes;
    notas.Mostrar();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].caption, QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_TRUE(boxes.calls()[0].text.contains(QStringLiteral("FrmGnPmtab")));
}

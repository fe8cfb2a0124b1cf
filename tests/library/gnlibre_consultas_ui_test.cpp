// The query helpers of TDtmGnLibre that reach the user interface: finding a
// grid column by its field, and re-resolving a dataset through the
// application object's components.

#include "library/UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>
#include <memory>

using namespace platform;

namespace {

// ---------------------------------------------------------------- NumeroColumna

class NumeroColumnaTest : public ::testing::Test {
protected:
    // The field definitions must be in place before CreateDataSet builds the dataset from them.
    // The grid then reaches the dataset through the data source. Columns follow definition order,
    // so COD_EMPR is 0, ACT_USUA 1, TAB_ORIG 2 and TAB_DEST 3.
    void SetUp() override
    {
        cds.FieldDefs().Add(QStringLiteral("COD_EMPR"), ftSmallint);
        cds.FieldDefs().Add(QStringLiteral("ACT_USUA"), ftString, 10);
        cds.FieldDefs().Add(QStringLiteral("TAB_ORIG"), ftString, 20);
        cds.FieldDefs().Add(QStringLiteral("TAB_DEST"), ftString, 20);
        cds.CreateDataSet();
        source.SetDataSet(&cds);
        grid.SetDataSource(&source);
    }

    TDtmGnLibre lib;
    // Declared in this order so that destruction, which runs backwards, takes down the grid first,
    // then the source, then the dataset they look at.
    TClientDataSet cds;
    TDataSource source;
    TDBGrid grid;
};

TEST_F(NumeroColumnaTest, FindsTheColumnOfTheFieldByExactName)
{
    // Indexes count from zero, and the skipped ACT_USUA accounts for the jump from 0 to 2.
    EXPECT_EQ(lib.NumeroColumna(grid, QStringLiteral("COD_EMPR")), 0);
    EXPECT_EQ(lib.NumeroColumna(grid, QStringLiteral("TAB_ORIG")), 2);
    EXPECT_EQ(lib.NumeroColumna(grid, QStringLiteral("TAB_DEST")), 3);
}

TEST_F(NumeroColumnaTest, CountsColumnsTheGridShowsNotFields)
{
    // A hidden field has no column, so the ones after it move left.
    cds.FieldByName(QStringLiteral("ACT_USUA"))->SetVisible(false);
    // The layout event is sent by hand after the field is hidden, so the grid has its new set of
    // columns before anything counts them.
    cds.dataEvent(deLayoutChange);
    // An assertion that stops the test: if the grid still had four columns, the index checked next
    // would prove nothing.
    ASSERT_EQ(grid.gridModel()->columnCount(), 3);
    EXPECT_EQ(lib.NumeroColumna(grid, QStringLiteral("TAB_ORIG")), 1);
}

TEST_F(NumeroColumnaTest, NameBoundToNoColumnIsAnIndexError)
{
    // Another letter case, a trailing space, an unknown field and a null string. The match neither
    // folds case nor trims, unlike FindComponent below.
    const QString missing[] = {QStringLiteral("cod_empr"), QStringLiteral("COD_EMPR "), QStringLiteral("NOM_EMPL"), QString()};
    for (const QString &name : missing) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(lib.NumeroColumna(grid, name), EListError);
    }
}

TEST(NumeroColumna, GridWithoutColumnsIsAnIndexError)
{
    TDtmGnLibre lib;
    TDBGrid grid;
    // The grid has no data source, so there are no columns to search. The result is the same error
    // as for an unknown name, not a negative index.
    EXPECT_THROW(lib.NumeroColumna(grid, QStringLiteral("COD_EMPR")), EListError);
}

// ---------------------------------------------------------------- FindComponent

TEST(FindComponent, FindsOwnedObjectsByNameInAnyLetterCase)
{
    TApplication app;
    auto *form = app.CreateForm<QWidget>();
    form->setObjectName(QStringLiteral("FrmGnPmtab_1"));
    auto *module = app.CreateForm<QObject>();
    module->setObjectName(QStringLiteral("DtmGnLibre"));
    app.CreateForm<int>(7); // plain objects have no name and are never found

    EXPECT_EQ(app.FindComponent(QStringLiteral("frmgnpmtab_1")), form);
    EXPECT_EQ(app.FindComponent(QStringLiteral("DTMGNLIBRE")), module);
    // The whole name has to match; a name that lacks the "_1" suffix finds nothing.
    EXPECT_EQ(app.FindComponent(QStringLiteral("FrmGnPmtab")), nullptr);
    EXPECT_EQ(app.FindComponent(QString()), nullptr);

    app.Free(form);
    EXPECT_EQ(app.FindComponent(QStringLiteral("FrmGnPmtab_1")), nullptr);
}

TEST(FindComponent, ObjectDeletedElsewhereIsNotFound)
{
    TApplication app;
    auto *form = app.CreateForm<QWidget>();
    form->setObjectName(QStringLiteral("FrmX_1"));
    // Deleted directly, without going through Free, so the application object has to notice by
    // itself that the form is gone.
    delete form;
    EXPECT_EQ(app.FindComponent(QStringLiteral("FrmX_1")), nullptr);
}

// ---------------------------------------------------------------- BuscarDataset

// The plug-in's own application object is the one BuscarDataset asks; each
// case frees what it gave it.
class BuscarDatasetTest : public ::testing::Test {
protected:
    // The application object outlives each test, so a module left in it could answer a later
    // test's lookup by name. QPointer turns null when its object is destroyed, so no stale address
    // reaches Free.
    void TearDown() override
    {
        for (const QPointer<QObject> &o : owned)
            Application().Free(o.data());
    }

    // A module owned by the application object, named as given.
    QObject *ownedModule(const QString &name)
    {
        auto *m = Application().CreateForm<QObject>();
        m->setObjectName(name);
        owned.push_back(m);
        return m;
    }

    // The owner matters as much as the name: BuscarDataset uses the owner's name to pick the
    // component and the dataset's name to search inside it.
    static TClientDataSet *dataset(QObject *owner, const QString &name)
    {
        auto *d = new TClientDataSet(owner);
        d->SetName(name);
        return d;
    }

    TDtmGnLibre lib;
    std::vector<QPointer<QObject>> owned;
};

TEST_F(BuscarDatasetTest, OwnerNameWithoutUnderscoreGivesTheDatasetItself)
{
    // The application does hold a module of this name, without a QryQbe. Had the lookup run, the
    // answer would be null; getting the argument back shows that the missing underscore stops it.
    ownedModule(QStringLiteral("DtmGnPmtab"));
    QObject local;
    local.setObjectName(QStringLiteral("DtmGnPmtab"));
    TClientDataSet *qry = dataset(&local, QStringLiteral("QryQbe"));
    EXPECT_EQ(lib.BuscarDataset(qry), qry);
}

TEST_F(BuscarDatasetTest, ResolvesThroughTheApplicationsComponentOfTheOwnersName)
{
    QObject *module = ownedModule(QStringLiteral("DtmGnPmtab_2"));
    TClientDataSet *there = dataset(module, QStringLiteral("QryQbe"));
    // A second dataset in the module, so that the right answer depends on the name.
    dataset(module, QStringLiteral("QryCampos"));

    // A copy of the module kept elsewhere, its name in another letter case.
    QObject copy;
    copy.setObjectName(QStringLiteral("dtmgnpmtab_2"));
    TClientDataSet *here = dataset(&copy, QStringLiteral("qryqbe"));

    // Both names differ in letter case from the module's, and both still match. A dataset already
    // inside the module resolves to itself.
    EXPECT_EQ(lib.BuscarDataset(here), there);
    EXPECT_EQ(lib.BuscarDataset(there), there);
}

TEST_F(BuscarDatasetTest, FindsDatasetsInsideTheFormsPanels)
{
    auto *form = Application().CreateForm<QWidget>();
    form->setObjectName(QStringLiteral("FrmGnPmtab_1"));
    owned.push_back(form);
    // The dataset hangs from the panel, not from the form, so a search of direct children alone
    // would miss it.
    auto *panel = new QWidget(form);
    TClientDataSet *inner = dataset(panel, QStringLiteral("CdsTmp"));

    QObject caller;
    caller.setObjectName(QStringLiteral("FrmGnPmtab_1"));
    EXPECT_EQ(lib.BuscarDataset(dataset(&caller, QStringLiteral("CdsTmp"))), inner);
}

TEST_F(BuscarDatasetTest, ComponentWithoutThatDatasetGivesNoDataset)
{
    // Here the component is found but holds no QryQbe, and the answer is null. An unknown
    // component, tested further down, gives back the argument instead.
    ownedModule(QStringLiteral("DtmGnPmtab_3"));
    QObject caller;
    caller.setObjectName(QStringLiteral("DtmGnPmtab_3"));
    EXPECT_EQ(lib.BuscarDataset(dataset(&caller, QStringLiteral("QryQbe"))), nullptr);
}

TEST_F(BuscarDatasetTest, NameHeldByWhatIsNotADatasetIsAnInvalidCast)
{
    QObject *module = ownedModule(QStringLiteral("DtmGnPmtab_4"));
    // The name is matched before the type is checked, so a data source called QryQbe raises the
    // cast error and is not passed over as absent.
    auto *source = new TDataSource(module);
    source->setObjectName(QStringLiteral("QryQbe"));

    QObject caller;
    caller.setObjectName(QStringLiteral("DtmGnPmtab_4"));
    EXPECT_THROW(lib.BuscarDataset(dataset(&caller, QStringLiteral("QryQbe"))), EInvalidCast);
}

TEST_F(BuscarDatasetTest, NothingToResolveAgainstGivesTheDatasetAsGiven)
{
    // Without an owner there is no component name to look up, so the argument comes back, and null
    // comes back as null.
    TClientDataSet orphan;
    orphan.SetName(QStringLiteral("QryQbe"));
    EXPECT_EQ(lib.BuscarDataset(&orphan), &orphan);
    EXPECT_EQ(lib.BuscarDataset(nullptr), nullptr);

    // An owner whose name the application does not know.
    QObject caller;
    // The name has an underscore, so the lookup is attempted; it finds no component and falls back
    // to the argument.
    caller.setObjectName(QStringLiteral("DtmNoCreado_1"));
    TClientDataSet *qry = dataset(&caller, QStringLiteral("QryQbe"));
    EXPECT_EQ(lib.BuscarDataset(qry), qry);
}

} // namespace

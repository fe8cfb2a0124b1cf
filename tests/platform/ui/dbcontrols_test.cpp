// Data-aware controls over an in-memory dataset: the grid's model (columns,
// rows, painting rows without moving the cursor, following the cursor both
// ways, editing), the navigator and the bound edit box.

#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBEdit.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/DBNavigator.h"
#include "platform/ui/Responder.h"

#include <QHeaderView>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// The fixture gives a test a three-row dataset and the source that links it to a control. Tests
// either drive the dataset and read the control, or drive the control and read the dataset, so
// both directions are checked. The controls are locals of the test body, so they are destroyed
// before the source and the dataset.
class DbControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order of the definitions fixes the grid's column numbers: 0 is COD_EMPL, 1 is
        // NOM_EMPL, 2 is SAL_BASI. ACT_USUA comes last, so hiding it shifts none of them. The 25
        // of NOM_EMPL is the size the width and length checks rely on.
        cds.FieldDefs().Add(QStringLiteral("COD_EMPL"), ftInteger, 0, true);
        cds.FieldDefs().Add(QStringLiteral("NOM_EMPL"), ftString, 25);
        cds.FieldDefs().Add(QStringLiteral("SAL_BASI"), ftFloat);
        cds.FieldDefs().Add(QStringLiteral("ACT_USUA"), ftString, 10);
        cds.CreateDataSet();
        cds.AppendRecord({Variant(10), Variant("Ana"), Variant(1500.5), Variant("adm")});
        cds.AppendRecord({Variant(20), Variant("Luis"), Variant(2000.0), Variant("adm")});
        cds.AppendRecord({Variant(30), Variant("Marta"), Variant::null(), Variant("adm")});
        // Label and visibility belong to the fields CreateDataSet made, not to the definitions.
        // They must be set after it and are gone once the dataset is created again.
        cds.FieldByName(QStringLiteral("NOM_EMPL"))->SetDisplayLabel(QStringLiteral("Nombre"));
        cds.FieldByName(QStringLiteral("ACT_USUA"))->SetVisible(false);
        // The tests count from RecNo 1, so the cursor returns to the first row before a control is
        // attached.
        cds.First();
        source.SetDataSet(&cds);
    }
    // Reads the current record, so the answer depends on where the cursor stands at the call.
    QString name() const { return cds.FieldByName(QStringLiteral("NOM_EMPL"))->AsString(); }

    // Declared before the source, so the source is destroyed first, while its dataset still
    // exists.
    TClientDataSet cds;
    TDataSource source;
};

} // namespace

TEST_F(DbControls, GridModelShowsVisibleFieldsWithTheirLabelsAndEveryRow)
{
    TDBGrid grid;
    grid.SetDataSource(&source);
    TDBGridModel *m = grid.gridModel();
    ASSERT_EQ(m->columnCount(), 3); // ACT_USUA is hidden
    EXPECT_EQ(m->rowCount(), 3);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("COD_EMPL"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nombre"));
    // Model rows count from 0 and RecNo from 1, so row 2 is record 3.
    EXPECT_EQ(m->data(m->index(2, 1)).toString(), QStringLiteral("Marta"));
    EXPECT_EQ(m->data(m->index(1, 0)).toString(), QStringLiteral("20"));
    EXPECT_TRUE(m->data(m->index(2, 2)).toString().isEmpty()); // Null shows blank
    // Painting the last rows did not move the cursor.
    EXPECT_EQ(cds.RecNo(), 1);
    // Numbers sit on the right.
    EXPECT_TRUE(m->data(m->index(0, 2), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    EXPECT_FALSE(m->data(m->index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
}

TEST_F(DbControls, GridFollowsTheCursorAndMovesItWhenTheUserPicksARow)
{
    TDBGrid grid;
    grid.SetDataSource(&source);
    cds.Last();
    EXPECT_EQ(grid.currentIndex().row(), 2);
    // The row header marks the cursor's record with an arrow while browsing; the other rows have
    // no text there.
    EXPECT_EQ(grid.gridModel()->headerData(2, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
    EXPECT_TRUE(grid.gridModel()->headerData(0, Qt::Vertical).toString().isEmpty());
    ASSERT_TRUE(cds.Locate(QStringLiteral("NOM_EMPL"), Variant("Luis")));
    EXPECT_EQ(grid.currentIndex().row(), 1);

    // The opposite direction: a new current cell in row 0 has to take the dataset from record 2
    // back to record 1.
    grid.setCurrentIndex(grid.gridModel()->index(0, 1));
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_EQ(name(), QStringLiteral("Ana"));
}

TEST_F(DbControls, GridRebuildsOnCloseOpenAndNewRows)
{
    TDBGrid grid;
    grid.SetDataSource(&source);
    cds.AppendRecord({Variant(40), Variant("Pedro"), Variant(10.0), Variant("x")});
    EXPECT_EQ(grid.gridModel()->rowCount(), 4);
    cds.Close();
    // Closing must drop the columns as well as the rows, since the fields they show are no longer
    // available.
    EXPECT_EQ(grid.gridModel()->rowCount(), 0);
    EXPECT_EQ(grid.gridModel()->columnCount(), 0);
    cds.CreateDataSet(); // fresh fields from the definitions: all four show
    EXPECT_EQ(grid.gridModel()->columnCount(), 4);
    // Creating the dataset again starts it empty; the four earlier rows do not come back.
    EXPECT_EQ(grid.gridModel()->rowCount(), 0);
    // A source switched to no dataset empties the grid as well.
    source.SetDataSet(nullptr);
    EXPECT_EQ(grid.gridModel()->columnCount(), 0);
}

TEST_F(DbControls, GridSurvivesItsDatasetBeingFreed)
{
    TDBGrid grid;
    // Allocated by hand so that the test can end its life while the source and the grid are still
    // attached to it.
    auto *owned = new TClientDataSet;
    owned->FieldDefs().Add(QStringLiteral("A"), ftInteger);
    owned->CreateDataSet();
    owned->AppendRecord({Variant(1)});
    TDataSource src;
    src.SetDataSet(owned);
    grid.SetDataSource(&src);
    EXPECT_EQ(grid.gridModel()->rowCount(), 1);
    delete owned;
    // The grid still has its source here, so it must have learned of the deletion to answer 0 and
    // not read the freed dataset.
    EXPECT_EQ(grid.gridModel()->rowCount(), 0);
    EXPECT_FALSE(grid.gridModel()->data(grid.gridModel()->index(0, 0)).isValid());
}

TEST_F(DbControls, GridEditingPostsTheValueAndRefusedTextsLeaveTheRecord)
{
    TDBGrid grid;
    grid.SetDataSource(&source);
    TDBGridModel *m = grid.gridModel();
    ASSERT_TRUE(m->flags(m->index(1, 1)) & Qt::ItemIsEditable);
    // The cursor is on record 1 when row 1 is edited. The model moves it to record 2, writes the
    // text and posts at once, hence the browse state just below.
    EXPECT_TRUE(m->setData(m->index(1, 1), QStringLiteral("Luisa")));
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_EQ(name(), QStringLiteral("Luisa"));

    // Must exist before the refused edit, because it records the message box raised during
    // setData.
    ScopedMessageBoxCapture boxes;
    EXPECT_FALSE(m->setData(m->index(0, 0), QStringLiteral("doce")));
    ASSERT_EQ(boxes.calls().size(), 1u); // the error display told the user
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), QStringLiteral("10"));

    // Clearing the option takes away the editable flag and also makes a direct setData call fail.
    grid.SetOptions(grid.Options() & ~dgEditing);
    EXPECT_FALSE(m->flags(m->index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->setData(m->index(1, 1), QStringLiteral("X")));
    // The refused edit of row 0 left the cursor on record 1, and the call refused for row 1 did
    // not move it, so the current name is still Ana.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NOM_EMPL"))->AsString(), QStringLiteral("Ana"));
}

TEST_F(DbControls, GridRowsShowTheRecordBeingEdited)
{
    TDBGrid grid;
    grid.SetDataSource(&source);
    cds.Next();
    cds.Edit();
    // The new text is not posted yet. Row 1 must show the pending value while row 0 still reads
    // its stored record.
    cds.FieldByName(QStringLiteral("NOM_EMPL"))->SetAsString(QStringLiteral("Luis Alberto"));
    EXPECT_EQ(grid.gridModel()->data(grid.gridModel()->index(1, 1)).toString(), QStringLiteral("Luis Alberto"));
    EXPECT_EQ(grid.gridModel()->data(grid.gridModel()->index(0, 1)).toString(), QStringLiteral("Ana"));
    EXPECT_EQ(grid.gridModel()->headerData(1, Qt::Vertical).toString(), QStringLiteral("\u270E"));
    cds.Cancel();
    EXPECT_EQ(grid.gridModel()->data(grid.gridModel()->index(1, 1)).toString(), QStringLiteral("Luis"));
}

TEST_F(DbControls, GridOptionsAndTitleClicks)
{
    TDBGrid grid;
    grid.SetDataSource(&source);
    // SetOptions replaces the whole set. Leaving out editing and the row indicator is what removes
    // the edit triggers and the vertical header.
    grid.SetOptions(dgTitles | dgTitleClick | dgColLines);
    EXPECT_TRUE(grid.editTriggers() == QAbstractItemView::NoEditTriggers);
    // The grid is never shown, so isVisible would be false for a visible header too; isVisibleTo
    // ignores the unshown parent.
    EXPECT_FALSE(grid.verticalHeader()->isVisibleTo(&grid));
    TField *clicked = nullptr;
    grid.OnTitleClick = [&](TField *f) { clicked = f; };
    // Emitting the header's signal stands in for a mouse click on the title of column 1.
    emit grid.horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(clicked, cds.FieldByName(QStringLiteral("NOM_EMPL")));
    // Columns are at least as wide as their data and their titles.
    const int w = grid.columnWidth(1);
    EXPECT_GE(w, grid.fontMetrics().averageCharWidth() * 25);
}

TEST_F(DbControls, FittedColumnsFollowNewValuesAndANewFont)
{
    TDBGrid grid;
    grid.resize(700, 200);
    grid.SetDataSource(&source);
    grid.SetFitColumns(true);
    const int narrow = grid.columnWidth(1);
    // The widest name, "Marta", and the title set the width, not the 25
    // characters the field may hold.
    EXPECT_LT(narrow, grid.fontMetrics().averageCharWidth() * 25);

    const QString longer = QStringLiteral("Marta Inés Villalobos");
    cds.Last();
    cds.Edit();
    cds.FieldByName(QStringLiteral("NOM_EMPL"))->SetAsString(longer);
    cds.Post();
    grid.resize(701, 200);
    // No event loop runs in the test, so the layout is asked for directly before the width is
    // read.
    grid.LayoutColumns();
    const int wide = grid.columnWidth(1);
    // The new name has 21 characters, within the field's 25, so it has to fit whole.
    EXPECT_GE(wide, grid.fontMetrics().horizontalAdvance(longer));

    QFont big = grid.font();
    big.setPointSizeF(big.pointSizeF() * 2);
    grid.setFont(big);
    grid.LayoutColumns();
    // Measured with the doubled font: a text width remembered from the old font would be too
    // small.
    EXPECT_GE(grid.columnWidth(1), QFontMetrics(big).horizontalAdvance(longer));
}

// A column whose texts already fill its display width is measured no
// further; once the field may show more, the column follows its texts again.
TEST_F(DbControls, FittedColumnFollowsAWiderDisplayWidth)
{
    TField *name = cds.FieldByName(QStringLiteral("NOM_EMPL"));
    const QString longer = QStringLiteral("Marta Inés Villalobos");
    cds.Last();
    cds.Edit();
    name->SetAsString(longer);
    cds.Post();
    // A display width of 3 keeps the column narrower than the 21-character name.
    name->SetDisplayWidth(3);
    TDBGrid grid;
    grid.resize(900, 200);
    grid.SetDataSource(&source);
    grid.SetFitColumns(true);
    EXPECT_LT(grid.columnWidth(1), grid.fontMetrics().horizontalAdvance(longer));

    // 40 is more than the 21 characters, so the limit no longer holds the column back.
    name->SetDisplayWidth(40);
    grid.LayoutColumns();
    EXPECT_GE(grid.columnWidth(1), grid.fontMetrics().horizontalAdvance(longer));
}

TEST_F(DbControls, NavigatorMovesTheDatasetAndEnablesOnlyUsefulButtons)
{
    TDBNavigator nav;
    nav.SetDataSource(&source);
    EXPECT_FALSE(nav.button(nbFirst)->isEnabled());
    EXPECT_FALSE(nav.button(nbPrior)->isEnabled());
    EXPECT_TRUE(nav.button(nbNext)->isEnabled());
    nav.BtnClick(nbNext);
    EXPECT_EQ(cds.RecNo(), 2);
    nav.BtnClick(nbLast);
    EXPECT_EQ(cds.RecNo(), 3);
    EXPECT_FALSE(nav.button(nbNext)->isEnabled());
    EXPECT_FALSE(nav.button(nbLast)->isEnabled());
    nav.BtnClick(nbNext); // disabled: nothing happens
    EXPECT_EQ(cds.RecNo(), 3);
    nav.BtnClick(nbPrior);
    EXPECT_EQ(cds.RecNo(), 2);
    nav.BtnClick(nbFirst);
    EXPECT_EQ(cds.RecNo(), 1);

    // Editing swaps the useful buttons: Post and Cancel become available, Edit and Insert do not.
    nav.BtnClick(nbEdit);
    EXPECT_EQ(cds.State(), dsEdit);
    EXPECT_TRUE(nav.button(nbPost)->isEnabled());
    EXPECT_TRUE(nav.button(nbCancel)->isEnabled());
    EXPECT_FALSE(nav.button(nbEdit)->isEnabled());
    EXPECT_FALSE(nav.button(nbInsert)->isEnabled());
    nav.BtnClick(nbCancel);
    EXPECT_EQ(cds.State(), dsBrowse);

    ScopedMessageBoxCapture boxes;
    // The answer is queued before the click because BtnClick asks for confirmation while it runs.
    // IDCANCEL keeps three records, IDOK leaves two.
    boxes.queueAnswer(IDCANCEL);
    nav.BtnClick(nbDelete);
    EXPECT_EQ(cds.RecordCount(), 3);
    boxes.queueAnswer(IDOK);
    nav.BtnClick(nbDelete);
    EXPECT_EQ(cds.RecordCount(), 2);
    ASSERT_EQ(boxes.calls().size(), 2u);

    cds.Close();
    for (int b = 0; b < navigateButtonCount; ++b)
        EXPECT_FALSE(nav.button(static_cast<TNavigateBtn>(b))->isEnabled()) << b;
}

TEST_F(DbControls, NavigatorHidesButtonsItIsNotToShow)
{
    TDBNavigator nav;
    nav.SetDataSource(&source);
    nav.SetVisibleButtons(navigateButton(nbFirst) | navigateButton(nbLast));
    EXPECT_FALSE(nav.button(nbNext)->isVisibleTo(&nav));
    EXPECT_TRUE(nav.button(nbLast)->isVisibleTo(&nav));
    // A click sent in code to a hidden button is ignored too: the cursor stays on record 1
    // although a next record exists.
    nav.BtnClick(nbNext);
    EXPECT_EQ(cds.RecNo(), 1);
    nav.BtnClick(nbLast);
    EXPECT_EQ(cds.RecNo(), 3);
}

TEST_F(DbControls, EditBoxShowsTheFieldAndWritesWhatWasTyped)
{
    TDBEdit edit;
    edit.SetDataSource(&source);
    edit.SetDataField(QStringLiteral("NOM_EMPL"));
    EXPECT_EQ(edit.text(), QStringLiteral("Ana"));
    EXPECT_EQ(edit.maxLength(), 25);
    cds.Next();
    EXPECT_EQ(edit.text(), QStringLiteral("Luis"));

    edit.setText(QStringLiteral("Luisa"));
    // QLineEdit's setText clears the modified flag, so it is set by hand to make the text count as
    // typed.
    edit.setModified(true);
    // Puts the dataset into edit state and writes the text to the field, but does not post; that
    // stays with the caller.
    edit.UpdateRecord();
    EXPECT_EQ(cds.State(), dsEdit);
    cds.Post();
    EXPECT_EQ(name(), QStringLiteral("Luisa"));

    TDBEdit number;
    number.SetDataSource(&source);
    number.SetDataField(QStringLiteral("COD_EMPL"));
    number.setText(QStringLiteral("veinte"));
    number.setModified(true);
    // The text is no integer, so the write throws and the box goes back to 20, the code of the
    // current record.
    EXPECT_THROW(number.UpdateRecord(), Exception);
    EXPECT_EQ(number.text(), QStringLiteral("20")); // back to the field's value
    cds.Cancel();
}

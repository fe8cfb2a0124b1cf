/*
 * Turns the records of a dataset into rows and columns for a Qt table view and keeps both sides on
 * the same record. Signals of the data source reach the model, which compares the dataset with its
 * cached columns and row count, then either resets itself or announces repaints. It tells the view
 * which row is current, and the view selects it; a row picked by the user travels the other way as
 * a record number. One flag in the view breaks that loop. Dataset calls that may throw while Qt is
 * delivering an event run inside the application object's guard, so the error is displayed
 * instead.
 */
#include "DBGrid.h"

#include "Application.h"

#include "platform/core/Exceptions.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <vector>

namespace platform {

// ---- TDBGridModel ----

TDBGridModel::TDBGridModel(QObject *parent) : QAbstractTableModel(parent) {}

// Moves both signal connections to the new source and rebuilds at once. A null source is allowed:
// nothing is connected, and the rebuild leaves zero columns and zero rows.
void TDBGridModel::SetDataSource(TDataSource *source)
{
    if (source == source_)
        return;
    QObject::disconnect(dataConn_);
    QObject::disconnect(stateConn_);
    source_ = source;
    if (source_) {
        dataConn_ = connect(source_, &TDataSource::DataChange, this, &TDBGridModel::onDataChange);
        stateConn_ = connect(source_, &TDataSource::StateChange, this, &TDBGridModel::onStateChange);
    }
    rebuild();
}

// A missing or closed dataset yields an empty list, so closing a dataset empties the grid through
// the same path that opening one fills it.
std::vector<TField *> TDBGridModel::visibleFields() const
{
    std::vector<TField *> out;
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return out;
    for (TField *f : ds->Fields())
        if (f->Visible())
            out.push_back(f);
    return out;
}

// Tells whether the cached shape is stale. Columns are compared by field pointer and position, so
// reordering, hiding or replacing a field counts as a difference even when the number of columns
// stays the same. A destroyed field reads as null through its QPointer and differs too.
bool TDBGridModel::layoutDiffers() const
{
    TDataSet *ds = DataSet();
    const int rows = (ds && ds->Active()) ? ds->RecordCount() : 0;
    if (rows != rows_)
        return true;
    const auto fields = visibleFields();
    if (fields.size() != columns_.size())
        return true;
    for (size_t i = 0; i < fields.size(); ++i)
        if (columns_[i].data() != fields[i])
            return true;
    return false;
}

// The caches change between beginResetModel and endResetModel, as Qt requires. The signal order
// matters to the view: modelReset drops its measured widths, layoutRebuilt then sizes the columns
// afresh, and currentRowChanged finally restores the selection that the reset cleared.
void TDBGridModel::rebuild()
{
    beginResetModel();
    // Without this, each rebuild would add one more connection to the same dataset, and its
    // destruction would trigger that many rebuilds.
    QObject::disconnect(goneConn_);
    columns_.clear();
    for (TField *f : visibleFields())
        columns_.emplace_back(f);
    TDataSet *ds = DataSet();
    rows_ = (ds && ds->Active()) ? ds->RecordCount() : 0;
    if (ds)
        goneConn_ = connect(ds, &QObject::destroyed, this, [this] { rebuild(); });
    endResetModel();
    lastRow_ = currentRow();
    emit layoutRebuilt();
    emit currentRowChanged(lastRow_);
}

// A change of shape must be handled first, because the indexes built below rely on the cached
// counts. After that, a given field means one changed cell in the current row, while a null field
// means that any visible row may have changed.
void TDBGridModel::onDataChange(TDataSource *, TField *field)
{
    if (layoutDiffers()) {
        rebuild();
        return;
    }
    const int row = currentRow();
    if (field) {
        const int column = columnOf(field);
        if (row >= 0 && column >= 0)
            emit dataChanged(index(row, column), index(row, column));
    } else if (rows_ > 0 && !columns_.empty()) {
        // A scroll, a posted record or rows read again: repaint what shows.
        emit dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(columns_.size()) - 1));
    }
    // The row indicator lives in the vertical header, which dataChanged does not repaint, so the
    // row left and the row entered are announced separately. The old row is skipped when it no
    // longer exists.
    if (row != lastRow_) {
        const int before = lastRow_;
        lastRow_ = row;
        if (before >= 0 && before < rows_)
            emit headerDataChanged(Qt::Vertical, before, before);
        if (row >= 0)
            emit headerDataChanged(Qt::Vertical, row, row);
    }
    // Sent even when the row is the same, so that the view scrolls back to the current record and
    // repaints.
    emit currentRowChanged(row);
}

// Entering or leaving edit state changes the symbol beside the current row, so that header section
// is repainted; the cells stay as they are.
void TDBGridModel::onStateChange(TDataSource *)
{
    if (layoutDiffers()) {
        rebuild();
        return;
    }
    const int row = currentRow();
    if (row >= 0)
        emit headerDataChanged(Qt::Vertical, row, row);
}

TField *TDBGridModel::fieldAt(int column) const
{
    if (column < 0 || column >= static_cast<int>(columns_.size()))
        return nullptr;
    return columns_[static_cast<size_t>(column)].data();
}

int TDBGridModel::columnOf(const TField *field) const
{
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].data() == field)
            return static_cast<int>(i);
    return -1;
}

// Record numbers count from 1 and rows from 0: record 5 is row 4. A record number of 0 or less
// means no current record and gives -1.
int TDBGridModel::currentRow() const
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return -1;
    const int recNo = ds->RecNo();
    return recNo > 0 ? recNo - 1 : -1;
}

void TDBGridModel::SetEditable(bool editable)
{
    if (editable == editable_)
        return;
    editable_ = editable;
    if (rows_ > 0 && !columns_.empty())
        emit dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(columns_.size()) - 1));
}

// A valid parent asks for the children of a cell, and a table has none.
int TDBGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int TDBGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDBGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_)
        return {};
    TField *field = fieldAt(index.column());
    TDataSet *ds = DataSet();
    // The dataset may have closed or been exchanged since the last rebuild, so a cached field that
    // no longer belongs to it is not read.
    if (!field || !ds || !ds->Active() || field->DataSet() != ds)
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && OnCellRole) {
        QVariant answer = OnCellRole(index.row(), index.column(), role);
        if (answer.isValid())
            return answer;
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        // The value is fetched by record number, row 0 being record 1, so painting other rows
        // leaves the cursor where it is.
        const Variant value = ds->fieldValueAt(field, index.row() + 1);
        try {
            return field->textOf(value, role == Qt::DisplayRole);
        } catch (const Exception &) {
            // A value the field cannot show (a picture it does not fit) shows raw.
            return value.isNull() ? QString() : value.toString();
        }
    }
    case Qt::TextAlignmentRole:
        if (isNumericType(field->DataType()))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        TField *field = fieldAt(section);
        if (!field)
            return {};
        if (role == Qt::DisplayRole)
            return field->DisplayLabel();
        if (role == Qt::ToolTipRole)
            return field->FieldName();
        return {};
    }
    // Of all the vertical sections, just the current row has text; the others stay blank.
    if (role != Qt::DisplayRole || section != currentRow())
        return {};
    // The indicator: the current record, and whether it is being changed.
    TDataSet *ds = DataSet();
    if (ds && (ds->State() == dsEdit || ds->State() == dsInsert))
        return QStringLiteral("\u270E");
    return QStringLiteral("\u25B6");
}

// A cell is editable when the grid, the dataset and the field all permit it. Calculated and blob
// fields are excluded, and setData repeats this test before writing.
Qt::ItemFlags TDBGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    TField *field = fieldAt(index.column());
    TDataSet *ds = DataSet();
    if (editable_ && field && ds && ds->CanModify() && !field->ReadOnly() && !field->IsCalculated()
        && field->DataType() != ftBlob)
        f |= Qt::ItemIsEditable;
    return f;
}

// Moves the cursor to the edited row, writes the field and posts, so a cell edit is saved as soon
// as it is committed. The result stays false unless Post returned normally.
bool TDBGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    TField *field = fieldAt(index.column());
    TDataSet *ds = DataSet();
    if (!field || !ds)
        return false;
    const QString text = value.toString();
    // Leaving an editor without a change would otherwise put the record in edit state and post it
    // for nothing.
    if (ds->RecNo() == index.row() + 1 && ds->State() == dsBrowse && field->Text() == text)
        return true;
    bool ok = false;
    Application().guard([&] {
        try {
            if (ds->RecNo() != index.row() + 1)
                ds->SetRecNo(index.row() + 1);
            // A record already being edited or inserted keeps its state, and the new text joins
            // the changes pending in it.
            if (ds->State() == dsBrowse)
                ds->Edit();
            field->SetText(text);
            ds->Post();
            ok = true;
        } catch (...) {
            // The record is taken out of edit state before the error is displayed. The rethrow
            // carries the exception to the surrounding guard, which shows it; swallowing it here
            // would hide the reason from the user.
            if (ds->State() == dsEdit || ds->State() == dsInsert)
                ds->Cancel();
            throw;
        }
    });
    return ok;
}

// ---- TDBGrid ----

TDBGrid::TDBGrid(QWidget *parent) : QTableView(parent), model_(new TDBGridModel(this))
{
    setModel(model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    horizontalHeader()->setSectionsMovable(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    connect(model_, &TDBGridModel::currentRowChanged, this, &TDBGrid::followCursor);
    connect(model_, &TDBGridModel::layoutRebuilt, this, &TDBGrid::LayoutColumns);
    // Anything that may alter the cell texts marks the measured widths as stale. Measuring itself
    // waits until the next layout, so a burst of changes costs one measuring at most.
    const auto forgetWidths = [this] { dataWidthsValid_ = false; };
    connect(model_, &QAbstractItemModel::modelReset, this, forgetWidths);
    connect(model_, &QAbstractItemModel::dataChanged, this, forgetWidths);
    connect(model_, &QAbstractItemModel::rowsInserted, this, forgetWidths);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, forgetWidths);
    connect(model_, &QAbstractItemModel::layoutChanged, this, forgetWidths);
    connectGuarded(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (hasOption(dgTitleClick) && OnTitleClick)
            if (TField *f = model_->fieldAt(section))
                OnTitleClick(f);
    });
    applyOptions();
}

void TDBGrid::SetDataSource(TDataSource *source)
{
    model_->SetDataSource(source);
}

void TDBGrid::SetOptions(TDBGridOptions options)
{
    options_ = options;
    applyOptions();
}

// Translates the option bits into Qt settings and can be run again at any time, since each setting
// is assigned for both the on and the off case. Qt draws the grid lines of both directions
// together, so either line option shows them all.
void TDBGrid::applyOptions()
{
    model_->SetEditable(hasOption(dgEditing));
    horizontalHeader()->setVisible(hasOption(dgTitles));
    verticalHeader()->setVisible(hasOption(dgIndicator));
    horizontalHeader()->setSectionResizeMode(hasOption(dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    setShowGrid(hasOption(dgColLines) || hasOption(dgRowLines));
    setTabKeyNavigation(hasOption(dgTabs));
    setSelectionBehavior(hasOption(dgRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setSelectionMode(hasOption(dgMultiSelect) ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    horizontalHeader()->setSectionsClickable(hasOption(dgTitleClick) || hasOption(dgTitleHotTrack));
    horizontalHeader()->setHighlightSections(hasOption(dgTitleHotTrack));
    QAbstractItemView::EditTriggers triggers = QAbstractItemView::NoEditTriggers;
    if (hasOption(dgEditing)) {
        triggers = QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed;
        if (hasOption(dgAlwaysShowEditor))
            triggers |= QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked;
    }
    setEditTriggers(triggers);
}

QFont TDBGrid::TitleFont() const
{
    return horizontalHeader()->font();
}

void TDBGrid::SetTitleFont(const QFont &font)
{
    horizontalHeader()->setFont(font);
    LayoutColumns();
}

// With no current cell the first column is assumed; fieldAt answers nullptr when there are no
// columns.
TField *TDBGrid::SelectedField() const
{
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    return model_->fieldAt(column);
}

// Gives each column the larger of its display width and its title. With an average character of 7
// pixels, a display width of 10 and a title of 95 pixels, that is max(82, 107) = 107. These widths
// must be set before fitting, which reads them back as upper limits.
void TDBGrid::LayoutColumns()
{
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    const int pad = 12;
    for (int c = 0; c < model_->columnCount(); ++c) {
        TField *f = model_->fieldAt(c);
        if (!f)
            continue;
        const int byData = cells.averageCharWidth() * f->DisplayWidth() + pad;
        const int byTitle = titles.horizontalAdvance(f->DisplayLabel()) + pad;
        setColumnWidth(c, std::max(byData, byTitle));
    }
    if (fitColumns_)
        fitColumnsToWidth();
    // The labels may have changed without the columns changing.
    if (model_->columnCount() > 0)
        emit model_->headerDataChanged(Qt::Horizontal, 0, model_->columnCount() - 1);
}

// Fitted widths depend on the room available, so they are worked out again; plain display widths
// do not change with the grid's size.
void TDBGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    if (fitColumns_)
        LayoutColumns();
}

void TDBGrid::changeEvent(QEvent *event)
{
    // Both caches hold pixel widths measured in the old font.
    if (event->type() == QEvent::FontChange) {
        dataWidthsValid_ = false;
        textWidths_.clear();
    }
    QTableView::changeEvent(event);
}

// Switching it off needs no special step, since the layout starts by putting the display widths
// back.
void TDBGrid::SetFitColumns(bool fit)
{
    fitColumns_ = fit;
    LayoutColumns();
}

// Works in three steps: measure the texts, derive a wanted and a least width for each column, then
// lower a common cap until the sum fits.
void TDBGrid::fitColumnsToWidth()
{
    const int columns = model_->columnCount();
    // The search for the widest column below dereferences its result, which an empty list would
    // not allow.
    if (columns == 0)
        return;
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    const int pad = 12;
    // The rows a list shows at once are enough to tell how wide its texts run.
    const int rows = std::min(model_->rowCount(), 500);
    // A measuring cut short by a narrower column than the present one says
    // too little now.
    for (size_t c = 0; dataWidthsValid_ && c < dataCuts_.size(); ++c)
        if (dataCuts_[c] >= 0 && columnWidth(int(c)) - pad > dataCuts_[c])
            dataWidthsValid_ = false;
    // A cut is the limit at which measuring stopped. A column measured at 92 pixels has the limit
    // 80; if its display width later grows to 112, the limit becomes 100, the old result may be
    // too small, and all columns are measured again. A narrower column keeps its result, as the
    // width is capped below anyway.
    if (!dataWidthsValid_ || dataWidths_.size() != static_cast<size_t>(columns)) {
        dataWidths_.assign(static_cast<size_t>(columns), 0);
        dataCuts_.assign(static_cast<size_t>(columns), -1);
        // Bounded, so that a grid that lists ever new rows keeps only what
        // its next measuring is likely to meet again.
        if (textWidths_.size() > 8 * 500 * columns)
            textWidths_.clear();
        for (int c = 0; c < columns; ++c) {
            // A text as wide as the column's display width settles it: the
            // column is never made wider than that.
            const int enough = columnWidth(c) - pad;
            int widest = 0;
            for (int r = 0; r < rows && widest < enough; ++r) {
                const QString text = model_->index(r, c).data().toString();
                auto known = textWidths_.constFind(text);
                if (known == textWidths_.constEnd())
                    known = textWidths_.insert(text, cells.horizontalAdvance(text));
                widest = std::max(widest, *known);
            }
            dataWidths_[size_t(c)] = widest;
            if (widest >= enough)
                dataCuts_[size_t(c)] = enough;
        }
        dataWidthsValid_ = true;
    }
    std::vector<int> wanted(static_cast<size_t>(columns)), least(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        least[size_t(c)] = titles.horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()) + pad;
        // Never wider than the display width: that already fits the longest value.
        wanted[size_t(c)] = std::max(least[size_t(c)], std::min(dataWidths_[size_t(c)] + pad, columnWidth(c)));
    }
    const int frame = 2 * frameWidth() + (verticalHeader()->isVisible() ? verticalHeader()->width() : 0);
    // A vertical scroll bar may take its share once the rows are there.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Not positive while the grid is still too small to hold anything; the columns then keep their
    // wanted widths.
    const int room = width() - frame - bar - 1;
    auto total = [&](int cap) {
        long sum = 0;
        for (int c = 0; c < columns; ++c)
            sum += std::max(least[size_t(c)], std::min(wanted[size_t(c)], cap));
        return sum;
    };
    int cap = *std::max_element(wanted.begin(), wanted.end());
    if (room > 0 && total(cap) > room) {
        // The largest cap that fits; the titles' own widths are the floor.
        int low = 0, high = cap;
        // Binary search over the cap. Wanted widths 200, 120 and 60 in a room of 300 end at a cap
        // of 120, giving 120 + 120 + 60. Rounding mid up is needed: with low 119 and high 120,
        // rounding down would try 119 for ever. If the titles alone exceed the room, the cap ends
        // at 0 and each column gets its title's width.
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (total(mid) <= room)
                low = mid;
            else
                high = mid - 1;
        }
        cap = low;
    }
    for (int c = 0; c < columns; ++c)
        setColumnWidth(c, std::max(least[size_t(c)], std::min(wanted[size_t(c)], cap)));
}

// Selects the row of the dataset's cursor, keeping the current column where possible. The flag
// stops currentChanged from sending the same move back to the dataset. A row of -1 leaves the
// selection alone and just repaints.
void TDBGrid::followCursor(int row)
{
    if (following_)
        return;
    following_ = true;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (row >= 0 && model_->columnCount() > 0) {
        const QModelIndex target = model_->index(row, std::min(column, model_->columnCount() - 1));
        if (target != currentIndex())
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        scrollTo(target);
    }
    following_ = false;
    viewport()->update();
}

// Passes a row picked by the user on to the dataset. Moves made by followCursor are ignored, as
// are moves within the current record, such as going to another column.
void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (following_ || !current.isValid())
        return;
    TDataSet *ds = model_->DataSet();
    if (!ds || !ds->Active() || ds->RecNo() == current.row() + 1)
        return;
    // While the dataset moves, its change signals come back through followCursor, which must not
    // touch the selection until the outcome is known.
    following_ = true;
    Application().guard([&] { ds->SetRecNo(current.row() + 1); });
    following_ = false;
    // A refused move (a pending change that does not post) keeps the row.
    followCursor(model_->currentRow());
}

// Any answer other than OK, closing the box included, keeps the record. Derived grids can override
// this to ask in their own way.
bool TDBGrid::confirmDelete()
{
    return Application().MessageBox(QStringLiteral("¿Eliminar el registro?"), QStringLiteral("Confirmar"),
                                    MB_OKCANCEL | MB_ICONQUESTION)
           == IDOK;
}

// Ctrl+Delete deletes the current record and Escape drops a pending edit or insert. Both are
// accepted even when the user declines or the dataset raises, so the key is not handled a second
// time by the table view.
void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    TDataSet *ds = model_->DataSet();
    if (ds && ds->Active()) {
        if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier) && hasOption(dgEditing)
            && ds->CanModify() && !ds->IsEmpty()) {
            Application().guard([&] {
                if (!hasOption(dgConfirmDelete) || confirmDelete())
                    ds->Delete();
            });
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape && (ds->State() == dsEdit || ds->State() == dsInsert)) {
            Application().guard([&] { ds->Cancel(); });
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    TDataSet *ds = model_->DataSet();
    // A new record left untouched is not kept when the grid loses the focus.
    if (hasOption(dgCancelOnExit) && ds && ds->State() == dsInsert && !ds->Modified())
        Application().guard([&] { ds->Cancel(); });
}

// The base class goes first, so a double click may already have opened a cell editor when the
// handler runs.
void TDBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (OnDblClick)
        Application().guard([&] { OnDblClick(this); });
}

} // namespace platform

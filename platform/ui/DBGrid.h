#pragma once
// The data-bound grid: a table model over the dataset of a data source and the
// view that shows it. The model reads every row it is asked for without moving
// the dataset's cursor; the view follows the cursor (scrolling, locate, a
// navigator) and moves it when the user picks another row.

#include "platform/data/DataSet.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <vector>

namespace platform {

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDBGridModel(QObject *parent = nullptr);

    TDataSource *DataSource() const { return source_; }
    void SetDataSource(TDataSource *source);
    TDataSet *DataSet() const { return source_ ? source_->DataSet() : nullptr; }

    // The visible fields of the dataset, one per column, in field order.
    TField *fieldAt(int column) const;
    int columnOf(const TField *field) const;
    // Row of the dataset's current record; -1 without one.
    int currentRow() const;

    // Cells may be changed when this is on and the dataset and field allow it.
    bool Editable() const { return editable_; }
    void SetEditable(bool editable);

    // Asked first for every role but the display and edit texts: a grid that
    // draws its own colours answers here. An invalid QVariant falls back to
    // the model's own answer.
    std::function<QVariant(int row, int column, int role)> OnCellRole;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Writes the text into the field of that row and posts it; a refused value
    // is shown by the error display, the record is left as it was.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    // The dataset's cursor moved (or the rows were read again).
    void currentRowChanged(int row);
    // The columns or the number of rows changed.
    void layoutRebuilt();

private:
    void onDataChange(TDataSource *sender, TField *field);
    void onStateChange(TDataSource *sender);
    void rebuild();
    bool layoutDiffers() const;
    std::vector<TField *> visibleFields() const;

    QPointer<TDataSource> source_;
    std::vector<QPointer<TField>> columns_;
    int rows_ = 0;
    int lastRow_ = -1;
    bool editable_ = true;
    QMetaObject::Connection dataConn_, stateConn_, goneConn_;
};

// Options of the grid, as the suite's forms name them.
enum TDBGridOption : unsigned {
    dgEditing = 1u << 0,
    dgAlwaysShowEditor = 1u << 1,
    dgTitles = 1u << 2,
    dgIndicator = 1u << 3,
    dgColumnResize = 1u << 4,
    dgColLines = 1u << 5,
    dgRowLines = 1u << 6,
    dgTabs = 1u << 7,
    dgRowSelect = 1u << 8,
    dgAlwaysShowSelection = 1u << 9,
    dgConfirmDelete = 1u << 10,
    dgCancelOnExit = 1u << 11,
    dgMultiSelect = 1u << 12,
    dgTitleClick = 1u << 13,
    dgTitleHotTrack = 1u << 14,
};
using TDBGridOptions = unsigned;
inline constexpr TDBGridOptions dgDefaultOptions =
    dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgConfirmDelete | dgCancelOnExit;

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);

    TDataSource *DataSource() const { return model_->DataSource(); }
    void SetDataSource(TDataSource *source);
    TDBGridModel *gridModel() const { return model_; }

    TDBGridOptions Options() const { return options_; }
    void SetOptions(TDBGridOptions options);
    bool hasOption(TDBGridOption option) const { return (options_ & option) != 0; }

    QFont TitleFont() const;
    void SetTitleFont(const QFont &font);

    // The field of the current column; nullptr without columns.
    TField *SelectedField() const;

    // Widths follow the fields' display widths; called again after the
    // fields or their labels change (the grid does so on its own when the
    // dataset opens).
    void LayoutColumns();

    // Columns sized to their titles and to the texts of the rows they hold
    // (never wider than the field's display width), and narrowed, the
    // widest first, so that all of them fit the grid's width while every
    // title stays whole. Off by default: the columns follow display widths.
    bool FitColumns() const { return fitColumns_; }
    void SetFitColumns(bool fit);

    // A click on a column title (with dgTitleClick).
    std::function<void(TField *field)> OnTitleClick;
    std::function<void(TDBGrid *grid)> OnDblClick;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Asks before the current record is deleted (dgConfirmDelete).
    virtual bool confirmDelete();

private:
    void followCursor(int row);
    void applyOptions();
    void fitColumnsToWidth();

    TDBGridModel *model_;
    TDBGridOptions options_ = dgDefaultOptions;
    bool following_ = false;
    bool fitColumns_ = false;
    // The widest text of each column over the rows measured, kept until the
    // rows, their values or the font change: a grid is laid out again on
    // every resize and every open, and measuring is the costly part.
    std::vector<int> dataWidths_;
    std::vector<int> dataCuts_; // the width a column's measuring stopped at; -1: every row measured
    bool dataWidthsValid_ = false;
    // Widths of the texts measured in the grid's font. A scroll tells the
    // grid that its rows may have changed, and measuring them again is then
    // a look-up for every text that did not change.
    QHash<QString, int> textWidths_;
};

} // namespace platform

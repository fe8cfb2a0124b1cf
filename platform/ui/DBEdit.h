#pragma once
// The data-bound edit box: shows one field of the current record of a data
// source and writes what the user typed back into it when the editing ends.
// The record is put in edit state then; posting is left to whoever owns the
// dataset (a navigator, a button, a move to another record).

#include "platform/data/DataSet.h"

#include <QLineEdit>
#include <QPointer>

namespace platform {

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget *parent = nullptr);

    TDataSource *DataSource() const { return source_; }
    void SetDataSource(TDataSource *source);
    QString DataField() const { return dataField_; }
    void SetDataField(const QString &name);
    // The bound field of the open dataset; nullptr when there is none.
    TField *Field() const;

    // Writes the box's text into the field (when it differs); a refused value
    // raises and the box shows the field's value again.
    void UpdateRecord();

private:
    void showField();

    QPointer<TDataSource> source_;
    QString dataField_;
    bool updating_ = false;
    QMetaObject::Connection dataConn_, stateConn_;
};

} // namespace platform

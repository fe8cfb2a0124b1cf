/*
 * Carries text between a line edit and one field of the current record. Signals from the data
 * source lead to showField, which loads the text, length limit and read-only state; the end of
 * editing leads to UpdateRecord, which writes back. The updating_ flag keeps the first path quiet
 * while the second runs.
 */
#include "DBEdit.h"

#include "Application.h"

namespace platform {

TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent)
{
    connectGuarded(this, &QLineEdit::editingFinished, this, [this] { UpdateRecord(); });
    showField();
}

void TDBEdit::SetDataSource(TDataSource *source)
{
    if (source == source_)
        return;
    QObject::disconnect(dataConn_);
    QObject::disconnect(stateConn_);
    source_ = source;
    if (source_) {
        dataConn_ = connect(source_, &TDataSource::DataChange, this, [this](TDataSource *, TField *field) {
            if (!field || field == Field())
                showField();
        });
        stateConn_ = connect(source_, &TDataSource::StateChange, this, [this] { showField(); });
    }
    showField();
}

void TDBEdit::SetDataField(const QString &name)
{
    dataField_ = name;
    showField();
}

TField *TDBEdit::Field() const
{
    TDataSet *ds = source_ ? source_->DataSet() : nullptr;
    if (!ds || !ds->Active() || dataField_.isEmpty())
        return nullptr;
    return ds->FindField(dataField_);
}

void TDBEdit::showField()
{
    if (updating_)
        return;
    TField *f = Field();
    TDataSet *ds = f ? f->DataSet() : nullptr;
    const bool editing = ds && (ds->State() == dsEdit || ds->State() == dsInsert);
    setText(f ? (editing ? f->Text() : f->DisplayText()) : QString());
    setReadOnly(!f || f->ReadOnly() || f->IsCalculated() || !ds->CanModify());
    if (f && f->Size() > 0 && isTextType(f->DataType()))
        setMaxLength(f->Size());
    else
        setMaxLength(32767);
    setModified(false);
}

void TDBEdit::UpdateRecord()
{
    TField *f = Field();
    // isModified holds only after the user has typed, so merely leaving the box does not put the
    // record in edit state.
    if (!f || isReadOnly() || !isModified())
        return;
    TDataSet *ds = f->DataSet();
    const QString typed = text();
    // Edit and SetText may signal back into showField, which returns at once while this is set.
    // Both exits clear it before refreshing, or the box would stop following the data.
    updating_ = true;
    try {
        if (ds->State() == dsBrowse)
            ds->Edit();
        f->SetText(typed);
    } catch (...) {
        updating_ = false;
        showField();
        throw;
    }
    updating_ = false;
    showField();
}

} // namespace platform

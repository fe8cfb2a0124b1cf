#include "DataSet.h"

#include "FilterExpression.h"
#include "platform/core/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

namespace platform {

namespace {

// The bytes of a key value for the locate index: a tag, then the value
// brought to the field's type, so 5, 5.0 and '5' on an integer field give one
// key. Numbers take fixed widths and texts carry their length, so the keys of
// several fields joined end to end never run into one another. The index is
// probed on every locate: a key is built into a buffer that keeps its
// capacity, with no text conversion of numbers.
void appendRaw(std::string &key, const void *data, size_t size)
{
    key.append(static_cast<const char *>(data), size);
}

void appendText(std::string &key, const QString &s)
{
    key.append(reinterpret_cast<const char *>(s.constData()), static_cast<size_t>(s.size()) * sizeof(QChar));
}

void appendKey(std::string &key, TFieldType type, const Variant &v)
{
    if (v.isNull() || v.isEmpty()) {
        key += '\x01';
        return;
    }
    if (isIntegerType(type)) {
        const int64_t n = v.toInt64();
        key += 'i';
        appendRaw(key, &n, sizeof n);
    } else if (type == ftFloat || type == ftCurrency || isDateTimeType(type)) {
        double d = type == ftCurrency ? static_cast<double>(v.toCurrency().toExtended())
                                      : (isDateTimeType(type) ? v.toDateTime().value : v.toDouble());
        // Every NaN is one key, as its text is.
        if (std::isnan(d))
            d = std::numeric_limits<double>::quiet_NaN();
        key += 'f';
        appendRaw(key, &d, sizeof d);
    } else if (type == ftBoolean) {
        key += v.toBool() ? "b1" : "b0";
    } else {
        const QString s = v.toString();
        const int64_t n = s.size();
        key += 's';
        appendRaw(key, &n, sizeof n);
        appendText(key, s);
    }
}

} // namespace

struct TDataSet::LocateIndex {
    std::vector<int> slotList;
    std::vector<TFieldType> types;
    // A one-field text index is keyed by the texts themselves, which it
    // shares with the records; every other one by the bytes of its key.
    bool byText = false;
    QHash<QString, int> textPosition;                   // text -> first visible position
    std::unordered_map<std::string, int> firstPosition; // key -> first visible position
    int nullPosition = -1;                              // one-field indexes: the first Null
    std::string probe;                                  // the key being built
};

TDataSet::TDataSet(QObject *owner) : QObject(owner), fields_(this) {}

TDataSet::~TDataSet()
{
    for (TDataSource *ds : dataSources_)
        ds->dataSet_ = nullptr;
    dataSources_.clear();
    std::vector<TField *> fields;
    fields.swap(fields_.items_);
    for (TField *f : fields) {
        f->dataSet_ = nullptr;
        f->slot_ = -1;
        if (defaultFields_)
            delete f;
    }
}

// ---- checks ----

void TDataSet::CheckActive() const
{
    if (!Active())
        throw EDatabaseError(Name().isEmpty() ? QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado")
                                              : QStringLiteral("%1: No se puede realizar esta operación en un conjunto de datos cerrado").arg(Name()));
}

void TDataSet::CheckInactive() const
{
    if (Active())
        throw EDatabaseError(Name().isEmpty() ? QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto")
                                              : QStringLiteral("%1: No se puede realizar esta operación en un conjunto de datos abierto").arg(Name()));
}

void TDataSet::checkEditable() const
{
    CheckActive();
    if (!CanModify())
        throw EDatabaseError(Name().isEmpty() ? QStringLiteral("No se puede modificar un conjunto de datos de solo lectura")
                                              : QStringLiteral("%1: No se puede modificar un conjunto de datos de solo lectura").arg(Name()));
}

// ---- fields ----

void TDataSet::attachField(TField *field)
{
    CheckInactive();
    if (defaultFields_) {
        // The first field a caller adds replaces the dataset's own ones.
        std::vector<TField *> old;
        old.swap(fields_.items_);
        for (TField *f : old) {
            f->dataSet_ = nullptr;
            delete f;
        }
        defaultFields_ = false;
    }
    fields_.items_.push_back(field);
    field->dataSet_ = this;
    field->slot_ = -1;
    fieldsChanged();
}

void TDataSet::detachField(TField *field)
{
    auto &items = fields_.items_;
    items.erase(std::remove(items.begin(), items.end(), field), items.end());
    field->dataSet_ = nullptr;
    field->slot_ = -1;
    keyFieldCache_.clear();
    if (Active()) {
        // A field freed while open: its slot stays in the records, unread.
        dropIndexes();
        filter_.reset();
        if (filtered_)
            rebuildView();
    }
}

QStringList TDataSet::FieldNames() const
{
    QStringList names;
    for (TField *f : fields_)
        names << f->FieldName();
    return names;
}

TFieldDefs TDataSet::fieldDefsFromFields() const
{
    TFieldDefs defs;
    for (TField *f : fields_) {
        if (f->FieldKind() != fkData)
            continue;
        TFieldDef &d = defs.Add(f->FieldName(), f->DataType(),
                                isTextType(f->DataType()) && f->DataType() != ftMemo && f->DataType() != ftWideMemo ? f->Size() : 0,
                                f->Required());
        d.InKey = f->InKey();
    }
    return defs;
}

void TDataSet::bindFields()
{
    fieldsChanged();
    dataSlots_ = fieldDefs_.Count();
    if (fields_.items_.empty() || defaultFields_) {
        for (TField *f : fields_.items_) {
            f->dataSet_ = nullptr;
            delete f;
        }
        fields_.items_.clear();
        defaultFields_ = true;
        for (int i = 0; i < fieldDefs_.Count(); ++i) {
            TField *f = CreateField(fieldDefs_[i], this);
            f->dataSet_ = this;
            f->slot_ = i;
            fields_.items_.push_back(f);
        }
        slotCount_ = dataSlots_;
        return;
    }
    int nextCalc = dataSlots_;
    for (TField *f : fields_.items_) {
        if (f->FieldKind() == fkData) {
            const int i = fieldDefs_.IndexOf(f->FieldName());
            if (i < 0)
                throw EDatabaseError(Name().isEmpty() ? QStringLiteral("No se encontró el campo '%1'").arg(f->FieldName())
                                                      : QStringLiteral("%1: No se encontró el campo '%2'").arg(Name(), f->FieldName()));
            const TFieldType actual = fieldDefs_[i].DataType;
            if (!fieldTypesCompatible(f->DataType(), actual))
                throw EDatabaseError(QStringLiteral("Tipo no coincidente para el campo '%1'; se esperaba: %2, se recibió: %3")
                                         .arg(f->FieldName(), fieldTypeName(f->DataType()), fieldTypeName(actual)));
            f->slot_ = i;
        } else {
            f->slot_ = nextCalc++;
        }
    }
    slotCount_ = nextCalc;
}

void TDataSet::unbindFields()
{
    keyFieldCache_.clear();
    if (defaultFields_) {
        std::vector<TField *> old;
        old.swap(fields_.items_);
        for (TField *f : old) {
            f->dataSet_ = nullptr;
            delete f;
        }
    } else {
        for (TField *f : fields_.items_)
            f->slot_ = -1;
    }
}

Variant TDataSet::fieldValue(const TField *field) const
{
    if (!Active() || field->slot_ < 0)
        return Variant::null();
    const TRecord *r = readBuffer_;
    if (!r)
        r = (state_ == dsEdit || state_ == dsInsert) ? &editBuffer_ : currentRecord();
    if (!r || static_cast<size_t>(field->slot_) >= r->size())
        return Variant::null();
    return (*r)[static_cast<size_t>(field->slot_)];
}

Variant TDataSet::fieldValueAt(const TField *field, int recNo) const
{
    if (!Active() || !field || field->slot_ < 0 || recNo < 1 || recNo > static_cast<int>(view_.size()))
        return Variant::null();
    if (recNo - 1 == cur_ && state_ == dsEdit)
        return fieldValue(field);
    const TRecord &r = records_[static_cast<size_t>(view_[static_cast<size_t>(recNo - 1)])];
    if (static_cast<size_t>(field->slot_) >= r.size())
        return Variant::null();
    return r[static_cast<size_t>(field->slot_)];
}

void TDataSet::setFieldValue(TField *field, const Variant &value)
{
    const QString prefix = Name().isEmpty() ? QString() : Name() + QStringLiteral(": ");
    if (state_ == dsCalcFields) {
        if (!field->IsCalculated())
            throw EDatabaseError(QStringLiteral("%1Field '%2' cannot be modified").arg(prefix, field->FieldName()));
        (*calcBuffer_)[static_cast<size_t>(field->slot_)] = coerceToFieldType(field->DataType(), value, field->FieldName());
        return;
    }
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(QStringLiteral("%1El conjunto de datos no está en edición ni en inserción").arg(prefix));
    if (field->IsCalculated() || field->ReadOnly())
        throw EDatabaseError(QStringLiteral("%1Field '%2' cannot be modified").arg(prefix, field->FieldName()));
    if (field->slot_ < 0)
        throw EDatabaseError(QStringLiteral("%1El campo '%2' no está ligado a una columna").arg(prefix, field->FieldName()));
    Variant v = coerceToFieldType(field->DataType(), value, field->FieldName());
    const TFieldType t = field->DataType();
    if ((t == ftString || t == ftFixedChar || t == ftWideString) && field->Size() > 0 && !v.isNull()
        && v.toString().size() > field->Size())
        throw EDatabaseError(QStringLiteral("%1Valor demasiado largo para el campo '%2' (máximo %3 caracteres)")
                                 .arg(prefix, field->FieldName())
                                 .arg(field->Size()));
    Variant &slot = editBuffer_[static_cast<size_t>(field->slot_)];
    if (field->OnValidate) {
        Variant old = slot;
        slot = v;
        try {
            field->OnValidate(field);
        } catch (...) {
            slot = old;
            throw;
        }
    } else {
        slot = v;
    }
    modified_ = true;
    if (slotCount_ > dataSlots_)
        calcRecord(editBuffer_);
    if (field->OnChange)
        field->OnChange(field);
    dataEvent(deFieldChange, field);
}

// ---- open and close ----

void TDataSet::Open()
{
    if (Active())
        return;
    if (BeforeOpen)
        BeforeOpen(this);
    doOpen();
    if (AfterOpen)
        AfterOpen(this);
    if (AfterScroll)
        AfterScroll(this);
}

void TDataSet::doOpen()
{
    std::vector<TRecord> recs;
    try {
        InternalOpen(recs);
        bindFields();
        std::shared_ptr<FilterExpression> compiled;
        if (filtered_ && !filterText_.trimmed().isEmpty())
            compileFilter(filterText_, true, compiled);
        filter_ = compiled;
        records_ = std::move(recs);
        state_ = dsBrowse;
        for (TRecord &r : records_) {
            r.resize(static_cast<size_t>(slotCount_));
            if (slotCount_ > dataSlots_)
                calcRecord(r);
        }
        modified_ = false;
        dropIndexes();
        rebuildView();
        cur_ = view_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = view_.empty();
    } catch (...) {
        state_ = dsInactive;
        records_.clear();
        view_.clear();
        filter_.reset();
        try {
            InternalClose();
        } catch (...) {
        }
        unbindFields();
        throw;
    }
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    if (BeforeClose)
        BeforeClose(this);
    state_ = dsInactive;
    records_.clear();
    view_.clear();
    editBuffer_.clear();
    originalRecord_.clear();
    cur_ = -1;
    bof_ = eof_ = true;
    modified_ = false;
    filter_.reset();
    dropIndexes();
    InternalClose();
    unbindFields();
    if (AfterClose)
        AfterClose(this);
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
}

void TDataSet::Refresh()
{
    CheckActive();
    CheckBrowseMode();
    const int recNo = cur_;
    const TFieldDefs before = fieldDefs_;
    std::vector<TRecord> recs;
    InternalClose();
    InternalOpen(recs);
    if (!(fieldDefs_ == before)) {
        // The layout changed under the dataset: open it afresh.
        fieldDefs_ = before;
        Close();
        Open();
        return;
    }
    replaceRecords(std::move(recs));
    if (!view_.empty()) {
        cur_ = std::clamp(recNo, 0, static_cast<int>(view_.size()) - 1);
        bof_ = cur_ == 0;
        eof_ = false;
    }
    dataEvent(deDataSetChange);
}

void TDataSet::replaceRecords(std::vector<TRecord> recs)
{
    CheckActive();
    records_ = std::move(recs);
    for (TRecord &r : records_) {
        r.resize(static_cast<size_t>(slotCount_));
        if (slotCount_ > dataSlots_)
            calcRecord(r);
    }
    state_ = dsBrowse;
    modified_ = false;
    dropIndexes();
    rebuildView();
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
}

void TDataSet::appendRecords(std::vector<TRecord> recs)
{
    CheckActive();
    CheckBrowseMode();
    const bool wasEmpty = view_.empty();
    records_.reserve(records_.size() + recs.size());
    for (TRecord &r : recs) {
        r.resize(static_cast<size_t>(slotCount_));
        if (slotCount_ > dataSlots_)
            calcRecord(r);
        records_.push_back(std::move(r));
        if (passesFilter(records_.back()))
            view_.push_back(static_cast<int>(records_.size()) - 1);
    }
    dropIndexes();
    if (wasEmpty && !view_.empty()) {
        cur_ = 0;
        bof_ = true;
    }
    eof_ = view_.empty();
    dataEvent(deDataSetChange);
}

void TDataSet::clearRecords() { replaceRecords({}); }

// ---- view, filter, calc ----

bool TDataSet::passesFilter(const TRecord &record) const
{
    if (!filtered_)
        return true;
    if (filter_ && !filter_->evaluate(record, filterOptions_))
        return false;
    if (OnFilterRecord) {
        bool accept = true;
        auto *self = const_cast<TDataSet *>(this);
        const TRecord *savedRead = readBuffer_;
        const TDataSetState savedState = state_;
        readBuffer_ = &record;
        self->state_ = dsFilter;
        try {
            OnFilterRecord(self, accept);
        } catch (...) {
            readBuffer_ = savedRead;
            self->state_ = savedState;
            throw;
        }
        readBuffer_ = savedRead;
        self->state_ = savedState;
        return accept;
    }
    return true;
}

void TDataSet::rebuildView()
{
    view_.clear();
    view_.reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i)
        if (passesFilter(records_[i]))
            view_.push_back(static_cast<int>(i));
}

void TDataSet::calcRecord(TRecord &record)
{
    bool any = false;
    for (TField *f : fields_.items_)
        if (f->IsCalculated())
            any = true;
    if (!any)
        return;
    const TRecord *savedRead = readBuffer_;
    TRecord *savedCalc = calcBuffer_;
    const TDataSetState savedState = state_;
    readBuffer_ = &record;
    calcBuffer_ = &record;
    state_ = dsCalcFields;
    auto restore = [&] {
        readBuffer_ = savedRead;
        calcBuffer_ = savedCalc;
        state_ = savedState;
    };
    try {
        for (TField *f : fields_.items_) {
            if (f->FieldKind() != fkLookup)
                continue;
            Variant result = Variant::null();
            if (f->LookupDataSet && f->LookupDataSet->Active()) {
                const auto keys = keyFieldList(f->KeyFields);
                std::vector<Variant> values;
                for (TField *k : keys)
                    values.push_back(record[static_cast<size_t>(k->slot_)]);
                const Variant key = values.size() == 1 ? values[0] : Variant::arrayOf(values);
                result = f->LookupDataSet->Lookup(f->LookupKeyFields, key, f->LookupResultField);
            }
            record[static_cast<size_t>(f->slot_)] = coerceToFieldType(f->DataType(), result, f->FieldName());
        }
        if (OnCalcFields)
            OnCalcFields(this);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void TDataSet::compileFilter(const QString &text, bool resolve, std::shared_ptr<FilterExpression> &out) const
{
    auto parsed = FilterExpression::parse(text);
    if (!resolve) {
        out = parsed;
        return;
    }
    out = parsed->resolved(fields_, [](const TField *f) { return f->slot_; });
}

void TDataSet::SetFilter(const QString &expression)
{
    std::shared_ptr<FilterExpression> compiled;
    if (!expression.trimmed().isEmpty())
        compileFilter(expression, Active() && filtered_, compiled); // raises before anything changes
    if (Active())
        CheckBrowseMode();
    if (!(Active() && filtered_)) {
        filterText_ = expression;
        return;
    }
    // A filter can still fail on the rows themselves (a text that is no
    // number met by a number, a raising OnFilterRecord): the previous filter
    // and its view come back.
    const QString previousText = filterText_;
    std::shared_ptr<FilterExpression> previous = filter_;
    filterText_ = expression;
    filter_ = compiled;
    dropIndexes();
    try {
        rebuildView();
    } catch (...) {
        filterText_ = previousText;
        filter_ = std::move(previous);
        rebuildView();
        throw;
    }
    First();
}

void TDataSet::SetFiltered(bool filtered)
{
    if (filtered == filtered_)
        return;
    if (!Active()) {
        filtered_ = filtered;
        return;
    }
    CheckBrowseMode();
    std::shared_ptr<FilterExpression> compiled;
    if (filtered && !filterText_.trimmed().isEmpty())
        compileFilter(filterText_, true, compiled);
    filtered_ = filtered;
    filter_ = compiled;
    dropIndexes();
    try {
        rebuildView();
    } catch (...) {
        filtered_ = false;
        filter_.reset();
        rebuildView();
        throw;
    }
    First();
}

void TDataSet::SetFilterOptions(TFilterOptions options)
{
    if (options == filterOptions_)
        return;
    filterOptions_ = options;
    if (Active() && filtered_) {
        CheckBrowseMode();
        dropIndexes();
        rebuildView();
        First();
    }
}

// ---- navigation ----

const TRecord *TDataSet::currentRecord() const
{
    if (cur_ < 0 || cur_ >= static_cast<int>(view_.size()))
        return nullptr;
    return &records_[static_cast<size_t>(view_[static_cast<size_t>(cur_)])];
}

int TDataSet::RecordCount() const
{
    CheckActive();
    return static_cast<int>(view_.size());
}

int TDataSet::RecNo() const
{
    if (!Active() || state_ == dsInsert || view_.empty())
        return -1;
    return cur_ + 1;
}

void TDataSet::scrolled()
{
    if (AfterScroll)
        AfterScroll(this);
    dataEvent(deDataSetScroll);
}

void TDataSet::moveTo(int position, bool notify)
{
    const int n = static_cast<int>(view_.size());
    if (n == 0) {
        cur_ = -1;
        bof_ = eof_ = true;
        if (notify)
            dataEvent(deDataSetScroll);
        return;
    }
    position = std::clamp(position, 0, n - 1);
    if (notify && BeforeScroll)
        BeforeScroll(this);
    cur_ = position;
    bof_ = false;
    eof_ = false;
    if (notify)
        scrolled();
}

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll)
        BeforeScroll(this);
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    scrolled();
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll)
        BeforeScroll(this);
    cur_ = static_cast<int>(view_.size()) - 1;
    eof_ = true;
    bof_ = view_.empty();
    scrolled();
}

int TDataSet::MoveBy(int distance)
{
    CheckActive();
    CheckBrowseMode();
    const int n = static_cast<int>(view_.size());
    if (n == 0) {
        bof_ = eof_ = true;
        return 0;
    }
    if (distance == 0)
        return 0;
    int target = cur_ + distance;
    bool hitEnd = false;
    bool hitStart = false;
    if (target >= n) {
        target = n - 1;
        hitEnd = true;
    }
    if (target < 0) {
        target = 0;
        hitStart = true;
    }
    const int moved = target - cur_;
    if (moved != 0 && BeforeScroll)
        BeforeScroll(this);
    cur_ = target;
    bof_ = hitStart;
    eof_ = hitEnd;
    if (moved != 0)
        scrolled();
    else
        dataEvent(deDataSetScroll);
    return moved;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

void TDataSet::SetRecNo(int recNo)
{
    CheckActive();
    CheckBrowseMode();
    if (view_.empty())
        return;
    moveTo(recNo - 1);
}

// ---- changes ----

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) {
        if (modified_)
            Post();
        else
            Cancel();
    }
}

void TDataSet::startInsert(bool append)
{
    checkEditable();
    CheckBrowseMode();
    if (BeforeInsert)
        BeforeInsert(this);
    editBuffer_.assign(static_cast<size_t>(slotCount_), Variant::null());
    originalRecord_.clear();
    if (append || view_.empty())
        insertPosition_ = -1;
    else
        insertPosition_ = view_[static_cast<size_t>(cur_)];
    state_ = dsInsert;
    modified_ = false;
    try {
        if (slotCount_ > dataSlots_)
            calcRecord(editBuffer_);
        if (OnNewRecord)
            OnNewRecord(this);
    } catch (...) {
        state_ = dsBrowse;
        editBuffer_.clear();
        throw;
    }
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
    if (AfterInsert)
        AfterInsert(this);
}

void TDataSet::Append() { startInsert(true); }
void TDataSet::Insert() { startInsert(false); }

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    checkEditable();
    if (view_.empty()) {
        Append();
        return;
    }
    if (BeforeEdit)
        BeforeEdit(this);
    editBuffer_ = *currentRecord();
    originalRecord_ = editBuffer_;
    state_ = dsEdit;
    modified_ = false;
    dataEvent(deUpdateState);
    if (AfterEdit)
        AfterEdit(this);
}

void TDataSet::Post()
{
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(Name().isEmpty() ? QStringLiteral("El conjunto de datos no está en edición ni en inserción")
                                              : QStringLiteral("%1: El conjunto de datos no está en edición ni en inserción").arg(Name()));
    if (BeforePost)
        BeforePost(this);
    for (TField *f : fields_.items_) {
        if (f->FieldKind() == fkData && f->Required() && f->slot_ >= 0) {
            const Variant &v = editBuffer_[static_cast<size_t>(f->slot_)];
            if (v.isNull() || v.isEmpty())
                throw EDatabaseError(QStringLiteral("El campo '%1' debe tener un valor").arg(f->DisplayLabel()));
        }
    }
    const bool inserting = state_ == dsInsert;
    TRecord record = editBuffer_;
    InternalPost(record, inserting ? nullptr : &originalRecord_, inserting);
    if (slotCount_ > dataSlots_)
        calcRecord(record);
    dropIndexes();
    if (inserting) {
        if (insertPosition_ < 0) {
            records_.push_back(std::move(record));
            const int idx = static_cast<int>(records_.size()) - 1;
            if (passesFilter(records_.back())) {
                view_.push_back(idx);
                cur_ = static_cast<int>(view_.size()) - 1;
            }
        } else {
            records_.insert(records_.begin() + insertPosition_, std::move(record));
            rebuildView();
            auto it = std::find(view_.begin(), view_.end(), insertPosition_);
            if (it != view_.end())
                cur_ = static_cast<int>(it - view_.begin());
            else
                cur_ = std::min(cur_, static_cast<int>(view_.size()) - 1);
        }
    } else {
        const int idx = view_[static_cast<size_t>(cur_)];
        records_[static_cast<size_t>(idx)] = std::move(record);
        if (filtered_ && !passesFilter(records_[static_cast<size_t>(idx)])) {
            rebuildView();
            cur_ = std::min(cur_, static_cast<int>(view_.size()) - 1);
        }
    }
    if (cur_ < 0 && !view_.empty())
        cur_ = 0;
    bof_ = false;
    eof_ = view_.empty();
    state_ = dsBrowse;
    modified_ = false;
    editBuffer_.clear();
    originalRecord_.clear();
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
    if (AfterPost)
        AfterPost(this);
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(this);
    state_ = dsBrowse;
    modified_ = false;
    editBuffer_.clear();
    originalRecord_.clear();
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
    if (AfterCancel)
        AfterCancel(this);
}

void TDataSet::Delete()
{
    checkEditable();
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (view_.empty())
        throw EDatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío"));
    if (state_ == dsEdit)
        Cancel();
    if (BeforeDelete)
        BeforeDelete(this);
    const int idx = view_[static_cast<size_t>(cur_)];
    InternalDelete(records_[static_cast<size_t>(idx)]);
    records_.erase(records_.begin() + idx);
    dropIndexes();
    rebuildView();
    cur_ = std::min(cur_, static_cast<int>(view_.size()) - 1);
    bof_ = cur_ <= 0;
    eof_ = view_.empty();
    if (AfterDelete)
        AfterDelete(this);
    scrolled();
    dataEvent(deDataSetChange);
}

void TDataSet::InternalPost(TRecord &, const TRecord *, bool) {}
void TDataSet::InternalDelete(const TRecord &) {}

void TDataSet::AppendRecord(const std::vector<Variant> &values)
{
    Append();
    fillAndPost(values);
}

void TDataSet::InsertRecord(const std::vector<Variant> &values)
{
    Insert();
    fillAndPost(values);
}

// The new record of AppendRecord or InsertRecord: empty values leave their
// field as it is; a failure cancels the record and reaches the caller.
void TDataSet::fillAndPost(const std::vector<Variant> &values)
{
    try {
        for (size_t i = 0; i < values.size() && i < fields_.items_.size(); ++i)
            if (!values[i].isEmpty() && !fields_.items_[i]->IsCalculated())
                fields_.items_[i]->SetValue(values[i]);
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}

// ---- locate ----

void TDataSet::dropIndexes() { indexes_.clear(); }

const std::vector<TField *> &TDataSet::keyFieldList(const QString &keyFields) const
{
    if (auto it = keyFieldCache_.find(keyFields); it != keyFieldCache_.end())
        return it->second;
    std::vector<TField *> out;
    for (const QString &part : keyFields.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        out.push_back(fields_.FieldByName(name));
    }
    if (out.empty())
        throw EDatabaseError(QStringLiteral("No se indicaron campos de llave"));
    return keyFieldCache_.emplace(keyFields, std::move(out)).first->second;
}

void TDataSet::fieldsChanged()
{
    keyFieldCache_.clear();
    dropIndexes();
}

std::vector<Variant> TDataSet::keyValueList(const std::vector<TField *> &fields, const Variant &keyValues) const
{
    std::vector<Variant> values;
    values.reserve(fields.size());
    if (keyValues.isArray()) {
        if (keyValues.arrayLength() != static_cast<int32_t>(fields.size()))
            throw EDatabaseError(QStringLiteral("se dieron %1 valores de llave para %2 campos de llave")
                                     .arg(keyValues.arrayLength())
                                     .arg(fields.size()));
        for (int32_t i = keyValues.lowBound(); i <= keyValues.highBound(); ++i)
            values.push_back(keyValues[i]);
    } else {
        if (fields.size() != 1)
            throw EDatabaseError(QStringLiteral("Se necesita un arreglo de variantes con %1 valores de llave").arg(fields.size()));
        values.push_back(keyValues);
    }
    return values;
}

int TDataSet::findRecord(const QString &indexName, const std::vector<TField *> &fields, const std::vector<Variant> &values,
                         TLocateOptions options)
{
    for (TField *f : fields)
        if (f->slot_ < 0)
            throw EDatabaseError(QStringLiteral("El campo '%1' no está ligado a una columna").arg(f->FieldName()));

    // The search values in the fields' own types. A value that cannot be held
    // by its field (2.5 for an integer, 70000 for a 16-bit one) matches nothing.
    std::vector<Variant> typed;
    typed.reserve(values.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const TFieldType t = fields[i]->DataType();
        if (isTextType(t) || values[i].isNull() || values[i].isEmpty()) {
            // A Null searched in a text field looks for a Null, not for an empty text.
            const bool none = values[i].isNull() || values[i].isEmpty();
            typed.push_back(none ? Variant::null() : Variant(values[i].toString()));
            continue;
        }
        try {
            typed.push_back(coerceToFieldType(t, values[i], fields[i]->FieldName()));
        } catch (const EDatabaseError &) {
            return -1;
        }
    }

    if (options == 0) {
        auto it = indexes_.find(indexName);
        const bool single = fields.size() == 1;
        if (it == indexes_.end()) {
            auto idx = std::make_shared<LocateIndex>();
            for (TField *f : fields) {
                idx->slotList.push_back(f->slot_);
                idx->types.push_back(f->DataType());
            }
            idx->byText = single && isTextType(idx->types[0]);
            if (idx->byText)
                idx->textPosition.reserve(static_cast<qsizetype>(view_.size()));
            else
                idx->firstPosition.reserve(view_.size());
            std::string &key = idx->probe;
            for (size_t pos = 0; pos < view_.size(); ++pos) {
                const TRecord &r = records_[static_cast<size_t>(view_[pos])];
                key.clear();
                if (single) {
                    const Variant &v = r[static_cast<size_t>(idx->slotList[0])];
                    if (v.isNull() || v.isEmpty()) {
                        if (idx->nullPosition < 0)
                            idx->nullPosition = static_cast<int>(pos);
                        continue;
                    }
                    if (idx->byText) {
                        const QString text = v.toString();
                        if (!idx->textPosition.contains(text))
                            idx->textPosition.insert(text, static_cast<int>(pos));
                        continue;
                    }
                    appendKey(key, idx->types[0], v);
                } else {
                    for (size_t k = 0; k < idx->slotList.size(); ++k)
                        appendKey(key, idx->types[k], r[static_cast<size_t>(idx->slotList[k])]);
                }
                idx->firstPosition.try_emplace(key, static_cast<int>(pos));
            }
            it = indexes_.insert(indexName, idx);
        }
        LocateIndex &idx = **it;
        if (single && typed[0].isNull())
            return idx.nullPosition;
        if (idx.byText) {
            auto found = idx.textPosition.constFind(typed[0].toString());
            return found == idx.textPosition.constEnd() ? -1 : found.value();
        }
        std::string &key = idx.probe;
        key.clear();
        for (size_t k = 0; k < typed.size(); ++k)
            appendKey(key, idx.types[k], typed[k]);
        auto found = idx.firstPosition.find(key);
        return found == idx.firstPosition.end() ? -1 : found->second;
    }

    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = options & loPartialKey;
    std::vector<QString> texts(typed.size());
    for (size_t k = 0; k < typed.size(); ++k)
        if (isTextType(fields[k]->DataType()) && !typed[k].isNull())
            texts[k] = typed[k].toString();
    for (size_t pos = 0; pos < view_.size(); ++pos) {
        const TRecord &r = records_[static_cast<size_t>(view_[pos])];
        bool match = true;
        for (size_t k = 0; k < fields.size() && match; ++k) {
            const Variant &v = r[static_cast<size_t>(fields[k]->slot_)];
            const bool vNull = v.isNull() || v.isEmpty();
            if (typed[k].isNull()) {
                match = vNull;
            } else if (vNull) {
                match = false;
            } else if (isTextType(fields[k]->DataType())) {
                const QString s = v.toString();
                match = partial ? s.startsWith(texts[k], cs) : s.compare(texts[k], cs) == 0;
            } else {
                match = v == typed[k];
            }
        }
        if (match)
            return static_cast<int>(pos);
    }
    return -1;
}

bool TDataSet::Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options)
{
    CheckActive();
    CheckBrowseMode();
    const auto &fields = keyFieldList(keyFields);
    const auto values = keyValueList(fields, keyValues);
    const int pos = findRecord(keyFields, fields, values, options);
    if (pos < 0)
        return false;
    moveTo(pos);
    return true;
}

Variant TDataSet::Lookup(const QString &keyFields, const Variant &keyValues, const QString &resultFields)
{
    CheckActive();
    const auto &fields = keyFieldList(keyFields);
    const auto values = keyValueList(fields, keyValues);
    const auto &results = keyFieldList(resultFields);
    const int pos = findRecord(keyFields, fields, values, 0);
    if (pos < 0)
        return Variant::null();
    const TRecord &r = records_[static_cast<size_t>(view_[static_cast<size_t>(pos)])];
    if (results.size() == 1)
        return r[static_cast<size_t>(results[0]->slot_)];
    std::vector<Variant> out;
    for (TField *f : results)
        out.push_back(r[static_cast<size_t>(f->slot_)]);
    return Variant::arrayOf(out);
}

// ---- controls ----

void TDataSet::DisableControls()
{
    if (disableCount_++ == 0)
        pendingNotify_ = false;
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0)
        return;
    if (--disableCount_ == 0 && pendingNotify_) {
        pendingNotify_ = false;
        dataEvent(deUpdateState);
        dataEvent(deDataSetChange);
    }
}

void TDataSet::addDataSource(TDataSource *source)
{
    if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end())
        dataSources_.push_back(source);
}

void TDataSet::removeDataSource(TDataSource *source)
{
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
}

void TDataSet::dataEvent(TDataEvent event, TField *field)
{
    if (disableCount_ > 0) {
        pendingNotify_ = true;
        return;
    }
    // A copy: an observer may detach itself while being told.
    const auto sources = dataSources_;
    for (TDataSource *ds : sources)
        ds->notify(event, field);
}

// ---- TDataSource ----

TDataSource::TDataSource(QObject *owner) : QObject(owner) {}

TDataSource::~TDataSource()
{
    if (dataSet_)
        dataSet_->removeDataSource(this);
}

void TDataSource::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == dataSet_)
        return;
    if (dataSet_)
        dataSet_->removeDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->addDataSource(this);
    if (enabled_) {
        emit StateChange(this);
        emit DataChange(this, nullptr);
    }
}

void TDataSource::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    emit StateChange(this);
    emit DataChange(this, nullptr);
}

void TDataSource::notify(TDataEvent event, TField *field)
{
    if (!enabled_)
        return;
    if (event == deUpdateState)
        emit StateChange(this);
    else
        emit DataChange(this, event == deFieldChange ? field : nullptr);
}

} // namespace platform

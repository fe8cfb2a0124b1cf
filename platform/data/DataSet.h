#pragma once
// The dataset base: a cursor over records held in memory, with its fields,
// states, events, locate, client-side filter and the data sources that keep
// grids and buttons in step with it. Subclasses say where records come from
// (InternalOpen) and where changes go (InternalPost, InternalDelete).

#include "Fields.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace platform {

class TDataSource;
class FilterExpression;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields, dsFilter };
using enum TDataSetState;

enum class TDataEvent { deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateState };
using enum TDataEvent;

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = unsigned;

using TDataSetNotifyEvent = std::function<void(class TDataSet *)>;

struct LocateIndex;
struct LocateHit;

// Key fields named once for exact locates repeated many times (a lookup run
// in a loop): the dataset resolves the names and finds its index on the first
// call and again only after its fields or records change, so that each call
// costs one probe of the index. answerField, when given, is the field the
// caller reads after each locate (through the field, or handed back by the
// locate itself): an index of whole-number keys keeps its value beside each
// key, so that reading it right after the locate does not visit the record.
// The field reads the same value either way.
class TLocateKey {
public:
    explicit TLocateKey(QString keyFields, QString answerField = QString())
        : keyFields_(std::move(keyFields)), answerField_(std::move(answerField))
    {
    }
    const QString &KeyFields() const { return keyFields_; }
    const QString &AnswerField() const { return answerField_; }

private:
    friend class TDataSet;
    QString keyFields_;
    QString answerField_;
    QString indexName_;
    int answerSlot_ = -1;
    const class TField *answer_ = nullptr; // the answer field, while fieldsStamp_ holds
    const class TDataSet *dataSet_ = nullptr;
    uint64_t fieldsStamp_ = 0;
    uint64_t indexStamp_ = 0;
    const std::vector<class TField *> *fields_ = nullptr;
    LocateIndex *index_ = nullptr;
};
using TFilterRecordEvent = std::function<void(class TDataSet *, bool &accept)>;

class TDataSet : public QObject {
    Q_OBJECT
public:
    explicit TDataSet(QObject *owner = nullptr);
    ~TDataSet() override;

    QString Name() const { return objectName(); }
    void SetName(const QString &name) { setObjectName(name); }

    // Opening and closing.
    void Open();
    void Close();
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return state_; }
    // Re-reads the records, keeping the current record number where it can.
    virtual void Refresh();

    // Navigation over the records that pass the filter.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return view_.empty(); }
    int RecordCount() const;
    int RecNo() const; // 1-based; -1 while inserting or without records
    void SetRecNo(int recNo);

    // Changing records. Edit on an empty dataset appends.
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void AppendRecord(const std::vector<Variant> &values);
    void InsertRecord(const std::vector<Variant> &values);
    void CheckBrowseMode(); // posts a pending change, or drops an untouched one
    bool Modified() const { return modified_; }
    bool CanModify() const { return !readOnly_ && canModify(); }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

    // Fields and definitions.
    TFields &Fields() { return fields_; }
    const TFields &Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TFieldDefs &FieldDefs() { return fieldDefs_; }
    const TFieldDefs &FieldDefs() const { return fieldDefs_; }
    TField *FieldByName(const QString &name) const { return fields_.FieldByName(name); }
    TField *FindField(const QString &name) const { return fields_.FindField(name); }
    QStringList FieldNames() const;
    Variant FieldValues(const QString &name) const { return FieldByName(name)->Value(); }
    void SetFieldValues(const QString &name, const Variant &v) { FieldByName(name)->SetValue(v); }
    // True when fields were created by the caller before opening (they stay
    // across Close); false when the dataset made them from its definitions.
    bool DefaultFields() const { return defaultFields_; }

    // Finding records. keyFields: "A" or "A;B"; keyValues: a value, or a
    // Variant array with one element per field. Exact locates are served from
    // an index built on first use and dropped whenever the records change.
    bool Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options = 0);
    // The same exact locate with one value per key field, none copied.
    bool Locate(TLocateKey &key, std::initializer_list<const Variant *> keyValues);
    // The same, and on success the key's answer field as AsString reads it,
    // taken where the index carries it. A key without an answer field, or
    // naming a field the dataset lacks, raises EDatabaseError after the move.
    bool Locate(TLocateKey &key, std::initializer_list<const Variant *> keyValues, QString &answer);
    // The value(s) of resultFields in the first matching record; Null when none.
    // The cursor does not move.
    Variant Lookup(const QString &keyFields, const Variant &keyValues, const QString &resultFields);

    // Client-side filter: comparisons (= <> < <= > >=) between fields and
    // literals, IS [NOT] NULL, AND, OR, NOT, parentheses, texts in single
    // quotes. A malformed expression raises EDatabaseError and changes nothing.
    QString Filter() const { return filterText_; }
    void SetFilter(const QString &expression);
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool filtered);
    TFilterOptions FilterOptions() const { return filterOptions_; }
    void SetFilterOptions(TFilterOptions options);

    // Controls detached from updates; calls nest.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Events. An exception raised by a Before event aborts the operation.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TFilterRecordEvent OnFilterRecord;

    // For fields and data sources.
    Variant fieldValue(const TField *field) const;
    // The same value where it is held (a shared Null when there is none); valid
    // until the dataset changes or moves.
    const Variant &fieldValueRef(const TField *field) const
    {
        // The record a locate just found, read without going through the
        // view, and the value its index carries read in the index.
        const int slot = field->slot_;
        if (located_.pos == cur_ && located_.stamp == indexStamp_ && state_ == dsBrowse && !readBuffer_ && slot >= 0
            && slot < slotCount_ && deferredSlots_.empty())
            return slot == located_.answerSlot ? *located_.answer : located_.record[slot];
        return fieldValueHeld(field);
    }
    // The value of a field in the record at a visible position (1-based, like
    // RecNo) without moving the cursor, so a grid can paint every row it shows.
    // The record being edited reads its pending change; a record being inserted
    // is not among them. Null outside the records.
    Variant fieldValueAt(const TField *field, int recNo) const;
    void setFieldValue(TField *field, const Variant &value);
    void attachField(TField *field);
    void detachField(TField *field);
    void addDataSource(TDataSource *source);
    void removeDataSource(TDataSource *source);
    // Tells the data sources; held back while controls are disabled.
    void dataEvent(TDataEvent event, TField *field = nullptr);

protected:
    // Fill fieldDefs_ (unless the subclass keeps its own) and records.
    virtual void InternalOpen(std::vector<TRecord> &records) = 0;
    virtual void InternalClose() {}
    // Write a posted record to where it lives; may complete `record` (generated keys).
    virtual void InternalPost(TRecord &record, const TRecord *original, bool inserting);
    virtual void InternalDelete(const TRecord &record);
    virtual bool canModify() const { return true; }

    void CheckActive() const;
    void CheckInactive() const;
    // Replaces all records of an open dataset (subclasses' load paths).
    void replaceRecords(std::vector<TRecord> records);
    void appendRecords(std::vector<TRecord> records);
    void clearRecords();
    std::vector<TRecord> &records() { return records_; }
    const std::vector<TRecord> &records() const { return records_; }
    int dataFieldCount() const { return dataSlots_; }
    // Field definitions built from the caller's persistent fields.
    TFieldDefs fieldDefsFromFields() const;
    // Slots a subclass fills only when a field reads them. Empty in such a
    // slot means "not read yet": a value read from a database is Null at most.
    void setDeferredSlots(std::vector<bool> deferred) { deferredSlots_ = std::move(deferred); }
    bool isDeferredSlot(int slot) const
    {
        return static_cast<size_t>(slot) < deferredSlots_.size() && deferredSlots_[static_cast<size_t>(slot)];
    }
    // Fills record[slot] for a deferred slot that was not read yet.
    virtual void fetchDeferred(TRecord &record, int slot);
    // The current record, for a subclass that changed its row where it lives
    // and brings the copy in step (browse mode only; nullptr without one).
    TRecord *currentRecordInPlace();
    void recordChangedInPlace(TField *field);

private:
    void fillAndPost(const std::vector<Variant> &values);
    const Variant &fieldValueHeld(const TField *field) const;
    const Variant &readDeferred(const TRecord &record, int slot) const;

    void doOpen();
    void bindFields();
    void unbindFields();
    void rebuildView();
    bool passesFilter(const TRecord &record) const;
    void calcRecord(TRecord &record);
    void compileFilter(const QString &text, bool resolve, std::shared_ptr<FilterExpression> &out) const;
    void moveTo(int position, bool notify = true);
    void scrolled();
    void dropIndexes();
    void checkEditable() const;
    void startInsert(bool append);
    const std::vector<TField *> &keyFieldList(const QString &keyFields) const;
    void fieldsChanged();
    void keyValueList(const std::vector<TField *> &fields, const Variant &keyValues);
    LocateIndex &indexFor(const QString &indexName, const std::vector<TField *> &fields, int answerSlot = -1);
    // The key's fields and index as they stand: the check inline, the
    // resolution only when the fields or the records changed.
    void prepareKey(TLocateKey &key)
    {
        if (key.dataSet_ != this || key.fieldsStamp_ != fieldsStamp_ || !key.index_ || key.indexStamp_ != indexStamp_)
            prepareKeyAgain(key);
    }
    void prepareKeyAgain(TLocateKey &key);
    void landOn(int pos);
    int findDirect(LocateIndex &index, const Variant *const *values);
    int findPackedDirect(const LocateIndex &index, const Variant *const *values);
    int findTextDirect(const LocateIndex &index, const Variant *const *values);
    [[gnu::noinline]] int findConverted(TLocateKey &key, std::initializer_list<const Variant *> keyValues);
    void setLocated(const LocateIndex &index, const LocateHit &hit, int pos);
    int findRecord(const std::vector<TField *> &fields, LocateIndex *index, TLocateOptions options);
    bool typeSearchValues(const std::vector<TField *> &fields);
    const TRecord *currentRecord() const;

    friend class TFields;
    TFields fields_;
    TFieldDefs fieldDefs_;
    TDataSetState state_ = dsInactive;
    std::vector<TRecord> records_;
    std::vector<int> view_; // record index of each visible position
    int cur_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    TRecord editBuffer_;
    TRecord originalRecord_;
    int insertPosition_ = -1; // record index before which an insert goes; -1 appends
    bool modified_ = false;
    bool readOnly_ = false;
    bool defaultFields_ = true;
    int dataSlots_ = 0;
    int slotCount_ = 0;
    mutable const TRecord *readBuffer_ = nullptr; // record under evaluation (filter, calc)
    TRecord *calcBuffer_ = nullptr;

    QString filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_ = 0;
    std::shared_ptr<FilterExpression> filter_; // compiled against the open fields

    int disableCount_ = 0;
    bool pendingNotify_ = false;
    std::vector<TDataSource *> dataSources_;
    QHash<QString, std::shared_ptr<LocateIndex>> indexes_;
    mutable std::unordered_map<QString, std::vector<TField *>> keyFieldCache_;
    // Stamps that prepared locate keys compare with, taken from one counter
    // for every dataset so that no two states of any dataset share one.
    std::vector<bool> deferredSlots_;
    mutable uint64_t fieldsStamp_;
    uint64_t indexStamp_;
    // Search values of the locate under way: where each is held, and the
    // converted ones (kept between calls for their capacity).
    TLocateKey lastKey_{QString()};
    std::vector<const Variant *> searchValues_;
    std::vector<Variant> searchConverted_;
    // The record of the last exact locate, while the index that found it stands:
    // reading its fields right after the locate skips the view and the record list.
    // A carried answer, when the index holds one, is read in its place.
    struct Located {
        const Variant *record = nullptr;
        const Variant *answer = nullptr;
        int answerSlot = -1;
        int pos = -1;
        uint64_t stamp = 0;
    } located_;
};

// Links a dataset to controls; tells them of data changes and state changes.
class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject *owner = nullptr);
    ~TDataSource() override;

    TDataSet *DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet *dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }

    void notify(TDataEvent event, TField *field);

signals:
    // Opening, scrolling, a field or record change; field is set for a single field change.
    void DataChange(platform::TDataSource *sender, platform::TField *field);
    void StateChange(platform::TDataSource *sender);

private:
    friend class TDataSet;
    TDataSet *dataSet_ = nullptr;
    bool enabled_ = true;
};

} // namespace platform

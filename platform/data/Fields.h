#pragma once
// Fields and field definitions of a dataset. A field reads and writes the
// value of its column in the dataset's current record; its class follows the
// column's data type. Values are always held as Variants of the field's own
// type, so a row read from a data packet, a database or a caller compares the
// same way.

#include "platform/core/Variant.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace platform {

class TDataSet;

enum class TFieldType {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftWideString,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftWord,
    ftFloat,
    ftCurrency,
    ftDate,
    ftTime,
    ftDateTime,
    ftBoolean,
    ftMemo,
    ftWideMemo,
    ftBlob,
};
using enum TFieldType;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
using enum TFieldKind;

// Name of a data type as messages and data packets show it ("String", "Integer", ...).
QString fieldTypeName(TFieldType type);
// string, fixed, wide, memo, wide memo
inline bool isTextType(TFieldType t)
{
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo || t == ftWideMemo;
}
// smallint, integer, largeint, word
inline bool isIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftLargeint || t == ftWord;
}
// integers, float, currency
inline bool isNumericType(TFieldType t)
{
    return isIntegerType(t) || t == ftFloat || t == ftCurrency;
}
inline bool isDateTimeType(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime;
}
// Whether a field of one type can show a column of the other (texts, numbers, dates among themselves).
bool fieldTypesCompatible(TFieldType fieldType, TFieldType columnType);

// A value turned into the Variant form that a field of that type holds: Null
// and empty give Null; out-of-range integers raise EDatabaseError, values that
// do not convert raise the platform's conversion errors.
Variant coerceToFieldType(TFieldType type, const Variant &value, const QString &fieldName = QString());

// One row of a dataset: one Variant per field, in field order.
using TRecord = std::vector<Variant>;

// The definition of one column: what a dataset knows before it has fields.
class TFieldDef {
public:
    TFieldDef() = default;
    TFieldDef(QString name, TFieldType type, int size = 0, bool required = false)
        : Name(std::move(name)), DataType(type), Size(size), Required(required)
    {
    }

    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0; // characters for text types; 0 for types without a size, or text without a limit
    bool Required = false;
    bool InKey = false; // part of the base table's primary key

    friend bool operator==(const TFieldDef &, const TFieldDef &) = default;
};

// Ordered, reachable by position and by name (names match without regard to case).
class TFieldDefs {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    TFieldDef &Add(const QString &name, TFieldType type, int size = 0, bool required = false);
    void Add(const TFieldDef &def);
    void Clear() { items_.clear(); }
    const TFieldDef &Items(int index) const; // EListError outside the list
    TFieldDef &Items(int index);
    const TFieldDef &operator[](int index) const { return Items(index); }
    int IndexOf(const QString &name) const; // -1 when absent
    const TFieldDef *Find(const QString &name) const;
    QStringList Names() const;

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    friend bool operator==(const TFieldDefs &, const TFieldDefs &) = default;

private:
    std::vector<TFieldDef> items_;
};

// Base of every field class. A field is a component: its owner frees it, and
// the component name (objectName) is apart from the field name.
class TField : public QObject {
    Q_OBJECT
public:
    ~TField() override;

    TFieldType DataType() const { return dataType_; }
    QString Name() const { return objectName(); }
    void SetName(const QString &name) { setObjectName(name); }

    QString FieldName() const { return fieldName_; }
    void SetFieldName(const QString &name);
    QString DisplayLabel() const { return displayLabel_.isEmpty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const QString &label) { displayLabel_ = label; }
    bool HasDisplayLabel() const { return !displayLabel_.isEmpty(); }
    int Size() const { return size_; }
    void SetSize(int size);
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    int DisplayWidth() const;
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    TFieldKind FieldKind() const { return kind_; }
    void SetFieldKind(TFieldKind kind);
    bool InKey() const { return inKey_; }
    void SetInKey(bool inKey) { inKey_ = inKey; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    // Picture for the display text of numbers and dates; empty: the regional default.
    QString DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const QString &format) { displayFormat_ = format; }

    // The dataset the field belongs to; attaching is allowed only while it is closed.
    TDataSet *DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet *dataSet);
    int Index() const; // position among the dataset's fields, -1 when detached
    bool IsCalculated() const { return kind_ == fkCalculated || kind_ == fkInternalCalc || kind_ == fkLookup; }

    // Lookup fields: the value of LookupResultField in the LookupDataSet row
    // whose LookupKeyFields equal this dataset's KeyFields.
    TDataSet *LookupDataSet = nullptr;
    QString LookupKeyFields;
    QString LookupResultField;
    QString KeyFields;

    // Value of the current record (Null when the dataset has no record).
    Variant Value() const;
    void SetValue(const Variant &value);
    Variant AsVariant() const { return Value(); }
    void SetAsVariant(const Variant &value) { SetValue(value); }
    bool IsNull() const
    {
        const Variant &v = valueRef();
        return v.isNull() || v.isEmpty();
    }
    void Clear() { SetValue(Variant::null()); }

    // Typed access; Null reads as 0, false, empty text or date 0.
    QString AsString() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    void SetAsString(const QString &value);
    void SetAsInteger(int32_t value) { SetValue(Variant(value)); }
    void SetAsLargeInt(int64_t value) { SetValue(Variant(value)); }
    void SetAsFloat(double value) { SetValue(Variant(value)); }
    void SetAsCurrency(Currency value) { SetValue(Variant(value)); }
    void SetAsDateTime(TDateTime value) { SetValue(Variant(value)); }
    void SetAsBoolean(bool value) { SetValue(Variant(value)); }

    // Text as a grid shows it (regional settings, DisplayFormat); Text() is the
    // editing form. Both are empty for Null.
    QString DisplayText() const { return textOf(valueRef(), true); }
    QString Text() const { return textOf(valueRef(), false); }
    void SetText(const QString &text) { SetAsString(text); }
    // Text of a value as this field would show it.
    virtual QString textOf(const Variant &value, bool display) const;

    std::function<void(TField *)> OnChange;
    std::function<void(TField *)> OnValidate; // may raise to refuse the value being assigned

protected:
    TField(TFieldType type, QObject *owner, int defaultSize = 0);
    // Conversion of a text typed by a user into the field's value.
    virtual Variant valueFromText(const QString &text) const;
    virtual int defaultDisplayWidth() const;
    // Set by fields whose text is the text they hold, so that AsString hands
    // it out without asking textOf.
    bool textIsHeld_ = false;

private:
    friend class TDataSet;
    friend class TFields;
    // The current value where the dataset holds it, for readers that need no copy.
    const Variant &valueRef() const;
    TFieldType dataType_;
    QString fieldName_;
    QString displayLabel_;
    QString displayFormat_;
    int size_ = 0;
    int displayWidth_ = 0; // 0: by type
    TFieldKind kind_ = fkData;
    bool required_ = false;
    bool inKey_ = false;
    bool readOnly_ = false;
    bool visible_ = true;
    TDataSet *dataSet_ = nullptr;
    int slot_ = -1; // position of the value in the dataset's records
};

class TStringField : public TField {
    Q_OBJECT
public:
    explicit TStringField(QObject *owner = nullptr) : TStringField(ftString, owner) {}
    bool FixedChar() const { return DataType() == ftFixedChar; }
    // Final: AsString hands out the held text without asking it.
    QString textOf(const Variant &value, bool display) const final { return TField::textOf(value, display); }

protected:
    TStringField(TFieldType type, QObject *owner) : TField(type, owner, 20) { textIsHeld_ = true; }
};

class TFixedCharField : public TStringField {
    Q_OBJECT
public:
    explicit TFixedCharField(QObject *owner = nullptr) : TStringField(ftFixedChar, owner) {}
};

class TWideStringField : public TStringField {
    Q_OBJECT
public:
    explicit TWideStringField(QObject *owner = nullptr) : TStringField(ftWideString, owner) {}
};

class TIntegerField : public TField {
    Q_OBJECT
public:
    explicit TIntegerField(QObject *owner = nullptr) : TIntegerField(ftInteger, owner) {}
    QString textOf(const Variant &value, bool display) const override;

protected:
    TIntegerField(TFieldType type, QObject *owner) : TField(type, owner) {}
    Variant valueFromText(const QString &text) const override;
    int defaultDisplayWidth() const override;
};

class TSmallintField : public TIntegerField {
    Q_OBJECT
public:
    explicit TSmallintField(QObject *owner = nullptr) : TIntegerField(ftSmallint, owner) {}
};

class TWordField : public TIntegerField {
    Q_OBJECT
public:
    explicit TWordField(QObject *owner = nullptr) : TIntegerField(ftWord, owner) {}
};

class TLargeintField : public TIntegerField {
    Q_OBJECT
public:
    explicit TLargeintField(QObject *owner = nullptr) : TIntegerField(ftLargeint, owner) {}
};

class TFloatField : public TField {
    Q_OBJECT
public:
    explicit TFloatField(QObject *owner = nullptr) : TFloatField(ftFloat, owner) {}
    QString textOf(const Variant &value, bool display) const override;

protected:
    TFloatField(TFieldType type, QObject *owner) : TField(type, owner) {}
    Variant valueFromText(const QString &text) const override;
    int defaultDisplayWidth() const override { return 10; }
};

// Money: held exactly (four decimals), shown with the regional currency text.
class TCurrencyField : public TFloatField {
    Q_OBJECT
public:
    explicit TCurrencyField(QObject *owner = nullptr) : TFloatField(ftCurrency, owner) {}
    QString textOf(const Variant &value, bool display) const override;
};

class TDateTimeField : public TField {
    Q_OBJECT
public:
    explicit TDateTimeField(QObject *owner = nullptr) : TDateTimeField(ftDateTime, owner) {}
    QString textOf(const Variant &value, bool display) const override;

protected:
    TDateTimeField(TFieldType type, QObject *owner) : TField(type, owner) {}
    Variant valueFromText(const QString &text) const override;
    int defaultDisplayWidth() const override;
};

class TDateField : public TDateTimeField {
    Q_OBJECT
public:
    explicit TDateField(QObject *owner = nullptr) : TDateTimeField(ftDate, owner) {}
};

class TTimeField : public TDateTimeField {
    Q_OBJECT
public:
    explicit TTimeField(QObject *owner = nullptr) : TDateTimeField(ftTime, owner) {}
};

class TBooleanField : public TField {
    Q_OBJECT
public:
    explicit TBooleanField(QObject *owner = nullptr) : TField(ftBoolean, owner) {}
    // "true text;false text"; the texts are accepted back, in any letter case.
    QString DisplayValues() const { return displayValues_; }
    void SetDisplayValues(const QString &values) { displayValues_ = values; }
    QString textOf(const Variant &value, bool display) const override;

protected:
    Variant valueFromText(const QString &text) const override;
    int defaultDisplayWidth() const override { return 5; }

private:
    QString displayValues_ = QStringLiteral("True;False");
};

// Binary data: each character of the held text is one byte (0-255).
class TBlobField : public TField {
    Q_OBJECT
public:
    explicit TBlobField(QObject *owner = nullptr) : TBlobField(ftBlob, owner) {}
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray &bytes);
    QString textOf(const Variant &value, bool display) const override;
    static QString bytesToText(const QByteArray &bytes) { return QString::fromLatin1(bytes); }
    static QByteArray textToBytes(const QString &text) { return text.toLatin1(); }

protected:
    TBlobField(TFieldType type, QObject *owner) : TField(type, owner) {}
    int defaultDisplayWidth() const override { return 10; }
};

// Long text without a size limit.
class TMemoField : public TBlobField {
    Q_OBJECT
public:
    explicit TMemoField(QObject *owner = nullptr) : TMemoField(ftMemo, owner) {}
    QString textOf(const Variant &value, bool display) const override;

protected:
    TMemoField(TFieldType type, QObject *owner) : TBlobField(type, owner) {}
};

class TWideMemoField : public TMemoField {
    Q_OBJECT
public:
    explicit TWideMemoField(QObject *owner = nullptr) : TMemoField(ftWideMemo, owner) {}
};

// A field of the class that serves the type (ReiniciarQBE-style copies use it
// with the source field's DataType()). EDatabaseError for ftUnknown.
TField *CreateField(TFieldType type, QObject *owner);
// A field made from a definition: class, name, size and required flag.
TField *CreateField(const TFieldDef &def, QObject *owner);

// The fields of a dataset, in order; names match without regard to case.
class TFields {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TField *Fields(int index) const; // EListError outside the list
    TField *operator[](int index) const { return Fields(index); }
    TField *FindField(const QString &name) const;
    TField *FieldByName(const QString &name) const; // EDatabaseError "Field 'X' not found"
    int IndexOf(const TField *field) const;
    // Frees every field (the dataset must be closed).
    void Clear();

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    friend class TDataSet;
    explicit TFields(TDataSet *owner) : owner_(owner) {}
    TDataSet *owner_;
    std::vector<TField *> items_;
};

} // namespace platform

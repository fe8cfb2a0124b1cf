/*
 * Converts and presents the values of dataset fields, and builds field objects from types or
 * definitions. A read goes from an accessor such as AsString through valueRef to the dataset,
 * which holds the value; the type's textOf then turns it into text. A write from text takes the
 * other way: valueFromText parses it, then SetValue passes the result to the dataset. Fields keep
 * no value of their own, so reading or writing one needs a dataset attached first. Name, size,
 * kind and attachment can change only while that dataset is closed.
 */
#include "Fields.h"

#include "DataSet.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"

#include <cmath>
#include <limits>

namespace platform {

// The names also reach users: the blob placeholder and the error of CreateField are built from
// them.
QString fieldTypeName(TFieldType type)
{
    switch (type) {
    case ftUnknown:
        return QStringLiteral("Unknown");
    case ftString:
        return QStringLiteral("String");
    case ftFixedChar:
        return QStringLiteral("FixedChar");
    case ftWideString:
        return QStringLiteral("WideString");
    case ftSmallint:
        return QStringLiteral("Smallint");
    case ftInteger:
        return QStringLiteral("Integer");
    case ftLargeint:
        return QStringLiteral("Largeint");
    case ftWord:
        return QStringLiteral("Word");
    case ftFloat:
        return QStringLiteral("Float");
    case ftCurrency:
        return QStringLiteral("Currency");
    case ftDate:
        return QStringLiteral("Date");
    case ftTime:
        return QStringLiteral("Time");
    case ftDateTime:
        return QStringLiteral("DateTime");
    case ftBoolean:
        return QStringLiteral("Boolean");
    case ftMemo:
        return QStringLiteral("Memo");
    case ftWideMemo:
        return QStringLiteral("WideMemo");
    case ftBlob:
        return QStringLiteral("Blob");
    }
    // Reached only by a type without a case above.
    return QStringLiteral("Unknown");
}

// Symmetric, and about the family of the types only: a compatible value can still fall outside the
// narrower type's range, which coerceToFieldType checks.
bool fieldTypesCompatible(TFieldType a, TFieldType b)
{
    return a == b || (isTextType(a) && isTextType(b)) || (isNumericType(a) && isNumericType(b))
           || (isDateTimeType(a) && isDateTimeType(b));
}

namespace {

[[noreturn]] void outOfRange(const Variant &value, const QString &fieldName, int64_t lo, int64_t hi)
{
    throw EDatabaseError(QStringLiteral("%1 no es un valor válido para el campo '%2'. El rango permitido es de %3 a %4")
                             .arg(value.toString(), fieldName)
                             .arg(lo)
                             .arg(hi));
}

// Returns the value as a 64-bit integer when it lies in lo..hi, both ends included, and raises
// otherwise. 40000 passes for ftWord (0 to 65535) but raises for ftSmallint, whose upper limit is
// 32767.
int64_t checkedInteger(const Variant &value, const QString &fieldName, int64_t lo, int64_t hi)
{
    // A fraction is not silently dropped: 2.5 is no integer.
    if (value.type() == VarType::Double || value.type() == VarType::Single || value.type() == VarType::Currency) {
        const long double d = value.toExtended();
        // The range test must come before the cast, since casting a floating value that int64_t
        // cannot hold is undefined. NaN fails the first comparison because it differs from itself,
        // and an infinity fails one of the limits.
        if (d != std::trunc(d) || d < static_cast<long double>(lo) || d > static_cast<long double>(hi))
            outOfRange(value, fieldName, lo, hi);
        return static_cast<int64_t>(d);
    }
    const int64_t v = value.toInt64();
    if (v < lo || v > hi)
        outOfRange(value, fieldName, lo, hi);
    return v;
}

} // namespace

// Gives a value the representation its field type stores, or raises when an integer type cannot
// hold it. Empty becomes Null here, which matters to datasets with deferred slots, where Empty
// means a value not read yet.
Variant coerceToFieldType(TFieldType type, const Variant &value, const QString &fieldName)
{
    if (value.isNull() || value.isEmpty())
        return Variant::null();
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
    case ftBlob:
    case ftUnknown:
        // An unknown type sets no representation, so the value passes as it came; the others in
        // this group, blobs included, are held as text.
        return type == ftUnknown ? value : Variant(value.toString());
    case ftSmallint:
        return Variant(static_cast<int16_t>(checkedInteger(value, fieldName, -32768, 32767)));
    case ftWord:
        return Variant(static_cast<uint16_t>(checkedInteger(value, fieldName, 0, 65535)));
    case ftInteger:
        return Variant(static_cast<int32_t>(
            checkedInteger(value, fieldName, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    case ftLargeint:
        return Variant(
            checkedInteger(value, fieldName, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    case ftFloat:
        return Variant(value.toDouble());
    case ftCurrency:
        return Variant(value.toCurrency());
    case ftDate:
        // A TDateTime counts days in its whole part and holds the time in its fraction, so
        // 45000.75 is stored as 45000.
        return Variant(TDateTime(std::trunc(value.toDateTime().value)));
    case ftTime: {
        const double d = value.toDateTime().value;
        // The fraction counts as a time of day without sign, even for days before the zero date:
        // -1.25 leaves -0.25, stored as 0.25, which is 06:00.
        return Variant(TDateTime(std::fabs(d - std::trunc(d))));
    }
    case ftDateTime:
        return Variant(value.toDateTime());
    case ftBoolean:
        return Variant(value.toBool());
    }
    return value;
}

// ---- TFieldDefs ----

TFieldDef &TFieldDefs::Add(const QString &name, TFieldType type, int size, bool required)
{
    // The stored definition is handed back so that the caller can set what the arguments leave
    // out, such as InKey. Repeated names are not refused.
    items_.emplace_back(name, type, size, required);
    return items_.back();
}

void TFieldDefs::Add(const TFieldDef &def)
{
    items_.push_back(def);
}

const TFieldDef &TFieldDefs::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return items_[static_cast<size_t>(index)];
}

TFieldDef &TFieldDefs::Items(int index)
{
    // Casting const away is sound because this overload runs only on a non-const list; it shares
    // the range check that way.
    return const_cast<TFieldDef &>(static_cast<const TFieldDefs *>(this)->Items(index));
}

int TFieldDefs::IndexOf(const QString &name) const
{
    // Letter case is ignored, and among repeated names the first one added wins.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

// Returns nullptr for a missing name instead of raising, and otherwise a pointer into the list
// itself, not to a copy.
const TFieldDef *TFieldDefs::Find(const QString &name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

QStringList TFieldDefs::Names() const
{
    QStringList names;
    for (const auto &d : items_)
        names << d.Name;
    return names;
}

// ---- TField ----

TField::TField(TFieldType type, QObject *owner, int defaultSize) : QObject(owner), dataType_(type), size_(defaultSize) {}

// Detaching here keeps the dataset from holding a pointer to a deleted field. TFields::Clear
// resets dataSet_ beforehand, so this step is skipped there.
TField::~TField()
{
    if (dataSet_)
        dataSet_->detachField(this);
}

void TField::SetFieldName(const QString &name)
{
    if (dataSet_ && dataSet_->Active())
        throw EDatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
    fieldName_ = name;
}

void TField::SetSize(int size)
{
    if (dataSet_ && dataSet_->Active())
        throw EDatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
    if (size < 0)
        throw EDatabaseError(QStringLiteral("Tamaño de campo no válido: %1").arg(size));
    size_ = size;
}

void TField::SetFieldKind(TFieldKind kind)
{
    if (dataSet_ && dataSet_->Active())
        throw EDatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
    kind_ = kind;
}

// A width of zero or less counts as not set and gives way to the default of the type.
int TField::DisplayWidth() const
{
    return displayWidth_ > 0 ? displayWidth_ : defaultDisplayWidth();
}

int TField::defaultDisplayWidth() const
{
    return size_ > 0 ? size_ : 20;
}

// Moves the field between datasets, or takes it out with nullptr. All checks run before the
// detach, so a refused move leaves the field where it was.
void TField::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == dataSet_)
        return;
    if ((dataSet && dataSet->Active()) || (dataSet_ && dataSet_->Active()))
        throw EDatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
    // Fields without a name skip the test for repeats, so several of them can be attached at once.
    if (dataSet && !fieldName_.isEmpty() && dataSet->FindField(fieldName_))
        throw EDatabaseError(QStringLiteral("Nombre de campo repetido '%1'").arg(fieldName_));
    if (dataSet_)
        dataSet_->detachField(this);
    if (dataSet)
        dataSet->attachField(this);
}

int TField::Index() const
{
    return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1;
}

Variant TField::Value() const
{
    return valueRef();
}

// Returns the value where the dataset holds it, without a copy. The reference lasts only until the
// dataset changes or moves; Value is the one to use for keeping it longer.
const Variant &TField::valueRef() const
{
    if (!dataSet_)
        throw EDatabaseError(QStringLiteral("El campo '%1' no tiene conjunto de datos").arg(fieldName_));
    return dataSet_->fieldValueRef(this);
}

void TField::SetValue(const Variant &value)
{
    if (!dataSet_)
        throw EDatabaseError(QStringLiteral("El campo '%1' no tiene conjunto de datos").arg(fieldName_));
    dataSet_->setFieldValue(this, value);
}

QString TField::AsString() const
{
    const Variant &v = valueRef();
    // Shortcut past textOf for values already held as text. It gives the right result only where
    // textOf would return that same text, so textIsHeld_ must not be set on a type that formats
    // its values.
    if (textIsHeld_)
        if (const QString *text = v.heldText())
            return *text;
    return textOf(v, false);
}

int32_t TField::AsInteger() const
{
    const Variant &v = valueRef();
    // Null reads as zero here, and as the zero, default or false value in the accessors below. A
    // caller that must tell Null from 0 has to look at Value.
    return v.isNull() ? 0 : v.toInt32();
}

int64_t TField::AsLargeInt() const
{
    const Variant &v = valueRef();
    return v.isNull() ? 0 : v.toInt64();
}

double TField::AsFloat() const
{
    const Variant &v = valueRef();
    return v.isNull() ? 0.0 : v.toDouble();
}

Currency TField::AsCurrency() const
{
    const Variant &v = valueRef();
    return v.isNull() ? Currency{} : v.toCurrency();
}

TDateTime TField::AsDateTime() const
{
    const Variant &v = valueRef();
    return v.isNull() ? TDateTime() : v.toDateTime();
}

bool TField::AsBoolean() const
{
    const Variant &v = valueRef();
    return v.isNull() ? false : v.toBool();
}

void TField::SetAsString(const QString &value)
{
    // Parsing comes first, so a text that valueFromText rejects raises before the dataset is
    // touched.
    SetValue(valueFromText(value));
}

Variant TField::valueFromText(const QString &text) const
{
    return Variant(text);
}

QString TField::textOf(const Variant &value, bool) const
{
    return value.isNull() || value.isEmpty() ? QString() : value.toString();
}

// Integers

QString TIntegerField::textOf(const Variant &value, bool display) const
{
    if (value.isNull() || value.isEmpty())
        return QString();
    // A display format applies only to text meant for showing; AsString asks with display false
    // and gets the plain digits.
    if (display && !DisplayFormat().isEmpty())
        return FormatFloat(DisplayFormat(), static_cast<long double>(value.toInt64()));
    return IntToStr(value.toInt64());
}

// Blank text means Null, not zero. Any 64-bit integer is accepted at this point, so "70000" parses
// whatever the field's type; the narrower limits are in coerceToFieldType.
Variant TIntegerField::valueFromText(const QString &text) const
{
    if (text.trimmed().isEmpty())
        return Variant::null();
    int64_t v = 0;
    if (!TryStrToInt64(text.trimmed(), v))
        throw EConvertError(QStringLiteral("'%1' no es un número entero válido").arg(text));
    return Variant(v);
}

int TIntegerField::defaultDisplayWidth() const
{
    // The widths for Smallint, Word and the default fit the longest value: "-32768" takes 6,
    // "65535" takes 5 and "-2147483648" takes 11. Largeint gets 15, though its lowest value takes
    // 20 characters.
    switch (DataType()) {
    case ftSmallint:
        return 6;
    case ftWord:
        return 5;
    case ftLargeint:
        return 15;
    default:
        return 11;
    }
}

// Floats

QString TFloatField::textOf(const Variant &value, bool display) const
{
    if (value.isNull() || value.isEmpty())
        return QString();
    if (display && !DisplayFormat().isEmpty())
        return FormatFloat(DisplayFormat(), value.toExtended());
    return FloatToStr(value.toExtended());
}

Variant TFloatField::valueFromText(const QString &text) const
{
    if (text.trimmed().isEmpty())
        return Variant::null();
    return Variant(StrToFloat(text.trimmed()));
}

QString TCurrencyField::textOf(const Variant &value, bool display) const
{
    if (value.isNull() || value.isEmpty())
        return QString();
    // The currency layout below is only for display without a format of the field's own; the rest
    // is written as for any float.
    if (!display || !DisplayFormat().isEmpty())
        return TFloatField::textOf(value, display);
    const FormatSettings &fs = formatSettings();
    QString picture = QStringLiteral("#,##0");
    // With two decimals the picture becomes "#,##0.00"; with none the point is left out too.
    if (fs.CurrencyDecimals > 0)
        picture += QStringLiteral(".") + QString(fs.CurrencyDecimals, QLatin1Char('0'));
    const long double v = value.toExtended();
    // The number is formatted without its sign so that the minus can go before the currency text:
    // with "$" and two decimals, -1234.5 shows as -$1,234.50, given a comma for thousands and a
    // point for decimals.
    const QString digits = FormatFloat(picture, v < 0 ? -v : v);
    return (v < 0 ? QStringLiteral("-") : QString()) + fs.CurrencyString + digits;
}

// Dates and times

QString TDateTimeField::textOf(const Variant &value, bool display) const
{
    if (value.isNull() || value.isEmpty())
        return QString();
    const TDateTime dt = value.toDateTime();
    if (display && !DisplayFormat().isEmpty())
        return FormatDateTime(DisplayFormat(), dt);
    switch (DataType()) {
    case ftDate:
        return DateToStr(dt);
    case ftTime:
        return TimeToStr(dt);
    default:
        return DateTimeToStr(dt);
    }
}

Variant TDateTimeField::valueFromText(const QString &text) const
{
    if (text.trimmed().isEmpty())
        return Variant::null();
    switch (DataType()) {
    case ftDate:
        return Variant(StrToDate(text.trimmed()));
    case ftTime:
        return Variant(StrToTime(text.trimmed()));
    default:
        return Variant(StrToDateTime(text.trimmed()));
    }
}

int TDateTimeField::defaultDisplayWidth() const
{
    // Widths come from the length of the format patterns plus some room, not from a formatted
    // value: "dd/mm/yyyy" has 10 characters and gives 12.
    const FormatSettings &fs = formatSettings();
    switch (DataType()) {
    case ftDate:
        return static_cast<int>(fs.ShortDateFormat.size()) + 2;
    case ftTime:
        return static_cast<int>(fs.LongTimeFormat.size()) + 2;
    default:
        return static_cast<int>(fs.ShortDateFormat.size() + fs.LongTimeFormat.size()) + 3;
    }
}

// Booleans

QString TBooleanField::textOf(const Variant &value, bool) const
{
    if (value.isNull() || value.isEmpty())
        return QString();
    // displayValues_ holds the true text, a semicolon and the false text. QStringList::value
    // returns an empty string for a part that is not there, so a list with a single text shows
    // false as blank.
    const QStringList parts = displayValues_.split(QLatin1Char(';'));
    const bool b = value.toBool();
    if (b)
        return parts.value(0);
    return parts.value(1);
}

Variant TBooleanField::valueFromText(const QString &text) const
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return Variant::null();
    const QStringList parts = displayValues_.split(QLatin1Char(';'));
    const QString trueText = parts.value(0);
    const QString falseText = parts.value(1);
    // The configured texts are tried before the words true and false, so that what textOf wrote
    // reads back as the same value. With "False;True" configured, the text "false" therefore gives
    // true. An empty configured text is skipped.
    if (!trueText.isEmpty() && t.compare(trueText, Qt::CaseInsensitive) == 0)
        return Variant(true);
    if (!falseText.isEmpty() && t.compare(falseText, Qt::CaseInsensitive) == 0)
        return Variant(false);
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return Variant(true);
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return Variant(false);
    throw EConvertError(QStringLiteral("'%1' no es un valor lógico válido para el campo '%2'").arg(text, FieldName()));
}

// Blobs and memos

QByteArray TBlobField::AsBytes() const
{
    const Variant v = Value();
    // The bytes are held in the record as text and converted on each call. Null and a blob without
    // content both come out as an empty array.
    return v.isNull() || v.isEmpty() ? QByteArray() : textToBytes(v.toString());
}

void TBlobField::SetAsBytes(const QByteArray &bytes)
{
    SetValue(Variant(bytesToText(bytes)));
}

QString TBlobField::textOf(const Variant &value, bool display) const
{
    // For display only the type matters, not the value: a ftBlob field shows (BLOB). The content
    // itself is returned when display is false.
    if (display)
        return QStringLiteral("(%1)").arg(fieldTypeName(DataType()).toUpper());
    return value.isNull() || value.isEmpty() ? QString() : value.toString();
}

// Unlike the blob version, a memo gives its full text for display as well.
QString TMemoField::textOf(const Variant &value, bool) const
{
    return value.isNull() || value.isEmpty() ? QString() : value.toString();
}

// Factory

TField *CreateField(TFieldType type, QObject *owner)
{
    switch (type) {
    case ftString:
        return new TStringField(owner);
    case ftFixedChar:
        return new TFixedCharField(owner);
    case ftWideString:
        return new TWideStringField(owner);
    case ftSmallint:
        return new TSmallintField(owner);
    case ftInteger:
        return new TIntegerField(owner);
    case ftLargeint:
        return new TLargeintField(owner);
    case ftWord:
        return new TWordField(owner);
    case ftFloat:
        return new TFloatField(owner);
    case ftCurrency:
        return new TCurrencyField(owner);
    case ftDate:
        return new TDateField(owner);
    case ftTime:
        return new TTimeField(owner);
    case ftDateTime:
        return new TDateTimeField(owner);
    case ftBoolean:
        return new TBooleanField(owner);
    case ftMemo:
        return new TMemoField(owner);
    case ftWideMemo:
        return new TWideMemoField(owner);
    case ftBlob:
        return new TBlobField(owner);
    case ftUnknown:
        break;
    }
    // Only types without a field class get here, ftUnknown among them, so callers never receive
    // nullptr.
    throw EDatabaseError(QStringLiteral("No hay clase de campo para el tipo de dato %1").arg(fieldTypeName(type)));
}

TField *CreateField(const TFieldDef &def, QObject *owner)
{
    // The new field belongs to no dataset yet, so the setters below do not meet the open dataset
    // check. Attaching it with SetDataSet is left to the caller.
    TField *f = CreateField(def.DataType, owner);
    f->SetFieldName(def.Name);
    // Only texts other than memos take their size from the definition; other types keep the one
    // set when they were constructed.
    if (isTextType(def.DataType) && def.DataType != ftMemo && def.DataType != ftWideMemo)
        f->SetSize(def.Size);
    f->SetRequired(def.Required);
    f->SetInKey(def.InKey);
    return f;
}

// ---- TFields ----

TField *TFields::Fields(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return items_[static_cast<size_t>(index)];
}

TField *TFields::FindField(const QString &name) const
{
    // Texts that differ in length never compare equal without letter case,
    // and the length test spares the folding compare on every other field.
    for (TField *f : items_)
        if (f->fieldName_.size() == name.size() && f->fieldName_.compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

// For names that must exist: raises where FindField returns nullptr, and puts the dataset's name
// in the message when it has one.
TField *TFields::FieldByName(const QString &name) const
{
    TField *f = FindField(name);
    if (!f) {
        const QString owner = owner_ ? owner_->Name() : QString();
        throw EDatabaseError(owner.isEmpty() ? QStringLiteral("No se encontró el campo '%1'").arg(name)
                                             : QStringLiteral("%1: No se encontró el campo '%2'").arg(owner, name));
    }
    return f;
}

int TFields::IndexOf(const TField *field) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == field)
            return static_cast<int>(i);
    return -1;
}

void TFields::Clear()
{
    if (owner_ && owner_->Active())
        throw EDatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
    std::vector<TField *> doomed;
    // The list is emptied before the first delete, so it never holds a pointer to a field already
    // destroyed.
    doomed.swap(items_);
    for (TField *f : doomed) {
        // Without this the destructor would call detachField on the dataset for each field while
        // the whole list is being dropped.
        f->dataSet_ = nullptr;
        delete f;
    }
    if (owner_) {
        owner_->defaultFields_ = true;
        // The dataset caches field pointers in its key field lists and prepared locate keys, so it
        // has to be told that these fields are gone.
        owner_->fieldsChanged();
    }
}

} // namespace platform

#pragma once
// Parameters of statements and providers: ordered, reachable by position and
// by name, each with a declared data type, a kind and a Variant value.

#include "Fields.h"

#include <QString>
#include <memory>
#include <vector>

namespace platform {

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
using enum TParamType;

class TParam {
public:
    TParam() = default;
    TParam(QString name, TFieldType dataType = ftUnknown, TParamType paramType = ptInput)
        : name_(std::move(name)), dataType_(dataType), paramType_(paramType)
    {
    }

    QString Name() const { return name_; }
    void SetName(const QString &name) { name_ = name; }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type) { dataType_ = type; }
    TParamType ParamType() const { return paramType_; }
    void SetParamType(TParamType type) { paramType_ = type; }

    // Empty until assigned; Null once cleared or assigned Null.
    Variant Value() const { return value_; }
    void SetValue(const Variant &value) { value_ = value; }
    bool IsNull() const { return value_.isNull() || value_.isEmpty(); }
    bool IsAssigned() const { return !value_.isEmpty(); }
    void Clear() { value_ = Variant::null(); }

    // The typed setters also declare the type when none was declared.
    void SetAsString(const QString &v) { assign(ftString, Variant(v)); }
    void SetAsSmallInt(int16_t v) { assign(ftSmallint, Variant(v)); }
    void SetAsInteger(int32_t v) { assign(ftInteger, Variant(v)); }
    void SetAsLargeInt(int64_t v) { assign(ftLargeint, Variant(v)); }
    void SetAsFloat(double v) { assign(ftFloat, Variant(v)); }
    void SetAsCurrency(Currency v) { assign(ftCurrency, Variant(v)); }
    void SetAsDate(TDateTime v) { assign(ftDate, Variant(v)); }
    void SetAsDateTime(TDateTime v) { assign(ftDateTime, Variant(v)); }
    void SetAsBoolean(bool v) { assign(ftBoolean, Variant(v)); }
    void SetAsMemo(const QString &v) { assign(ftMemo, Variant(v)); }
    QString AsString() const { return value_.toString(); }
    int32_t AsInteger() const { return IsNull() ? 0 : value_.toInt32(); }
    int64_t AsLargeInt() const { return IsNull() ? 0 : value_.toInt64(); }
    double AsFloat() const { return IsNull() ? 0.0 : value_.toDouble(); }
    TDateTime AsDateTime() const { return IsNull() ? TDateTime() : value_.toDateTime(); }
    bool AsBoolean() const { return IsNull() ? false : value_.toBool(); }

private:
    void assign(TFieldType type, const Variant &v)
    {
        if (dataType_ == ftUnknown)
            dataType_ = type;
        value_ = v;
    }
    QString name_;
    TFieldType dataType_ = ftUnknown;
    TParamType paramType_ = ptInput;
    Variant value_;
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams &other);
    TParams &operator=(const TParams &other);
    TParams(TParams &&) noexcept = default;
    TParams &operator=(TParams &&) noexcept = default;

    int Count() const { return static_cast<int>(items_.size()); }
    TParam *Items(int index) const; // EListError outside the list
    TParam *operator[](int index) const { return Items(index); }
    TParam *FindParam(const QString &name) const;   // names match without regard to case
    TParam *ParamByName(const QString &name) const; // EDatabaseError "Parameter 'X' not found"
    TParam *CreateParam(TFieldType type, const QString &name, TParamType paramType = ptInput);
    void Clear() { items_.clear(); }
    // The names in a statement, in order of first appearance, each once.
    // Parameters already present keep their type, kind and value; the others go.
    void Rebuild(const QStringList &names);

private:
    std::vector<std::unique_ptr<TParam>> items_;
};

// A statement with its ":NAME" markers replaced by positional "?" markers.
struct TParsedStatement {
    QString text;            // what the database is given
    QStringList markers;     // parameter name of each "?", in order (a name may repeat)
    QStringList uniqueNames; // each name once, in order of first appearance
};

// Finds ":NAME" markers outside quoted literals, quoted identifiers and
// comments; "::" (a type cast) is left alone.
TParsedStatement ParseSqlParams(const QString &sql);

} // namespace platform

#include "WireConversion.h"

#include "platform/core/Exceptions.h"

#include <limits>

namespace platform::remote {

namespace {

QString qstr(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

[[noreturn]] void malformed(uint32_t type, const char *what)
{
    throw EVariantError(QStringLiteral("Valor inválido recibido del servidor de aplicaciones (tipo %1): %2")
                            .arg(type)
                            .arg(QString::fromLatin1(what)));
}

int64_t intMember(const pb::Variant &v, int64_t min, int64_t max)
{
    int64_t x = 0;
    switch (v.value_case()) {
    case pb::Variant::kIntValue:
        x = v.int_value();
        break;
    case pb::Variant::VALUE_NOT_SET:
        break; // proto3 leaves a zero unset when the sender did not mark it
    default:
        malformed(v.type(), "se esperaba un entero");
    }
    if (x < min || x > max)
        malformed(v.type(), "entero fuera del rango de su tipo");
    return x;
}

double doubleMember(const pb::Variant &v)
{
    if (v.value_case() == pb::Variant::kDoubleValue)
        return v.double_value();
    if (v.value_case() == pb::Variant::VALUE_NOT_SET)
        return 0.0;
    malformed(v.type(), "se esperaba un número de punto flotante");
}

QString stringMember(const pb::Variant &v)
{
    if (v.value_case() == pb::Variant::kStringValue)
        return qstr(v.string_value());
    if (v.value_case() == pb::Variant::VALUE_NOT_SET)
        return QString();
    malformed(v.type(), "se esperaba un texto");
}

std::string bytesMember(const pb::Variant &v)
{
    if (v.value_case() == pb::Variant::kBytesValue)
        return v.bytes_value();
    if (v.value_case() == pb::Variant::VALUE_NOT_SET)
        return {};
    malformed(v.type(), "se esperaban bytes");
}

} // namespace

void toWire(const Variant &value, pb::Variant *out)
{
    out->Clear();
    if (value.isArray()) {
        out->set_type(WireArrayOfVariant);
        pb::VariantArray *a = out->mutable_array_value();
        a->set_low_bound(value.lowBound());
        // A 64-bit index: with a high bound of INT32_MAX a 32-bit one would
        // step past it.
        for (int64_t i = value.lowBound(); i <= value.highBound(); ++i)
            toWire(value[int32_t(i)], a->add_items());
        return;
    }
    const VarType t = value.type();
    out->set_type(static_cast<uint32_t>(t));
    switch (t) {
    case VarType::Empty:
    case VarType::Null:
        return;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
        out->set_int_value(value.toInt64());
        return;
    case VarType::UInt64:
        out->set_uint_value(value.toString().toULongLong());
        return;
    case VarType::Single:
    case VarType::Double:
        out->set_double_value(value.toDouble());
        return;
    case VarType::Date:
        out->set_double_value(value.toDateTime().value);
        return;
    case VarType::Currency:
        out->set_currency_scaled(value.toCurrency().scaled);
        return;
    case VarType::Boolean:
        out->set_bool_value(value.toBool());
        return;
    case VarType::OleStr:
    case VarType::String:
    case VarType::UString:
        out->set_string_value(utf8(value.toString()));
        return;
    default:
        throw EVariantError(QStringLiteral("Un valor de tipo %1 no puede enviarse al servidor de aplicaciones")
                                .arg(varTypeName(value.varType())));
    }
}

pb::Variant toWire(const Variant &value)
{
    pb::Variant v;
    toWire(value, &v);
    return v;
}

Variant fromWire(const pb::Variant &v)
{
    const uint32_t type = v.type();
    if (type == WireArrayOfVariant) {
        if (v.value_case() != pb::Variant::kArrayValue && v.value_case() != pb::Variant::VALUE_NOT_SET)
            malformed(type, "se esperaba un arreglo");
        const pb::VariantArray &a = v.array_value();
        const int64_t high = static_cast<int64_t>(a.low_bound()) + a.items_size() - 1;
        if (high > std::numeric_limits<int32_t>::max())
            malformed(type, "límites del arreglo fuera de rango");
        std::vector<Variant> items;
        items.reserve(static_cast<size_t>(a.items_size()));
        for (const pb::Variant &item : a.items())
            items.push_back(fromWire(item));
        return Variant::arrayOf(items, a.low_bound());
    }
    if (type == WireArrayOfByte) {
        const std::string bytes = bytesMember(v);
        std::vector<Variant> items;
        items.reserve(bytes.size());
        for (char c : bytes)
            items.emplace_back(static_cast<uint8_t>(c));
        return Variant::arrayOf(items, 0);
    }
    switch (static_cast<VarType>(type)) {
    case VarType::Empty:
        return Variant();
    case VarType::Null:
        return Variant::null();
    case VarType::SmallInt:
        return Variant(static_cast<int16_t>(intMember(v, INT16_MIN, INT16_MAX)));
    case VarType::Integer:
        return Variant(static_cast<int32_t>(intMember(v, INT32_MIN, INT32_MAX)));
    case VarType::ShortInt:
        return Variant(static_cast<int8_t>(intMember(v, INT8_MIN, INT8_MAX)));
    case VarType::Byte:
        return Variant(static_cast<uint8_t>(intMember(v, 0, UINT8_MAX)));
    case VarType::Word:
        return Variant(static_cast<uint16_t>(intMember(v, 0, UINT16_MAX)));
    case VarType::LongWord:
        return Variant(static_cast<uint32_t>(intMember(v, 0, UINT32_MAX)));
    case VarType::Int64:
        return Variant(static_cast<int64_t>(intMember(v, INT64_MIN, INT64_MAX)));
    case VarType::UInt64:
        if (v.value_case() == pb::Variant::kUintValue)
            return Variant(static_cast<uint64_t>(v.uint_value()));
        if (v.value_case() == pb::Variant::VALUE_NOT_SET)
            return Variant(static_cast<uint64_t>(0));
        malformed(type, "se esperaba un entero sin signo");
    case VarType::Single:
        return Variant(static_cast<float>(doubleMember(v)));
    case VarType::Double:
        return Variant(doubleMember(v));
    case VarType::Date:
        return Variant(TDateTime(doubleMember(v)));
    case VarType::Currency:
        if (v.value_case() == pb::Variant::kCurrencyScaled)
            return Variant(Currency{v.currency_scaled()});
        if (v.value_case() == pb::Variant::VALUE_NOT_SET)
            return Variant(Currency{0});
        malformed(type, "se esperaba un valor de moneda");
    case VarType::Boolean:
        if (v.value_case() == pb::Variant::kBoolValue)
            return Variant(v.bool_value());
        if (v.value_case() == pb::Variant::VALUE_NOT_SET)
            return Variant(false);
        malformed(type, "se esperaba un valor lógico");
    case VarType::OleStr:
    case VarType::String:
        return Variant::ofType(static_cast<VarType>(type), Variant(stringMember(v)));
    case VarType::UString:
        return Variant(stringMember(v));
    default:
        malformed(type, "tipo desconocido");
    }
}

Variant fromWireForField(const pb::Variant &value, TFieldType type)
{
    if ((type == ftBlob || type == ftMemo || type == ftWideMemo) && value.value_case() == pb::Variant::kBytesValue) {
        const std::string &b = value.bytes_value();
        const QByteArray bytes(b.data(), static_cast<qsizetype>(b.size()));
        return Variant(type == ftBlob ? TBlobField::bytesToText(bytes) : QString::fromUtf8(bytes));
    }
    return fromWire(value);
}

void toWireForField(const Variant &value, TFieldType type, pb::Variant *out)
{
    if (type == ftBlob && !value.isNull() && !value.isEmpty() && !value.isArray()) {
        out->Clear();
        out->set_type(WireArrayOfByte);
        const QByteArray bytes = TBlobField::textToBytes(value.toString());
        out->set_bytes_value(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        return;
    }
    toWire(value, out);
}

TFieldType fromWireFieldType(pb::FieldType type, int scale)
{
    switch (type) {
    case pb::FIELD_STRING:
        return ftString;
    case pb::FIELD_FIXED_CHAR:
        return ftFixedChar;
    case pb::FIELD_WIDE_STRING:
        return ftWideString;
    case pb::FIELD_SMALLINT:
    case pb::FIELD_SHORTINT:
        return ftSmallint;
    case pb::FIELD_INTEGER:
    case pb::FIELD_AUTOINC:
        return ftInteger;
    case pb::FIELD_LARGEINT:
    case pb::FIELD_LONGWORD:
        return ftLargeint;
    case pb::FIELD_WORD:
    case pb::FIELD_BYTE:
        return ftWord;
    case pb::FIELD_BOOLEAN:
        return ftBoolean;
    case pb::FIELD_FLOAT:
        return ftFloat;
    case pb::FIELD_CURRENCY:
        return ftCurrency;
    case pb::FIELD_BCD:
        // Up to four decimals a decimal column is held exactly as currency.
        return scale <= 4 ? ftCurrency : ftFloat;
    case pb::FIELD_DATE:
        return ftDate;
    case pb::FIELD_TIME:
        return ftTime;
    case pb::FIELD_DATETIME:
        return ftDateTime;
    case pb::FIELD_BLOB:
    case pb::FIELD_GRAPHIC:
        return ftBlob;
    case pb::FIELD_MEMO:
        return ftMemo;
    default:
        return ftUnknown;
    }
}

pb::FieldType toWireFieldType(TFieldType type)
{
    switch (type) {
    case ftString:
        return pb::FIELD_STRING;
    case ftFixedChar:
        return pb::FIELD_FIXED_CHAR;
    case ftWideString:
        return pb::FIELD_WIDE_STRING;
    case ftSmallint:
        return pb::FIELD_SMALLINT;
    case ftInteger:
        return pb::FIELD_INTEGER;
    case ftLargeint:
        return pb::FIELD_LARGEINT;
    case ftWord:
        return pb::FIELD_WORD;
    case ftFloat:
        return pb::FIELD_FLOAT;
    case ftCurrency:
        return pb::FIELD_CURRENCY;
    case ftDate:
        return pb::FIELD_DATE;
    case ftTime:
        return pb::FIELD_TIME;
    case ftDateTime:
        return pb::FIELD_DATETIME;
    case ftBoolean:
        return pb::FIELD_BOOLEAN;
    case ftMemo:
    case ftWideMemo:
        return pb::FIELD_MEMO;
    case ftBlob:
        return pb::FIELD_BLOB;
    default:
        return pb::FIELD_UNKNOWN;
    }
}

TFieldDef fromWireFieldDef(const pb::FieldDef &def)
{
    TFieldDef d(qstr(def.name()), fromWireFieldType(def.type(), def.scale()), 0, def.required());
    if (isTextType(d.DataType) && d.DataType != ftMemo && d.DataType != ftWideMemo)
        d.Size = std::max(0, def.size());
    d.InKey = def.key();
    return d;
}

void toWireFieldDef(const TFieldDef &def, pb::FieldDef *out)
{
    out->set_name(utf8(def.Name));
    out->set_type(toWireFieldType(def.DataType));
    out->set_size(def.Size);
    out->set_required(def.Required);
    out->set_key(def.InKey);
}

void toWireParam(const TParam &param, pb::Param *out)
{
    out->set_name(utf8(param.Name()));
    toWireForField(param.Value(), param.DataType(), out->mutable_value());
    out->set_data_type(toWireFieldType(param.DataType()));
    switch (param.ParamType()) {
    case ptOutput:
    case ptResult:
        out->set_direction(pb::Param::OUTPUT);
        break;
    case ptInputOutput:
        out->set_direction(pb::Param::INPUT_OUTPUT);
        break;
    default:
        out->set_direction(pb::Param::INPUT);
    }
}

} // namespace platform::remote

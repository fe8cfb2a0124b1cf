/*
 * Translates column values, field types, field definitions and parameters between the dataset's
 * classes and the protobuf messages. The two value functions treat binary and memo columns
 * themselves and leave the rest to the shared codec; definitions and parameters are built on top
 * of them and of the type tables. Several wire types share one field type, so a type that goes in
 * and out again may come back as a different one.
 */
#include "WireConversion.h"

#include "platform/core/Exceptions.h"
#include "wire/WireText.h"

#include <limits>

namespace platform::remote {

using vgn::wire::qstr;
using vgn::wire::utf8;

Variant fromWireForField(const pb::Variant &value, TFieldType type)
{
    // Bytes are read according to the column: C3 A9 becomes two characters in a blob, one per
    // byte, but the single letter é in a memo, where it is UTF-8. Nulls and values that are not
    // bytes take the shared path.
    if ((type == ftBlob || type == ftMemo || type == ftWideMemo) && value.value_case() == pb::Variant::kBytesValue) {
        const std::string &b = value.bytes_value();
        const QByteArray bytes(b.data(), static_cast<qsizetype>(b.size()));
        return Variant(type == ftBlob ? TBlobField::bytesToText(bytes) : QString::fromUtf8(bytes));
    }
    return fromWire(value);
}

void toWireForField(const Variant &value, TFieldType type, pb::Variant *out)
{
    // Nulls, empty values and arrays are left to the shared codec. Memos are not handled here
    // either, unlike on the way in.
    if (type == ftBlob && !value.isNull() && !value.isEmpty() && !value.isArray()) {
        // The message may still hold an earlier value.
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
    // Types without a counterpart move to a wider one: a byte becomes ftWord, a longword
    // ftLargeint. ftUnknown is a valid result, which the dataset later settles from the column's
    // values.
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
    // Not an exact inverse of fromWireFieldType: a graphic column returns as FIELD_BLOB, and a BCD
    // column of scale 2, held as currency, returns as FIELD_CURRENCY.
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
    // Size applies to text of bounded length; memos and other types keep 0. A negative size from
    // the wire also becomes 0.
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
    // Encoded by the parameter's own type, so a blob parameter travels as bytes just as a blob
    // column does.
    toWireForField(param.Value(), param.DataType(), out->mutable_value());
    out->set_data_type(toWireFieldType(param.DataType()));
    // A function result counts as output; kinds not listed are sent as input.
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

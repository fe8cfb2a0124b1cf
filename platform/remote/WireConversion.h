#pragma once
// The client tier's part of the wire codec: dataset columns, field
// definitions and parameters. Values themselves go through the shared codec
// (wire/WireValue.h). Only the implementation files of this folder and its
// tests include this header: it brings in the generated protobuf code.

#include "platform/data/Fields.h"
#include "platform/data/Params.h"
#include "wire/WireValue.h"

namespace platform::remote {

namespace pb = ::vgn::appserver;

constexpr uint32_t WireArrayOfVariant = vgn::wire::ArrayOfVariant;
constexpr uint32_t WireArrayOfByte = vgn::wire::ArrayOfByte;
using vgn::wire::fromWire;
using vgn::wire::toWire;
// A value of a dataset column: binary columns keep their bytes as the
// one-character-per-byte text that blob fields hold.
Variant fromWireForField(const pb::Variant &value, TFieldType type);
// The wire form of a column value (blob texts travel as bytes).
void toWireForField(const Variant &value, TFieldType type, pb::Variant *out);

TFieldType fromWireFieldType(pb::FieldType type, int scale = 0);
pb::FieldType toWireFieldType(TFieldType type);
TFieldDef fromWireFieldDef(const pb::FieldDef &def);
void toWireFieldDef(const TFieldDef &def, pb::FieldDef *out);

void toWireParam(const TParam &param, pb::Param *out);

} // namespace platform::remote

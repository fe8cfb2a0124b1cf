#pragma once
// Values and field definitions between the platform's types and the wire
// contract. Only the implementation files of this folder and its tests
// include this header: it brings in the generated protobuf code.

#include "appserver.pb.h"
#include "platform/core/Variant.h"
#include "platform/data/Fields.h"
#include "platform/data/Params.h"

namespace platform::remote {

namespace pb = ::vgn::appserver;

// Wire type codes that have no VarType of their own.
constexpr uint32_t WireArrayOfVariant = VarArrayFlag | static_cast<uint16_t>(VarType::Variant); // 0x200C
constexpr uint32_t WireArrayOfByte = VarArrayFlag | static_cast<uint16_t>(VarType::Byte);       // 0x2011

// Keeps the type code, empty apart from Null, and arrays with their bounds.
// EVariantError for a value the contract cannot carry (dispatch, error codes).
void toWire(const Variant &value, pb::Variant *out);
pb::Variant toWire(const Variant &value);
// EVariantError for an unknown type code, a member that does not fit the
// code, or an integer outside its code's range. A byte array becomes a
// variant array of Byte elements.
Variant fromWire(const pb::Variant &value);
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

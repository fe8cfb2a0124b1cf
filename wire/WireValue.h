#pragma once
// Values on the wire. A value travels as its OLE type code (platform::VarType)
// and one member of the contract's Variant message; both tiers read and write
// them through these functions only. Includes the generated contract: only
// implementation files include this header.

#include "appserver.pb.h"
#include "platform/core/DateTime.h"
#include "platform/core/Variant.h"

#include <QDate>
#include <QDateTime>
#include <optional>

namespace vgn::wire {

namespace pb = ::vgn::appserver;
using platform::VarType;

constexpr uint32_t code(VarType t)
{
    return static_cast<uint32_t>(t);
}
constexpr uint32_t ArrayFlag = platform::VarArrayFlag;
// Codes that have no VarType of their own.
constexpr uint32_t ArrayOfVariant = ArrayFlag | code(VarType::Variant); // 0x200C
constexpr uint32_t ArrayOfByte = ArrayFlag | code(VarType::Byte);       // 0x2011

// ---- dates: days since 1899-12-30, the fraction the time of day ----
// One range on both tiers: 0001-01-01 00:00 to 9999-12-31 23:59:59.999.
constexpr int64_t FirstDay = -693593; // 0001-01-01
constexpr int64_t LastDay = 2958465;  // 9999-12-31

// The wire value of a calendar date and the milliseconds of its day, in
// wall time; nothing for a date outside the range. Before the epoch the
// whole part counts back while the fraction still counts forward.
std::optional<double> dateToWire(QDate date, int msOfDay);
// The local wall time of a wire date; invalid outside the range and for NaN.
QDateTime dateFromWire(double days);
bool dateInRange(double days);

// ---- currency: the value times 10,000 ----
// Rounded half away from zero at the fourth decimal of the value's decimal
// form (so 1.00005 held as 1.0000499999... still rounds up); nothing when
// the value does not fit in 64 bits.
std::optional<int64_t> currencyToWire(double value);
double currencyFromWire(int64_t scaled);

// ---- platform::Variant ----
// Keeps the type code, empty apart from Null, and arrays with their bounds.
// EVariantError for a value the contract cannot carry (dispatch, error codes).
void toWire(const platform::Variant &value, pb::Variant *out);
pb::Variant toWire(const platform::Variant &value);
// EVariantError for an unknown type code, a member that does not fit the
// code, an integer outside its code's range or a date outside the range. A
// byte array becomes a variant array of Byte elements.
platform::Variant fromWire(const pb::Variant &value);

// ---- chunks ----
// The arena a stream of chunks is parsed into or built in, emptied after
// each chunk: blocks from 64 KiB growing to 1 MiB, the size of a chunk.
google::protobuf::ArenaOptions chunkArenaOptions();

// ---- chunks by column ----
// A value in and out of a column without a change: what the reader gives is
// the message that went in. False for a value a column cannot hold (an array).
bool appendToColumn(const pb::Variant &value, pb::ValueColumn *column);

// Reads a column's values in order. EVariantError for a column whose streams
// do not hold the values its codes name.
class ColumnReader {
public:
    explicit ColumnReader(const pb::ValueColumn &column);
    int size() const { return column_->types_size(); }
    // The next value into `out`, which is cleared first.
    void next(pb::Variant *out);

private:
    const pb::ValueColumn *column_;
    int at_ = 0, ints_ = 0, uints_ = 0, doubles_ = 0, texts_ = 0;
    size_t textAt_ = 0;
};

} // namespace vgn::wire

#pragma once
// Variant: the tagged value of the system's late-bound calls and datasets.
// Keeps the OLE type codes, keeps empty apart from Null, and carries
// one-dimensional variant arrays with their bounds. Arrays have value
// semantics (a copy is a copy), shared until one side writes.

#include "DateTime.h"

#include <QString>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

// OLE variant type codes.
enum class VarType : uint16_t {
    Empty = 0,
    Null = 1,
    SmallInt = 2,
    Integer = 3,
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,
    OleStr = 8,
    Dispatch = 9,
    Error = 10,
    Boolean = 11,
    Variant = 12,
    ShortInt = 16,
    Byte = 17,
    Word = 18,
    LongWord = 19,
    Int64 = 20,
    UInt64 = 21,
    String = 256,
    UString = 258,
};
constexpr uint16_t VarArrayFlag = 0x2000;

// Fixed-point currency: the value times 10,000 in a 64-bit integer.
struct Currency {
    int64_t scaled = 0;
    // Rounds half away from zero at the fourth decimal of the value's 18-digit
    // decimal form; EVariantError beyond the range.
    static Currency fromDouble(long double v);
    long double toExtended() const { return static_cast<long double>(scaled) / 10000.0L; }
    friend bool operator==(Currency, Currency) = default;
};

class Variant {
public:
    Variant() = default; // empty
    Variant(bool v);
    Variant(int8_t v);
    Variant(uint8_t v);
    Variant(int16_t v);
    Variant(uint16_t v);
    Variant(int32_t v);
    Variant(uint32_t v);
    Variant(int64_t v);
    Variant(uint64_t v);
    // The 64-bit (or 32-bit) integer spellings that are not the fixed-width
    // types above on this platform (qint64 is long long, int64_t is long).
    template <typename T>
    requires(
        (std::is_same_v<
             T,
             long> || std::is_same_v<T, long long> || std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>)&&!std::
            is_same_v<T, int32_t> && !std::is_same_v<T, int64_t> && !std::is_same_v<T, uint32_t> && !std::is_same_v<T, uint64_t>)
        Variant(T v)
        : Variant(static_cast<std::conditional_t<std::is_signed_v<T>, std::conditional_t<sizeof(T) == 4, int32_t, int64_t>,
                                                 std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>(v))
    {
    }
    Variant(float v);
    Variant(double v);
    Variant(long double v); // held as double: OLE has no extended type
    Variant(Currency v);
    Variant(TDateTime v);
    Variant(const QString &v);  // UString
    Variant(const char *v);     // UString, UTF-8 source text
    Variant(const char16_t *v); // UString

    static Variant null();
    static Variant empty() { return {}; }
    // A value of an explicit type code (the text form when the code is OleStr or String).
    static Variant ofType(VarType type, const Variant &value);

    // Arrays: one dimension, bounds inclusive, elements Variant.
    static Variant createArray(int32_t lowBound, int32_t highBound);
    static Variant arrayOf(std::initializer_list<Variant> items); // bounds 0 .. n-1
    static Variant arrayOf(const std::vector<Variant> &items, int32_t lowBound = 0);

    // The OLE type code; for an array, VarArrayFlag | element type (Variant).
    uint16_t varType() const;
    VarType type() const; // element-free code; Variant for an array
    bool isEmpty() const { return type_ == VarType::Empty; }
    bool isNull() const { return type_ == VarType::Null; }
    bool isArray() const;
    bool isNumeric() const; // integer, float or currency types
    bool isOrdinal() const; // integer types and Boolean
    bool isText() const;

    int32_t lowBound() const; // EVariantError when not an array
    int32_t highBound() const;
    int32_t arrayLength() const { return highBound() - lowBound() + 1; }
    // Element access; EVariantError outside the bounds or when not an array.
    const Variant &operator[](int32_t index) const;
    Variant &operator[](int32_t index);
    void redimHigh(int32_t highBound); // keeps the elements that fit

    // Conversions by the platform's rules. Texts convert through the regional
    // settings; Null raises EVariantError except toString() (empty text);
    // empty converts to 0, false, empty text and date 0. A value that does not
    // convert raises EVariantError, one out of the target's range too. Floats
    // and currency become whole numbers with halves going to the even
    // neighbour; Boolean true is -1; texts "True" and "False" (any case) and
    // numeric texts convert to Boolean; toString gives "True"/"False", whole
    // numbers plainly, floats by FloatToStr and dates by DateTimeToStr. A
    // double becomes currency by its 15 significant digits (the digits it
    // holds), a text by its full value.
    int32_t toInt32() const;
    int64_t toInt64() const;
    double toDouble() const;
    long double toExtended() const;
    Currency toCurrency() const;
    TDateTime toDateTime() const;
    bool toBool() const;
    QString toString() const;
    // The value as it is held, for readers on hot paths that must neither copy
    // nor convert: the text of a text variant, the number of a signed integer
    // one (any width); nullptr for every other kind.
    const QString *heldText() const { return std::get_if<QString>(&data_); }
    const int64_t *heldInt() const { return std::get_if<int64_t>(&data_); }

    // Comparison by the platform's rules: numbers numerically, texts as texts
    // (case-sensitive, by UTF-16 code unit), a number against a numeric text
    // numerically, a date against a text read as a date, Booleans as -1 and 0,
    // Null and empty equal only to their own kind and ordered first (empty
    // before Null). The ordering raises EVariantError for a text that does not
    // convert to the other side's kind and for arrays; equality then answers
    // false instead, and arrays are equal with equal bounds and elements.
    friend bool operator==(const Variant &a, const Variant &b);
    friend std::partial_ordering operator<=>(const Variant &a, const Variant &b);

    // Same type and same value, no conversion (for tests and caches).
    bool sameAs(const Variant &other) const;

private:
    friend struct VariantAccess;
    struct NullTag {
        bool operator==(const NullTag &) const = default;
    };
    struct Array {
        int32_t low = 0;
        std::vector<Variant> items;
    };
    using Storage =
        std::variant<std::monostate, NullTag, int64_t, uint64_t, double, Currency, bool, QString, std::shared_ptr<Array>>;
    Variant(VarType t, Storage s) : type_(t), data_(std::move(s)) {}
    void detach();

    VarType type_ = VarType::Empty;
    Storage data_;
};

// A text for the type code, as messages show it ("Integer", "String", ...).
QString varTypeName(uint16_t varType);

} // namespace platform

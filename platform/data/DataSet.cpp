#include "DataSet.h"

#include "FilterExpression.h"
#include "platform/core/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace platform {

namespace {

// Exact locates are served by an open-addressing table of (hash, position)
// built on first use. Values are compared as brought to the field's type, so
// 5, 5.0 and '5' on an integer field are one key: integers by their number,
// floats, currency and dates by the bits of their double (every NaN one key),
// Booleans by their truth and every other type by its text. Keys of integer
// fields whose ranges fit together in 64 bits are packed into one number and
// compared without reading the records.

enum class KeyKind : uint8_t { Integer, Real, Boolean, Text };

// The kind decides both how a value is hashed and how it is compared, so one field must have the
// same kind in building and in searching. Types not named here fall to Text.
KeyKind keyKindOf(TFieldType type)
{
    if (isIntegerType(type))
        return KeyKind::Integer;
    if (type == ftFloat || type == ftCurrency || isDateTimeType(type))
        return KeyKind::Real;
    if (type == ftBoolean)
        return KeyKind::Boolean;
    return KeyKind::Text;
}

bool isNone(const Variant &v)
{
    return v.isNull() || v.isEmpty();
}

int64_t integerKey(const Variant &v)
{
    // The held number is read directly when there is one; conversion is left for values stored in
    // another form.
    const int64_t *held = v.heldInt();
    return held ? *held : v.toInt64();
}

uint64_t realKey(TFieldType type, const Variant &v)
{
    // Currency and dates go through the number their own type holds, so a stored value and a
    // searched one must both pass through the same field type to get the same bits.
    double d = type == ftCurrency ? static_cast<double>(v.toCurrency().toExtended())
                                  : (isDateTimeType(type) ? v.toDateTime().value : v.toDouble());
    // NaN has many bit patterns and does not equal itself; one fixed pattern lets NaN values be
    // found and treated as duplicates of each other.
    if (std::isnan(d))
        d = std::numeric_limits<double>::quiet_NaN();
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// A text compared in place when the variant holds one.
struct KeyText {
    // Points either into the variant or at this object's own converted. The variant must therefore
    // outlive this object, and a copy of the object would still point at the first one's
    // converted.
    const QString *text;
    QString converted;
    explicit KeyText(const Variant &v) : text(v.heldText())
    {
        if (!text) {
            converted = v.toString();
            text = &converted;
        }
    }
};

// Each step, a shift with xor or an odd multiplication, can be undone modulo 2^64, so two
// different inputs give two different results. Collisions in a table then come from masking to its
// size, not from this function. Zero stays zero.
uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// A text's hash over its UTF-16 units, eight bytes at a time: a multiply and
// a rotation per word and one full mix at the end, which spreads every word's
// bits over the result; the codes of a lookup table are short, so the
// per-word step is what a locate pays.
uint64_t textHash(const QString &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.constData());
    size_t n = static_cast<size_t>(s.size()) * sizeof(QChar);
    // The length in bytes takes part from the start, so texts that differ only in how many zero
    // units they end with do not begin from the same state.
    uint64_t h = 0x243f6a8885a308d3ULL ^ n;
    // Whole eight-byte words are taken here and the rest below. A text of five UTF-16 units has 10
    // bytes: one pass through the loop, then 2 bytes left in n.
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = std::rotl((h ^ w) * 0x9e3779b97f4a7c15ULL, 29);
    }
    uint64_t w = 0;
    // Fewer than eight bytes remain, and w was zeroed first, so the bytes not copied have a fixed
    // value and equal texts give equal hashes.
    std::memcpy(&w, p, n);
    return mix(h ^ w ^ (uint64_t(n) << 56));
}

bool sameText(const QString &a, const QString &b)
{
    return a.size() == b.size() && std::memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size()) * sizeof(QChar)) == 0;
}

// Values that partEqual calls equal must hash alike here, or a search would stop at a free entry
// before reaching its match. The reverse is not needed: a shared hash is settled by partEqual.
uint64_t partHash(KeyKind kind, TFieldType type, const Variant &v)
{
    // Absent values share one fixed hash, which lets a key of several fields with a Null in it be
    // stored and found like any other.
    if (isNone(v))
        return 0x9e3779b97f4a7c15ULL;
    switch (kind) {
    case KeyKind::Integer:
        return static_cast<uint64_t>(integerKey(v));
    case KeyKind::Real:
        return realKey(type, v);
    case KeyKind::Boolean:
        return v.toBool() ? 3 : 2;
    case KeyKind::Text:
        break;
    }
    const KeyText t(v);
    return textHash(*t.text);
}

bool partEqual(KeyKind kind, TFieldType type, const Variant &a, const Variant &b)
{
    const bool an = isNone(a), bn = isNone(b);
    // Two absent values match each other, and an absent one does not match a present one, not even
    // an empty text.
    if (an || bn)
        return an && bn;
    switch (kind) {
    case KeyKind::Integer:
        return integerKey(a) == integerKey(b);
    case KeyKind::Real:
        return realKey(type, a) == realKey(type, b);
    case KeyKind::Boolean:
        return a.toBool() == b.toBool();
    case KeyKind::Text:
        break;
    }
    const QString *ta = a.heldText(), *tb = b.heldText();
    // With both texts held there is nothing to convert or copy; the KeyText route below serves
    // values stored in another form.
    if (ta && tb)
        return sameText(*ta, *tb);
    const KeyText ka(a), kb(b);
    return sameText(*ka.text, *kb.text);
}

// Whether a whole number can be held by an integer field of the type.
bool fitsIntegerType(TFieldType t, int64_t n)
{
    // Types without a case here accept the full 64-bit range. For a 16-bit signed field 32767
    // passes and 32768 does not.
    switch (t) {
    case ftSmallint:
        return n >= -32768 && n <= 32767;
    case ftWord:
        return n >= 0 && n <= 65535;
    case ftInteger:
        return n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
    default:
        return true;
    }
}

// Kept out of line and marked cold so that building the message adds nothing to the path of a
// Locate that succeeds.
[[noreturn, gnu::noinline, gnu::cold]] void throwKeyCount(size_t values, size_t fields)
{
    throw EDatabaseError(QStringLiteral("%1 key values given for %2 key fields").arg(values).arg(fields));
}

std::atomic<uint64_t> stampCounter{1};
uint64_t newStamp()
{
    return stampCounter.fetch_add(1, std::memory_order_relaxed);
}

// Gives functions that return a reference a Null that outlives the call.
const Variant &sharedNull()
{
    static const Variant null = Variant::null();
    return null;
}

} // namespace

namespace {

// Storage for large index tables on pages the kernel may back with huge
// pages: a probe lands anywhere in the table, and on small pages nearly every
// probe of a large table also misses the address translation cache.
template <class T> struct TableAllocator {
    using value_type = T;
    static constexpr size_t kHuge = size_t(2) << 20;
    TableAllocator() = default;
    template <class U> TableAllocator(const TableAllocator<U> &) noexcept {}
    T *allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < kHuge)
            return std::allocator<T>().allocate(n);
        void *p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
        if (!p)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE); // a hint: small pages still serve
#endif
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) noexcept
    {
        if (n * sizeof(T) < kHuge)
            std::allocator<T>().deallocate(p, n);
        else
            std::free(p);
    }
    friend bool operator==(const TableAllocator &, const TableAllocator &)
    {
        return true;
    }
};

} // namespace

// What a probe found besides the position: the record's values and, for an
// index that carries it, the value its caller reads.
struct LocateHit {
    // Points into the dataset's records, while answer points into the index's own table. Both are
    // good only until the indexes are dropped.
    const Variant *record = nullptr;
    const Variant *answer = nullptr;
};

struct LocateIndex {
    using Hit = LocateHit;
    // keySlots, types and kinds run in parallel, one element per key field in the order the key
    // names them; searched values must come in that order too.
    std::vector<int> keySlots;
    std::vector<TFieldType> types;
    std::vector<KeyKind> kinds;
    int nullPosition = -1; // one-field indexes: the first Null, which the table leaves out

    // Packed integer keys: each field's value less its smallest one, shifted
    // into its own bits.
    bool packed = false;
    // Two fields holding 1..10 and 2020..2023 have spans 9 and 3, so they take 4 bits at shift 0
    // and 2 bits at shift 4. The key (5, 2022) has offsets 4 and 2 and packs to 4 | 2 << 4 = 36.
    struct PackedPart {
        int64_t low, high; // the values held; every one fits its field's type
        uint64_t span;     // high - low: a value outside is farther than this above low
        int shift;
    };
    std::vector<PackedPart> parts;
    struct PackedEntry {
        uint64_t key;
        const Variant *record;
        int32_t pos; // -1: free
    };
    std::vector<PackedEntry, TableAllocator<PackedEntry>> packedTable;
    // A key prepared with the field its caller reads after every locate keeps
    // a copy of that value beside the key, in the same cache line, so that
    // the answer of a located key is read without visiting the record. The
    // copy stays true because the index is dropped whenever the records change.
    struct alignas(64) CarriedEntry : PackedEntry {
        Variant answer;
    };
    // Filled instead of packedTable when answerSlot is set; the two are not used together.
    std::vector<CarriedEntry, TableAllocator<CarriedEntry>> carriedTable;
    int answerSlot = -1; // the slot carried; -1: none

    // Every other key: the hash's high half and the record's values, which the
    // index may point at because it is dropped whenever the records change.
    struct Entry {
        // Lets most entries of other keys be passed over without touching their records. The low
        // half of the hash chooses the entry, so the high half adds information that the position
        // does not already give.
        uint32_t tag;
        int32_t pos; // -1: free
        const Variant *record;
    };
    std::vector<Entry, TableAllocator<Entry>> table;
    // Size of the table in use less one. It is shared by the three tables, which works because
    // build() fills one of them.
    size_t mask = 0;

    // A one-field text key keeps short texts in its entry, so that a probe
    // compares them without visiting the record or the text's own storage
    // (two dependent reads that would miss the cache on a large table); a
    // longer text, or a value held as another kind, is compared in its
    // record. The copy stays true because the index is dropped whenever the
    // records change.
    static constexpr uint16_t kInRecord = 0xffff; // len: compare in the record
    struct TextEntry {
        uint16_t tag;
        uint16_t len;
        int32_t pos; // -1: free
        const Variant *record;
        uint64_t text[2]; // the short text's UTF-16 units, zero-padded
    };
    static_assert(sizeof(TextEntry) == 32);
    std::vector<TextEntry, TableAllocator<TextEntry>> textTable;
    bool textKeyed = false;

    // Must give the same number as hashOfRecord for equal keys. The two differ only in where the
    // values come from: separate pointers here, slots of a record there.
    uint64_t hashOf(const Variant *const *values) const
    {
        uint64_t h = 0;
        // Mixing after every field makes the order of the values count. The added k + 1 keeps a
        // leading integer 0 from leaving h at zero, since mix(0) is 0.
        for (size_t k = 0; k < keySlots.size(); ++k)
            h = mix(h ^ partHash(kinds[k], types[k], *values[k]) ^ (k + 1));
        return h;
    }
    uint64_t hashOfRecord(const Variant *record) const
    {
        uint64_t h = 0;
        for (size_t k = 0; k < keySlots.size(); ++k)
            h = mix(h ^ partHash(kinds[k], types[k], record[keySlots[k]]) ^ (k + 1));
        return h;
    }
    bool equal(const Variant *record, const Variant *const *values) const
    {
        for (size_t k = 0; k < keySlots.size(); ++k)
            if (!partEqual(kinds[k], types[k], record[keySlots[k]], *values[k]))
                return false;
        return true;
    }
    // Used while building, to recognise a row whose key is already in the table.
    bool equalRecords(const Variant *a, const Variant *b) const
    {
        for (size_t k = 0; k < keySlots.size(); ++k)
            if (!partEqual(kinds[k], types[k], a[keySlots[k]], b[keySlots[k]]))
                return false;
        return true;
    }
    static size_t tableSize(size_t count)
    {
        // A power of two lets a mask replace a division, and at least twice the count leaves free
        // entries for probes to stop at. Five rows need 10 and get 16; no rows get 8.
        size_t n = 8;
        while (n < count * 2)
            n <<= 1;
        return n;
    }

    // The packed form of searched integers; false when one is Null or lies
    // outside the values held, so no record can match.
    bool pack(const Variant *const *values, uint64_t &key) const
    {
        // Bits are joined with |=, so the key has to start at zero.
        key = 0;
        for (size_t k = 0; k < keySlots.size(); ++k) {
            // A packed index holds no Null, so a Null searched matches nothing.
            if (isNone(*values[k]))
                return false;
            const int64_t v = integerKey(*values[k]);
            const PackedPart &part = parts[k];
            // Rejecting values outside the range is what keeps each offset within its own bits; a
            // larger one would spill into the next field and could match a different key.
            if (v < part.low || v > part.high)
                return false;
            key |= (static_cast<uint64_t>(v) - static_cast<uint64_t>(part.low)) << part.shift;
        }
        return true;
    }

    void build(const std::vector<TRecord> &records, const std::vector<int> &view)
    {
        const bool single = keySlots.size() == 1;
        packed = std::all_of(kinds.begin(), kinds.end(), [](KeyKind k) { return k == KeyKind::Integer; })
                 && preparePacking(records, view);
        if (packed) {
            if (answerSlot >= 0) {
                carriedTable.assign(tableSize(view.size()), CarriedEntry{{0, nullptr, -1}, Variant()});
                fillPacked(carriedTable, records, view);
            } else {
                packedTable.assign(tableSize(view.size()), PackedEntry{0, nullptr, -1});
                fillPacked(packedTable, records, view);
            }
            return;
        }
        answerSlot = -1; // a hashed key is compared in its record, which is then at hand
        if (single && kinds[0] == KeyKind::Text) {
            buildText(records, view);
            return;
        }
        table.assign(tableSize(view.size()), Entry{0, -1, nullptr});
        mask = table.size() - 1;
        for (size_t pos = 0; pos < view.size(); ++pos) {
            const Variant *r = records[static_cast<size_t>(view[pos])].data();
            if (single && isNone(r[keySlots[0]])) {
                if (nullPosition < 0)
                    nullPosition = static_cast<int>(pos);
                continue;
            }
            const uint64_t h = hashOfRecord(r);
            const uint32_t tag = static_cast<uint32_t>(h >> 32);
            for (size_t i = h & mask;; i = (i + 1) & mask) {
                Entry &e = table[i];
                if (e.pos < 0) {
                    e = {tag, static_cast<int32_t>(pos), r};
                    break;
                }
                if (e.tag == tag && equalRecords(e.record, r))
                    break;
            }
        }
    }

    // A text as an entry holds it: a short one as its units zero-padded to
    // two words (read with loads that stay inside the text, the bytes of
    // an overlapping load that belong to the first word shifted out), its
    // length, and a hash of the two words; a longer one with kInRecord and
    // the hash of its whole text. The slot comes from the hash's low bits,
    // the entry's tag from its high ones.
    struct TextProbe {
        uint64_t text[2] = {0, 0};
        uint16_t len = kInRecord;
        uint64_t hash = 0;
        explicit TextProbe(const QString &s)
        {
            const auto *p = reinterpret_cast<const unsigned char *>(s.constData());
            const size_t n = static_cast<size_t>(s.size()) * sizeof(char16_t);
            if (n > sizeof text) {
                hash = textHash(s);
                return;
            }
            len = static_cast<uint16_t>(s.size());
            if (n >= 8) {
                std::memcpy(&text[0], p, 8);
                if (n > 8) {
                    std::memcpy(&text[1], p + n - 8, 8);
                    text[1] >>= 8 * (16 - n);
                }
            } else if (n >= 4) {
                uint32_t lo, hi;
                std::memcpy(&lo, p, 4);
                std::memcpy(&hi, p + n - 4, 4);
                text[0] = lo | ((uint64_t(hi) >> (8 * (8 - n))) << 32);
            } else if (n == 2) {
                uint16_t u;
                std::memcpy(&u, p, 2);
                text[0] = u;
            }
            hash = mix((text[0] * 0x9e3779b97f4a7c15ULL) ^ std::rotl(text[1], 31) ^ (uint64_t(n) << 56));
        }
        uint16_t tag() const { return static_cast<uint16_t>(hash >> 48); }
    };

    void buildText(const std::vector<TRecord> &records, const std::vector<int> &view)
    {
        textKeyed = true;
        textTable.assign(tableSize(view.size()), TextEntry{0, 0, -1, nullptr, {}});
        mask = textTable.size() - 1;
        const int slot = keySlots[0];
        for (size_t pos = 0; pos < view.size(); ++pos) {
            const Variant *r = records[static_cast<size_t>(view[pos])].data();
            const Variant &v = r[slot];
            if (isNone(v)) {
                if (nullPosition < 0)
                    nullPosition = static_cast<int>(pos);
                continue;
            }
            const KeyText t(v);
            const TextProbe probe(*t.text);
            // A value held as another kind is compared as its text in the record.
            const uint16_t len = v.heldText() ? probe.len : kInRecord;
            for (size_t i = probe.hash & mask;; i = (i + 1) & mask) {
                TextEntry &e = textTable[i];
                if (e.pos < 0) {
                    e = {probe.tag(), len, static_cast<int32_t>(pos), r, {probe.text[0], probe.text[1]}};
                    break;
                }
                if (e.tag == probe.tag() && sameEntryText(e, probe, *t.text))
                    break; // the first position keeps the key
            }
        }
    }

    // Whether an entry holds the text (of which probe is made).
    bool sameEntryText(const TextEntry &e, const TextProbe &probe, const QString &text) const
    {
        if (e.len != kInRecord)
            return e.len == probe.len && e.text[0] == probe.text[0] && e.text[1] == probe.text[1];
        return sameInRecord(e, text);
    }
    // Apart from the probe, which then keeps its registers for the common case.
    [[gnu::noinline]] bool sameInRecord(const TextEntry &e, const QString &text) const
    {
        const Variant &v = e.record[keySlots[0]];
        const QString *held = v.heldText();
        return held ? sameText(*held, text) : sameAsText(v, text);
    }

    // One body for both packed tables, which differ only in the carried answer. The parameter
    // hides the member of the same name, while mask is the member and is set from the table passed
    // in.
    template <class E, class A>
    void fillPacked(std::vector<E, A> &table, const std::vector<TRecord> &records, const std::vector<int> &view)
    {
        const bool single = keySlots.size() == 1;
        mask = table.size() - 1;
        std::vector<const Variant *> values(keySlots.size());
        for (size_t pos = 0; pos < view.size(); ++pos) {
            const TRecord &record = records[static_cast<size_t>(view[pos])];
            const Variant *r = record.data();
            if (single && isNone(r[keySlots[0]])) {
                if (nullPosition < 0)
                    nullPosition = static_cast<int>(pos);
                continue;
            }
            for (size_t k = 0; k < keySlots.size(); ++k)
                values[k] = &r[keySlots[k]];
            uint64_t key = 0;
            // The result can be ignored: the ranges were taken from these same rows and rows with
            // a Null do not reach this line, so packing cannot fail.
            pack(values.data(), key);
            for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
                E &e = table[i];
                if (e.pos < 0) {
                    e.key = key;
                    e.record = r;
                    e.pos = static_cast<int32_t>(pos);
                    if constexpr (std::is_same_v<E, CarriedEntry>) {
                        const auto slot = static_cast<size_t>(answerSlot);
                        // Copying the value into the entry is what spares the visit to the record
                        // later. A record too short to have the slot gives Null.
                        e.answer = slot < record.size() ? r[slot] : Variant::null();
                    }
                    break;
                }
                if (e.key == key)
                    break; // the first position keeps the key
            }
        }
    }

    // Whether the integer keys' ranges fit in 64 bits (a multi-field key
    // with a Null in it is left to the hashed table, and so is a value that
    // its field's type cannot hold, so that a range check alone tells a
    // searched number that no record can have).
    bool preparePacking(const std::vector<TRecord> &records, const std::vector<int> &view)
    {
        const size_t n = keySlots.size();
        // Starting with low at the greatest number and high at the smallest makes the first value
        // set both, and leaves low above high when there was no value at all.
        parts.assign(n, PackedPart{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 0, 0});
        for (int idx : view) {
            const Variant *r = records[static_cast<size_t>(idx)].data();
            for (size_t k = 0; k < n; ++k) {
                const Variant &v = r[keySlots[k]];
                if (isNone(v)) {
                    if (n > 1)
                        return false;
                    continue;
                }
                const int64_t x = integerKey(v);
                if (!fitsIntegerType(types[k], x))
                    return false;
                parts[k].low = std::min(parts[k].low, x);
                parts[k].high = std::max(parts[k].high, x);
            }
        }
        int bits = 0;
        for (size_t k = 0; k < n; ++k) {
            PackedPart &part = parts[k];
            if (part.low > part.high) { // no values: nothing can match, and the table is empty
                // Every integer is either below 1 or above 0, so pack() turns down any number
                // searched against this pair.
                part.low = 1;
                part.high = 0;
                continue;
            }
            // Subtracting as unsigned gives the right distance even where the signed difference
            // would overflow: from the smallest to the greatest 64-bit number it is 2^64 - 1.
            const uint64_t span = static_cast<uint64_t>(part.high) - static_cast<uint64_t>(part.low);
            part.span = span;
            // The bits needed to write the span: 9 needs 4. A field with a single value has span 0
            // and takes no bits, since the range check alone identifies it.
            const int width = span == 0 ? 0 : 64 - std::countl_zero(span);
            part.shift = bits;
            bits += width;
            // Two 32-bit fields that use their full ranges need exactly 64 bits and still fit; one
            // more field that varies sends the key to the hashed table.
            if (bits > 64 || (width == 64 && n > 1))
                return false;
        }
        return true;
    }

    template <class E, class A> static const E *probe(const std::vector<E, A> &table, size_t mask, uint64_t key)
    {
        for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            const E &e = table[i];
            if (e.pos < 0)
                return nullptr;
            if (e.key == key)
                return &e;
        }
    }

    int probePacked(uint64_t key, Hit &hit) const
    {
        if (answerSlot >= 0) {
            const CarriedEntry *e = probe(carriedTable, mask, key);
            if (!e)
                return -1;
            // The answer is given as a pointer into the table, so its use must end before the
            // index is dropped.
            hit = {e->record, &e->answer};
            return e->pos;
        }
        const PackedEntry *e = probe(packedTable, mask, key);
        if (!e)
            return -1;
        hit.record = e->record;
        return e->pos;
    }

    // The common case of a packed index searched with whole numbers, taken
    // without converting anything: the position, -1 for none, or -2 when a
    // value is of another kind and needs the general path.
    int findIntegers(const Variant *const *values, Hit &hit) const
    {
        // values must hold at least as many pointers as there are parts; the count is checked by
        // the callers, not here.
        uint64_t key = 0;
        bool miss = false;
        for (const PackedPart &part : parts) {
            const int64_t *n = (*values++)->heldInt();
            if (!n)
                return -2;
            // Every value is looked at first: one of another kind still
            // takes the general way, whatever the others are.
            const uint64_t offset = static_cast<uint64_t>(*n) - static_cast<uint64_t>(part.low);
            // One unsigned comparison covers both ends. With values 100..107 the span is 7: 103
            // gives offset 3 and passes, 108 gives 8 and misses, and 99 wraps round to 2^64 - 1
            // and misses as well.
            miss |= offset > part.span;
            key |= offset << part.shift;
        }
        if (miss)
            return -1;
        return probePacked(key, hit);
    }

    // The same for a one-field text index searched with a text; -2 for any
    // other index or value.
    int findHeldText(const Variant *const *values, Hit &hit) const
    {
        if (keySlots.size() != 1 || kinds[0] != KeyKind::Text)
            return -2;
        const QString *text = values[0]->heldText();
        return text ? findText(*text, hit) : -2;
    }
    // A record's value of another kind than text, compared as its text.
    [[gnu::noinline]] bool sameAsText(const Variant &v, const QString &text) const
    {
        return partEqual(KeyKind::Text, types[0], v, Variant(text));
    }
    int findText(const QString &text, Hit &hit) const
    {
        // The searched text as the entries hold it, made once for the probe.
        const TextProbe probe(text);
        const uint16_t tag = probe.tag();
        for (size_t i = probe.hash & mask;; i = (i + 1) & mask) {
            const TextEntry &e = textTable[i];
            if (e.pos < 0)
                return -1;
            if (e.tag == tag && sameEntryText(e, probe, text)) {
                hit.record = e.record;
                return e.pos;
            }
        }
    }

    // The first visible position of the key and the values of its record.
    int find(const Variant *const *values, Hit &hit) const
    {
        if (packed) {
            uint64_t key = 0;
            if (!pack(values, key))
                return -1;
            return probePacked(key, hit);
        }
        if (textKeyed) {
            const KeyText t(*values[0]);
            return findText(*t.text, hit);
        }
        const uint64_t h = hashOf(values);
        const uint32_t tag = static_cast<uint32_t>(h >> 32);
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Entry &e = table[i];
            if (e.pos < 0)
                return -1;
            if (e.tag == tag && equal(e.record, values)) {
                hit.record = e.record;
                return e.pos;
            }
        }
    }
};

// Both stamps come from the shared counter, so a key prepared on another dataset, even one since
// destroyed at the same address, does not pass for current here.
TDataSet::TDataSet(QObject *owner) : QObject(owner), fields_(this), fieldsStamp_(newStamp()), indexStamp_(newStamp()) {}

TDataSet::~TDataSet()
{
    // Sources outlive the dataset, so their pointers are cleared directly; otherwise a source's
    // destructor would call into freed memory.
    for (TDataSource *ds : dataSources_)
        ds->dataSet_ = nullptr;
    dataSources_.clear();
    std::vector<TField *> fields;
    // The list is emptied and each field's link cut before that field is freed, so nothing its
    // destructor runs can reach this dataset through it. Fields added by a caller are only
    // unlinked and remain the caller's.
    fields.swap(fields_.items_);
    for (TField *f : fields) {
        f->dataSet_ = nullptr;
        f->slot_ = -1;
        if (defaultFields_)
            delete f;
    }
}

// ---- checks ----

void TDataSet::CheckActive() const
{
    if (!Active())
        throw EDatabaseError(
            Name().isEmpty()
                ? QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado")
                : QStringLiteral("%1: No se puede realizar esta operación en un conjunto de datos cerrado").arg(Name()));
}

void TDataSet::CheckInactive() const
{
    if (Active())
        throw EDatabaseError(
            Name().isEmpty()
                ? QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto")
                : QStringLiteral("%1: No se puede realizar esta operación en un conjunto de datos abierto").arg(Name()));
}

void TDataSet::checkEditable() const
{
    CheckActive();
    if (!CanModify())
        throw EDatabaseError(Name().isEmpty()
                                 ? QStringLiteral("No se puede modificar un conjunto de datos de solo lectura")
                                 : QStringLiteral("%1: No se puede modificar un conjunto de datos de solo lectura").arg(Name()));
}

// ---- fields ----

void TDataSet::attachField(TField *field)
{
    // Slots are handed out when the dataset opens, so a field added later would have none; it has
    // to be closed first.
    CheckInactive();
    if (defaultFields_) {
        // The first field a caller adds replaces the dataset's own ones.
        std::vector<TField *> old;
        old.swap(fields_.items_);
        for (TField *f : old) {
            f->dataSet_ = nullptr;
            delete f;
        }
        defaultFields_ = false;
    }
    fields_.items_.push_back(field);
    field->dataSet_ = this;
    // Unbound until bindFields matches the field with a column. Reads give Null while the slot is
    // -1.
    field->slot_ = -1;
    fieldsChanged();
}

// Allowed while open, unlike attachField. The field is unlinked but not deleted here.
void TDataSet::detachField(TField *field)
{
    auto &items = fields_.items_;
    items.erase(std::remove(items.begin(), items.end(), field), items.end());
    field->dataSet_ = nullptr;
    field->slot_ = -1;
    keyFieldCache_.clear();
    fieldsStamp_ = newStamp();
    if (Active()) {
        // A field freed while open: its slot stays in the records, unread.
        dropIndexes();
        // The resolved expression may rest on the slot of the field that has gone. Until a filter
        // is compiled again, OnFilterRecord alone decides which rows pass.
        filter_.reset();
        if (filtered_)
            rebuildView();
    }
}

QStringList TDataSet::FieldNames() const
{
    QStringList names;
    for (TField *f : fields_)
        names << f->FieldName();
    return names;
}

TFieldDefs TDataSet::fieldDefsFromFields() const
{
    TFieldDefs defs;
    for (TField *f : fields_) {
        if (f->FieldKind() != fkData)
            continue;
        TFieldDef &d = defs.Add(
            f->FieldName(), f->DataType(),
            isTextType(f->DataType()) && f->DataType() != ftMemo && f->DataType() != ftWideMemo ? f->Size() : 0, f->Required());
        d.InKey = f->InKey();
    }
    return defs;
}

void TDataSet::bindFields()
{
    fieldsChanged();
    dataSlots_ = fieldDefs_.Count();
    if (fields_.items_.empty() || defaultFields_) {
        for (TField *f : fields_.items_) {
            f->dataSet_ = nullptr;
            delete f;
        }
        fields_.items_.clear();
        defaultFields_ = true;
        for (int i = 0; i < fieldDefs_.Count(); ++i) {
            TField *f = CreateField(fieldDefs_[i], this);
            f->dataSet_ = this;
            f->slot_ = i;
            fields_.items_.push_back(f);
        }
        slotCount_ = dataSlots_;
        return;
    }
    int nextCalc = dataSlots_;
    for (TField *f : fields_.items_) {
        if (f->FieldKind() == fkData) {
            const int i = fieldDefs_.IndexOf(f->FieldName());
            if (i < 0)
                throw EDatabaseError(Name().isEmpty()
                                         ? QStringLiteral("No se encontró el campo '%1'").arg(f->FieldName())
                                         : QStringLiteral("%1: No se encontró el campo '%2'").arg(Name(), f->FieldName()));
            const TFieldType actual = fieldDefs_[i].DataType;
            if (!fieldTypesCompatible(f->DataType(), actual))
                throw EDatabaseError(QStringLiteral("Tipo no coincidente para el campo '%1'; se esperaba: %2, se recibió: %3")
                                         .arg(f->FieldName(), fieldTypeName(f->DataType()), fieldTypeName(actual)));
            f->slot_ = i;
        } else {
            f->slot_ = nextCalc++;
        }
    }
    slotCount_ = nextCalc;
}

// Fields the dataset made itself are deleted, so pointers to them do not survive a close.
// defaultFields_ stays true, which makes the next bindFields create them anew. The caller's fields
// merely lose their slot.
void TDataSet::unbindFields()
{
    keyFieldCache_.clear();
    fieldsStamp_ = newStamp();
    if (defaultFields_) {
        std::vector<TField *> old;
        old.swap(fields_.items_);
        for (TField *f : old) {
            f->dataSet_ = nullptr;
            delete f;
        }
    } else {
        for (TField *f : fields_.items_)
            f->slot_ = -1;
    }
}

Variant TDataSet::fieldValue(const TField *field) const
{
    return fieldValueRef(field);
}

// Returns a reference into a record or buffer, so it holds only until that storage changes. The
// record is chosen in this order: the one being filtered or calculated, the edit buffer while
// editing or inserting, then the current row.
const Variant &TDataSet::fieldValueHeld(const TField *field) const
{
    if (!Active() || field->slot_ < 0)
        return sharedNull();
    const TRecord *r = readBuffer_;
    if (!r)
        r = (state_ == dsEdit || state_ == dsInsert) ? &editBuffer_ : currentRecord();
    if (!r || static_cast<size_t>(field->slot_) >= r->size())
        return sharedNull();
    const Variant &v = (*r)[static_cast<size_t>(field->slot_)];
    // Empty means not read yet, whereas Null is a value that was read. Records under a filter or
    // calculation are excluded, so evaluating them over many rows does not fetch deferred values.
    if (v.isEmpty() && r != readBuffer_ && isDeferredSlot(field->slot_))
        return readDeferred(*r, field->slot_);
    return v;
}

// A deferred value read on first use, into every copy of the record: the
// stored one and, while editing, the buffer and the original, so that an
// untouched memo is not taken for a change.
const Variant &TDataSet::readDeferred(const TRecord &record, int slot) const
{
    // Reading changes no value as seen from outside, only fills one in, which is why a const
    // method writes through this pointer.
    auto *self = const_cast<TDataSet *>(this);
    const auto s = static_cast<size_t>(slot);
    TRecord *stored = nullptr;
    if (cur_ >= 0 && cur_ < static_cast<int>(view_.size()))
        stored = &self->records_[static_cast<size_t>(view_[static_cast<size_t>(cur_)])];
    if (&record == &editBuffer_) {
        // A new record has no stored row to read from, so its value is returned as it stands.
        if (state_ == dsInsert || !stored)
            return record[s];
        self->fetchDeferred(self->editBuffer_, slot);
        // Only copies still Empty are filled. The original gets the same value as the buffer, so
        // comparing the two shows no difference until the user changes the field.
        if (s < originalRecord_.size() && originalRecord_[s].isEmpty())
            self->originalRecord_[s] = editBuffer_[s];
        if (s < stored->size() && (*stored)[s].isEmpty())
            (*stored)[s] = editBuffer_[s];
        return editBuffer_[s];
    }
    TRecord &target = const_cast<TRecord &>(record);
    self->fetchDeferred(target, slot);
    return target[s];
}

void TDataSet::fetchDeferred(TRecord &record, int slot)
{
    record[static_cast<size_t>(slot)] = Variant::null();
}

TRecord *TDataSet::currentRecordInPlace()
{
    // Gives direct access to the stored record, and only while browsing. Whoever writes through it
    // must call recordChangedInPlace afterwards, because the indexes hold keys and answers copied
    // from the record.
    if (state_ != dsBrowse)
        return nullptr;
    return const_cast<TRecord *>(currentRecord());
}

void TDataSet::recordChangedInPlace(TField *field)
{
    // Indexes go before observers are told, so a Locate made in response to the notice sees the
    // new value.
    dropIndexes();
    dataEvent(deFieldChange, field);
}

Variant TDataSet::fieldValueAt(const TField *field, int recNo) const
{
    // recNo is a view position counted from 1; anything outside the view gives Null instead of an
    // error.
    if (!Active() || !field || field->slot_ < 0 || recNo < 1 || recNo > static_cast<int>(view_.size()))
        return Variant::null();
    // The row being edited is shown with its unsaved values, which are in the buffer and not in
    // the record.
    if (recNo - 1 == cur_ && state_ == dsEdit)
        return fieldValue(field);
    const TRecord &r = records_[static_cast<size_t>(view_[static_cast<size_t>(recNo - 1)])];
    if (static_cast<size_t>(field->slot_) >= r.size())
        return Variant::null();
    const Variant &v = r[static_cast<size_t>(field->slot_)];
    if (v.isEmpty() && isDeferredSlot(field->slot_)) {
        auto *self = const_cast<TDataSet *>(this);
        self->fetchDeferred(const_cast<TRecord &>(r), field->slot_);
    }
    return v;
}

void TDataSet::setFieldValue(TField *field, const Variant &value)
{
    const QString prefix = Name().isEmpty() ? QString() : Name() + QStringLiteral(": ");
    // While fields are calculated, only calculated ones may be written, and the value goes to the
    // record under calculation. Validation, change events and modified_ are left out.
    if (state_ == dsCalcFields) {
        if (!field->IsCalculated())
            throw EDatabaseError(QStringLiteral("%1Field '%2' cannot be modified").arg(prefix, field->FieldName()));
        (*calcBuffer_)[static_cast<size_t>(field->slot_)] = coerceToFieldType(field->DataType(), value, field->FieldName());
        return;
    }
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(QStringLiteral("%1El conjunto de datos no está en edición ni en inserción").arg(prefix));
    if (field->IsCalculated() || field->ReadOnly())
        throw EDatabaseError(QStringLiteral("%1Field '%2' cannot be modified").arg(prefix, field->FieldName()));
    if (field->slot_ < 0)
        throw EDatabaseError(QStringLiteral("%1El campo '%2' no está ligado a una columna").arg(prefix, field->FieldName()));
    Variant v = coerceToFieldType(field->DataType(), value, field->FieldName());
    const TFieldType t = field->DataType();
    // The length is tested after conversion, so a number assigned to a text field is measured by
    // its text. Size 0 means no limit, and memo types are not tested.
    if ((t == ftString || t == ftFixedChar || t == ftWideString) && field->Size() > 0 && !v.isNull()
        && v.toString().size() > field->Size())
        throw EDatabaseError(QStringLiteral("%1Valor demasiado largo para el campo '%2' (máximo %3 caracteres)")
                                 .arg(prefix, field->FieldName())
                                 .arg(field->Size()));
    Variant &slot = editBuffer_[static_cast<size_t>(field->slot_)];
    if (field->OnValidate) {
        Variant old = slot;
        // The new value is placed before the event so that the handler reads it through the field;
        // if the handler raises, the previous value returns and nothing else has changed yet.
        slot = v;
        try {
            field->OnValidate(field);
        } catch (...) {
            slot = old;
            throw;
        }
    } else {
        slot = v;
    }
    modified_ = true;
    // More slots than columns means there are calculated fields. They are brought up to date
    // before OnChange and the observers, which may read them.
    if (slotCount_ > dataSlots_)
        calcRecord(editBuffer_);
    if (field->OnChange)
        field->OnChange(field);
    dataEvent(deFieldChange, field);
}

// ---- open and close ----

void TDataSet::Open()
{
    if (Active())
        return;
    if (BeforeOpen)
        BeforeOpen(this);
    // Events after this line see an open dataset on its first row. If opening fails the exception
    // leaves from here and neither of them runs.
    doOpen();
    if (AfterOpen)
        AfterOpen(this);
    if (AfterScroll)
        AfterScroll(this);
}

void TDataSet::doOpen()
{
    // Rows are loaded into a local list and moved into place once the fields are bound and the
    // filter compiled, since these are steps that may raise.
    std::vector<TRecord> recs;
    try {
        InternalOpen(recs);
        // Must follow InternalOpen, whose definitions it matches, and precede the filter, which is
        // resolved to the slots assigned here.
        bindFields();
        std::shared_ptr<FilterExpression> compiled;
        if (filtered_ && !filterText_.trimmed().isEmpty())
            compileFilter(filterText_, true, compiled);
        filter_ = compiled;
        records_ = std::move(recs);
        state_ = dsBrowse;
        for (TRecord &r : records_) {
            // Room for the calculated slots has to exist before calcRecord writes to them by
            // index.
            r.resize(static_cast<size_t>(slotCount_));
            if (slotCount_ > dataSlots_)
                calcRecord(r);
        }
        modified_ = false;
        dropIndexes();
        // Comes after the calculation, so a filter can test calculated fields.
        rebuildView();
        cur_ = view_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = view_.empty();
    } catch (...) {
        state_ = dsInactive;
        records_.clear();
        view_.clear();
        filter_.reset();
        // An error from closing is dropped here so that the one that made the opening fail reaches
        // the caller.
        try {
            InternalClose();
        } catch (...) {
        }
        unbindFields();
        throw;
    }
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    if (BeforeClose)
        BeforeClose(this);
    // BeforeClose has run with the records still there. From here on a pending edit is discarded,
    // not posted; a caller that wants it kept has to post first.
    state_ = dsInactive;
    records_.clear();
    view_.clear();
    editBuffer_.clear();
    originalRecord_.clear();
    cur_ = -1;
    bof_ = eof_ = true;
    modified_ = false;
    filter_.reset();
    dropIndexes();
    InternalClose();
    // The dataset's own fields are deleted here, so AfterClose and the observers already find them
    // gone.
    unbindFields();
    if (AfterClose)
        AfterClose(this);
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
}

void TDataSet::Refresh()
{
    CheckActive();
    // A pending change is posted, or an untouched edit cancelled, before the rows are read again.
    // If the post raises, the refresh does not begin.
    CheckBrowseMode();
    const int recNo = cur_;
    const TFieldDefs before = fieldDefs_;
    std::vector<TRecord> recs;
    InternalClose();
    InternalOpen(recs);
    if (!(fieldDefs_ == before)) {
        // The layout changed under the dataset: open it afresh.
        fieldDefs_ = before;
        // Fields must be bound again to the new layout. This route fires the close and open events
        // and ends on the first row.
        Close();
        Open();
        return;
    }
    replaceRecords(std::move(recs));
    if (!view_.empty()) {
        // The row is kept by its position, not by its key. If the cursor was at index 9 and 5 rows
        // remain, it lands on index 4.
        cur_ = std::clamp(recNo, 0, static_cast<int>(view_.size()) - 1);
        bof_ = cur_ == 0;
        eof_ = false;
    }
    dataEvent(deDataSetChange);
}

void TDataSet::replaceRecords(std::vector<TRecord> recs)
{
    CheckActive();
    records_ = std::move(recs);
    for (TRecord &r : records_) {
        r.resize(static_cast<size_t>(slotCount_));
        if (slotCount_ > dataSlots_)
            calcRecord(r);
    }
    // Any edit in progress ends here without being posted, because the row it belonged to has been
    // replaced.
    state_ = dsBrowse;
    modified_ = false;
    dropIndexes();
    rebuildView();
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
}

void TDataSet::appendRecords(std::vector<TRecord> recs)
{
    CheckActive();
    CheckBrowseMode();
    const bool wasEmpty = view_.empty();
    // Growing the vector may move the records, which would leave the index entries pointing at old
    // memory; the indexes are dropped further down for this reason too.
    records_.reserve(records_.size() + recs.size());
    for (TRecord &r : recs) {
        r.resize(static_cast<size_t>(slotCount_));
        if (slotCount_ > dataSlots_)
            calcRecord(r);
        records_.push_back(std::move(r));
        // Existing rows keep their indexes, so new ones can be added to the end of the view
        // without rebuilding it.
        if (passesFilter(records_.back()))
            view_.push_back(static_cast<int>(records_.size()) - 1);
    }
    dropIndexes();
    // The cursor stays on its row; only a view that was empty needs one chosen.
    if (wasEmpty && !view_.empty()) {
        cur_ = 0;
        bof_ = true;
    }
    eof_ = view_.empty();
    dataEvent(deDataSetChange);
}

void TDataSet::clearRecords()
{
    replaceRecords({});
}

// ---- view, filter, calc ----

bool TDataSet::passesFilter(const TRecord &record) const
{
    if (!filtered_)
        return true;
    // Expression and event must both accept the row, and the cheaper refusal comes first: the
    // event does not run for rows the expression rejects.
    if (filter_ && !filter_->evaluate(record, filterOptions_))
        return false;
    if (OnFilterRecord) {
        bool accept = true;
        auto *self = const_cast<TDataSet *>(this);
        const TRecord *savedRead = readBuffer_;
        const TDataSetState savedState = state_;
        // Field reads inside the handler are directed to the row under test instead of the current
        // one. The buffer and the state are put back even when the handler raises, or later reads
        // would go to the wrong record.
        readBuffer_ = &record;
        self->state_ = dsFilter;
        try {
            OnFilterRecord(self, accept);
        } catch (...) {
            readBuffer_ = savedRead;
            self->state_ = savedState;
            throw;
        }
        readBuffer_ = savedRead;
        self->state_ = savedState;
        return accept;
    }
    return true;
}

void TDataSet::rebuildView()
{
    // Record indexes are added in ascending order, so the view follows the order of records_. The
    // cursor is not touched; callers set cur_ after it.
    view_.clear();
    view_.reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i)
        if (passesFilter(records_[i]))
            view_.push_back(static_cast<int>(i));
}

void TDataSet::calcRecord(TRecord &record)
{
    bool any = false;
    for (TField *f : fields_.items_)
        if (f->IsCalculated())
            any = true;
    if (!any)
        return;
    // The calculation runs in the middle of opening, inserting, editing and posting, so the
    // previous state and buffers are saved and restored on both ways out.
    const TRecord *savedRead = readBuffer_;
    TRecord *savedCalc = calcBuffer_;
    const TDataSetState savedState = state_;
    readBuffer_ = &record;
    calcBuffer_ = &record;
    state_ = dsCalcFields;
    auto restore = [&] {
        readBuffer_ = savedRead;
        calcBuffer_ = savedCalc;
        state_ = savedState;
    };
    try {
        for (TField *f : fields_.items_) {
            // Lookup fields are filled in a first pass, so OnCalcFields can use their results.
            if (f->FieldKind() != fkLookup)
                continue;
            Variant result = Variant::null();
            if (f->LookupDataSet && f->LookupDataSet->Active()) {
                const auto keys = keyFieldList(f->KeyFields);
                std::vector<Variant> values;
                // Key values come from the record under calculation, not from the current row, so
                // every row gets its own lookup.
                for (TField *k : keys)
                    values.push_back(record[static_cast<size_t>(k->slot_)]);
                // keyValueList takes a plain value for one key field and an array for several. A
                // lookup dataset that is closed or has no match leaves the result Null.
                const Variant key = values.size() == 1 ? values[0] : Variant::arrayOf(values);
                result = f->LookupDataSet->Lookup(f->LookupKeyFields, key, f->LookupResultField);
            }
            record[static_cast<size_t>(f->slot_)] = coerceToFieldType(f->DataType(), result, f->FieldName());
        }
        if (OnCalcFields)
            OnCalcFields(this);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void TDataSet::compileFilter(const QString &text, bool resolve, std::shared_ptr<FilterExpression> &out) const
{
    auto parsed = FilterExpression::parse(text);
    // Without resolving, parsing still reports a syntax error, but field names are not matched to
    // slots; that waits until the filter is put to use on open rows.
    if (!resolve) {
        out = parsed;
        return;
    }
    out = parsed->resolved(fields_, [](const TField *f) { return f->slot_; });
}

void TDataSet::SetFilter(const QString &expression)
{
    std::shared_ptr<FilterExpression> compiled;
    if (!expression.trimmed().isEmpty())
        compileFilter(expression, Active() && filtered_, compiled); // raises before anything changes
    if (Active())
        CheckBrowseMode();
    // With the filter not in force only the text is stored; the expression compiled above served
    // to check it.
    if (!(Active() && filtered_)) {
        filterText_ = expression;
        return;
    }
    // A filter can still fail on the rows themselves (a text that is no
    // number met by a number, a raising OnFilterRecord): the previous filter
    // and its view come back.
    const QString previousText = filterText_;
    std::shared_ptr<FilterExpression> previous = filter_;
    filterText_ = expression;
    filter_ = compiled;
    dropIndexes();
    try {
        rebuildView();
    } catch (...) {
        filterText_ = previousText;
        filter_ = std::move(previous);
        // The failed attempt left a partly filled view, so it is built again with the filter that
        // worked before.
        rebuildView();
        throw;
    }
    First();
}

void TDataSet::SetFiltered(bool filtered)
{
    if (filtered == filtered_)
        return;
    // While closed, only the wish is recorded; doOpen compiles the filter text.
    if (!Active()) {
        filtered_ = filtered;
        return;
    }
    CheckBrowseMode();
    std::shared_ptr<FilterExpression> compiled;
    if (filtered && !filterText_.trimmed().isEmpty())
        compileFilter(filterText_, true, compiled);
    filtered_ = filtered;
    filter_ = compiled;
    dropIndexes();
    try {
        rebuildView();
    } catch (...) {
        // Only switching on can fail, because with filtered_ false every row passes without
        // evaluation. Setting false therefore restores the earlier state.
        filtered_ = false;
        filter_.reset();
        rebuildView();
        throw;
    }
    First();
}

void TDataSet::SetFilterOptions(TFilterOptions options)
{
    if (options == filterOptions_)
        return;
    filterOptions_ = options;
    if (Active() && filtered_) {
        CheckBrowseMode();
        dropIndexes();
        rebuildView();
        First();
    }
}

// ---- navigation ----

const TRecord *TDataSet::currentRecord() const
{
    // Null when the view is empty or the cursor lies outside it. The pointer is into records_, so
    // it does not outlast a change there.
    if (cur_ < 0 || cur_ >= static_cast<int>(view_.size()))
        return nullptr;
    return &records_[static_cast<size_t>(view_[static_cast<size_t>(cur_)])];
}

int TDataSet::RecordCount() const
{
    CheckActive();
    return static_cast<int>(view_.size());
}

int TDataSet::RecNo() const
{
    // Counts from 1. A record being inserted has no place in the view yet, so it reports -1, as an
    // empty view does.
    if (!Active() || state_ == dsInsert || view_.empty())
        return -1;
    return cur_ + 1;
}

void TDataSet::scrolled()
{
    if (AfterScroll)
        AfterScroll(this);
    dataEvent(deDataSetScroll);
}

void TDataSet::moveTo(int position, bool notify)
{
    const int n = static_cast<int>(view_.size());
    if (n == 0) {
        cur_ = -1;
        bof_ = eof_ = true;
        if (notify)
            dataEvent(deDataSetScroll);
        return;
    }
    // Positions out of range go to the nearest row. Setting bof_ and eof_ to false holds even on
    // the first or last row: they tell of how the cursor got there, not of where it is.
    position = std::clamp(position, 0, n - 1);
    if (notify && BeforeScroll)
        BeforeScroll(this);
    cur_ = position;
    bof_ = false;
    eof_ = false;
    if (notify)
        scrolled();
}

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll)
        BeforeScroll(this);
    // The events fire even when the cursor is already on the first row, and on an empty view as
    // well, where it stays at -1.
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    scrolled();
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll)
        BeforeScroll(this);
    // On an empty view this gives -1, the same mark for no row that First uses.
    cur_ = static_cast<int>(view_.size()) - 1;
    eof_ = true;
    bof_ = view_.empty();
    scrolled();
}

// Returns the distance really moved. With 10 rows and the cursor at index 8, a move by 5 aims at
// 13, is cut to 9, returns 1 and sets eof_.
int TDataSet::MoveBy(int distance)
{
    CheckActive();
    CheckBrowseMode();
    const int n = static_cast<int>(view_.size());
    if (n == 0) {
        bof_ = eof_ = true;
        return 0;
    }
    if (distance == 0)
        return 0;
    int target = cur_ + distance;
    bool hitEnd = false;
    bool hitStart = false;
    if (target >= n) {
        target = n - 1;
        hitEnd = true;
    }
    if (target < 0) {
        target = 0;
        hitStart = true;
    }
    const int moved = target - cur_;
    // A step past the end from the last row moves nothing: scroll events stay silent, but eof_ is
    // set and observers are told. A loop of Next until eof_ therefore visits the last row before
    // it stops.
    if (moved != 0 && BeforeScroll)
        BeforeScroll(this);
    cur_ = target;
    bof_ = hitStart;
    eof_ = hitEnd;
    if (moved != 0)
        scrolled();
    else
        dataEvent(deDataSetScroll);
    return moved;
}

void TDataSet::Next()
{
    MoveBy(1);
}
void TDataSet::Prior()
{
    MoveBy(-1);
}

void TDataSet::SetRecNo(int recNo)
{
    CheckActive();
    CheckBrowseMode();
    if (view_.empty())
        return;
    moveTo(recNo - 1);
}

// ---- changes ----

void TDataSet::CheckBrowseMode()
{
    // Called before moving, searching or refiltering. A changed record is posted and an untouched
    // one cancelled; an error from Post reaches the caller, whose own action then does not happen.
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) {
        if (modified_)
            Post();
        else
            Cancel();
    }
}

void TDataSet::startInsert(bool append)
{
    checkEditable();
    CheckBrowseMode();
    if (BeforeInsert)
        BeforeInsert(this);
    editBuffer_.assign(static_cast<size_t>(slotCount_), Variant::null());
    originalRecord_.clear();
    // A record index, not a view position, since the new row goes in front of the current one in
    // records_ even when hidden rows lie between. -1 stands for the end.
    if (append || view_.empty())
        insertPosition_ = -1;
    else
        insertPosition_ = view_[static_cast<size_t>(cur_)];
    // Set before OnNewRecord so that its handler may assign initial values, which setFieldValue
    // accepts only in edit or insert state.
    state_ = dsInsert;
    modified_ = false;
    try {
        if (slotCount_ > dataSlots_)
            calcRecord(editBuffer_);
        if (OnNewRecord)
            OnNewRecord(this);
    } catch (...) {
        state_ = dsBrowse;
        editBuffer_.clear();
        throw;
    }
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
    if (AfterInsert)
        AfterInsert(this);
}

void TDataSet::Append()
{
    startInsert(true);
}
void TDataSet::Insert()
{
    startInsert(false);
}

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    checkEditable();
    // With no row to edit, a new one is started, so the state afterwards may be dsInsert.
    if (view_.empty()) {
        Append();
        return;
    }
    if (BeforeEdit)
        BeforeEdit(this);
    editBuffer_ = *currentRecord();
    // Kept beside the buffer so that InternalPost receives the row both as it was and as it is to
    // become.
    originalRecord_ = editBuffer_;
    state_ = dsEdit;
    modified_ = false;
    dataEvent(deUpdateState);
    if (AfterEdit)
        AfterEdit(this);
}

void TDataSet::Post()
{
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(Name().isEmpty()
                                 ? QStringLiteral("El conjunto de datos no está en edición ni en inserción")
                                 : QStringLiteral("%1: El conjunto de datos no está en edición ni en inserción").arg(Name()));
    if (BeforePost)
        BeforePost(this);
    for (TField *f : fields_.items_) {
        if (f->FieldKind() == fkData && f->Required() && f->slot_ >= 0) {
            const Variant &v = editBuffer_[static_cast<size_t>(f->slot_)];
            if (v.isNull() || v.isEmpty())
                throw EDatabaseError(QStringLiteral("El campo '%1' debe tener un valor").arg(f->DisplayLabel()));
        }
    }
    const bool inserting = state_ == dsInsert;
    TRecord record = editBuffer_;
    InternalPost(record, inserting ? nullptr : &originalRecord_, inserting);
    if (slotCount_ > dataSlots_)
        calcRecord(record);
    dropIndexes();
    if (inserting) {
        if (insertPosition_ < 0) {
            records_.push_back(std::move(record));
            const int idx = static_cast<int>(records_.size()) - 1;
            if (passesFilter(records_.back())) {
                view_.push_back(idx);
                cur_ = static_cast<int>(view_.size()) - 1;
            }
        } else {
            records_.insert(records_.begin() + insertPosition_, std::move(record));
            rebuildView();
            auto it = std::find(view_.begin(), view_.end(), insertPosition_);
            if (it != view_.end())
                cur_ = static_cast<int>(it - view_.begin());
            else
                cur_ = std::min(cur_, static_cast<int>(view_.size()) - 1);
        }
    } else {
        const int idx = view_[static_cast<size_t>(cur_)];
        records_[static_cast<size_t>(idx)] = std::move(record);
        if (filtered_ && !passesFilter(records_[static_cast<size_t>(idx)])) {
            rebuildView();
            cur_ = std::min(cur_, static_cast<int>(view_.size()) - 1);
        }
    }
    if (cur_ < 0 && !view_.empty())
        cur_ = 0;
    bof_ = false;
    eof_ = view_.empty();
    state_ = dsBrowse;
    modified_ = false;
    editBuffer_.clear();
    originalRecord_.clear();
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
    if (AfterPost)
        AfterPost(this);
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(this);
    // cur_ was left alone by Insert and Edit, so going back to browsing shows the row that was
    // current before.
    state_ = dsBrowse;
    modified_ = false;
    editBuffer_.clear();
    originalRecord_.clear();
    dataEvent(deUpdateState);
    dataEvent(deDataSetChange);
    if (AfterCancel)
        AfterCancel(this);
}

void TDataSet::Delete()
{
    checkEditable();
    // A record not yet posted exists only in the buffer, so deleting it means cancelling, and the
    // delete events do not run.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (view_.empty())
        throw EDatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío"));
    if (state_ == dsEdit)
        Cancel();
    if (BeforeDelete)
        BeforeDelete(this);
    const int idx = view_[static_cast<size_t>(cur_)];
    // Done before the row is erased: if it raises, the records in memory are unchanged.
    InternalDelete(records_[static_cast<size_t>(idx)]);
    records_.erase(records_.begin() + idx);
    dropIndexes();
    rebuildView();
    // The next row has moved into the deleted one's place, so the same position shows it; after
    // deleting the last row the cursor steps back, and to -1 when none is left.
    cur_ = std::min(cur_, static_cast<int>(view_.size()) - 1);
    bof_ = cur_ <= 0;
    eof_ = view_.empty();
    if (AfterDelete)
        AfterDelete(this);
    scrolled();
    dataEvent(deDataSetChange);
}

// These do nothing, so without a storing implementation the changes stay in memory.
void TDataSet::InternalPost(TRecord &, const TRecord *, bool) {}
void TDataSet::InternalDelete(const TRecord &) {}

void TDataSet::AppendRecord(const std::vector<Variant> &values)
{
    Append();
    fillAndPost(values);
}

void TDataSet::InsertRecord(const std::vector<Variant> &values)
{
    Insert();
    fillAndPost(values);
}

// The new record of AppendRecord or InsertRecord: empty values leave their
// field as it is; a failure cancels the record and reaches the caller.
void TDataSet::fillAndPost(const std::vector<Variant> &values)
{
    try {
        // Values go to fields by position. Surplus values are ignored, and fields beyond the last
        // value keep what startInsert and OnNewRecord gave them.
        for (size_t i = 0; i < values.size() && i < fields_.items_.size(); ++i)
            if (!values[i].isEmpty() && !fields_.items_[i]->IsCalculated())
                fields_.items_[i]->SetValue(values[i]);
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}

// ---- locate ----

void TDataSet::dropIndexes()
{
    // Frees the tables that prepared keys and located_ point into. The new stamp must come with
    // it, since comparing stamps is how those pointers are known to be stale.
    indexes_.clear();
    indexStamp_ = newStamp();
}

const std::vector<TField *> &TDataSet::keyFieldList(const QString &keyFields) const
{
    // The cache goes by the exact text and is cleared when the fields change. Lookup holds one
    // returned reference while asking for a second list, so the container must not move its
    // entries when it grows.
    if (auto it = keyFieldCache_.find(keyFields); it != keyFieldCache_.end())
        return it->second;
    std::vector<TField *> out;
    for (const QString &part : keyFields.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        // Blank parts are skipped, so "ID; NAME;" gives two fields; a text with no names at all
        // raises below.
        if (name.isEmpty())
            continue;
        out.push_back(fields_.FieldByName(name));
    }
    if (out.empty())
        throw EDatabaseError(QStringLiteral("No se indicaron campos de llave"));
    return keyFieldCache_.emplace(keyFields, std::move(out)).first->second;
}

void TDataSet::fieldsChanged()
{
    // All that was derived from the field list goes together: resolved names, the stamp that
    // prepared keys compare, and the indexes, which store slots and types.
    keyFieldCache_.clear();
    fieldsStamp_ = newStamp();
    dropIndexes();
}

void TDataSet::keyValueList(const std::vector<TField *> &fields, const Variant &keyValues)
{
    searchValues_.clear();
    if (keyValues.isArray()) {
        if (keyValues.arrayLength() != static_cast<int32_t>(fields.size()))
            throw EDatabaseError(QStringLiteral("se dieron %1 valores de llave para %2 campos de llave")
                                     .arg(keyValues.arrayLength())
                                     .arg(fields.size()));
        for (int32_t i = keyValues.lowBound(); i <= keyValues.highBound(); ++i)
            searchValues_.push_back(&keyValues[i]);
    } else {
        if (fields.size() != 1)
            throw EDatabaseError(
                QStringLiteral("Se necesita un arreglo de variantes con %1 valores de llave").arg(fields.size()));
        searchValues_.push_back(&keyValues);
    }
}

// Brings searchValues_ to the fields' own types, pointing at the caller's
// values where they already are. False when a value cannot be held by its
// field (2.5 for an integer, 70000 for a 16-bit one): it matches nothing.
bool TDataSet::typeSearchValues(const std::vector<TField *> &fields)
{
    for (TField *f : fields)
        if (f->slot_ < 0)
            throw EDatabaseError(QStringLiteral("El campo '%1' no está ligado a una columna").arg(f->FieldName()));
    // Sized before any pointer into it is stored, as a later resize could move its elements. It
    // only grows, so repeated searches use the same storage again.
    if (searchConverted_.size() < fields.size())
        searchConverted_.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const Variant &v = *searchValues_[i];
        const TFieldType t = fields[i]->DataType();
        // A Null searched in a text field looks for a Null, not for an empty text.
        if (isNone(v) || (isTextType(t) && v.heldText()))
            continue;
        if (isTextType(t)) {
            searchConverted_[i] = Variant(v.toString());
        } else if (const int64_t *n = v.heldInt(); n && isIntegerType(t)) {
            // 70000 searched in a ftWord field ends here as not found, since 65535 is the greatest
            // number such a field holds.
            if (!fitsIntegerType(t, *n))
                return false;
            continue;
        } else {
            try {
                searchConverted_[i] = coerceToFieldType(t, v, fields[i]->FieldName());
            } catch (const EDatabaseError &) {
                return false;
            }
        }
        // From here the search reads the converted copy; the caller's own value is not altered.
        searchValues_[i] = &searchConverted_[i];
    }
    return true;
}

LocateIndex &TDataSet::indexFor(const QString &indexName, const std::vector<TField *> &fields, int answerSlot)
{
    // Indexes are built on the first search and shared by all callers that use the same name. The
    // reference returned is good until dropIndexes.
    auto it = indexes_.find(indexName);
    if (it == indexes_.end()) {
        for (TField *f : fields)
            if (f->slot_ < 0)
                throw EDatabaseError(QStringLiteral("El campo '%1' no está ligado a una columna").arg(f->FieldName()));
        auto idx = std::make_shared<LocateIndex>();
        idx->answerSlot = answerSlot;
        for (TField *f : fields) {
            idx->keySlots.push_back(f->slot_);
            idx->types.push_back(f->DataType());
            idx->kinds.push_back(keyKindOf(f->DataType()));
        }
        // Built from the view, so it finds visible rows only. That is why changing the filter has
        // to drop the indexes even though the records stay the same.
        idx->build(records_, view_);
        it = indexes_.insert(indexName, idx);
    }
    return **it;
}

void TDataSet::setLocated(const LocateIndex &index, const LocateHit &hit, int pos)
{
    located_.record = hit.record;
    located_.answer = hit.answer;
    // The slot is recorded only when the probe brought a carried value, so a located row without
    // one cannot be taken as having an answer.
    located_.answerSlot = hit.answer ? index.answerSlot : -1;
    located_.pos = pos;
    // Ties the two pointers to the present indexes: after any drop the stamps differ and the
    // pointers must not be followed.
    located_.stamp = indexStamp_;
}

// Whole numbers searched in a packed index and texts in a one-field text
// index need no conversion: -2 sends every other search the general way.
int TDataSet::findDirect(LocateIndex &index, const Variant *const *values)
{
    return index.packed ? findPackedDirect(index, values) : findTextDirect(index, values);
}

// Apart, so that each kind of probe saves only the registers it uses.
int TDataSet::findPackedDirect(const LocateIndex &index, const Variant *const *values)
{
    LocateHit hit;
    const int pos = index.findIntegers(values, hit);
    // Both -1 and -2 pass through unchanged: the first means no such key, the second that the
    // caller must try the general way.
    if (pos >= 0)
        setLocated(index, hit, pos);
    return pos;
}

int TDataSet::findTextDirect(const LocateIndex &index, const Variant *const *values)
{
    LocateHit hit;
    const int pos = index.findHeldText(values, hit);
    if (pos >= 0)
        setLocated(index, hit, pos);
    return pos;
}

int TDataSet::findRecord(const std::vector<TField *> &fields, LocateIndex *index, TLocateOptions options)
{
    // index must be given when options is 0 and may be null otherwise, since a search with options
    // does not use it.
    if (options == 0) {
        if (const int pos = findDirect(*index, searchValues_.data()); pos != -2)
            return pos;
    }
    if (!typeSearchValues(fields))
        return -1;
    const auto &typed = searchValues_;
    if (options == 0) {
        // A lone Null was left out of the table. nullPosition is the first row holding one, or -1.
        if (fields.size() == 1 && isNone(*typed[0]))
            return index->nullPosition;
        LocateHit hit;
        const int pos = index->find(typed.data(), hit);
        if (pos >= 0)
            setLocated(*index, hit, pos);
        return pos;
    }

    // Ignoring case or matching a beginning cannot be answered by a hash of the whole text, so the
    // visible rows are compared one by one until the first match.
    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = options & loPartialKey;
    std::vector<QString> texts(typed.size());
    // Searched texts are converted once, before the loop, and not again for each row.
    for (size_t k = 0; k < typed.size(); ++k)
        if (isTextType(fields[k]->DataType()) && !isNone(*typed[k]))
            texts[k] = typed[k]->toString();
    for (size_t pos = 0; pos < view_.size(); ++pos) {
        const TRecord &r = records_[static_cast<size_t>(view_[pos])];
        bool match = true;
        for (size_t k = 0; k < fields.size() && match; ++k) {
            const Variant &v = r[static_cast<size_t>(fields[k]->slot_)];
            const bool vNull = isNone(v);
            if (isNone(*typed[k])) {
                match = vNull;
            } else if (vNull) {
                match = false;
            } else if (isTextType(fields[k]->DataType())) {
                const QString s = v.toString();
                // Only text fields honour the options; with loPartialKey the searched "AB" matches
                // "ABC". Other types need equal values in any case.
                match = partial ? s.startsWith(texts[k], cs) : s.compare(texts[k], cs) == 0;
            } else {
                match = v == *typed[k];
            }
        }
        if (match)
            return static_cast<int>(pos);
    }
    return -1;
}

bool TDataSet::Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options)
{
    if (state_ != dsBrowse)
        CheckBrowseMode();
    int pos;
    if (options == 0) {
        // The names of the last exact locate keep their fields and index, as
        // a prepared key does: a lookup in a loop does not resolve them again.
        // A caller passing the same literal every time is known by its text's
        // address without comparing the text.
        const bool same =
            (keyFields.constData() == lastKey_.keyFields_.constData() && keyFields.size() == lastKey_.keyFields_.size())
            || lastKey_.keyFields_ == keyFields;
        if (!same)
            lastKey_ = TLocateKey(keyFields);
        prepareKey(lastKey_);
        pos = -2;
        // One value for one field, as most lookups are, goes straight to the index.
        if (lastKey_.fields_->size() == 1 && !keyValues.isArray()) {
            const Variant *value = &keyValues;
            pos = findDirect(*lastKey_.index_, &value);
        }
        if (pos == -2) {
            keyValueList(*lastKey_.fields_, keyValues);
            pos = findRecord(*lastKey_.fields_, lastKey_.index_, 0);
        }
    } else {
        const auto &fields = keyFieldList(keyFields);
        keyValueList(fields, keyValues);
        pos = findRecord(fields, nullptr, options);
    }
    if (pos < 0)
        return false;
    landOn(pos);
    return true;
}

// A locate's move: with nobody to tell of the scroll, the cursor is only set.
void TDataSet::landOn(int pos)
{
    // With controls disabled the long way is still taken, because moveTo records that a notice is
    // due when they are enabled again.
    if (disableCount_ == 0 && dataSources_.empty() && !BeforeScroll && !AfterScroll) {
        cur_ = pos;
        bof_ = eof_ = false;
        return;
    }
    moveTo(pos);
}

void TDataSet::prepareKeyAgain(TLocateKey &key)
{
    if (key.dataSet_ != this || key.fieldsStamp_ != fieldsStamp_) {
        key.index_ = nullptr;
        key.fields_ = &keyFieldList(key.keyFields_);
        key.answerSlot_ = -1;
        key.answer_ = nullptr;
        key.indexName_ = key.keyFields_;
        // A field that is not a column read as it stands (calculated, or
        // read from the database on first use) is read from its record.
        if (!key.answerField_.isEmpty()) {
            const TField *answer = fields_.FindField(key.answerField_);
            key.answer_ = answer;
            if (answer && answer->FieldKind() == fkData && answer->slot_ >= 0 && answer->slot_ < dataSlots_
                && !isDeferredSlot(answer->slot_)) {
                key.answerSlot_ = answer->slot_;
                key.indexName_ = key.keyFields_ + QChar(0) + QString::number(answer->slot_);
            }
        }
        key.dataSet_ = this;
        key.fieldsStamp_ = fieldsStamp_;
    }
    if (!key.index_ || key.indexStamp_ != indexStamp_) {
        key.index_ = &indexFor(key.indexName_, *key.fields_, key.answerSlot_);
        key.indexStamp_ = indexStamp_;
    }
}

bool TDataSet::Locate(TLocateKey &key, std::initializer_list<const Variant *> keyValues)
{
    if (state_ != dsBrowse)
        CheckBrowseMode();
    prepareKey(key);
    // Must come before the probe, which reads one value per key field without checking how many
    // were passed.
    if (keyValues.size() != key.fields_->size())
        throwKeyCount(keyValues.size(), key.fields_->size());
    int pos = findDirect(*key.index_, keyValues.begin());
    if (pos == -2)
        pos = findConverted(key, keyValues);
    if (pos < 0)
        return false;
    landOn(pos);
    return true;
}

bool TDataSet::Locate(TLocateKey &key, std::initializer_list<const Variant *> keyValues, QString &answer)
{
    if (!Locate(key, keyValues))
        return false;
    // The field the key resolved, unless the fields changed since (an event
    // of the move may have reopened the dataset).
    const TField *field = key.dataSet_ == this && key.fieldsStamp_ == fieldsStamp_ ? key.answer_ : nullptr;
    if (!field)
        field = FieldByName(key.answerField_);
    // Read after the move, so it comes from the row just located, or from whatever row an event
    // handler went to.
    const Variant &v = fieldValueRef(field);
    // Where a field's text is simply the text it holds, the string is taken as it is; other fields
    // go through textOf for their formatting.
    if (field->textIsHeld_)
        if (const QString *text = v.heldText()) {
            answer = *text;
            return true;
        }
    answer = field->textOf(v, false);
    return true;
}

// Values of other kinds than the key fields', brought to the fields' types
// first: out of the way of the probe that needs no conversion.
int TDataSet::findConverted(TLocateKey &key, std::initializer_list<const Variant *> keyValues)
{
    // The pointers are copied into searchValues_ because typeSearchValues replaces those whose
    // values it converts.
    searchValues_.assign(keyValues.begin(), keyValues.end());
    return findRecord(*key.fields_, key.index_, 0);
}

Variant TDataSet::Lookup(const QString &keyFields, const Variant &keyValues, const QString &resultFields)
{
    // Reads another row without moving the cursor or ending an edit, which is what lets calcRecord
    // use it on a lookup dataset in any open state.
    CheckActive();
    const auto &fields = keyFieldList(keyFields);
    keyValueList(fields, keyValues);
    const auto &results = keyFieldList(resultFields);
    const int pos = findRecord(fields, &indexFor(keyFields, fields), 0);
    if (pos < 0)
        return Variant::null();
    const TRecord &r = records_[static_cast<size_t>(view_[static_cast<size_t>(pos)])];
    // One result field gives its value directly, several give an array in the order named. No
    // match gives a plain Null in both cases.
    if (results.size() == 1)
        return r[static_cast<size_t>(results[0]->slot_)];
    std::vector<Variant> out;
    for (TField *f : results)
        out.push_back(r[static_cast<size_t>(f->slot_)]);
    return Variant::arrayOf(out);
}

// ---- controls ----

void TDataSet::DisableControls()
{
    // Calls nest: only the outermost one clears the pending mark, and notices resume once each has
    // been matched by EnableControls.
    if (disableCount_++ == 0)
        pendingNotify_ = false;
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0)
        return;
    // However many events were held back, observers get one state change and one data change.
    if (--disableCount_ == 0 && pendingNotify_) {
        pendingNotify_ = false;
        dataEvent(deUpdateState);
        dataEvent(deDataSetChange);
    }
}

void TDataSet::addDataSource(TDataSource *source)
{
    // A source already in the list is not added again, so it is told of each event once.
    if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end())
        dataSources_.push_back(source);
}

void TDataSet::removeDataSource(TDataSource *source)
{
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
}

void TDataSet::dataEvent(TDataEvent event, TField *field)
{
    // The event itself is not kept, only the fact that something happened.
    if (disableCount_ > 0) {
        pendingNotify_ = true;
        return;
    }
    if (dataSources_.empty())
        return;
    // A copy: an observer may detach itself while being told.
    const auto sources = dataSources_;
    for (TDataSource *ds : sources)
        ds->notify(event, field);
}

// ---- TDataSource ----

TDataSource::TDataSource(QObject *owner) : QObject(owner) {}

TDataSource::~TDataSource()
{
    // Leaves the dataset's list, so that no later event is sent to a destroyed source.
    if (dataSet_)
        dataSet_->removeDataSource(this);
}

void TDataSource::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == dataSet_)
        return;
    // Leaves the old dataset before joining the new one, so the source is never in two lists.
    if (dataSet_)
        dataSet_->removeDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->addDataSource(this);
    // The signals go out after the switch, so that receivers read the new dataset, or find none if
    // it was set to null.
    if (enabled_) {
        emit StateChange(this);
        emit DataChange(this, nullptr);
    }
}

void TDataSource::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    // Sent on disabling as well as on enabling, and directly, since notify() would stay silent
    // once enabled_ is false.
    emit StateChange(this);
    emit DataChange(this, nullptr);
}

void TDataSource::notify(TDataEvent event, TField *field)
{
    if (!enabled_)
        return;
    // Everything but a state change arrives as DataChange. The field is passed for a change to one
    // field; null tells receivers to read the whole record again.
    if (event == deUpdateState)
        emit StateChange(this);
    else
        emit DataChange(this, event == deFieldChange ? field : nullptr);
}

} // namespace platform

/*
 * Builds each string in one malloc block and hands out a pointer just past its length prefix, so
 * freeing and measuring must first step back to the block's start through prefixOf. toBstr and
 * fromBstr go by the stored length and keep embedded NULs, while SysAllocString and fromWide stop
 * at the first NUL.
 */
#include "platform/core/Bstr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t PrefixBytes = sizeof(uint32_t);

// The byte length must fit the 32-bit prefix, with room for the NUL.
constexpr uint32_t MaxLength = (UINT32_MAX - PrefixBytes - sizeof(char16_t)) / sizeof(char16_t);

uint32_t *prefixOf(BSTR s)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(s) - PrefixBytes);
}

} // namespace

extern "C" {

BSTR SysAllocStringLen(const char16_t *source, uint32_t length)
{
    if (length > MaxLength)
        return nullptr;
    const size_t bytes = size_t(length) * sizeof(char16_t);
    char *block = static_cast<char *>(std::malloc(PrefixBytes + bytes + sizeof(char16_t)));
    if (!block)
        return nullptr;
    const uint32_t byteLength = static_cast<uint32_t>(bytes);
    std::memcpy(block, &byteLength, PrefixBytes);
    BSTR s = reinterpret_cast<BSTR>(block + PrefixBytes);
    if (source)
        std::memcpy(s, source, bytes);
    else
        std::memset(s, 0, bytes);
    // The terminator is not counted in the prefix: "abc" stores 6 in a block of 4 + 6 + 2 = 12
    // bytes.
    s[length] = u'\0';
    return s;
}

BSTR SysAllocString(const char16_t *source)
{
    if (!source)
        return nullptr;
    size_t length = 0;
    while (source[length] != u'\0')
        ++length;
    // Tested before the cast, which would wrap an oversized length to a small one.
    if (length > MaxLength)
        return nullptr;
    return SysAllocStringLen(source, static_cast<uint32_t>(length));
}

void SysFreeString(BSTR s)
{
    if (s)
        std::free(prefixOf(s));
}

uint32_t SysStringByteLen(BSTR s)
{
    if (!s)
        return 0;
    uint32_t byteLength;
    std::memcpy(&byteLength, prefixOf(s), PrefixBytes);
    return byteLength;
}

uint32_t SysStringLen(BSTR s)
{
    return SysStringByteLen(s) / sizeof(char16_t);
}

} // extern "C"

namespace platform {

BSTR toBstr(const QString &text)
{
    // An empty text gives an allocated string of length 0, not NULL, so it must be freed too.
    return SysAllocStringLen(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<uint32_t>(text.size()));
}

QString fromBstr(BSTR s)
{
    if (!s)
        return {};
    return QString(reinterpret_cast<const QChar *>(s), static_cast<qsizetype>(SysStringLen(s)));
}

QString fromWide(const char16_t *s)
{
    if (!s)
        return {};
    return QString::fromUtf16(s);
}

} // namespace platform

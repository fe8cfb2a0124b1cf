#pragma once
// Length-prefixed UTF-16 strings for the plug-in boundary: a 4-byte byte
// length right before the characters and a terminating NUL after them. The
// functions live in one small shared library that the plug-in and its host
// both link, so a string allocated on one side can be freed on the other.

#include <QString>
#include <cstdint>

extern "C" {
typedef char16_t *BSTR;

// NULL source with a length gives uninitialised (zeroed) characters.
__attribute__((visibility("default"))) BSTR SysAllocString(const char16_t *source);
__attribute__((visibility("default"))) BSTR SysAllocStringLen(const char16_t *source, uint32_t length);
__attribute__((visibility("default"))) void SysFreeString(BSTR s);        // NULL is a no-op
__attribute__((visibility("default"))) uint32_t SysStringLen(BSTR s);     // characters; 0 for NULL
__attribute__((visibility("default"))) uint32_t SysStringByteLen(BSTR s); // bytes; 0 for NULL
}

namespace platform {
__attribute__((visibility("default"))) BSTR
toBstr(const QString &text);                                     // caller frees with SysFreeString; NULL when out of memory
__attribute__((visibility("default"))) QString fromBstr(BSTR s); // NULL gives an empty text
__attribute__((visibility("default"))) QString fromWide(const char16_t *s); // NUL-terminated UTF-16; NULL gives an empty text

// Owns a BSTR for the span of a scope.
class BstrHolder {
public:
    explicit BstrHolder(BSTR s = nullptr) : s_(s) {}
    ~BstrHolder() { SysFreeString(s_); }
    BstrHolder(const BstrHolder &) = delete;
    BstrHolder &operator=(const BstrHolder &) = delete;
    BSTR get() const { return s_; }
    BSTR release()
    {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }

private:
    BSTR s_;
};
} // namespace platform

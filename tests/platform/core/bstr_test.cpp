/*
 * Checks the BSTR allocation functions, the conversions between BSTR and QString, and who frees a
 * string. Most tests put the allocated string into a BstrHolder and then examine it through the
 * public length functions. prefixOf reads the stored length directly from memory, so the layout is
 * checked apart from what those functions report.
 */
#include "platform/core/Bstr.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform;

namespace {

uint32_t prefixOf(BSTR s)
{
    // The four bytes before the first character hold the length in bytes, not characters. memcpy
    // reads them without an aliasing problem; s must not be null.
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(s) - 4, 4);
    return v;
}

} // namespace

TEST(Bstr, LayoutIsByteLengthPrefixCharactersAndNul)
{
    BstrHolder s(SysAllocString(u"Año"));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(prefixOf(s.get()), 6u);
    EXPECT_EQ(SysStringLen(s.get()), 3u);
    EXPECT_EQ(SysStringByteLen(s.get()), 6u);
    EXPECT_EQ(s.get()[0], u'A');
    EXPECT_EQ(s.get()[1], u'ñ');
    EXPECT_EQ(s.get()[2], u'o');
    EXPECT_EQ(s.get()[3], u'\0');
}

TEST(Bstr, AllocWithLengthKeepsEmbeddedNulsAndZeroFillsWithoutSource)
{
    const char16_t source[] = {u'a', u'\0', u'b', u'c'};
    // The source's fourth unit is 'c', so the NUL expected at index 3 has to be written by the
    // allocator, not copied.
    BstrHolder copy(SysAllocStringLen(source, 3));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(SysStringLen(copy.get()), 3u);
    EXPECT_EQ(fromBstr(copy.get()), QStringView(u"a\0b", 3).toString());
    EXPECT_EQ(copy.get()[3], u'\0');

    BstrHolder blank(SysAllocStringLen(nullptr, 5));
    ASSERT_NE(blank.get(), nullptr);
    EXPECT_EQ(SysStringLen(blank.get()), 5u);
    // Index 5 is included to cover the terminator as well as the five filled characters.
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(blank.get()[i], u'\0') << i;

    // A zero-length string is a real allocation with prefix 0, distinct from null.
    BstrHolder empty(SysAllocStringLen(u"", 0));
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(prefixOf(empty.get()), 0u);
    EXPECT_EQ(empty.get()[0], u'\0');
}

TEST(Bstr, NullIsSafeEverywhere)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_TRUE(fromBstr(nullptr).isEmpty());
    EXPECT_TRUE(fromWide(nullptr).isEmpty());
}

TEST(Bstr, LengthBeyondThePrefixFailsInsteadOfWrapping)
{
    // 0x7FFFFFFF characters take 0xFFFFFFFE bytes. That still fits 32 bits, but adding the prefix
    // and terminator does not.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, RoundTripsWithQString)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("GESTIÓN GENERAL"),
        QStringLiteral("Proceso Mantenimiento de Tablas"),
        QString::fromUtf8("emoji \xF0\x9F\x98\x80 and clef \xF0\x9D\x84\x9E"), // surrogate pairs
        QStringView(u"x\0y", 3).toString(),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        BstrHolder s(toBstr(text));
        // Even the null QString must give a non-null BSTR.
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(SysStringLen(s.get()), uint32_t(text.size()));
        EXPECT_EQ(prefixOf(s.get()), uint32_t(text.size() * 2));
        EXPECT_EQ(fromBstr(s.get()), text);
    }
    const QString nonBmp = QString::fromUtf8("\xF0\x9F\x98\x80");
    BstrHolder s(toBstr(nonBmp));
    EXPECT_EQ(SysStringLen(s.get()), 2u) << "one character outside the BMP takes two UTF-16 units";
    EXPECT_EQ(fromWide(s.get()), nonBmp);
}

TEST(Bstr, HolderReleasesOwnership)
{
    BSTR raw = nullptr;
    {
        BstrHolder h(SysAllocString(u"abc"));
        raw = h.release();
        EXPECT_EQ(h.get(), nullptr);
    }
    ASSERT_NE(raw, nullptr);
    // The text must still be readable here, after the holder's destructor has run; the test now
    // owns it and frees it.
    EXPECT_EQ(fromBstr(raw), QStringLiteral("abc"));
    SysFreeString(raw);
}

// The client's column values, field definitions and parameters on the wire.
#include "platform/remote/WireConversion.h"

#include "platform/core/Exceptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace platform;
using namespace platform::remote;

namespace {

TEST(FieldDefsFromWire, TypesSizesAndFlags)
{
    pb::FieldDef f;
    f.set_name("NOM_EMPR");
    f.set_type(pb::FIELD_STRING);
    f.set_size(80);
    f.set_required(true);
    f.set_key(false);
    TFieldDef d = fromWireFieldDef(f);
    EXPECT_EQ(d.Name, QStringLiteral("NOM_EMPR"));
    EXPECT_EQ(d.DataType, ftString);
    EXPECT_EQ(d.Size, 80);
    EXPECT_TRUE(d.Required);

    // The message is reused, so name and required keep their earlier values; only what is set here
    // differs.
    f.set_type(pb::FIELD_SMALLINT);
    f.set_size(2); // a size on a number means nothing to the dataset
    f.set_key(true);
    d = fromWireFieldDef(f);
    EXPECT_EQ(d.DataType, ftSmallint);
    EXPECT_EQ(d.Size, 0);
    EXPECT_TRUE(d.InKey);

    struct Case {
        pb::FieldType wire;
        int scale;
        TFieldType expected;
    };
    // In these rows the scale decides only for BCD: 2 gives a currency and 6 a float. An unsigned
    // 32-bit number needs the wider ftLargeint, since its upper half does not fit a signed 32-bit
    // integer.
    for (const Case &c : std::vector<Case>{{pb::FIELD_FIXED_CHAR, 0, ftFixedChar},
                                           {pb::FIELD_FLOAT, 0, ftFloat},
                                           {pb::FIELD_BCD, 2, ftCurrency},
                                           {pb::FIELD_BCD, 6, ftFloat},
                                           {pb::FIELD_DATETIME, 0, ftDateTime},
                                           {pb::FIELD_MEMO, 0, ftMemo},
                                           {pb::FIELD_GRAPHIC, 0, ftBlob},
                                           {pb::FIELD_LONGWORD, 0, ftLargeint},
                                           {pb::FIELD_BYTE, 0, ftWord}})
        EXPECT_EQ(fromWireFieldType(c.wire, c.scale), c.expected) << c.wire;
}

TEST(FieldValues, BlobBytesTravelAsBytes)
{
    // The length is given because the fifth byte is zero; without it the array would end after
    // four bytes. 0x89 and 0xfe are not valid UTF-8 here, so a detour through encoded text would
    // damage them.
    const QByteArray bytes("\x89PNG\x00\x01\xfe", 7);
    pb::Variant w;
    // The variant holds a blob as text, so the test converts on the way in and again on the way
    // back.
    toWireForField(Variant(TBlobField::bytesToText(bytes)), ftBlob, &w);
    EXPECT_EQ(w.type(), WireArrayOfByte);
    EXPECT_EQ(w.bytes_value(), std::string(bytes.constData(), 7));
    const Variant back = fromWireForField(w, ftBlob);
    EXPECT_EQ(TBlobField::textToBytes(back.toString()), bytes);
    // Null stays Null, not an empty blob.
    toWireForField(Variant::null(), ftBlob, &w);
    // The same message held bytes a moment ago, so this also shows that the conversion replaces
    // the old type.
    EXPECT_EQ(w.type(), 1u);
}

} // namespace

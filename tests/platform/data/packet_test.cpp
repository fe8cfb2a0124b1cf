// XML data packets: round trips, escaping, memos, malformed packets.

#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Builds the packet the other tests share: two rows over 14 fields. The values of a row are
// matched to the definitions by position, so a new field needs a value at the same index in both
// rows. Tests also rely on there being exactly two rows and on the first one having a value in
// every field.
TDataPacket samplePacket()
{
    TDataPacket p;
    p.FieldDefs.Add(QStringLiteral("COD_EMPR"), ftSmallint, 0, true).InKey = true;
    p.FieldDefs.Add(QStringLiteral("RMT_LOGP"), ftInteger, 0, true);
    p.FieldDefs.Add(QStringLiteral("BIG"), ftLargeint);
    p.FieldDefs.Add(QStringLiteral("COD_PROG"), ftFixedChar, 8);
    p.FieldDefs.Add(QStringLiteral("NOM"), ftString, 40);
    p.FieldDefs.Add(QStringLiteral("VAL"), ftFloat);
    p.FieldDefs.Add(QStringLiteral("SAL"), ftCurrency);
    p.FieldDefs.Add(QStringLiteral("FEC"), ftDate);
    p.FieldDefs.Add(QStringLiteral("HOR"), ftTime);
    p.FieldDefs.Add(QStringLiteral("ACT_HORA"), ftDateTime);
    p.FieldDefs.Add(QStringLiteral("ACTIVO"), ftBoolean);
    p.FieldDefs.Add(QStringLiteral("TEX_EROR"), ftMemo);
    p.FieldDefs.Add(QStringLiteral("BMP_REPO"), ftBlob);
    // An XML attribute name cannot contain a space, so this field shows that a name that is not
    // legal in XML still comes back unchanged.
    p.FieldDefs.Add(QStringLiteral("Nombre Pais"), ftString, 10);
    // Values chosen to expose lossy conversions. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so a detour through floating point would give ...992. "PROC" plus four spaces
    // fills the eight characters of COD_PROG, so trimming would show, and -1/3 needs enough digits
    // to read back as the same double. The blob gives its length, 10, because its first byte is
    // zero and would end a plain C string.
    p.Rows.push_back({Variant(int16_t(1)), Variant(int32_t(123456)), Variant(int64_t(9007199254740993LL)), Variant("PROC    "),
                      Variant("Ñandú & <Cía> \"S.A.\" 'x'"), Variant(-1.0 / 3.0), Variant(Currency::fromDouble(1234.5678)),
                      Variant(EncodeDate(2026, 12, 19)), Variant(EncodeTime(23, 59, 58, 999)),
                      Variant(EncodeDateTime(1999, 1, 2, 3, 4, 5, 6)), Variant(true),
                      Variant("<b>12</b>  primera línea\r\nsegunda\tcon tab\n& fin"),
                      Variant(TBlobField::bytesToText(QByteArray("\x00\x01\xff binary", 10))), Variant("país")});
    // Mostly nulls, but NOM holds empty text and ACTIVO holds false, two values that a careless
    // writer could confuse with null.
    p.Rows.push_back({Variant(int16_t(-2)), Variant::null(), Variant::null(), Variant::null(), Variant(""), Variant::null(),
                      Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant(false), Variant::null(),
                      Variant::null(), Variant::null()});
    return p;
}

} // namespace

TEST(DataPacketTest, RoundTripKeepsTypesValuesNullsAndEscapes)
{
    const TDataPacket p = samplePacket();
    const QString xml = DataPacketToXml(p);
    EXPECT_TRUE(xml.contains(QLatin1String("<DATAPACKET Version=\"2.0\">")));
    EXPECT_TRUE(xml.contains(QLatin1String("attrname=\"TEX_EROR\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"")));
    EXPECT_TRUE(xml.contains(QLatin1String("attrname=\"NOM\" fieldtype=\"string\" WIDTH=\"40\"")));
    EXPECT_TRUE(xml.contains(QString::fromUtf8("&amp; &lt;Cía&gt; &quot;S.A.&quot;")));
    // An XML parser turns a raw line break inside an attribute value into a space, so the memo's
    // CR LF survives only if written as references.
    EXPECT_FALSE(xml.contains(QLatin1String("\r\n"))) << "line breaks inside values are character references";
    const TDataPacket back = DataPacketFromXml(xml);
    EXPECT_EQ(back.FieldDefs, p.FieldDefs);
    // Stops the test here on a wrong count, since the checks below index both rows.
    ASSERT_EQ(back.Rows.size(), 2u);
    // Goes field by field before the whole packet is compared, so that a failure names the field
    // that changed.
    for (size_t i = 0; i < p.Rows[0].size(); ++i) {
        SCOPED_TRACE(p.FieldDefs[static_cast<int>(i)].Name.toStdString());
        EXPECT_TRUE(back.Rows[0][i].sameAs(p.Rows[0][i])) << back.Rows[0][i].toString().toStdString();
    }
    EXPECT_TRUE(back == p);
    // Empty text is not Null.
    EXPECT_TRUE(back.Rows[1][4].isText());
    EXPECT_TRUE(back.Rows[1][1].isNull());
}

TEST(DataPacketTest, ClientDataSetLoadsAndSavesXml)
{
    TClientDataSet a;
    a.SetXMLData(DataPacketToXml(samplePacket()));
    EXPECT_EQ(a.RecordCount(), 2);
    EXPECT_EQ(a.FieldByName(QStringLiteral("TEX_EROR"))->DataType(), ftMemo);
    EXPECT_NE(dynamic_cast<TMemoField *>(a.FieldByName(QStringLiteral("TEX_EROR"))), nullptr);
    // Loading leaves the cursor on the first record, so these reads need no positioning.
    EXPECT_EQ(a.FieldByName(QStringLiteral("TEX_EROR"))->AsString(),
              QStringLiteral("<b>12</b>  primera línea\r\nsegunda\tcon tab\n& fin"));
    EXPECT_EQ(a.FieldByName(QStringLiteral("Nombre Pais"))->AsString(), QStringLiteral("país"));
    EXPECT_EQ(static_cast<TBlobField *>(a.FieldByName(QStringLiteral("BMP_REPO")))->AsBytes(),
              QByteArray("\x00\x01\xff binary", 10));
    // Extend the memo and save again: the change survives the next load.
    a.Edit();
    TField *memo = a.FieldByName(QStringLiteral("TEX_EROR"));
    memo->SetAsString(memo->AsString() + QStringLiteral("\r\n<b>13</b>  otra"));
    // The edit is posted before XMLData() is called, so the text loaded into the second dataset
    // comes from a finished record.
    a.Post();
    TClientDataSet b;
    b.SetXMLData(a.XMLData());
    EXPECT_TRUE(b.FieldByName(QStringLiteral("TEX_EROR"))->AsString().endsWith(QLatin1String("\r\n<b>13</b>  otra")));
    // Compares the complete packets, so the fields and the second record that were not edited must
    // survive as well.
    EXPECT_TRUE(b.Data() == a.Data());
}

// RowState is not declared among the fields and yet must be accepted on a ROW, whereas the
// undeclared X in the malformed packets is refused.
TEST(DataPacketTest, ReadsPacketsWrittenByOtherProducers)
{
    // Attribute order, a change-log RowState and whitespace as other writers produce them.
    const QString xml = QStringLiteral("<?xml version=\"1.0\" standalone=\"yes\"?>\n"
                                       "<DATAPACKET Version=\"2.0\">\n"
                                       "  <METADATA><FIELDS>\n"
                                       "    <FIELD fieldtype=\"bin.hex\" SUBTYPE=\"Text\" attrname=\"TEX_EROR\" WIDTH=\"1\"/>\n"
                                       "    <FIELD attrname=\"N\" fieldtype=\"i4\"/>\n"
                                       "  </FIELDS><PARAMS LCID=\"1033\"/></METADATA>\n"
                                       "  <ROWDATA>\n"
                                       "    <ROW RowState=\"4\" TEX_EROR=\"uno&#13;&#10;dos\" N=\"7\"/>\n"
                                       "    <ROW TEX_EROR=\"tres\"/>\n"
                                       "  </ROWDATA>\n"
                                       "</DATAPACKET>\n");
    TClientDataSet cds;
    cds.SetXMLData(xml);
    ASSERT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("TEX_EROR"))->AsString(), QStringLiteral("uno\r\ndos"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("N"))->AsInteger(), 7);
    cds.Next();
    // The second ROW has no N attribute at all, and a missing attribute reads as null rather than
    // 0.
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("N"))->IsNull());
}

TEST(DataPacketTest, MalformedPacketsRaiseAndLeaveTheDataSetAsItWas)
{
    // Head and tail form a well-formed packet around the rows put between them, so each such case
    // fails because of its row alone. N is a 16-bit integer and D a date.
    const QString head = QStringLiteral("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                        "<FIELD attrname=\"N\" fieldtype=\"i2\"/><FIELD attrname=\"D\" fieldtype=\"date\"/>"
                                        "</FIELDS></METADATA><ROWDATA>");
    const QString tail = QStringLiteral("</ROWDATA></DATAPACKET>");
    // 40000 is above 32767, the largest signed 16-bit value, and 20261332 would be day 32 of month
    // 13. The last entry closes a complete packet and then adds a second root element, which XML
    // does not allow.
    const QStringList bad = {
        QString(),
        QStringLiteral("not xml at all"),
        QStringLiteral("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"), // cut short
        QStringLiteral("<OTHER/>"),
        head + QStringLiteral("<ROW N=\"abc\"/>") + tail,                     // not a number
        head + QStringLiteral("<ROW N=\"40000\"/>") + tail,                   // outside 16 bits
        head + QStringLiteral("<ROW D=\"20261332\"/>") + tail,                // no such date
        head + QStringLiteral("<ROW X=\"1\"/>") + tail,                       // unknown field
        head + QStringLiteral("<ROW N=\"1\">") + tail,                        // unclosed ROW
        head + QStringLiteral("<ROW N=\"1\"/><ROW N=\"2\" N=\"3\"/>") + tail, // repeated attribute
        QStringLiteral(
            "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"weird\"/></FIELDS></METADATA></DATAPACKET>"),
        QStringLiteral("<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>"),
        QStringLiteral("<DATAPACKET><ROWDATA/></DATAPACKET>"),
        head + tail + QStringLiteral("<DATAPACKET/>"),
    };
    TClientDataSet cds;
    cds.SetXMLData(DataPacketToXml(samplePacket()));
    // Record 2 is chosen because a failed load that reset the cursor to the first record would go
    // unnoticed from record 1.
    cds.SetRecNo(2);
    const TDataPacket before = cds.Data();
    for (const QString &xml : bad) {
        SCOPED_TRACE(xml.toStdString());
        // A try block is used instead of EXPECT_THROW because the start of the message is checked
        // too. ADD_FAILURE does not end the test, so the state checks below still run for an
        // accepted packet.
        try {
            cds.SetXMLData(xml);
            ADD_FAILURE() << "accepted";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Paquete de datos no válido"))) << e.message().toStdString();
        }
        EXPECT_TRUE(cds.Active());
        EXPECT_EQ(cds.RecNo(), 2);
        // The same dataset serves every case, so a packet that damaged it would also make the
        // later cases fail.
        EXPECT_TRUE(cds.Data() == before);
    }
}

// XML 1.0 forbids U+0001 even as a character reference, so text holding it cannot be written and
// saving must raise. The blob in samplePacket contains that byte too, but goes through because it
// is a binary field.
TEST(DataPacketTest, ACharacterXmlCannotCarryIsRefusedOnSave)
{
    TDataPacket p;
    p.FieldDefs.Add(QStringLiteral("T"), ftString, 10);
    p.Rows.push_back({Variant(QStringLiteral("a\x01") + QString())});
    EXPECT_THROW(DataPacketToXml(p), EDatabaseError);
}

#pragma once
// Data packets: field definitions plus rows of Variants, the form in which
// datasets travel between the application server and its clients, and their
// standard XML text (DATAPACKET Version="2.0").
//
//   <DATAPACKET Version="2.0"><METADATA><FIELDS>
//     <FIELD attrname="ID" fieldtype="i2" required="true"/>
//     <FIELD attrname="NOTES" fieldtype="bin.hex" SUBTYPE="Text"/>
//   </FIELDS><PARAMS/></METADATA>
//   <ROWDATA><ROW ID="1" NOTES="..."/></ROWDATA></DATAPACKET>
//
// A Null value is an absent attribute. Dates are yyyymmdd, times hh:mm:sszzz,
// date-times yyyymmddThh:mm:sszzz, numbers use '.' whatever the regional
// settings, blobs are base64.

#include "Fields.h"

#include <vector>

namespace platform {

struct TDataPacket {
    TFieldDefs FieldDefs;
    std::vector<TRecord> Rows; // one Variant per field definition, of that field's type

    friend bool operator==(const TDataPacket &a, const TDataPacket &b);
};

// EDatabaseError when a value cannot be written (a character XML cannot hold).
QString DataPacketToXml(const TDataPacket &packet);
// EDatabaseError naming the line and column of the first fault.
TDataPacket DataPacketFromXml(const QString &xml);

} // namespace platform

// The XML data packet loader. A packet it accepts must write back to XML
// and load again as the same packet.

#include "fuzz_check.h"
#include "platform/core/Exceptions.h"
#include "platform/data/DataPacket.h"

#include <QString>

namespace vgn::fuzz {

int dataPacket(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    platform::TDataPacket packet;
    try {
        packet = platform::DataPacketFromXml(xml);
    } catch (const platform::EDatabaseError &e) {
        check(!e.message().isEmpty(), "refused without a message");
        return 0;
    }
    QString again;
    try {
        again = platform::DataPacketToXml(packet);
    } catch (const platform::EDatabaseError &) {
        // A value XML cannot hold (a control character read from an
        // entity): refused on the way out, with its message.
        return 0;
    }
    platform::TDataPacket back;
    try {
        back = platform::DataPacketFromXml(again);
    } catch (const platform::Exception &e) {
        report("a packet written by DataPacketToXml does not load: " + e.message().toStdString());
    }
    check(back == packet, "the packet changed on its way through XML: " + again.toStdString());
    return 0;
}

} // namespace vgn::fuzz

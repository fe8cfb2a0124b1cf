// Request decoding on both ends of the wire: bytes as a method call and a
// data request, their variants as the server reads them (text, integer,
// Boolean, SQL value) and as the client reads them back.

#include "fuzz_check.h"
#include "appserver.pb.h"
#include "platform/core/Exceptions.h"
#include "platform/remote/WireConversion.h"
#include "server/Wire.h"

#include <google/protobuf/stubs/logging.h>

namespace vgn::fuzz {
namespace {

namespace pb = ::vgn::appserver;

void decode(const pb::Variant &v, int depth)
{
    QString s;
    int64_t i = 0;
    bool b = false;
    vgn::server::wireToString(v, &s);
    vgn::server::wireToInt64(v, &i);
    vgn::server::wireToBool(v, &b);
    (void)vgn::server::toSqlValue(v);
    platform::Variant client;
    bool decoded = true;
    try {
        client = platform::remote::fromWire(v);
    } catch (const platform::Exception &) {
        decoded = false;
    }
    if (decoded) {
        try {
            const pb::Variant back = platform::remote::toWire(client);
            (void)platform::remote::fromWire(back);
        } catch (const platform::Exception &e) {
            report("a value read from the wire does not go back: " + e.message().toStdString());
        }
    }
    if (v.has_array_value() && depth < 64)
        for (const pb::Variant &item : v.array_value().items())
            decode(item, depth + 1);
}

} // namespace

int request(const uint8_t *data, size_t size)
{
    // Bytes that are not UTF-8 in a text field are refused by the parser, as
    // they should be, each with a line of libprotobuf's log: hundreds of
    // thousands of lines in a run that hide what matters.
    static const bool quiet = [] {
        google::protobuf::SetLogHandler(nullptr);
        return true;
    }();
    (void)quiet;
    pb::MethodCall call;
    if (call.ParseFromArray(data, int(size)))
        for (const pb::Variant &v : call.args())
            decode(v, 0);
    pb::DataRequest req;
    if (req.ParseFromArray(data, int(size)))
        for (const pb::Param &p : req.params())
            decode(p.value(), 0);
    return 0;
}

} // namespace vgn::fuzz

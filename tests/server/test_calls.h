/*
 * Builds typed wire values, sends them to the application server through blocking gRPC calls and
 * unpacks the replies into plain structs that a test can inspect. The value builders feed
 * callMethod, which makes one call and returns one reply, and getData, which drains a stream of
 * chunks and joins their rows. Both keep the gRPC status beside the data, and it has to be checked
 * first, since a failed call still returns a filled-in struct. The stub may be an ordinary one or
 * come from stubFrom, which chooses the client's source address.
 */
#pragma once
// Small helpers for calling the server in tests.

#include "server_fixture.h"
#include "wire/WireValue.h"

#include <QString>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

namespace vgn::test {

inline pb::Variant vStr(const QString &s)
{
    pb::Variant v;
    v.set_type(258);
    v.set_string_value(s.toStdString());
    return v;
}
// The number is not checked against the code, so a test can also send a value too large for the
// type it names.
inline pb::Variant vInt(int64_t i, uint32_t type = 3)
{
    pb::Variant v;
    v.set_type(type);
    v.set_int_value(i);
    return v;
}
inline pb::Variant vBool(bool b)
{
    pb::Variant v;
    v.set_type(11);
    v.set_bool_value(b);
    return v;
}
// Null is a code with no value member. It differs from vEmpty, where the code too stays at its
// default of 0.
inline pb::Variant vNull()
{
    pb::Variant v;
    v.set_type(1);
    return v;
}
inline pb::Variant vEmpty()
{
    return pb::Variant();
}
inline pb::Variant vArr(std::initializer_list<pb::Variant> items, int low = 0)
{
    pb::Variant v;
    v.set_type(0x200C);
    // Touching the array member selects it even when there are no items, so an empty array still
    // travels as an array with its low bound.
    v.mutable_array_value()->set_low_bound(low);
    for (const auto &i : items)
        *v.mutable_array_value()->add_items() = i;
    return v;
}
inline QString text(const pb::Variant &v)
{
    return QString::fromStdString(v.string_value());
}

struct MethodResult {
    grpc::Status status;
    // The -1 does not survive callMethod: a reply without an integer result, as after a failed
    // call, gives 0. Read it after checking the status.
    int result = -1;
    std::vector<pb::Variant> args;
};

inline MethodResult callMethod(pb::AppServer::Stub &stub, const std::string &token, const std::string &method,
                               std::initializer_list<pb::Variant> args)
{
    pb::MethodCall req;
    req.set_method(method);
    for (const auto &a : args)
        *req.add_args() = a;
    pb::MethodReply reply;
    grpc::ClientContext ctx;
    // An empty token sends the call without one, which lets a test act as a client that has no
    // session.
    if (!token.empty())
        withToken(ctx, token);
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
    MethodResult r;
    r.status = stub.CallMethod(&ctx, req, &reply);
    r.result = int(reply.result().int_value());
    r.args.assign(reply.args().begin(), reply.args().end());
    return r;
}

// The rows of all chunks joined, with counters that show how the server split and encoded them.
struct DataResult {
    grpc::Status status;
    std::vector<pb::FieldDef> fields;
    std::vector<pb::Row> rows;
    int chunks = 0;
    bool sawLast = false;
    bool moreRows = false;
    int chunksWithFields = 0;
    int chunksByColumn = 0;
};

inline DataResult getData(pb::AppServer::Stub &stub, const std::string &token, const std::string &provider,
                          const QString &commandText, std::vector<std::pair<std::string, pb::Variant>> params = {},
                          int chunkRows = 0, int64_t maxRows = 0, bool byColumn = false)
{
    pb::DataRequest req;
    req.set_by_column(byColumn);
    req.set_provider(provider);
    req.set_command_text(commandText.toStdString());
    req.set_chunk_rows(chunkRows);
    req.set_max_rows(maxRows);
    for (auto &[n, v] : params) {
        pb::Param *p = req.add_params();
        p->set_name(n);
        *p->mutable_value() = v;
    }
    grpc::ClientContext ctx;
    if (!token.empty())
        withToken(ctx, token);
    DataResult r;
    auto reader = stub.GetData(&ctx, req);
    pb::DataPacketChunk chunk;
    // Read returns false both at the end of the stream and on an error. Finish tells the two
    // apart, so with a bad status the rows may be just the first part.
    while (reader->Read(&chunk)) {
        ++r.chunks;
        if (chunk.fields_size() > 0) {
            ++r.chunksWithFields;
            r.fields.assign(chunk.fields().begin(), chunk.fields().end());
        }
        for (const auto &row : chunk.rows())
            r.rows.push_back(row);
        // Chunks by column come back as the rows they hold.
        std::vector<wire::ColumnReader> columns(chunk.columns().begin(), chunk.columns().end());
        // Values are stored by column, so every reader advances once per row. With 3 columns and 2
        // rows, the first pass takes the first value of each column and the second pass the next.
        // Skipping a reader would shift its column in the rows that follow.
        for (int n = 0; n < chunk.column_rows(); ++n) {
            pb::Row row;
            for (wire::ColumnReader &c : columns)
                c.next(row.add_values());
            r.rows.push_back(std::move(row));
        }
        if (chunk.columns_size() > 0)
            ++r.chunksByColumn;
        if (chunk.last()) {
            r.sawLast = true;
            r.moreRows = chunk.more_rows();
        }
    }
    r.status = reader->Finish();
    return r;
}

// Returns the first match regardless of case, or -1 when no field has the name, so check it before
// using it as an index.
inline int fieldIndex(const DataResult &r, const QString &name)
{
    for (size_t i = 0; i < r.fields.size(); ++i)
        if (QString::fromStdString(r.fields[i].name()).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// A channel whose connections leave from another loopback address, so
// that the server sees another client machine.
inline std::unique_ptr<pb::AppServer::Stub> stubFrom(const char *source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &a.sin_addr);
    // Binding before connecting fixes the source address; the port stays 0, so the system picks a
    // free one. The check is EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    // The socket is already connected and passes to the channel, so the address text here is not
    // dialled.
    return pb::AppServer::NewStub(grpc::CreateInsecureChannelFromFd("127.0.0.1", fd));
}

} // namespace vgn::test

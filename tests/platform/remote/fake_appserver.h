#pragma once
// An application server for the client's tests: the generated service on
// 127.0.0.1 with an ephemeral port, answering from what the test set up and
// recording what the client sent.

#include "appserver.grpc.pb.h"
#include "wire/ServerIdentity.h"

#include <grpcpp/grpcpp.h>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vgn::test {

namespace pb = ::vgn::appserver;

class FakeAppServer final : public pb::AppServer::Service {
public:
    FakeAppServer();
    ~FakeAppServer() override;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // What the server answers and accepts (set before the client calls).
    std::string classId = vgn::wire::serverClassId().toStdString();
    std::string programId = vgn::wire::serverProgramId().toStdString();
    uint32_t protocolVersion = 1;
    std::map<std::string, std::string> passwords{{"ADMIN", "secreto"}};
    std::vector<int32_t> grants{1, 2};
    // Method handlers by name: given the arguments, fill the reply.
    std::map<std::string, std::function<grpc::Status(const pb::MethodCall &, pb::MethodReply *)>> methods;
    // Provider results by name; chunk rows default 3.
    struct ProviderResult {
        std::vector<pb::FieldDef> fields;
        std::vector<pb::Row> rows;
        grpc::Status error = grpc::Status::OK; // sent instead of the rows
        bool dropLast = false;                 // end the stream without a last chunk
        std::vector<pb::Param> outParams;
    };
    std::map<std::string, ProviderResult> providers;
    std::function<void(const pb::ApplyUpdatesRequest &, pb::ApplyUpdatesReply *)> onApplyUpdates;

    // Ends every session, as the idle timeout would.
    void expireSessions();

    // What the client sent.
    std::mutex mutex;
    std::vector<std::string> authorizations; // authorization metadata of every authorized call
    pb::DataRequest lastDataRequest;
    pb::ApplyUpdatesRequest lastApplyRequest;
    std::atomic<int> chunksSent{0};
    std::atomic<int> sessionCalls{0}; // calls that needed a session
    std::atomic<int> logouts{0};

    grpc::Status GetIdentity(grpc::ServerContext *, const pb::IdentityRequest *, pb::IdentityReply *) override;
    grpc::Status Login(grpc::ServerContext *, const pb::LoginRequest *, pb::LoginReply *) override;
    grpc::Status Logout(grpc::ServerContext *, const pb::LogoutRequest *, pb::LogoutReply *) override;
    grpc::Status SelectCompany(grpc::ServerContext *, const pb::SelectCompanyRequest *, pb::SelectCompanyReply *) override;
    grpc::Status GetData(grpc::ServerContext *, const pb::DataRequest *, grpc::ServerWriter<pb::DataPacketChunk> *) override;
    grpc::Status ApplyUpdates(grpc::ServerContext *, const pb::ApplyUpdatesRequest *, pb::ApplyUpdatesReply *) override;
    grpc::Status CallMethod(grpc::ServerContext *, const pb::MethodCall *, pb::MethodReply *) override;

private:
    grpc::Status authorize(grpc::ServerContext *ctx);
    std::map<std::string, int32_t> tokens_; // token -> company
    int32_t nextSession_ = 100;
    int port_ = 0;
    std::unique_ptr<grpc::Server> server_;
};

// Small builders for wire values.
pb::Variant wInt(int64_t v, uint32_t type = 3);
pb::Variant wStr(const std::string &v, uint32_t type = 258);
pb::Variant wNull();
pb::FieldDef wField(const std::string &name, pb::FieldType type, int size = 0, bool required = false, bool key = false);
pb::Row wRow(std::initializer_list<pb::Variant> values);

} // namespace vgn::test

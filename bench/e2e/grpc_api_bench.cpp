// The floor under every call: the server's identity asked on an open
// insecure channel from one synchronous client stub, answered by servers on
// 127.0.0.1 that differ only in which of gRPC's server APIs runs the handler:
//   ServerApi/sync      the synchronous API, as vgnserver serves every call,
//                       under the same thread cap (a ResourceQuota);
//   ServerApi/callback  the callback API, the handler answering inline on
//                       a thread of gRPC's own;
//   ServerApi/async1    a completion queue polled by one thread of ours,
//                       answering inline (the service's other methods stay
//                       synchronous, as they would in a server that moved
//                       only its short calls);
//   ServerApi/async2    two completion queues, one thread polling each;
//   ServerApi/asynchandoff  one completion queue and its thread, which hands
//                       each call to a worker thread to answer, as a call
//                       that may block (a COUNT, a login) would have to be;
//   ServerApi/inprocess the synchronous server reached through its
//                       in-process channel: gRPC's stack with no socket;
//   LoopbackPingPong    100 bytes to a thread of ours over a blocking TCP
//                       socket on 127.0.0.1 and back: the kernel's round
//                       trip and two thread wake-ups, no gRPC at all.
// The handler is the same trivial one in all, so the figures differ by the
// API's hand-offs only. Client and server share this process (and gRPC's
// poll set); e2e_bench's *Apart figures take the call across processes.
// Run with --benchmark_enable_random_interleaving and repetitions so the
// variants alternate on a busy machine.

#include "appserver.grpc.pb.h"

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace pb = vgn::appserver;

void fillIdentity(pb::IdentityReply *reply)
{
    reply->set_class_id("{E933C066-630F-40FE-A003-2C5B13306191}");
    reply->set_program_id("VGnPmtab.VGnPmtabDmr");
    reply->set_server_version("1.0.0");
    reply->set_protocol_version(1);
}

class SyncIdentity final : public pb::AppServer::Service {
    grpc::Status GetIdentity(grpc::ServerContext *, const pb::IdentityRequest *, pb::IdentityReply *reply) override
    {
        fillIdentity(reply);
        return grpc::Status::OK;
    }
};

class CallbackIdentity final : public pb::AppServer::WithCallbackMethod_GetIdentity<pb::AppServer::Service> {
    grpc::ServerUnaryReactor *GetIdentity(grpc::CallbackServerContext *ctx, const pb::IdentityRequest *,
                                          pb::IdentityReply *reply) override
    {
        fillIdentity(reply);
        grpc::ServerUnaryReactor *r = ctx->DefaultReactor();
        r->Finish(grpc::Status::OK);
        return r;
    }
};

using AsyncIdentity = pb::AppServer::WithAsyncMethod_GetIdentity<pb::AppServer::Service>;

// One pending GetIdentity on a completion queue: asked for, answered, and
// replaced by the next one, the usual shape of a completion-queue server.
// A single worker thread fed by a queue, for the hand-off variant.
class Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker()
    {
        {
            std::lock_guard l(m_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard l(m_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    void run()
    {
        std::unique_lock l(m_);
        for (;;) {
            cv_.wait(l, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            l.unlock();
            job();
            l.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

class AsyncCall {
public:
    AsyncCall(AsyncIdentity &svc, grpc::ServerCompletionQueue &cq, Worker *worker)
        : svc_(svc), cq_(cq), worker_(worker), writer_(&ctx_)
    {
        svc_.RequestGetIdentity(&ctx_, &req_, &writer_, &cq_, &cq_, this);
    }
    void step()
    {
        if (!answered_) {
            new AsyncCall(svc_, cq_, worker_);
            answered_ = true;
            auto answer = [this] {
                fillIdentity(&reply_);
                writer_.Finish(reply_, grpc::Status::OK, this);
            };
            if (worker_)
                worker_->post(answer);
            else
                answer();
        } else {
            delete this;
        }
    }

private:
    AsyncIdentity &svc_;
    grpc::ServerCompletionQueue &cq_;
    Worker *worker_;
    grpc::ServerContext ctx_;
    pb::IdentityRequest req_;
    pb::IdentityReply reply_;
    grpc::ServerAsyncResponseWriter<pb::IdentityReply> writer_;
    bool answered_ = false;
};

enum class Api { Sync, Callback, Async1, Async2, AsyncHandoff, InProcess };

class IdentityServer {
public:
    explicit IdentityServer(Api api)
    {
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
        switch (api) {
        case Api::Sync:
        case Api::InProcess: {
            b.RegisterService(&sync_);
            grpc::ResourceQuota quota("bench");
            quota.SetMaxThreads(48);
            b.SetResourceQuota(quota);
            break;
        }
        case Api::Callback:
            b.RegisterService(&callback_);
            break;
        case Api::AsyncHandoff:
            worker_ = std::make_unique<Worker>();
            [[fallthrough]];
        case Api::Async1:
        case Api::Async2:
            b.RegisterService(&async_);
            for (int i = 0; i < (api == Api::Async1 ? 1 : 2); ++i)
                cqs_.push_back(b.AddCompletionQueue());
            break;
        }
        server_ = b.BuildAndStart();
        if (!server_ || port_ == 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        for (auto &cq : cqs_) {
            new AsyncCall(async_, *cq, worker_.get());
            threads_.emplace_back([q = cq.get()] {
                void *tag = nullptr;
                bool ok = false;
                while (q->Next(&tag, &ok)) {
                    if (ok)
                        static_cast<AsyncCall *>(tag)->step();
                    else
                        delete static_cast<AsyncCall *>(tag);
                }
            });
        }
        stub_ = pb::AppServer::NewStub(api == Api::InProcess ? server_->InProcessChannel(grpc::ChannelArguments())
                                                             : grpc::CreateChannel("127.0.0.1:" + std::to_string(port_),
                                                                                   grpc::InsecureChannelCredentials()));
    }
    ~IdentityServer()
    {
        stub_.reset();
        server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
        for (auto &cq : cqs_)
            cq->Shutdown();
        for (auto &t : threads_)
            t.join();
    }
    pb::AppServer::Stub &stub() { return *stub_; }

private:
    SyncIdentity sync_;
    CallbackIdentity callback_;
    AsyncIdentity async_;
    std::unique_ptr<Worker> worker_;
    std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> cqs_;
    std::vector<std::thread> threads_;
    std::unique_ptr<grpc::Server> server_;
    std::unique_ptr<pb::AppServer::Stub> stub_;
    int port_ = 0;
};

// Each run builds its own server and drops it after: one process-wide poll
// set serves every server in the process, so servers left idle beside the
// one measured would share its wake-ups.
void BM_Identity(benchmark::State &state, Api api)
{
    IdentityServer server(api);
    pb::AppServer::Stub &stub = server.stub();
    {
        grpc::ClientContext ctx;
        pb::IdentityReply reply;
        if (!stub.GetIdentity(&ctx, pb::IdentityRequest(), &reply).ok()) {
            state.SkipWithError("GetIdentity failed");
            return;
        }
    }
    for (auto _ : state) {
        grpc::ClientContext ctx;
        pb::IdentityReply reply;
        if (!stub.GetIdentity(&ctx, pb::IdentityRequest(), &reply).ok()) {
            state.SkipWithError("GetIdentity failed");
            break;
        }
    }
}

// An echo thread on a loopback TCP connection, Nagle off as gRPC sets it.
void BM_LoopbackPingPong(benchmark::State &state)
{
    const int lst = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (lst < 0 || ::bind(lst, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(lst, 1) != 0
        || ::getsockname(lst, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }
    const int one = 1;
    const int cli = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(cli, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    const int srv = ::accept(lst, nullptr, nullptr);
    ::setsockopt(cli, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(srv, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread echo([srv] {
        char buf[100];
        for (;;) {
            size_t got = 0;
            while (got < sizeof buf) {
                const ssize_t n = ::recv(srv, buf + got, sizeof buf - got, 0);
                if (n <= 0)
                    return;
                got += size_t(n);
            }
            if (::send(srv, buf, sizeof buf, 0) != ssize_t(sizeof buf))
                return;
        }
    });
    char buf[100] = {};
    for (auto _ : state) {
        if (::send(cli, buf, sizeof buf, 0) != ssize_t(sizeof buf)) {
            state.SkipWithError("send failed");
            break;
        }
        size_t got = 0;
        while (got < sizeof buf) {
            const ssize_t n = ::recv(cli, buf + got, sizeof buf - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
    }
    ::shutdown(cli, SHUT_RDWR);
    echo.join();
    ::close(cli);
    ::close(srv);
    ::close(lst);
}

BENCHMARK_CAPTURE(BM_Identity, sync, Api::Sync)->Name("ServerApi/sync")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Identity, callback, Api::Callback)->Name("ServerApi/callback")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Identity, async1, Api::Async1)->Name("ServerApi/async1")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Identity, async2, Api::Async2)->Name("ServerApi/async2")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Identity, asynchandoff, Api::AsyncHandoff)
    ->Name("ServerApi/asynchandoff")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Identity, inprocess, Api::InProcess)
    ->Name("ServerApi/inprocess")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_LoopbackPingPong)->Name("LoopbackPingPong")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

// Stopping a server while its callbacks or host threads wait on its sessions, and what the host
// sees of a stop: no reply call waits past it, no request reaches the host after it began.
#include "HttpServerTestUtil.h"

#include "Http/Server/Calls/HttpServerInternal.h"
#include "Http/Server/Calls/RunningServer.h"

#include <cstdlib>
#include <future>
#include <iostream>

using namespace ServerTest;

namespace {

int Send(Reply kind, long id) { return SendInOneCall(kind, id, "late", true); }

class HttpServerStop : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::Get().Reset();
        log_ = std::make_unique<VeskTest::LogCapture>();
        std::thread([] {}).join();  // a sanitizer's own helper thread, if any, exists from here on
        threadsBefore_ = ThreadCount();
    }
    void TearDown() override {
        CHttpServer::StopServer(handle_.load());
        Recorder::Get().Reset();
        log_.reset();
    }
    void Start() {
        port_ = VeskTest::FreePort();
        long handle = 0;
        ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port_, &Recorder::Callback), 0);
        handle_ = handle;
    }
    // The stop has begun once the server's handle is no longer registered.
    bool StopBegun() const { return CHttpServer::SetWebSocketServerCallBack(handle_.load(), nullptr) == 3; }
    // How many reply calls wait on the server's sessions for their write.
    std::size_t WaitingReplyCalls() const {
        std::shared_ptr<Vesk::Net::RunningServer> server;
        std::string key;
        if (!Vesk::Net::HttpServerInternal::Instance().FindServerByHandle(server, key, handle_.load())) return 0;
        return server->WaitingReplyCalls();
    }
    // Every thread of the server has ended and its port is free.
    bool Gone() const { return ThreadCount() == threadsBefore_ && CanBind(port_); }
    // What Gone() found, for a failure's message.
    std::string GoneState() const {
        return "threads " + std::to_string(ThreadCount()) + " (before " + std::to_string(threadsBefore_) + "), port " +
               std::to_string(port_) + (CanBind(port_) ? " free" : " taken");
    }

    std::unique_ptr<VeskTest::LogCapture> log_;
    // Read by the server's threads.
    std::atomic<long> handle_{0};
    unsigned short port_ = 0;
    int threadsBefore_ = 0;
};

}  // namespace

TEST_F(HttpServerStop, ACallbackThatStopsItsOwnServerThenAnswersAnotherSessionGetsFive) {
    for (Reply kind : {Reply::Sync, Reply::Raw, Reply::Big, Reply::Chunk}) {
        Recorder::Get().Reset();
        std::atomic<long> waiting{0};
        std::promise<int> answered;
        Recorder::Get().SetHandler([&, kind](long id, HttpServerRecv& recv) {
            if (recv.path == "/wait") {
                waiting = id;
                return;
            }
            CHttpServer::StopServer(handle_.load());
            answered.set_value(Send(kind, waiting.load()));
        });
        Start();
        VeskTest::RawClient first, second;
        ASSERT_TRUE(first.Connect(port_));
        ASSERT_TRUE(first.Send(Get("/wait")));
        // The request is recorded before the handler runs: the id is known once the handler has it.
        ASSERT_TRUE(WaitUntil([&] { return waiting.load() != 0; })) << Name(kind);
        ASSERT_TRUE(second.Connect(port_));
        ASSERT_TRUE(second.Send(Get("/stop")));
        auto result = answered.get_future();
        EXPECT_EQ(Within(result, Name(kind)), 5) << Name(kind);
        EXPECT_TRUE(WaitUntil([&] { return Gone(); })) << Name(kind);
    }
}

TEST_F(HttpServerStop, ReplyCallsWaitingOnABusySessionEndWithFiveWhenAHostThreadStops) {
    // A host thread waits for a session whose thread is held by its own callback until the stop
    // begins. A callback's call on that session does not wait for the busy thread: the host
    // thread's call has taken the request's answer, so it is refused, but for the next piece of
    // the host thread's big reply, which is handed over.
    for (Reply kind : {Reply::Sync, Reply::Raw, Reply::Big, Reply::Chunk}) {
        Recorder::Get().Reset();
        std::atomic<long> busy{0};
        std::promise<void> calling;
        std::promise<int> fromCallback;
        Recorder::Get().SetHandler([&, kind](long id, HttpServerRecv& recv) {
            if (recv.path == "/busy") {
                busy = id;
                WaitUntil([&] { return StopBegun(); });
                return;
            }
            calling.set_value();
            fromCallback.set_value(Send(kind, busy.load()));
        });
        Start();
        VeskTest::RawClient holder, answering;
        ASSERT_TRUE(holder.Connect(port_));
        ASSERT_TRUE(holder.Send(Get("/busy")));
        // The request is recorded before the handler runs: the id is known once the handler has it.
        ASSERT_TRUE(WaitUntil([&] { return busy.load() != 0; })) << Name(kind);
        auto fromHost = std::async(std::launch::async, [&] { return Send(kind, busy.load()); });
        // The host thread's call waits on the busy session before the stop can unregister it.
        ASSERT_TRUE(WaitUntil([&] { return WaitingReplyCalls() == 1; })) << Name(kind);
        ASSERT_TRUE(answering.Connect(port_));
        ASSERT_TRUE(answering.Send(Get("/answer")));
        calling.get_future().wait();
        auto inCallback = fromCallback.get_future();
        EXPECT_EQ(Within(inCallback, Name(kind)), kind == Reply::Big ? 0 : 5) << Name(kind);
        EXPECT_FALSE(StopBegun()) << Name(kind);
        auto stopped = std::async(std::launch::async, [&] { return CHttpServer::StopServer(handle_.load()); });
        EXPECT_EQ(Within(stopped, Name(kind)), 0);
        EXPECT_EQ(Within(fromHost, Name(kind)), 5) << Name(kind);
        EXPECT_TRUE(Gone()) << Name(kind);
    }
}

TEST_F(HttpServerStop, NoRequestReachesTheHostOnceTheStopHasBegun) {
    // Two pipelined requests: the callback of the first answers it and the server stops, so the
    // second is already read or about to be when the stop begins.
    for (bool fromCallback : {true, false}) {
        Recorder::Get().Reset();
        Recorder::Get().SetHandler([this, fromCallback](long id, HttpServerRecv&) {
            if (fromCallback) {
                ReplyAsync(id, "first");
                CHttpServer::StopServer(handle_.load());
                return;
            }
            WaitUntil([&] { return StopBegun(); });
            ReplyAsync(id, "first");
        });
        Start();
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(Get("/1") + Get("/2")));
        ASSERT_TRUE(Recorder::Get().WaitForCount(1));
        if (!fromCallback) {
            EXPECT_EQ(CHttpServer::StopServer(handle_.load()), 0);
        }
        EXPECT_TRUE(WaitUntil([&] { return Gone(); })) << GoneState();
        EXPECT_EQ(Recorder::Get().Requests().size(), 1u) << (fromCallback ? "stop in the callback" : "host stop");
    }
}

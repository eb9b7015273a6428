// The connection state machine driven directly, on a loop the test runs, against real peers:
// what the completions of queued messages receive, a close that arrives while the resolver is
// busy, and pings that cannot even be written.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <optional>

#include "Http/Client/WebSocket/WebSocketHttpImpl.h"
#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

using namespace WsTest;
using Vesk::Net::WebSocketHttpImpl;
using Vesk::Net::WebSocketImpl;

namespace {

// The plain transport with its socket in reach of the test.
class Probe : public WebSocketHttpImpl {
public:
    using WebSocketHttpImpl::WebSocketHttpImpl;
    int Descriptor() { return stream_->next_layer().native_handle(); }
};

// One transport on a loop of its own, set up the way the facade does it.
class Harness {
public:
    explicit Harness(const WebSocketImpl::Settings& settings = WebSocketImpl::Settings()) {
        probe = std::make_shared<Probe>(io);
        probe->SetWriteMessageMaxSize(1024 * 1024);
        probe->SetReceiveMessageMaxSize(64 * 1024 * 1024);
        probe->ApplySettings(settings);
        guard.emplace(io.get_executor());
        thread = std::thread([this] { io.run(); });
    }
    ~Harness() {
        probe->Close();
        guard.reset();
        io.stop();
        thread.join();
    }
    // Runs the step on the loop and waits for it.
    void OnLoop(const std::function<void()>& step) {
        std::promise<void> done;
        boost::asio::post(io, [&] {
            step();
            done.set_value();
        });
        done.get_future().wait();
    }
    void Run(const std::string& url) {
        const URL parsed(url);
        probe->Run(parsed.GetHost().c_str(), std::to_string(parsed.GetHostPort()).c_str(), parsed.GetContent().c_str());
    }

    boost::asio::io_context io{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::shared_ptr<Probe> probe;
    std::thread thread;
};

// Completions as they are called, in order.
class Answers {
public:
    std::function<void(bool)> For(int id) {
        return [this, id](bool written) {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_.emplace_back(id, written);
        };
    }
    std::vector<std::pair<int, bool>> Get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    bool Wait(std::size_t count) {
        return WaitUntil([&] { return Get().size() >= count; });
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, bool>> answers_;
};

// Writes to the socket until it takes nothing more for a while: for a moment after each pass
// the kernel still makes room (acknowledgements, a growing send buffer).
void FillUntilStuck(int fd) {
    const std::string block(64 * 1024, 'f');
    auto quiet_since = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() - quiet_since < std::chrono::milliseconds(200) && Clock::now() < deadline) {
        bool took = false;
        for (const std::size_t size : {block.size(), std::size_t{1}}) {
            while (::send(fd, block.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) took = true;
        }
        if (took) quiet_since = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST(WebSocketImplTest, CompletionsReportEveryMessageOnce) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    Harness harness;
    Answers answers;
    std::atomic<int> connected{0};
    harness.probe->SetErrorCallback([&](int code) {
        if (code == WebSocket::ConnectionSuccess) ++connected;
    });
    // Before the connection is open the message is answered with false when its step runs.
    harness.Run(peer.Url());
    ASSERT_TRUE(harness.probe->Send("too early", WebSocket::Text, answers.For(0)));
    ASSERT_TRUE(WaitUntil([&] { return connected == 1; }));
    for (int id = 1; id <= 3; ++id)
        ASSERT_TRUE(harness.probe->Send("m" + std::to_string(id), WebSocket::Text, answers.For(id)));
    ASSERT_TRUE(answers.Wait(4));
    EXPECT_EQ(answers.Get(), (std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {2, true}, {3, true}}));
    EXPECT_TRUE(log.Contains("state not connected:WebSocket State(Resolve)"));

    // Refused once a close has been asked for: the completion is never called. The step runs
    // right after the close step, while the close handshake is under way.
    harness.probe->BeginClose([] {});
    bool accepted = true;
    harness.OnLoop([&] { accepted = harness.probe->Send("late", WebSocket::Text, answers.For(4)); });
    EXPECT_FALSE(accepted);
    harness.probe->Close();
    EXPECT_EQ(answers.Get().size(), 4u);
}

TEST(WebSocketImplTest, CloseAnswersQueuedMessagesAndTheOneBeingWritten) {
    RawPeer peer("noread");
    ASSERT_TRUE(peer.ok());
    WebSocketImpl::Settings settings;
    settings.close_timeout = 200;
    Harness harness(settings);
    Answers answers;
    std::atomic<int> connected{0};
    harness.probe->SetErrorCallback([&](int) { ++connected; });
    harness.Run(peer.Url());
    ASSERT_TRUE(WaitUntil([&] { return connected == 1; }));
    const std::string big(8 * 1024 * 1024, 'b');
    for (int id = 1; id <= 3; ++id) ASSERT_TRUE(harness.probe->Send(big, WebSocket::Binary, answers.For(id)));
    harness.probe->Close();
    // The two waiting in the queue first, then the one the dropped connection cut short.
    EXPECT_EQ(answers.Get(), (std::vector<std::pair<int, bool>>{{2, false}, {3, false}, {1, false}}));
}

TEST(WebSocketImplTest, CloseWhileResolvingDoesNotWaitForTheResolver) {
    const unsigned short port = VeskTest::FreePort();
    VeskTest::LogCapture log;
    WebSocketImpl::Settings settings;
    settings.reconnect_interval = 20;
    Harness harness(settings);
    std::promise<void> closed;
    bool began = false;
    // The reconnect step reports 9 and then resolves. The close is posted from another thread
    // while the callback waits: a post made on the loop's own thread is only queued when the
    // handler ends, and the resolver's answer could overtake it. So the close is the next step
    // the loop runs, while the resolver is busy.
    harness.probe->SetErrorCallback([&](int code) {
        if (code != WebSocket::StartToReconnect || began) return;
        began = true;
        std::thread([&] { harness.probe->BeginClose([&] { closed.set_value(); }); }).join();
    });
    harness.Run("ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(WaitForLog(log, "Resolve finished after the close, nothing to do."));
    // One connect only: the first attempt's.
    EXPECT_EQ(log.LinesContaining("WebSocket State(Resolve)->WebSocket State(Connecting)").size(), 1u);
    EXPECT_EQ(log.LinesContaining("WebSocket State(Resolve)->WebSocket State(Idle)").size(), 1u);
}

TEST(WebSocketImplTest, APingThatCannotBeWrittenCountsAsLostAndIsNotRepeated) {
    RawPeer peer("noread");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocketImpl::Settings settings;
    settings.ping_interval = 500;
    settings.close_timeout = 200;
    Harness harness(settings);
    std::vector<int> codes;
    std::mutex mutex;
    harness.probe->SetErrorCallback([&](int code) {
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(code);
    });
    harness.Run(peer.Url());
    ASSERT_TRUE(WaitForLog(log, "Send errorcode finish"));
    // Fill the socket's buffers behind the stream's back (the peer reads nothing anyway), so
    // that the first ping stays unwritten.
    int fd = -1;
    harness.OnLoop([&] { fd = harness.probe->Descriptor(); });
    FillUntilStuck(fd);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return codes.size() >= 2;
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(codes, std::vector<int>({WebSocket::ConnectionSuccess, WebSocket::Disconnected}));
    }
    // Its pong time-out, then three more intervals with the ping still unwritten.
    EXPECT_EQ(log.LinesContaining("Last send ping spends to much time, ").size(), 3u);
    EXPECT_EQ(log.LinesContaining("times of lost pong beyond limitation!").size(), 1u);
}

TEST(WebSocketImplTest, AReconnectDueWhenTheCloseArrivesStartsNoAttempt) {
    const unsigned short port = VeskTest::FreePort();
    VeskTest::LogCapture log;
    WebSocketImpl::Settings settings;
    settings.reconnect_interval = 30;
    Harness harness(settings);
    std::promise<void> closed;
    bool began = false;
    // The failure has just armed the reconnect timer. The callback holds the loop until the
    // timer has expired and asks for the close meanwhile: the expiry is taken up before the
    // close step runs, so the close cannot cancel it any more.
    harness.probe->SetErrorCallback([&](int code) {
        if (code != WebSocket::ConnectionError || began) return;
        began = true;
        harness.probe->BeginClose([&] { closed.set_value(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    });
    harness.Run("ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(WaitUntil([&] {
        return log.Contains("Reconnection is dropped, a close has been requested") ||
               log.Contains("Reconnection timer is cancel") || log.Contains("It's time to restart connection");
    }));
    harness.probe->Close();
    EXPECT_FALSE(log.Contains("It's time to restart connection"));
    EXPECT_EQ(log.LinesContaining("WebSocket State(Idle)->WebSocket State(Resolve)").size(), 1u);
}

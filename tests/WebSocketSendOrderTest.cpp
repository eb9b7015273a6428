// The order of messages sent from the receive callback, beside messages the host's threads hand
// over meanwhile, and a write from the callback that fails.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

using namespace WsTest;

namespace {

// Splits "source:number" into its parts; false for any other text.
bool Numbered(const std::string& text, std::string& source, long& number) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    source = text.substr(0, colon);
    number = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    return true;
}

}  // namespace

TEST(WebSocketSendOrder, ACallbackSendDoesNotOvertakeAMessageTheHostHandedOverBefore) {
    // The host hands a message over while the work thread is inside the receive callback, and
    // only then does the callback send: the host's message was first and is written first.
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    WebSocket ws{URL(peer.Url())};
    std::atomic<bool> in_callback{false}, host_sent{false};
    std::mutex mutex;
    std::vector<std::string> seen;
    ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(data);
        }
        if (data != "go") return;
        in_callback = true;
        WaitUntil([&] { return host_sent.load(); });
        ws.Send("from the callback", WebSocket::Text);
    });
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    ASSERT_TRUE(ws.Send("go", WebSocket::Text));
    ASSERT_TRUE(WaitUntil([&] { return in_callback.load(); }));
    ASSERT_TRUE(ws.Send("from the host", WebSocket::Text));
    host_sent = true;
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size() == 3;
    }));
    ws.Close();
    EXPECT_EQ(seen, std::vector<std::string>({"go", "from the host", "from the callback"}));
}

TEST(WebSocketSendOrder, MessagesSentFromTheReceiveCallbackComeBackInOrderWithTheirKind) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    using Send = std::pair<std::size_t, WebSocket::DataType>;
    struct Case {
        const char* what;
        std::vector<Send> sends;
    };
    const std::vector<Case> cases = {
        {"one small text", {{64, WebSocket::Text}}},
        {"small ones of both kinds, an empty one among them",
         {{10, WebSocket::Binary}, {0, WebSocket::Text}, {64, WebSocket::Binary}, {1, WebSocket::Text}}},
        {"sizes around 4 KiB", {{4096, WebSocket::Binary}, {4097, WebSocket::Text}, {4095, WebSocket::Binary}}},
        {"small ones behind a large one", {{70000, WebSocket::Binary}, {8, WebSocket::Text}, {8, WebSocket::Binary}}},
    };
    for (const auto& c : cases) {
        std::vector<Recorder::Message> expected;
        for (std::size_t i = 0; i < c.sends.size(); ++i) {
            std::string data(c.sends[i].first, static_cast<char>('a' + i));
            if (!data.empty()) data[0] = static_cast<char>('0' + i);
            expected.push_back({data, c.sends[i].second});
        }
        WebSocket ws{URL(peer.Url())};
        std::mutex mutex;
        std::vector<Recorder::Message> seen;
        ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType type) {
            if (data == "go") {
                for (const auto& message : expected) EXPECT_TRUE(ws.Send(message.data, message.type)) << c.what;
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({data, type});
        });
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess) << c.what;
        ASSERT_TRUE(ws.Send("go", WebSocket::Text)) << c.what;
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return seen.size() >= expected.size();
        })) << c.what;
        ws.Close();
        ASSERT_EQ(seen.size(), expected.size()) << c.what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(seen[i].data.size(), expected[i].data.size()) << c.what << ", message " << i;
            EXPECT_TRUE(seen[i].data == expected[i].data) << c.what << ", message " << i;
            EXPECT_EQ(seen[i].type, expected[i].type) << c.what << ", message " << i;
        }
    }
}

namespace {

// One connection of the race below: its receive callback answers every echo of its chain with
// the next link; host threads send numbered messages of their own; another thread closes it.
class RacingClient {
public:
    static constexpr int kSenders = 3;
    static constexpr long kPerSender = 300;

    explicit RacingClient(const std::string& url) : ws_(URL(url)) {
        ws_.SetReceiveMessageCallback([this](const std::string& data, WebSocket::DataType) {
            std::string source;
            long number = 0;
            if (!Numbered(data, source, number)) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_[source].push_back(number);
            }
            if (source == "chain") ws_.Send("chain:" + std::to_string(number + 1), WebSocket::Binary);
        });
        // A frame broken by two writes at once would make the server end the connection.
        ws_.SetErrorMessageCallback([this](int code) { failures_ += code != WebSocket::ConnectionSuccess ? 1 : 0; });
    }
    bool Start() { return ws_.StartSync() == WebSocket::ConnectionSuccess && ws_.Send("chain:0", WebSocket::Binary); }
    // Starts the senders and a closer that closes after the delay.
    void Race(std::chrono::milliseconds close_after) {
        for (int s = 0; s < kSenders; ++s) {
            threads_.emplace_back([this, s] {
                const std::string source = "host" + std::to_string(s);
                for (long k = 0; k < kPerSender; ++k) {
                    const auto type = k % 2 == 0 ? WebSocket::Text : WebSocket::Binary;
                    if (!ws_.Send(source + ":" + std::to_string(k), type)) return;
                }
            });
        }
        threads_.emplace_back([this, close_after] {
            std::this_thread::sleep_for(close_after);
            ws_.Close();
        });
    }
    int Failures() const { return failures_; }
    // Waits for the threads; what came back, per sender.
    std::map<std::string, std::vector<long>> Finish() {
        for (auto& thread : threads_) thread.join();
        ws_.Close();
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    WebSocket ws_;
    std::mutex mutex_;
    std::map<std::string, std::vector<long>> seen_;
    std::vector<std::thread> threads_;
    std::atomic<int> failures_{0};
};

}  // namespace

TEST(WebSocketSendOrder, HostThreadsAndTheCallbackSendTogetherUntilACloseEachInOrder) {
    // Several connections at once, each with its callback chain, host threads sending and a
    // close from another thread, after a different delay each round. What comes back holds
    // every sender's messages in order, without a gap.
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    constexpr int kClients = 4;
    for (int round = 0; round < 6; ++round) {
        std::vector<std::unique_ptr<RacingClient>> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.push_back(std::make_unique<RacingClient>(peer.Url()));
            ASSERT_TRUE(clients.back()->Start()) << round;
        }
        for (int c = 0; c < kClients; ++c) clients[c]->Race(std::chrono::milliseconds(5 + 15 * round + 3 * c));
        for (int c = 0; c < kClients; ++c) {
            auto seen = clients[c]->Finish();
            EXPECT_EQ(clients[c]->Failures(), 0) << round;
            EXPECT_FALSE(seen["chain"].empty()) << round;
            for (const auto& [source, numbers] : seen) {
                for (std::size_t i = 0; i < numbers.size(); ++i) {
                    ASSERT_EQ(numbers[i], static_cast<long>(i)) << "round " << round << ", " << source;
                }
            }
        }
    }
}

TEST(WebSocketSendOrder, AWriteThatFailsInsideTheReceiveCallbackIsReportedAfterItReturns) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    WebSocket ws{URL(peer.Url())};
    std::atomic<bool> inside{false};
    std::atomic<int> reported_inside{0};
    std::mutex mutex;
    std::vector<int> codes;
    ws.SetErrorMessageCallback([&](int code) {
        if (inside) ++reported_inside;
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(code);
    });
    ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType) {
        if (data != "go") return;
        inside = true;
        // The server is gone: the first write meets a closed peer, which resets the connection,
        // and the next ones fail.
        peer.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 3; ++i) {
            ws.Send("after the server ended", WebSocket::Text);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        inside = false;
    });
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    ASSERT_TRUE(ws.Send("go", WebSocket::Text));
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !codes.empty();
    }));
    // Nothing more follows the one failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ws.Close();
    EXPECT_EQ(reported_inside, 0);
    std::lock_guard<std::mutex> lock(mutex);
    // The failed write, or the read that met the server's end first.
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_TRUE(codes[0] == WebSocket::WriteDataError || codes[0] == WebSocket::Disconnected ||
                codes[0] == WebSocket::HandshakeError)
        << codes[0];
}

TEST(WebSocketSendOrder, ACallbackSendingToAServerThatReadsNothingNeverWaits) {
    // The server sends one message and then reads nothing: what the callback sends in answer
    // fills the socket, and the rest waits in the queue instead of holding the work thread.
    RawPeer peer("hellonoread");
    ASSERT_TRUE(peer.ok());
    WebSocket ws{URL(peer.Url())};
    ws.SetCloseTimeout(300);
    // 16 MiB: more than the socket can hold, less than the queue bound.
    constexpr int kMessages = 4096;
    std::atomic<int> taken{0};
    std::atomic<bool> returned{false};
    ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType) {
        if (data != "hello") return;
        const std::string message(4096, 'q');
        for (int i = 0; i < kMessages; ++i) taken += ws.Send(message, WebSocket::Binary) ? 1 : 0;
        returned = true;
    });
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    EXPECT_EQ(taken, kMessages);
    // The close waits for the stuck write no longer than the close time-out.
    ws.Close();
}

// The order of messages sent from the receive callback, beside messages the host's threads hand
// over meanwhile, and a write from the callback that fails.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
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

TEST(WebSocketSendOrder, HostThreadsAndTheCallbackSendTogetherUntilACloseEachInOrder) {
    // Every echo of the callback's chain makes the callback send the next link, while host
    // threads send numbered messages of their own and another thread closes, after a different
    // delay each round. What comes back holds every sender's messages in order, without a gap.
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    constexpr int kSenders = 4;
    constexpr long kPerSender = 300;
    for (int round = 0; round < 6; ++round) {
        WebSocket ws{URL(peer.Url())};
        std::mutex mutex;
        std::map<std::string, std::vector<long>> seen;
        ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType) {
            std::string source;
            long number = 0;
            if (!Numbered(data, source, number)) return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen[source].push_back(number);
            }
            if (source == "chain") ws.Send("chain:" + std::to_string(number + 1), WebSocket::Binary);
        });
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess) << round;
        ASSERT_TRUE(ws.Send("chain:0", WebSocket::Binary)) << round;
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                const std::string source = "host" + std::to_string(s);
                for (long k = 0; k < kPerSender; ++k) {
                    const auto type = k % 2 == 0 ? WebSocket::Text : WebSocket::Binary;
                    if (!ws.Send(source + ":" + std::to_string(k), type)) return;
                }
            });
        }
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + 15 * round));
            ws.Close();
        });
        for (auto& sender : senders) sender.join();
        closer.join();
        ws.Close();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(seen["chain"].empty()) << round;
        for (const auto& [source, numbers] : seen) {
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                ASSERT_EQ(numbers[i], static_cast<long>(i)) << "round " << round << ", " << source;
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

// Supervision of an open connection: pings whose pongs are lost, and servers whose pings stop.
// The intervals are shortened through the settings; the limits are those of the library.
#include <gtest/gtest.h>

#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

using namespace WsTest;

namespace {

int PingsSeen(WebSocket& ws, Recorder& recorder) {
    const std::string answer = Ask(ws, recorder, "?pings");
    return answer.empty() ? -1 : std::stoi(answer);
}

}  // namespace

TEST(WebSocketSupervision, FourLostPongsInARowEndTheConnection) {
    EchoPeer::Options options;
    options.pong_every = 0;
    EchoPeer peer(options);
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    ws.SetPingInterval(100);
    Recorder recorder;
    recorder.Attach(ws);
    const auto start = Clock::now();
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    ASSERT_TRUE(recorder.WaitCodes(1));
    // Pings at 100, 200, 300 and 400 ms, each given 50 ms for its pong.
    EXPECT_GE(MillisSince(start), 440);
    EXPECT_EQ(recorder.Codes(), std::vector<int>({WebSocket::Disconnected}));
    EXPECT_EQ(log.LinesContaining("times of lost pong beyond limitation!").size(), 1u);
    ws.Close();
}

TEST(WebSocketSupervision, AnAnsweredPingStartsTheCountAgain) {
    // Three pongs lost, then one answered, over and over: never four in a row.
    EchoPeer::Options options;
    options.pong_every = 4;
    EchoPeer peer(options);
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    ws.SetPingInterval(60);
    ws.SetPingTimeout(20);
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    EXPECT_TRUE(WaitUntil([&] { return PingsSeen(ws, recorder) >= 13; }));
    ws.Close();
    EXPECT_EQ(recorder.Codes(), std::vector<int>({}));
    EXPECT_FALSE(log.Contains("times of lost pong beyond limitation!"));
}

TEST(WebSocketSupervision, KeepAliveEndsFiveIntervalsAfterTheServersLastPing) {
    struct Case {
        const char* what;
        int server_pings;
    };
    for (const Case c : {Case{"server that never pings", 0}, Case{"server that stops pinging", 6}}) {
        // The server pings every 300 ms, well inside five keep-alive intervals of 200 ms (room
        // for a peer that is late under load): each ping starts the count again, and only after
        // the last one do five intervals pass without a ping.
        EchoPeer::Options options;
        options.ping_every = 0.3;
        options.ping_count = c.server_pings;
        EchoPeer peer(options);
        ASSERT_TRUE(peer.ok());
        VeskTest::LogCapture log;
        WebSocket ws{URL(peer.Url())};
        ws.SetKeepAliveInterval(200);
        Recorder recorder;
        recorder.Attach(ws);
        const auto start = Clock::now();
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
        ASSERT_TRUE(recorder.WaitCodes(1)) << c.what;
        const long long elapsed = MillisSince(start);
        // The interval in which the last ping came counts as the first miss: the fifth ends at
        // least four whole intervals after that ping.
        EXPECT_GE(elapsed, c.server_pings == 0 ? 980 : 300LL * c.server_pings + 780) << c.what;
        EXPECT_EQ(recorder.Codes(), std::vector<int>({WebSocket::Disconnected})) << c.what;
        EXPECT_TRUE(log.Contains("times of lost keep alive beyond limitation!")) << c.what;
        ws.Close();
    }
}

TEST(WebSocketSupervision, AWriteThatMakesNoProgressEndsAPingModeConnection) {
    // The server reads nothing: the message's write stops, and the pings that wait behind it
    // can never be written. Each interval without progress counts as a lost pong. The message
    // is sent from the callback that reports the opening, so its write is under way before the
    // first ping is due.
    RawPeer peer("noread");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    ws.SetPingInterval(100);
    ws.SetCloseTimeout(300);
    const std::string big(16 * 1024 * 1024, 'b');
    std::mutex mutex;
    std::vector<int> codes;
    ws.SetErrorMessageCallback([&](int code) {
        if (code == WebSocket::ConnectionSuccess) ws.Send(big, WebSocket::Binary);
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(code);
    });
    ASSERT_TRUE(ws.Start());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return codes.size() >= 2;
    }));
    ws.Close();
    EXPECT_EQ(codes, std::vector<int>({WebSocket::ConnectionSuccess, WebSocket::Disconnected}));
    EXPECT_EQ(log.LinesContaining("times of lost pong beyond limitation!").size(), 1u);
    // The first interval saw the write begin; the four after it saw nothing move.
    EXPECT_EQ(log.LinesContaining("the ping waits behind a write that made no progress").size(), 4u) << AllLines(log);
    EXPECT_FALSE(log.Contains("Send ping failed"));
}

TEST(WebSocketSupervision, AWriteThatGoesOnHoldsThePingsBackWithoutCountingThem) {
    // A long message to a server that reads it (and answers with its size): the pings wait for
    // the write over several intervals, and none of them counts as lost.
    EchoPeer::Options options;
    options.size_above = 1024;
    EchoPeer peer(options);
    ASSERT_TRUE(peer.ok());
    WebSocket ws{URL(peer.Url())};
    ws.SetPingInterval(100);
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    const std::size_t size = 48 * 1024 * 1024;
    EXPECT_TRUE(ws.SendSync(std::string(size, 'g'), WebSocket::Binary));
    ASSERT_TRUE(recorder.WaitMessages(1));
    EXPECT_EQ(recorder.Messages()[0].data, std::to_string(size));
    ws.Close();
    EXPECT_EQ(recorder.Codes(), std::vector<int>({}));
}

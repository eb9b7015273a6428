// Closing: the close handshake answered or not, and Close or the destructor at every stage
// that could hold it (connect, TLS handshake, upgrade, a blocked send), each within its bound.
#include <gtest/gtest.h>

#include <memory>

#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

using namespace WsTest;

// Shuts a client down while its connection is held in a chosen stage and checks how long that
// took, which log lines it left and, where a recorder is attached, that no status code was
// delivered. The peers hold the stage by leaving a step unanswered or data unread. Where a stage
// has to be caught in progress, the log or the state of the sending thread proves it was reached
// before the clock starts, so the measured time is that of the shutdown alone.
TEST(WebSocketClose, AnsweredCloseHandshakeEndsQuietly) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    const auto start = Clock::now();
    ws.Close();
    EXPECT_LT(MillisSince(start), 2000);
    EXPECT_TRUE(log.Contains("WebSocket State(Connected)->WebSocket State(Closing)"));
    EXPECT_TRUE(log.Contains("WebSocket State(Closing)->WebSocket State(Idle)"));
    EXPECT_TRUE(log.Contains("WebSocket Close is finished"));
    EXPECT_FALSE(log.Contains("Using too much time"));
    EXPECT_FALSE(log.Contains("Close failed"));
    // StartSync returns its result to the caller and not to the recorder, so an empty list shows
    // that a requested close is not reported as a disconnect.
    EXPECT_EQ(recorder.Codes(), std::vector<int>({}));
}

TEST(WebSocketClose, UnansweredCloseHandshakeEndsAtTheCloseTimeout) {
    RawPeer peer("noclose");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    ws.SetCloseTimeout(300);
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    const auto start = Clock::now();
    ws.Close();
    const long long elapsed = MillisSince(start);
    // The lower bound shows that Close did wait for the peer's answer: the 300 ms time-out less 20
    // ms of slack.
    EXPECT_GE(elapsed, 280);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(log.LinesContaining("Using too much time to close the WebSocket version, Current is open: ").size(), 1u);
    EXPECT_EQ(recorder.Codes(), std::vector<int>({}));
}

TEST(WebSocketClose, CloseEndsAnAttemptThatHasNotConnectedYet) {
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    BacklogPeer backlog;
    RawPeer silent("silent");
    ASSERT_TRUE(backlog.ok() && silent.ok());
    struct Case {
        const char* what;
        std::string url;
        std::string reached;  // the log line that shows the stage is under way
    };
    // The silent peer serves two stages: over wss the client waits for the TLS reply, over ws for
    // the upgrade reply. The TLS handshake has no state of its own, so entering it is logged as
    // Connecting to Connecting.
    const std::vector<Case> cases = {
        {"TCP connect", backlog.Url(), "WebSocket State(Resolve)->WebSocket State(Connecting)"},
        {"TLS handshake", silent.Url("wss"), "WebSocket State(Connecting)->WebSocket State(Connecting)"},
        {"upgrade handshake", silent.Url(), "WebSocket State(Connecting)->WebSocket State(Handshark)"},
    };
    for (const auto& c : cases) {
        // Each case has its own capture, or WaitForLog could be satisfied by a line of the case
        // before.
        VeskTest::LogCapture log;
        WebSocket ws{URL(c.url)};
        ws.SetVerifyPeer(false);
        ws.SetRootCertificateFile(pki.File("ca.crt"));
        Recorder recorder;
        recorder.Attach(ws);
        // Start returns while the attempt is still running; StartSync would wait for an outcome
        // that these peers never give.
        ASSERT_TRUE(ws.Start());
        ASSERT_TRUE(WaitForLog(log, c.reached)) << c.what;
        // The stage is outstanding: a message meets a connection that is not open.
        EXPECT_FALSE(ws.SendSync("early", WebSocket::Text)) << c.what;
        EXPECT_TRUE(WaitForLog(log, "state not connected:WebSocket State(")) << c.what;
        const auto start = Clock::now();
        ws.Close();
        EXPECT_LT(MillisSince(start), 1000) << c.what;
        EXPECT_EQ(recorder.Codes(), std::vector<int>({})) << c.what;
        // A failed attempt without reconnection logs this line; an attempt ended by Close must not
        // be handled as a failure.
        EXPECT_FALSE(log.Contains("Reconnection is not required")) << c.what;
    }
}

TEST(WebSocketClose, CloseFromAnotherThreadEndsASendThatThePeerDoesNotRead) {
    RawPeer peer("noread");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    ws.SetCloseTimeout(300);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    // One message more than the socket buffers hold (the peer reads nothing): its write never
    // ends, and the blocking send waits behind it.
    const std::string mebibyte(1024 * 1024, 'm');
    ASSERT_TRUE(ws.Send(std::string(16 * 1024 * 1024, 'b'), WebSocket::Binary));
    // Zero means that the thread has not published its id yet. In result, -1 means that the send
    // has not returned, 0 that it gave false and 1 that it gave true.
    std::atomic<pid_t> sender{0};
    std::atomic<int> result{-1};
    std::thread thread([&] {
        sender = CurrentTid();
        result = ws.SendSync(mebibyte, WebSocket::Binary) ? 1 : 0;
    });
    // The id is tested first, so ThreadSleeping is not asked about thread 0. A sleeping sender is
    // taken as one blocked inside SendSync.
    ASSERT_TRUE(WaitUntil([&] { return sender != 0 && ThreadSleeping(sender); }));
    EXPECT_EQ(result, -1);
    const auto start = Clock::now();
    ws.Close();
    EXPECT_LT(MillisSince(start), 3000);
    // The join comes before result is read: Close may return a moment before the sender has stored
    // its value.
    thread.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.Contains("Using too much time to finish the write or ping before the close")) << AllLines(log);
}

TEST(WebSocketClose, DestructorEndsAConnectionWhoseWriteIsStuck) {
    RawPeer peer("noread");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    // Held by pointer so that the destructor can be run and timed at a chosen point, with the log
    // still there to inspect.
    auto ws = std::make_unique<WebSocket>(URL(peer.Url()));
    ws->SetCloseTimeout(300);
    ASSERT_EQ(ws->StartSync(), WebSocket::ConnectionSuccess);
    ASSERT_TRUE(ws->Send(std::string(16 * 1024 * 1024, 'b'), WebSocket::Binary));
    const auto start = Clock::now();
    ws.reset();
    EXPECT_LT(MillisSince(start), 3000);
    EXPECT_TRUE(log.Contains("Using too much time to finish the write or ping before the close")) << AllLines(log);
}

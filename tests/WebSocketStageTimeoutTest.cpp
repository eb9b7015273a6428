// The fixed stage limits, which no setting shortens: 5 s for the upgrade handshake, 15 s for
// the TCP connect and for the TLS handshake, and the 3 s close stage when no close time-out is
// set. Each case is a test of its own so that they run side by side.
#include <gtest/gtest.h>

#include "WebSocketTestUtil.h"

using namespace WsTest;

namespace {

// added: the line that must follow the stage's own line, naming the stage, the peer and the limit.
void ExpectStageTimeout(const std::string& url, const char* line, const std::string& added, WebSocket::Errors code,
                        long long limit_ms) {
    VeskTest::LogCapture log;
    WebSocket ws{URL(url)};
    ws.SetVerifyPeer(false);
    const auto start = Clock::now();
    EXPECT_EQ(ws.StartSync(), code);
    const long long elapsed = MillisSince(start);
    EXPECT_GE(elapsed, limit_ms - 50);
    EXPECT_LT(elapsed, limit_ms + 3000);
    EXPECT_EQ(log.LinesContaining(line).size(), 1u);
    const std::string next = LineAfter(log, line);
    EXPECT_NE(next.find(":ERROR("), std::string::npos) << next;
    EXPECT_EQ(MessageOf(next), added) << AllLines(log);
    ws.Close();
}

}  // namespace

TEST(WebSocketStageTimeout, UpgradeHandshakeWithoutAnswer) {
    RawPeer silent("silent");
    ASSERT_TRUE(silent.ok());
    ExpectStageTimeout(
        silent.Url(), "WebSocket hand shark timer timeout",
        "upgrade handshake with 127.0.0.1:" + std::to_string(silent.port()) + " for / timed out after 5000 ms",
        WebSocket::HandshakeError, 5000);
}

TEST(WebSocketStageTimeout, TlsHandshakeWithoutAnswer) {
    RawPeer silent("silent");
    ASSERT_TRUE(silent.ok());
    ExpectStageTimeout(silent.Url("wss"), "SSL Handshark is timeout",
                       "TLS handshake with 127.0.0.1:" + std::to_string(silent.port()) + " timed out after 15000 ms",
                       WebSocket::HandshakeError, 15000);
}

TEST(WebSocketStageTimeout, ConnectThatHangs) {
    BacklogPeer backlog;
    ASSERT_TRUE(backlog.ok());
    ExpectStageTimeout(backlog.Url(), "Connect is timeout",
                       "connect to 127.0.0.1:" + std::to_string(backlog.port()) + " timed out after 15000 ms",
                       WebSocket::ConnectionError, 15000);
}

TEST(WebSocketStageTimeout, CloseStageWithoutASetTimeout) {
    RawPeer peer("noclose");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    ws.SetCloseTimeout(0);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    const auto start = Clock::now();
    ws.Close();
    const long long elapsed = MillisSince(start);
    EXPECT_GE(elapsed, 2950);
    EXPECT_LT(elapsed, 6000);
    EXPECT_TRUE(log.Contains("Using too much time to close the WebSocket version, "));
}

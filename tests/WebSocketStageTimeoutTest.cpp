// The fixed stage limits, which no setting shortens: 5 s for the upgrade handshake, 15 s for
// the TCP connect and for the TLS handshake, and the 3 s close stage when no close time-out is
// set. Each case is a test of its own so that they run side by side.
#include <gtest/gtest.h>

#include "WebSocketTestUtil.h"

using namespace WsTest;

namespace {

void ExpectStageTimeout(const std::string& url, const char* line, WebSocket::Errors code, long long limit_ms) {
    VeskTest::LogCapture log;
    WebSocket ws{URL(url)};
    ws.SetVerifyPeer(false);
    const auto start = Clock::now();
    EXPECT_EQ(ws.StartSync(), code);
    const long long elapsed = MillisSince(start);
    EXPECT_GE(elapsed, limit_ms - 50);
    EXPECT_LT(elapsed, limit_ms + 3000);
    EXPECT_EQ(log.LinesContaining(line).size(), 1u);
    ws.Close();
}

}  // namespace

TEST(WebSocketStageTimeout, UpgradeHandshakeWithoutAnswer) {
    RawPeer silent("silent");
    ASSERT_TRUE(silent.ok());
    ExpectStageTimeout(silent.Url(), "WebSocket hand shark timer timeout", WebSocket::HandshakeError, 5000);
}

TEST(WebSocketStageTimeout, TlsHandshakeWithoutAnswer) {
    RawPeer silent("silent");
    ASSERT_TRUE(silent.ok());
    ExpectStageTimeout(silent.Url("wss"), "SSL Handshark is timeout", WebSocket::HandshakeError, 15000);
}

TEST(WebSocketStageTimeout, ConnectThatHangs) {
    BacklogPeer backlog;
    ASSERT_TRUE(backlog.ok());
    ExpectStageTimeout(backlog.Url(), "Connect is timeout", WebSocket::ConnectionError, 15000);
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

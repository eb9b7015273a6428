// The send queue against a server that stops reading: the bytes waiting are bounded, sends
// past the bound are refused at once, and the refusals of one episode are logged once.
#include <gtest/gtest.h>

#include "WebSocketTestUtil.h"

using namespace WsTest;

namespace {

const std::string kMebibyte(1024 * 1024, 'q');
constexpr std::size_t kBound = 64 * 1024 * 1024;
const char* const kRefusedLine = "WebSocket send queue is full";

// Sends until the given number of messages has been refused in a row (or far past the bound);
// returns the bytes accepted.
std::size_t FillUntilRefused(WebSocket& ws, int refusals) {
    std::size_t accepted = 0;
    int refused = 0;
    while (refused < refusals && accepted < 4 * kBound) {
        if (ws.Send(kMebibyte, WebSocket::Binary)) {
            accepted += kMebibyte.size();
            refused = 0;
        } else {
            ++refused;
        }
    }
    return accepted;
}

}  // namespace

TEST(WebSocketSendQueue, AServerThatStopsReadingGetsBoundedQueueAndOneLinePerEpisode) {
    RawPeer peer("stall");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    ws.SetCloseTimeout(300);
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);

    // Beside the bound, only what the writes took on (the message being written and what the
    // socket buffers hold) was accepted.
    const std::size_t accepted = FillUntilRefused(ws, 50);
    EXPECT_GE(accepted, kBound);
    EXPECT_LE(accepted, kBound + 16 * kMebibyte.size());
    ASSERT_LT(accepted, 4 * kBound);
    // Refused at once, like a send to a closing connection: nothing waits for an answer.
    EXPECT_FALSE(ws.SendSync(kMebibyte, WebSocket::Binary));
    EXPECT_EQ(log.LinesContaining(kRefusedLine).size(), 1u);

    // The server reads again: once the queue has room, sends are taken again, and the next
    // time it fills up is a new episode with a line of its own.
    ASSERT_TRUE(peer.Tell("read"));
    ASSERT_TRUE(WaitUntil([&] { return ws.Send(kMebibyte, WebSocket::Binary); }, std::chrono::seconds(60)));
    ASSERT_TRUE(peer.Tell("stall"));
    ASSERT_LT(FillUntilRefused(ws, 50), 4 * kBound);
    EXPECT_EQ(log.LinesContaining(kRefusedLine).size(), 2u);

    ws.Close();
    // The connection itself was never in question.
    EXPECT_EQ(recorder.Codes(), std::vector<int>({}));
}

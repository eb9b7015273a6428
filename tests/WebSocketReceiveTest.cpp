// The WebSocket client reading a server whose messages arrive in pieces: a receive that ends
// short counts the socket as drained until the reactor reports more, so every message must still
// arrive whole and in order however its bytes are cut, while the receive callback sends on the
// same connection and several connections do so at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "WebSocketTestUtil.h"

using namespace WsTest;

namespace {

// What tests/peers/ws_raw_peer.py sends in its pieces mode.
const std::vector<std::size_t> kSizes = {0, 1, 125, 126, 1529, 1530, 1536, 1537, 4096, 65535, 65536, 100000};
constexpr std::size_t kRounds = 4;

std::string Expected(std::size_t index) {
    std::string text(kSizes[index % kSizes.size()], '\0');
    for (std::size_t j = 0; j < text.size(); ++j) text[j] = static_cast<char>((index * 7 + j) & 0xFF);
    return text;
}

}  // namespace

TEST(WebSocketReceive, MessagesCutIntoPiecesArriveWholeOnEveryConnection) {
    RawPeer peer("pieces");
    ASSERT_TRUE(peer.ok());
    constexpr int kConnections = 4;
    const std::size_t total = kSizes.size() * kRounds;
    struct Client {
        std::unique_ptr<WebSocket> ws;
        Recorder recorder;
        std::atomic<int> acks_refused{0};
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kConnections; ++i) {
        auto client = std::make_unique<Client>();
        client->ws = std::make_unique<WebSocket>(URL(peer.Url()));
        client->recorder.Attach(*client->ws);
        // The peer never answers the close handshake.
        client->ws->SetCloseTimeout(200);
        // Each message is answered from the callback, a small write beside the reads.
        Client* raw = client.get();
        client->ws->SetReceiveMessageCallback([raw](const std::string& data, WebSocket::DataType type) {
            if (!raw->ws->Send("ack " + std::to_string(data.size()), WebSocket::Text)) ++raw->acks_refused;
            raw->recorder.Record(data, type);
        });
        clients.push_back(std::move(client));
    }
    std::vector<std::thread> starters;
    for (auto& client : clients) {
        starters.emplace_back([&client] { EXPECT_EQ(client->ws->StartSync(), WebSocket::ConnectionSuccess); });
    }
    for (auto& starter : starters) starter.join();
    for (int i = 0; i < kConnections; ++i) {
        SCOPED_TRACE(i);
        Client& client = *clients[i];
        ASSERT_TRUE(client.recorder.WaitMessages(total, std::chrono::seconds(60)))
            << client.recorder.Messages().size() << " of " << total;
        const auto got = client.recorder.Messages();
        ASSERT_EQ(got.size(), total);
        for (std::size_t m = 0; m < total; ++m) {
            ASSERT_EQ(got[m].data.size(), kSizes[m % kSizes.size()]) << "message " << m;
            ASSERT_TRUE(got[m].data == Expected(m)) << "message " << m;
            EXPECT_EQ(got[m].type, WebSocket::Binary) << m;
        }
        EXPECT_EQ(client.acks_refused, 0);
    }
    for (auto& client : clients) client->ws->Close();
    for (auto& client : clients) EXPECT_EQ(client->recorder.Codes(), std::vector<int>({}));
}

// The usual relay: each message from one client is forwarded to another by a send made inside
// the WebSocket callback, and a close made there ends another client's session. The sessions
// live on different server threads, so these calls cross threads while both callbacks run.

#include <atomic>

#include "Http/Server/Calls/SessionRegistry.h"
#include "WsServerTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.legacy.client");

namespace ServerTest {
namespace {

using Vesk::Net::WsMsgOpened;
using Vesk::Net::WsMsgText;

class Relay {
public:
    explicit Relay(int clients) : ids_(clients, 0) {}

    void OnEvent(long id, const WebsocketRecv& recv) {
        if (recv.type == WsMsgOpened) {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_[std::atoi(recv.target.c_str() + 1)] = id;
            return;
        }
        if (recv.type != WsMsgText) return;
        const std::string text(recv.data, recv.dataLen);
        if (text == "bye") {
            // From an even client: the next one's session ends.
            Note(closeResults_, CHttpServer::CloseWebSocket(IdOf(Index(id) + 1)));
            return;
        }
        const int from = std::atoi(text.c_str() + 2);
        const int to = (from + 1) % static_cast<int>(ids_.size());
        const std::string forward = "to:" + std::to_string(to) + ":" + text;
        Note(sendResults_, CHttpServer::SendWebSocketMsg(IdOf(to), WsMsgText, forward.data(), forward.size(), false));
    }

    long IdOf(int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_[index];
    }
    std::map<int, int> SendResults() { return Copy(sendResults_); }
    std::map<int, int> CloseResults() { return Copy(closeResults_); }

private:
    int Index(long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::find(ids_.begin(), ids_.end(), id) - ids_.begin());
    }
    // How often each result came.
    void Note(std::map<int, int>& results, int result) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++results[result];
    }
    std::map<int, int> Copy(const std::map<int, int>& results) {
        std::lock_guard<std::mutex> lock(mutex_);
        return results;
    }

    std::mutex mutex_;
    std::vector<long> ids_;
    std::map<int, int> sendResults_;
    std::map<int, int> closeResults_;
};

// Every relayed message arrives, whole and in order, and every send and close made in a
// callback gives 0 without waiting for the other session's thread: a callback that waited
// there would hold up its own thread, on which other sessions wait in turn.
void RunRelay(long handle, const std::string& url, const std::string& cafile, VeskTest::LogCapture& log) {
    constexpr int kClients = 16;
    constexpr int kMessages = 200;
    Relay relay(kClients);
    // The server ends before the relay does, so that no callback still runs into it.
    struct StopFirst {
        long handle;
        ~StopFirst() {
            CHttpServer::StopServer(handle);
            WsRecorder::Get().SetHandler(nullptr);
        }
    } stopFirst{handle};
    WsRecorder::Get().SetHandler([&](long id, const WebsocketRecv& recv) { relay.OnEvent(id, recv); });
    VeskTest::TempDir dir;
    VeskTest::PeerProcess clients;
    std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("ws_relay_clients.py"), url,
                                  std::to_string(kClients), std::to_string(kMessages)};
    if (!cafile.empty()) argv.insert(argv.end(), {"--cafile", cafile});
    // The closed clients answer no close frame for longer than a keep-alive interval: a close
    // that waited for the handshake would wait out the interval.
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(2, 3), 0);
    argv.insert(argv.end(), {"--deaf", "4"});
    ASSERT_TRUE(clients.Start(argv, dir.File("clients.log")));
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgOpened, kClients, std::chrono::seconds(60)))
        << VeskTest::ReadFile(dir.File("clients.log"));
    // Every session is known to the relay before any client sends.
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(CHttpServer::SendWebSocketMsg(relay.IdOf(i), WsMsgText, "go", 2, false), 0) << i;
    }
    ASSERT_TRUE(WaitUntil([&] { return !clients.Running(); }, std::chrono::seconds(120)));
    const std::string output = VeskTest::ReadFile(dir.File("clients.log"));
    EXPECT_NE(output.find("GOT " + std::to_string(kClients * kMessages) + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("BAD 0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("ENDED " + std::to_string(kClients) + "\n"), std::string::npos) << output;
    const std::map<int, int> sends{{0, kClients * kMessages}};
    EXPECT_EQ(relay.SendResults(), sends);
    const std::map<int, int> closes{{0, kClients / 2}};
    EXPECT_EQ(relay.CloseResults(), closes);
    EXPECT_FALSE(log.Contains("websocket write timeout"));
    EXPECT_FALSE(log.Contains("websocket close timeout"));
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::WebSocketSessions().Size() == 0; }));
}

class WsRelayTest : public WsServerFixture {};
class WssRelayTest : public WssServerFixture {};

TEST_F(WsRelayTest, CallbacksRelayToSessionsOnOtherThreadsWithoutWaiting) { RunRelay(handle_, WsUrl("/"), "", *log_); }

TEST_F(WssRelayTest, CallbacksRelayToSessionsOnOtherThreadsWithoutWaiting) {
    RunRelay(handle_, WsUrl("/"), Pki().File("ca.crt"), *log_);
}

}  // namespace
}  // namespace ServerTest

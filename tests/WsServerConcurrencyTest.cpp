// Many WebSocket clients sending while host threads send to random sessions and close some of
// them, then a stop: every message reaches only the client it was meant for.

#include <atomic>
#include <random>

#include "Http/Server/Calls/SessionRegistry.h"
#include "WsServerTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

namespace ServerTest {
namespace {

using Vesk::Net::WsMsgOpened;
using Vesk::Net::WsMsgText;

// Which client (by the index in its target) each session id belongs to.
class Owners {
public:
    void Set(long id, int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        owners_[id] = index;
    }
    void Drop(long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        owners_.erase(id);
    }
    // An id not in the map gives -1, so a text that comes before its session's open event or after
    // its close counts as misrouted for a client numbered from 0.
    int Of(long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = owners_.find(id);
        return it == owners_.end() ? -1 : it->second;
    }
    // Returns a copy, so callers pick and send without holding the lock; a session in it may have
    // closed by the time it is used.
    std::vector<std::pair<long, int>> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {owners_.begin(), owners_.end()};
    }

private:
    std::mutex mutex_;
    std::map<long, int> owners_;
};

void RunClients(long handle, const std::string& url, const std::string& cafile) {
    Owners owners;
    std::atomic<int> misrouted{0};
    std::atomic<int> received{0};
    WsRecorder::Get().SetHandler([&](long id, const WebsocketRecv& recv) {
        if (recv.type == WsMsgOpened) {
            // Skips the target's first character: "/17" gives 17.
            owners.Set(id, std::atoi(recv.target.c_str() + 1));
        } else if (recv.type == WsMsgText) {
            const std::string text(recv.data, recv.dataLen);
            const int from = std::atoi(text.c_str() + 5);
            // The number after "from:" must be the index recorded when this session opened:
            // "from:17:..." on a session opened with "/17" passes.
            if (text.rfind("from:", 0) != 0 || from != owners.Of(id)) ++misrouted;
            ++received;
            // About one text in seven is answered from inside the callback, so replies mix with
            // the host threads' sends.
            if (received % 7 == 0) {
                const std::string echo = "to:" + std::to_string(from) + ":echo";
                CHttpServer::SendWebSocketMsg(id, WsMsgText, echo.data(), echo.size(), false);
            }
        } else {
            owners.Drop(id);
        }
    });
    constexpr int kClients = 200;
    VeskTest::TempDir dir;
    VeskTest::PeerProcess clients;
    std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("ws_many_clients.py"), url,
                                  std::to_string(kClients), "60"};
    if (!cafile.empty()) {
        argv.push_back("--cafile");
        argv.push_back(cafile);
    }
    ASSERT_TRUE(clients.Start(argv, dir.File("clients.log")));
    // The host threads start only once all the clients are open; with no owners recorded they
    // would leave their loop at once.
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgOpened, kClients, std::chrono::seconds(90)))
        << VeskTest::ReadFile(dir.File("clients.log"));

    std::atomic<int> sent{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 8; ++t) {
        hosts.emplace_back([&, t] {
            std::mt19937 random(t);
            // Until the clients have sent a good part of their messages, bounded all the same.
            for (int i = 0; i < 3000 && received.load() < 6000; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto all = owners.All();
                if (all.empty()) break;
                const auto [id, index] = all[random() % all.size()];
                // Only the first thread closes sessions, at i = 39, 79 and so on up to 2999: at
                // most 75 closes, so most of the 200 clients stay connected.
                if (t == 0 && i % 40 == 39) {
                    CHttpServer::CloseWebSocket(id);
                    continue;
                }
                const std::string text = "to:" + std::to_string(index) + ":" + std::to_string(i);
                // A failed send is not an error here, since the session may have closed after the
                // copy was taken; only successes are counted.
                if (CHttpServer::SendWebSocketMsg(id, WsMsgText, text.data(), text.size(), false) == 0) ++sent;
            }
        });
    }
    // Joined before the stop, so no host thread is still sending or closing when the server goes
    // down.
    for (auto& host : hosts) host.join();
    CHttpServer::StopServer(handle);
    ASSERT_TRUE(WaitUntil([&] { return !clients.Running(); }, std::chrono::seconds(60)));
    const std::string output = VeskTest::ReadFile(dir.File("clients.log"));
    // The clients' own tally covers the direction from server to client, while misrouted covers
    // the other.
    EXPECT_NE(output.find("BAD 0\n"), std::string::npos) << output;
    EXPECT_EQ(misrouted.load(), 0);
    EXPECT_GT(sent.load(), 0);
    EXPECT_GT(received.load(), 0);
    EXPECT_EQ(Vesk::Net::WebSocketSessions().Size(), 0u);
    // The handler refers to locals of this function, so it must not outlive them.
    WsRecorder::Get().SetHandler(nullptr);
}

class WsConcurrencyTest : public WsServerFixture {};
class WssConcurrencyTest : public WssServerFixture {};

TEST_F(WsConcurrencyTest, HostThreadsSendAndCloseWhileClientsSend) { RunClients(handle_, WsUrl("/"), ""); }

TEST_F(WssConcurrencyTest, HostThreadsSendAndCloseWhileClientsSend) {
    RunClients(handle_, WsUrl("/"), Pki().File("ca.crt"));
}

}  // namespace
}  // namespace ServerTest

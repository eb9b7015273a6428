// A WebSocket upgrade request that expects 100 Continue and brings its body along: the session
// answers the 100, and the connection goes to its WebSocket session only once that answer has
// been written (over TLS it is still being written when the body has been read).
#include "WsServerTestUtil.h"

using namespace ServerTest;

namespace {

constexpr int kTries = 100;

// Every try gets its 101 and its session opens; the host's HTTP callback sees none of them.
void ExpectEveryUpgradeOpens(unsigned short port, bool tls) {
    std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("ws_expect_upgrade.py"), "127.0.0.1",
                                  std::to_string(port), std::to_string(kTries)};
    if (tls) argv.push_back("tls=" + Pki().File("ca.crt"));
    const std::string out = VeskTest::RunCommand(argv);
    EXPECT_NE(out.find("upgraded " + std::to_string(kTries) + " of " + std::to_string(kTries) + "\n"),
              std::string::npos)
        << out.substr(0, 2000);
    EXPECT_TRUE(WsRecorder::Get().WaitFor(Vesk::Net::WsMsgOpened, kTries));
    // The clients have gone: every session that ends by itself has opened first.
    EXPECT_TRUE(WsRecorder::Get().WaitFor(Vesk::Net::WsMsgClosed, kTries));
    std::map<long, std::vector<WebsocketMsgtype>> bySession;
    for (const WsEvent& e : WsRecorder::Get().Events()) bySession[e.sessionId].push_back(e.type);
    for (const auto& [id, types] : bySession) {
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.front(), Vesk::Net::WsMsgOpened) << "session " << id;
    }
    EXPECT_EQ(bySession.size(), static_cast<std::size_t>(kTries));
    EXPECT_TRUE(Recorder::Get().Requests().empty());
}

}  // namespace

TEST_F(WsServerFixture, UpgradeWithAnExpectedBodyOpensItsSession) { ExpectEveryUpgradeOpens(port_, false); }

TEST_F(WssServerFixture, UpgradeWithAnExpectedBodyOpensItsSession) { ExpectEveryUpgradeOpens(port_, true); }

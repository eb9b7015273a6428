// A WebSocket message that stops coming in before its end, from raw-frame clients over plain
// and TLS connections: the session that holds it ends once it has made no progress for the
// server's bound, and the host hears of it; a slow message that keeps coming, and a session
// that is idle between messages, are left alone.

#include "Http/Server/Calls/SessionRegistry.h"
#include "Http/Server/Sessions/ServerTimeouts.h"
#include "WsServerTestUtil.h"

namespace ServerTest {
namespace {

using Vesk::Net::WsMsgBinary;
using Vesk::Net::WsMsgClosed;
using Vesk::Net::WsMsgOpened;

constexpr auto kProgressBound = std::chrono::milliseconds(1500);

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The server of each test waits kProgressBound for a message in progress, instead of 60 s.
template <class Base>
class ProgressFixture : public Base {
protected:
    void SetUp() override {
        saved_ = Vesk::Net::GetServerTimeouts();
        Vesk::Net::ServerTimeouts shortened = saved_;
        shortened.wsMessageProgress = kProgressBound;
        Vesk::Net::SetServerTimeouts(shortened);
        Base::SetUp();
    }
    void TearDown() override {
        Base::TearDown();
        Vesk::Net::SetServerTimeouts(saved_);
    }

    // The raw client's command line: over TLS for a TLS server, reading the server's frames for
    // quiet seconds after writing its own.
    std::vector<std::string> RawClient(int quiet, const std::vector<std::string>& frames) const {
        std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("ws_raw_client.py")};
        if (this->Tls()) argv.insert(argv.end(), {"--tls", Pki().File("ca.crt")});
        argv.insert(argv.end(), {"--quiet", std::to_string(quiet), std::to_string(this->port_)});
        argv.insert(argv.end(), frames.begin(), frames.end());
        return argv;
    }

    // Several clients each announce a 4 MiB frame, send all of it but 10 bytes and go silent
    // (their socket stays open, and the server's pings still go out to them). Each session
    // ends: the host hears WsMsgClosed as for a failed read, the client sees its connection end
    // long before its own wait is over, and both ids are released.
    void StalledMessagesEndTheirSessions() {
        constexpr int kClients = 4;
        VeskTest::TempDir dir;
        std::vector<std::unique_ptr<VeskTest::PeerProcess>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<VeskTest::PeerProcess>());
            ASSERT_TRUE(clients.back()->Start(RawClient(30, {"partial:4194304:4194294"}),
                                              dir.File("client" + std::to_string(i) + ".log")));
        }
        for (int i = 0; i < kClients; ++i) {
            const std::string log = dir.File("client" + std::to_string(i) + ".log");
            ASSERT_TRUE(WaitUntil([&] { return !clients[i]->Running(); }, std::chrono::seconds(60)))
                << VeskTest::ReadFile(log);
            const std::vector<std::string> lines = Lines(VeskTest::ReadFile(log));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "HTTP/1.1 101 Switching Protocols");
            EXPECT_EQ(lines.back(), "EOF") << VeskTest::ReadFile(log);
        }
        ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed, kClients));
        EXPECT_EQ(WsRecorder::Get().Count(WsMsgOpened), kClients);
        EXPECT_EQ(WsRecorder::Get().Count(WsMsgBinary), 0);
        EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*this->log_, "exec OnRead failed, error: "); }));
        EXPECT_TRUE(WaitUntil([] { return Vesk::Net::WebSocketSessions().Size() == 0; }));
        EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
    }

    // A frame written in ten steps a quarter of a second apart takes longer than the bound but
    // never stops for it: the host gets the whole message. The session then stays idle for
    // twice the bound with nothing in progress and is not ended for it.
    void ProgressingMessagesAndIdleSessionsStay() {
        const std::string output = VeskTest::RunCommand(RawClient(3, {"dribble:200000:20000:0.25"}));
        const std::vector<std::string> lines = Lines(output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "HTTP/1.1 101 Switching Protocols");
        EXPECT_EQ(lines.back(), "QUIET") << output;
        // The client's end closes the session.
        ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed));
        const std::vector<WsEvent> events = WsRecorder::Get().Events();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].type, WsMsgOpened);
        EXPECT_EQ(events[1].type, WsMsgBinary);
        EXPECT_EQ(events[1].data, std::string(200000, 'x'));
    }

    Vesk::Net::ServerTimeouts saved_;
};

class WsProgressTest : public ProgressFixture<WsServerFixture> {};
class WssProgressTest : public ProgressFixture<WssServerFixture> {};

TEST_F(WsProgressTest, StalledMessagesEndTheirSessions) { StalledMessagesEndTheirSessions(); }
TEST_F(WssProgressTest, StalledMessagesEndTheirSessions) { StalledMessagesEndTheirSessions(); }
TEST_F(WsProgressTest, ProgressingMessagesAndIdleSessionsStay) { ProgressingMessagesAndIdleSessionsStay(); }
TEST_F(WssProgressTest, ProgressingMessagesAndIdleSessionsStay) { ProgressingMessagesAndIdleSessionsStay(); }

}  // namespace
}  // namespace ServerTest

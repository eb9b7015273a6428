// The TLS WebSocket server session against python websockets clients over TLS and this
// library's own WebSocket client: events, the host's sends and closes with their bounded waits,
// and a server stop with many sessions open.

#include <atomic>

#include "Http/Server/Calls/SessionRegistry.h"
#include "VeskNet/WebSocket.h"
#include "WsServerTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

namespace ServerTest {
namespace {

using Vesk::Net::WsMsgBinary;
using Vesk::Net::WsMsgClosed;
using Vesk::Net::WsMsgOpened;
using Vesk::Net::WsMsgText;

// The TLS counterpart of the plain suite: again only a name for the fixture's tests.
class WssSessionTest : public WssServerFixture {};

TEST_F(WssSessionTest, EventsSendsAndTheirResults) {
    std::atomic<int> inside{-1};
    // Only text is echoed. The binary message is recorded but not answered, which matters for the
    // number of messages the client waits for.
    WsRecorder::Get().SetHandler([&](long id, const WebsocketRecv& recv) {
        if (recv.type == WsMsgText)
            inside = CHttpServer::SendWebSocketMsg(id, WsMsgText, recv.data, recv.dataLen, false);
    });
    // The escape ends before the letter, as "a" is no octal digit, so the three bytes are 00 61
    // 00.
    const std::string zeros("\0a\0", 3);
    // The three messages awaited are the echo of "hello" and the host's two accepted sends, the
    // binary one and the empty text.
    auto client = Client({"text:" + Hex("hello"), "binary:" + Hex(zeros), "wait:3", "close"}, "/tls/x");
    const long id = WsRecorder::Get().WaitOpened();
    ASSERT_NE(id, 0) << client->Output();
    std::string ip;
    CHttpServer::GetWebSocketClientIp(ip, id);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgBinary, zeros.data(), zeros.size(), false), 0);
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgText, nullptr, 0, false), 0);
    // A TLS session gives 5 for a type that cannot be sent and logs a failed write, where a plain
    // session gives 1.
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgOpened, "no", 2, false), 5);
    EXPECT_TRUE(
        WaitUntil([&] { return ErrorLogged(*log_, "websocket write failed, session id:" + std::to_string(id)); }));
    ASSERT_TRUE(client->WaitLine("DONE")) << client->Output();
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed));
    EXPECT_EQ(inside.load(), 0);
    // The echo comes from the callback and the other sends from the test's thread, so their order
    // is not fixed; the lines are looked up by content, not by index.
    EXPECT_TRUE(client->Has("TEXT " + Hex("hello")));
    EXPECT_TRUE(client->Has("BINARY " + Hex(zeros)));
    EXPECT_TRUE(client->Has("TEXT -"));
    EXPECT_TRUE(client->Has("CLOSED 1000"));

    const std::vector<WsEvent> events = WsRecorder::Get().Events();
    // Opening, text, binary and close. The host's own sends make no events.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, WsMsgOpened);
    EXPECT_EQ(events[0].target, "tls/x");
    EXPECT_EQ(events[1].type, WsMsgText);
    EXPECT_EQ(events[1].data, "hello");
    EXPECT_EQ(events[2].type, WsMsgBinary);
    EXPECT_EQ(events[2].data, zeros);
    EXPECT_TRUE(events[2].zeroAfter);
    EXPECT_EQ(events[3].type, WsMsgClosed);
    // The host hears of the end once the ids are released.
    EXPECT_EQ(Vesk::Net::WebSocketSessions().Size(), 0u);
    // The HTTP id may be released a little after the close event, so this one is waited for.
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
}

// Over TLS the host's close goes through the closing handshake, so the client sees 1000 here and
// not the 1006 of a plain connection.
TEST_F(WssSessionTest, HostCloseSendsACloseFrameAndWaitsForTheAnswer) {
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(2, 100), 0);
    auto client = Client({"hold"});
    const long id = WsRecorder::Get().WaitOpened();
    ASSERT_NE(id, 0) << client->Output();
    EXPECT_EQ(CHttpServer::CloseWebSocket(id), 0);
    EXPECT_TRUE(client->WaitLine("CLOSED 1000")) << client->Output();
    // Checked without waiting: the WebSocket id has to be released by the time the close returns.
    EXPECT_EQ(Vesk::Net::WebSocketSessions().Size(), 0u);
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
    EXPECT_EQ(CHttpServer::CloseWebSocket(id), 0);
    // The wait outlasts the 2-second interval, so the keep-alive runs once more, finds the session
    // closed and leaves the log line checked below instead of a close event.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(WsRecorder::Get().Count(WsMsgClosed), 0);
    EXPECT_TRUE(log_->ContainsAt("INFO", "already closed, exit keep-alive, session: " + std::to_string(id)));
    // The read that took the client's answer ends quietly.
    EXPECT_TRUE(log_->ContainsAt("INFO", "already closed, exit read, session: " + std::to_string(id)));
}

TEST_F(WssSessionTest, HostCloseOfAClientThatNeverAnswersGivesUpAfterOneInterval) {
    // The interval bounds both the send and the close below, while 100 allowed failures keep the
    // keep-alive from ending the session before them.
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(2, 100), 0);
    auto client = Client({"noread", "hold"});
    const long id = WsRecorder::Get().WaitOpened();
    ASSERT_NE(id, 0) << client->Output();
    // Fills the client's buffers, so that the close frame cannot leave either.
    const std::string big(50 * 1024 * 1024, 'x');
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgBinary, big.data(), big.size(), false), 5);
    // Bounded by the interval, not by the peer.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(
        WaitUntil([&] { return ErrorLogged(*log_, "websocket write timeout, session id:" + std::to_string(id)); }));
    begin = std::chrono::steady_clock::now();
    // 7 tells the host that the close ran out of time, as distinct from the 5 of a write that did.
    EXPECT_EQ(CHttpServer::CloseWebSocket(id), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(
        WaitUntil([&] { return ErrorLogged(*log_, "websocket close timeout, session id:" + std::to_string(id)); }));
    // The ids are released all the same, and the connection ends.
    EXPECT_EQ(Vesk::Net::WebSocketSessions().Size(), 0u);
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
    // The host asked for this end, so it gets no close event even though the handshake failed.
    EXPECT_EQ(WsRecorder::Get().Count(WsMsgClosed), 0);
}

TEST_F(WssSessionTest, ClientThatStopsAnsweringPingsIsClosed) {
    // One failure is enough, so the first unanswered ping ends the session.
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(1, 1), 0);
    auto client = Client({"nopong", "hold"});
    ASSERT_NE(WsRecorder::Get().WaitOpened(), 0) << client->Output();
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed));
    // The session ends with a close frame.
    EXPECT_TRUE(client->WaitLine("CLOSED 1000")) << client->Output();
    // Counted again after the client has seen the close, so that a second event from the closing
    // handshake would show.
    EXPECT_EQ(WsRecorder::Get().Count(WsMsgClosed), 1);
}

TEST_F(WssSessionTest, StopWithManySessionsClosesEverySocketAtOnce) {
    // Taken before the first client starts: after the stop the count has to be back at this level
    // or below, or session threads were left behind.
    const int threadsBefore = ThreadCount();
    VeskTest::PeerProcess wsClients;
    VeskTest::TempDir dir;
    ASSERT_TRUE(wsClients.Start({VeskTest::kPython, VeskTest::PeerScript("ws_many_clients.py"), WsUrl("/"), "100", "0",
                                 "--cafile", Pki().File("ca.crt")},
                                dir.File("ws.log")));
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgOpened, 100, std::chrono::seconds(60)))
        << VeskTest::ReadFile(dir.File("ws.log"));
    // These clients use the same port as the WebSocket ones, so a single stop has to end both
    // kinds of session.
    std::vector<std::unique_ptr<VeskTest::PeerProcess>> httpsClients;
    for (int i = 0; i < 100; ++i) {
        httpsClients.push_back(std::make_unique<VeskTest::PeerProcess>());
        ASSERT_TRUE(
            httpsClients.back()->Start({VeskTest::kPython, VeskTest::PeerScript("http_hold_client.py"), "127.0.0.1",
                                        std::to_string(port_), "/", "60", "tls=" + Pki().File("ca.crt")},
                                       "/dev/null"));
    }
    Recorder::Get().SetHandler([](long id, Vesk::Net::HttpServerRecv&) { ReplyAsync(id, "kept"); });
    ASSERT_TRUE(Recorder::Get().WaitForCount(100, std::chrono::seconds(60)));
    // The 100 WebSocket sessions keep their HTTP ids and the 100 HTTPS clients hold one each,
    // which makes 200.
    ASSERT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() >= 200; }));

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(CHttpServer::StopServer(handle_), 0);
    // One second for all 200 connections leaves no room for waiting on each session's close in
    // turn.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    // The listening socket must be gone as well, so that another server could take the port at
    // once.
    EXPECT_TRUE(CanBind(port_));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; })) << ThreadCount() << " " << threadsBefore;
    EXPECT_EQ(Vesk::Net::WebSocketSessions().Size(), 0u);
    EXPECT_FALSE(log_->Contains("websocket close timeout"));
    // Every client sees its connection end.
    EXPECT_TRUE(WaitUntil([&] { return !wsClients.Running(); }, std::chrono::seconds(30)));
    // Sessions ended by a stop report no close to the host, just like sessions the host closes
    // itself.
    EXPECT_EQ(WsRecorder::Get().Count(WsMsgClosed), 0);
}

TEST_F(WssSessionTest, ThisLibrarysClientVerifiesTheServerAndExchangesMessages) {
    WsRecorder::Get().SetHandler([](long id, const WebsocketRecv& recv) {
        // Openings and closes pass through this handler too; only the two message types are sent
        // back, each as the type it came in.
        if (recv.type == WsMsgText || recv.type == WsMsgBinary) {
            CHttpServer::SendWebSocketMsg(id, recv.type, recv.data, recv.dataLen, false);
        }
    });
    using Vesk::Net::WebSocket;
    // Declared outside the block below so that they outlive the client, whose callback refers to
    // both.
    std::mutex mutex;
    std::vector<std::pair<std::string, WebSocket::DataType>> received;
    {
        // The inner block destroys the client before the results are read, which is why the checks
        // after it need no lock.
        WebSocket ws{Vesk::Net::URL("wss://localhost:" + std::to_string(port_) + "/lib")};
        // Verification and the root certificate are set before the start, because the TLS
        // handshake takes place in it; a certificate that does not chain to this root would make
        // it fail.
        ws.SetVerifyPeer(true);
        ws.SetRootCertificateFile(Pki().File("ca.crt"));
        ws.SetReceiveMessageCallback([&](const std::string& message, WebSocket::DataType type) {
            std::lock_guard<std::mutex> lock(mutex);
            received.emplace_back(message, type);
        });
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
        EXPECT_TRUE(ws.SendSync("over tls", WebSocket::Text));
        // The length of 2 keeps the leading zero byte, so the echo also shows that binary data is
        // not cut at a zero.
        EXPECT_TRUE(ws.SendSync(std::string("\0\1", 2), WebSocket::Binary));
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return received.size() >= 2;
        }));
        ws.Close();
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, "over tls");
    EXPECT_EQ(received[0].second, WebSocket::Text);
    EXPECT_EQ(received[1].first, std::string("\0\1", 2));
    EXPECT_EQ(received[1].second, WebSocket::Binary);
    // The client's own Close ends the session, so here, unlike after a host close, the event does
    // arrive.
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed));
    EXPECT_EQ(WsRecorder::Get().Events()[0].target, "lib");
}

}  // namespace
}  // namespace ServerTest

// The plain WebSocket server session against python websockets clients: events and their
// records, the host's sends and closes, the keep-alive and the size limits.

#include <atomic>

#include "Http/Server/Calls/SessionRegistry.h"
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

// Adds nothing to the shared plain-server fixture; it only gives these tests a suite name of their
// own to run and filter by.
class WsSessionTest : public WsServerFixture {};

// The client sends a filled and an empty message of each type and then closes, so a single session
// shows what an event record holds with and without data.
TEST_F(WsSessionTest, EventsCarryTheirRecordsAndOneCloseEndsTheSession) {
    // The length is given because the bytes begin with a zero, at which a plain literal would end:
    // all three bytes, 00 01 00, have to survive the trip.
    const std::string zeros("\0\x01\0", 3);
    auto client =
        Client({"text:" + Hex("hello"), "text:", "binary:" + Hex(zeros), "binary:", "sleep:0.3", "close"}, "/a/b?x=1");
    ASSERT_TRUE(client->Started());
    ASSERT_TRUE(client->WaitLine("DONE")) << client->Output();
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed));
    const std::vector<WsEvent> events = WsRecorder::Get().Events();
    // One opening, four messages and one close make six. The assertion also guards the fixed
    // indexes below.
    ASSERT_EQ(events.size(), 6u);
    const long id = events[0].sessionId;
    for (const WsEvent& e : events) {
        EXPECT_EQ(e.sessionId, id);
        EXPECT_TRUE(e.flag);
        EXPECT_EQ(e.reserved, 0u);
        EXPECT_EQ(e.fixedValue, 20000u);
    }
    EXPECT_EQ(events[0].type, WsMsgOpened);
    // The request was for "/a/b?x=1": the leading slash goes, the query stays.
    EXPECT_EQ(events[0].target, "a/b?x=1");
    EXPECT_TRUE(events[0].dataNull);
    EXPECT_EQ(events[0].dataLen, 0u);

    EXPECT_EQ(events[1].type, WsMsgText);
    EXPECT_EQ(events[1].data, "hello");
    EXPECT_EQ(events[1].dataLen, 5u);
    EXPECT_TRUE(events[1].zeroAfter);
    EXPECT_TRUE(events[1].target.empty());

    EXPECT_EQ(events[2].type, WsMsgText);
    // An empty message comes as a null pointer with length 0, not as a pointer to an empty string,
    // so a handler has to check before it reads the data.
    EXPECT_TRUE(events[2].dataNull);
    EXPECT_EQ(events[2].dataLen, 0u);

    EXPECT_EQ(events[3].type, WsMsgBinary);
    EXPECT_EQ(events[3].data, zeros);
    EXPECT_EQ(events[3].dataLen, 3u);
    EXPECT_TRUE(events[3].zeroAfter);

    EXPECT_EQ(events[4].type, WsMsgBinary);
    EXPECT_TRUE(events[4].dataNull);

    EXPECT_EQ(events[5].type, WsMsgClosed);
    EXPECT_TRUE(events[5].dataNull);
    EXPECT_TRUE(client->Has("CLOSED 1000")) << client->Output();
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, "websocket closed, session id:" + std::to_string(id)); }));

    // Both ids are released, and a keep-alive check after the end reports nothing.
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
    // Read without waiting: by the time the HTTP id is gone, the WebSocket id must be gone as
    // well.
    EXPECT_EQ(Vesk::Net::WebSocketSessions().Size(), 0u);
    // 2 is the result for an id that names no session.
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgText, "x", 1, false), 2);
    CHttpServer::SetWebSocketServerPingInfo(1, 3);
    // The wait outlasts the 1-second interval just set, so a second close event from a keep-alive
    // check would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(WsRecorder::Get().Count(WsMsgClosed), 1);
}

TEST_F(WsSessionTest, TargetLosesOnlyItsFirstCharacter) {
    // The last case tells removing one character from stripping slashes: "//x" must become "/x",
    // not "x".
    const std::vector<std::pair<std::string, std::string>> cases{{"/", ""}, {"/chat", "chat"}, {"//x", "/x"}};
    for (const auto& [target, expected] : cases) {
        // Without the reset, WaitFor would be satisfied by the previous case's close, and the
        // first event would be the previous client's opening.
        WsRecorder::Get().Reset();
        auto client = Client({"close"}, target);
        ASSERT_TRUE(client->WaitLine("DONE")) << target << client->Output();
        ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed)) << target;
        EXPECT_EQ(WsRecorder::Get().Events()[0].target, expected) << target;
    }
}

TEST_F(WsSessionTest, HostSendsBothTypesAndLearnsTheEndpoints) {
    // The client waits for three messages, which are the three sends below that give 0: "hi", the
    // two binary bytes and the empty text. The refused sends must not add to them.
    auto client = Client({"wait:3", "close"});
    const long id = WsRecorder::Get().WaitOpened();
    ASSERT_NE(id, 0) << client->Output();
    std::string ip;
    CHttpServer::GetWebSocketClientIp(ip, id);
    EXPECT_EQ(ip, "127.0.0.1");
    std::string local;
    unsigned short port = 0;
    CHttpServer::GetWebSocketLocalEndpoint(local, port, id);
    EXPECT_EQ(local, "127.0.0.1");
    EXPECT_EQ(port, port_);

    // Refused types write nothing.
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgClosed, "no", 2, false), 1);
    // Only text and binary may be sent by the host; on a plain session the event types give 1.
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgOpened, "no", 2, false), 1);
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgText, "hi", 2, false), 0);
    const std::string binary("\0\xff", 2);
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgBinary, binary.data(), binary.size(), false), 0);
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgText, nullptr, 0, false), 0);
    // An id far from the live one stands for an unknown session and gives 2, unlike the refused
    // types above.
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id + 1000, WsMsgText, "x", 1, false), 2);
    ASSERT_TRUE(client->WaitLine("DONE")) << client->Output();
    const std::vector<std::string> lines = client->Lines();
    // The messages are read from index 1 to 3, so at least four lines have to be there. Fixed
    // positions also show that the order was kept and that no refused send slipped in between.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "TEXT " + Hex("hi"));
    EXPECT_EQ(lines[2], "BINARY 00ff");
    // The client prints an empty payload as "-".
    EXPECT_EQ(lines[3], "TEXT -");

    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed));
    // The marker shows that a lookup for an ended session leaves the caller's string as it was,
    // rather than clearing it.
    ip = "unchanged";
    CHttpServer::GetWebSocketClientIp(ip, id);
    EXPECT_EQ(ip, "unchanged");
}

TEST_F(WsSessionTest, SendsFromInsideTheCallbackAreQueuedAndAThrowingCallbackIsLogged) {
    // -1 is no expected result, so the 0 checked below also proves that the callback ran and got
    // as far as its send. It is atomic because the callback writes it while the test runs on its
    // own thread.
    std::atomic<int> inside{-1};
    WsRecorder::Get().SetHandler([&](long id, const WebsocketRecv& recv) {
        if (recv.type != WsMsgText) return;
        // An empty message has null data, so an empty literal takes its place when the string is
        // built.
        const std::string text(recv.data == nullptr ? "" : recv.data, recv.dataLen);
        if (text == "throw") throw std::runtime_error("host failure");
        inside = CHttpServer::SendWebSocketMsg(id, WsMsgText, recv.data, recv.dataLen, false);
        CHttpServer::SendWebSocketMsg(id, WsMsgText, "second", 6, false);
    });
    // The message that makes the callback throw goes first. The two answers to "echo" can then
    // only arrive if the session outlived the exception.
    auto client = Client({"text:" + Hex("throw"), "text:" + Hex("echo"), "wait:2", "close"});
    ASSERT_TRUE(client->WaitLine("DONE")) << client->Output();
    EXPECT_EQ(inside.load(), 0);
    EXPECT_TRUE(client->Has("TEXT " + Hex("echo")));
    EXPECT_TRUE(client->Has("TEXT " + Hex("second")));
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, "host failure"); }));
    EXPECT_EQ(WsRecorder::Get().Count(WsMsgClosed), 1);
}

// On a plain connection the host's close just ends the connection: the client sees 1006, the code
// for an end without a close frame, and the host gets no event for an end it asked for.
TEST_F(WsSessionTest, HostCloseEndsWithoutCloseFrameOrEventAndReleasesBothIds) {
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(1, 3), 0);
    auto client = Client({"hold"});
    const long id = WsRecorder::Get().WaitOpened();
    ASSERT_NE(id, 0) << client->Output();
    // An upgraded connection keeps its HTTP id beside its WebSocket id, so both registries have to
    // be empty afterwards.
    EXPECT_EQ(Vesk::Net::HttpSessions().Size(), 1u);
    EXPECT_EQ(CHttpServer::CloseWebSocket(id), 0);
    // The connection ends without a close frame from the server.
    ASSERT_TRUE(client->WaitLine("CLOSED 1006")) << client->Output();
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::WebSocketSessions().Size() == 0; }));
    EXPECT_EQ(Vesk::Net::HttpSessions().Size(), 0u);
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgText, "x", 1, false), 2);
    // Closing an id that is already gone counts as done and gives 0, while a send to it gives 2.
    EXPECT_EQ(CHttpServer::CloseWebSocket(id), 0);
    // Neither the aborted read nor the next keep-alive check reports an end.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(WsRecorder::Get().Count(WsMsgClosed), 0);
}

TEST_F(WsSessionTest, ClientThatStopsAnsweringPingsExpires) {
    // With a bound of one failure, the first ping left unanswered is enough to end the session,
    // which is why the log line says "failed times:1".
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(1, 1), 0);
    auto client = Client({"nopong", "hold"});
    const long id = WsRecorder::Get().WaitOpened();
    ASSERT_NE(id, 0) << client->Output();
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed));
    EXPECT_TRUE(WaitUntil([&] {
        return ErrorLogged(*log_, "websocket ping expired, session id:" + std::to_string(id) + ", failed times:1");
    }));
    // The close code is not pinned down here: a line that starts with CLOSED is enough.
    EXPECT_TRUE(client->WaitPrefix("CLOSED")) << client->Output();
    EXPECT_EQ(WsRecorder::Get().Count(WsMsgClosed), 1);
}

TEST_F(WsSessionTest, ClientThatNeverAnswersPingsStaysWhileThePingsAreWritten) {
    // Above one failure only pings that cannot be written end a session: every ping written
    // starts the count again, so a client that reads but never answers stays.
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(1, 2), 0);
    // 4.5 seconds span four intervals of one second, twice the bound of two failures. If
    // unanswered pings added up, the session would be gone before the client's own close, and its
    // code would not be 1000.
    auto client = Client({"nopong", "sleep:4.5", "close"});
    ASSERT_TRUE(client->WaitLine("DONE", std::chrono::seconds(30))) << client->Output();
    EXPECT_TRUE(client->Has("CLOSED 1000")) << client->Output();
    EXPECT_FALSE(log_->Contains("websocket ping expired"));
}

TEST_F(WsSessionTest, ClientThatAnswersPingsStaysOpen) {
    // This is the strictest bound: one missed answer would end the session. The 3.5 seconds below
    // hold three intervals, so several pings have to be answered.
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(1, 1), 0);
    auto client = Client({"sleep:3.5", "close"});
    ASSERT_TRUE(client->WaitLine("DONE", std::chrono::seconds(30))) << client->Output();
    EXPECT_TRUE(client->Has("CLOSED 1000"));
    EXPECT_FALSE(log_->Contains("websocket ping expired"));
}

TEST_F(WsSessionTest, MessageOverSixteenMebibytesEndsTheSession) {
    // The limit is inclusive: 16 * 1024 * 1024 = 16777216 bytes are delivered, and one byte more
    // ends the session.
    auto client = Client({"big:16777216", "big:16777217", "hold"});
    ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed, 1, std::chrono::seconds(60))) << client->Output();
    const std::vector<WsEvent> events = WsRecorder::Get().Events();
    // Opening, the message at the limit, and the close. The message over the limit is not
    // reported, not even in part.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, WsMsgBinary);
    EXPECT_EQ(events[1].dataLen, 16777216u);
    EXPECT_EQ(events[2].type, WsMsgClosed);
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, "exec OnRead failed, error: "); }));
    // 1009 is the protocol's code for a message that is too big.
    EXPECT_TRUE(client->WaitLine("CLOSED 1009")) << client->Output();
    WsRecorder::Get().SetHandler(nullptr);
}

TEST_F(WsSessionTest, SendToAClientThatStopsReadingGivesUpAfterOneInterval) {
    // The interval of 2 seconds is what bounds the send. The bound of 100 failures is set high so
    // that the keep-alive does not end the session first.
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(2, 100), 0);
    auto client = Client({"noread", "hold"});
    const long id = WsRecorder::Get().WaitOpened();
    ASSERT_NE(id, 0) << client->Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // 50 MiB is far more than socket buffers usually hold, so the write cannot finish while the
    // client reads nothing.
    const std::string big(50 * 1024 * 1024, 'x');
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, WsMsgBinary, big.data(), big.size(), false), 5);
    // Bounded by the interval, not by the peer.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(
        WaitUntil([&] { return ErrorLogged(*log_, "websocket write timeout, session id:" + std::to_string(id)); }));
    // The 0 alone does not show that a session was there, since closing an unknown id gives 0 too;
    // the empty registries below are the real check.
    EXPECT_EQ(CHttpServer::CloseWebSocket(id), 0);
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::WebSocketSessions().Size() == 0; }));
    EXPECT_EQ(Vesk::Net::HttpSessions().Size(), 0u);
}

TEST_F(WsSessionTest, SendsQueuedForAClientThatReadsNothingAreBounded) {
    // Sends made in a callback do not wait, so only the bound stops the queue: in the callback of
    // the session that reads nothing, and in another session's, whose thread waits no more.
    const std::string chunk(8 * 1024 * 1024, 'q');
    // The first pass floods the session from its own callback, the second from the callback of
    // another client's session.
    for (const bool fromOther : {false, true}) {
        SCOPED_TRACE(fromOther ? "from another session's callback" : "from its own callback");
        WsRecorder::Get().Reset();
        std::mutex mutex;
        std::vector<int> results;
        std::atomic<long> deafId{0};
        WsRecorder::Get().SetHandler([&](long id, const WebsocketRecv& recv) {
            // The target arrives without its slash, so "/deaf" is matched as "deaf". The id is
            // kept because in the second pass the flood comes in on a different session.
            if (recv.type == WsMsgOpened && recv.target == "deaf") deafId = id;
            if (recv.type != WsMsgText) return;
            // The results are gathered here and handed over under the lock in one step, so the
            // waiting test sees none of them or all 40, never a part.
            std::vector<int> made;
            for (int i = 0; i < 40; ++i) {
                made.push_back(CHttpServer::SendWebSocketMsg(deafId, WsMsgBinary, chunk.data(), chunk.size(), false));
            }
            std::lock_guard<std::mutex> lock(mutex);
            results = made;
        });
        const std::string flood = "text:" + Hex("flood");
        auto deaf = Client({"noread", fromOther ? "hold" : flood, "hold"}, "/deaf");
        // The other client starts only once the deaf session's id is known; otherwise its flood
        // could be sent to id 0.
        ASSERT_TRUE(WaitUntil([&] { return deafId.load() != 0; })) << deaf->Output();
        std::unique_ptr<WsClient> other;
        if (fromOther) other = Client({flood, "hold"}, "/other");
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return results.size() == 40;
        }));
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The 40 sends offer 40 * 8 = 320 MiB. The first must be queued and the last refused
            // with 5; where in between the refusals begin is left open.
            EXPECT_EQ(results.front(), 0);
            EXPECT_EQ(results.back(), 5);
        }
        EXPECT_TRUE(WaitUntil(
            [&] { return ErrorLogged(*log_, "websocket write failed, session id:" + std::to_string(deafId.load())); }));
        // The clients hold their connections, so the host ends every session opened in this pass:
        // one in the first pass, two in the second.
        for (const WsEvent& e : WsRecorder::Get().Events()) {
            if (e.type == WsMsgOpened) {
                EXPECT_EQ(CHttpServer::CloseWebSocket(e.sessionId), 0);
            }
        }
        EXPECT_TRUE(WaitUntil([] { return Vesk::Net::WebSocketSessions().Size() == 0; }));
        // The handler refers to this pass's mutex, results and id, so it is removed before they go
        // out of scope.
        WsRecorder::Get().SetHandler(nullptr);
    }
}

TEST_F(WsSessionTest, SessionMadeWithoutACallbackReportsNothingYetServes) {
    // The callback is taken away before the client connects, so the recorder cannot tell when the
    // session opens or what its id is; the registry is asked instead.
    ASSERT_EQ(CHttpServer::SetWebSocketServerCallBack(handle_, nullptr), 0);
    auto client = Client({"text:" + Hex("unheard"), "wait:1", "hold"});
    ASSERT_TRUE(WaitUntil([] { return Vesk::Net::WebSocketSessions().Size() == 1; })) << client->Output();
    long id = 0;
    // Ids are tried upwards from 1 to 65536, and the loop stops at the first one the registry
    // knows. With a single session open, that is the one.
    for (long candidate = 1; candidate <= 0x10000 && id == 0; ++candidate) {
        std::shared_ptr<Vesk::Net::CWebsocketSessionBase> session;
        if (Vesk::Net::WebSocketSessions().FindSession(candidate, session)) id = candidate;
    }
    ASSERT_NE(id, 0);
    // A callback registered now reaches only sessions made afterwards.
    ASSERT_EQ(CHttpServer::SetWebSocketServerCallBack(handle_, &WsRecorder::Callback), 0);
    // The send is repeated until it gives 0, as no opening event said that the session was ready.
    // The first success ends the loop, so the client gets "hi" once.
    ASSERT_TRUE(WaitUntil([&] { return CHttpServer::SendWebSocketMsg(id, WsMsgText, "hi", 2, false) == 0; }));
    EXPECT_TRUE(client->WaitLine("TEXT " + Hex("hi"))) << client->Output();
    EXPECT_EQ(CHttpServer::CloseWebSocket(id), 0);
    EXPECT_TRUE(client->WaitLine("CLOSED 1006")) << client->Output();
    // The recorder was registered again before the send and the close, and still heard nothing of
    // this session.
    EXPECT_TRUE(WsRecorder::Get().Events().empty());
}

}  // namespace
}  // namespace ServerTest

// Which replies a session takes: one answer per request, whatever its kind and whichever thread
// makes it; the pieces of a big or chunked reply after its first; nothing once the library has
// answered by itself, once the reply has ended, or once the connection is a WebSocket session.
// A kept connection's client must receive exactly the replies that were taken, so that it never
// reads a stray one as the answer to its next request.
#include "WsServerTestUtil.h"
#include "support/HostQueues.h"

using namespace ServerTest;
using namespace VeskTest;

namespace {

// Reads until what the client got, kept in got, is as long as the wire expected so far.
void ReadTo(RawClient& client, std::string& got, const std::string& wire) {
    if (got.size() < wire.size()) got += client.ReadUntil(wire.substr(got.size()));
}

enum class Kind { Async, Sync, Raw, Big, Chunk, LastChunk };

struct Call {
    Kind kind;
    std::string data;
    int result;
};

// Every big reply of these tests announces a body of 4 bytes.
constexpr unsigned long long kBigTotal = 4;

std::string RawReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int Make(const Call& call, long id) {
    const std::string& data = call.data;
    switch (call.kind) {
        case Kind::Async:
            return CHttpServer::HttpServerAsyncSend(id, TextResponse(), data.size(), data.data());
        case Kind::Sync:
            return CHttpServer::HttpServerSyncSend(id, TextResponse(), data.size(), data.data());
        case Kind::Raw: {
            const std::string raw = RawReply(data);
            return CHttpServer::HttpServerResponseTransmission(id, raw.data(), raw.size());
        }
        case Kind::Big:
            return CHttpServer::HttpServerSyncSendBigRsp(id, TextResponse(), data.size(), data.data(), kBigTotal);
        case Kind::Chunk:
            return CHttpServer::HttpServerSyncChunkRsp(id, data.size(), data.data(), false);
        case Kind::LastChunk:
            return CHttpServer::HttpServerSyncChunkRsp(id, data.size(), data.data(), true);
    }
    return -1;
}

// An ordinary reply of TextResponse() on a kept HTTP/1.1 connection, as it goes on the wire.
std::string OrdinaryReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nServer: Boost.Beast/167\r\nContent-Type: text/plain\r\nCache-Control: \r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kBigHead =
    "HTTP/1.1 200 OK\r\nServer: Boost.Beast/167\r\nContent-Type: text/plain\r\nCache-Control: \r\n"
    "Content-Length: 4\r\n\r\n";
const std::string kChunkHead = "HTTP/1.1 200 OK\r\nServer: Beast\r\nTransfer-Encoding: chunked\r\n\r\n";

// One of every reply call, none of which may be taken.
const std::vector<Call> kAllRefused = {
    {Kind::Async, "x", 5}, {Kind::Sync, "x", 5},  {Kind::Raw, "x", 5},
    {Kind::Big, "x", 5},   {Kind::Chunk, "x", 5}, {Kind::LastChunk, "x", 5},
};

class HttpServerReplySequence : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // "/next" is the kept connection's next request, answered at once.
        Recorder::Get().SetHandler([this](long id, HttpServerRecv& recv) {
            if (recv.path == "/next") ReplyAsync(id, "next");
            ids_.Push(id);
        });
    }
    // Sends the next request on the connection, which must reach the host on the same session.
    void ExpectNextRequestAnswered(RawClient& client, long id, const std::string& what) {
        ASSERT_TRUE(client.Send(Get("/next"))) << what;
        EXPECT_EQ(ids_.Pop(), id) << what;
    }
    // Ends the session; everything its client received, what it read before included.
    std::string Received(RawClient& client, long id, std::string got, const std::string& what) {
        EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0) << what;
        std::string rest;
        EXPECT_TRUE(client.WaitForClose(rest)) << what;
        return got + rest;
    }

    IdQueue ids_;
};

}  // namespace

TEST_F(HttpServerReplySequence, OneAnswerPerRequestWhateverTheKindAndThread) {
    struct Case {
        const char* what;
        std::vector<Call> calls;
        std::string wire;  // what the client receives for the first request
        bool next;         // the connection reads its next request afterwards
    };
    const Case cases[] = {
        {"async twice", {{Kind::Async, "a1", 0}, {Kind::Async, "a2", 5}}, OrdinaryReply("a1"), true},
        {"async, then sync", {{Kind::Async, "a1", 0}, {Kind::Sync, "s1", 5}}, OrdinaryReply("a1"), true},
        {"async, then raw", {{Kind::Async, "a1", 0}, {Kind::Raw, "r1", 5}}, OrdinaryReply("a1"), true},
        {"async, then big", {{Kind::Async, "a1", 0}, {Kind::Big, "bbbb", 5}}, OrdinaryReply("a1"), true},
        {"async, then chunk", {{Kind::Async, "a1", 0}, {Kind::LastChunk, "c1", 5}}, OrdinaryReply("a1"), true},
        {"sync, then async", {{Kind::Sync, "s1", 0}, {Kind::Async, "a1", 5}}, OrdinaryReply("s1"), true},
        {"sync twice", {{Kind::Sync, "s1", 0}, {Kind::Sync, "s2", 5}}, OrdinaryReply("s1"), true},
        {"raw twice", {{Kind::Raw, "r1", 0}, {Kind::Raw, "r2", 5}}, RawReply("r1"), true},
        {"raw, then async", {{Kind::Raw, "r1", 0}, {Kind::Async, "a1", 5}}, RawReply("r1"), true},
        {"big pieces, then every other kind",
         {{Kind::Big, "bb", 0},
          {Kind::Big, "bb", 0},
          {Kind::Async, "a1", 5},
          {Kind::Sync, "s1", 5},
          {Kind::Raw, "r1", 5},
          {Kind::Chunk, "c1", 5}},
         kBigHead + "bbbb",
         false},
        {"chunks to the last, then more",
         {{Kind::Chunk, "c1", 0},
          {Kind::LastChunk, "c2", 0},
          {Kind::Chunk, "c3", 5},
          {Kind::LastChunk, "c4", 5},
          {Kind::Async, "a1", 5},
          {Kind::Big, "bbbb", 5}},
         kChunkHead + "2\r\nc1\r\n2\r\nc2\r\n0\r\n\r\n",
         false},
        {"chunk, then big, then the last chunk",
         {{Kind::Chunk, "c1", 0}, {Kind::Big, "bbbb", 5}, {Kind::LastChunk, "", 0}},
         kChunkHead + "2\r\nc1\r\n0\r\n\r\n",
         false},
        {"big, then chunk", {{Kind::Big, "bbbb", 0}, {Kind::Chunk, "c1", 5}}, kBigHead + "bbbb", false},
    };
    for (const bool inCallback : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (inCallback ? ", inside the callback" : ", host thread");
            std::vector<int> results;
            Recorder::Get().SetHandler([&](long id, HttpServerRecv& recv) {
                if (recv.path == "/next") {
                    ReplyAsync(id, "next");
                } else if (inCallback) {
                    for (const Call& call : c.calls) results.push_back(Make(call, id));
                }
                ids_.Push(id);
            });
            RawClient client;
            ASSERT_TRUE(client.Connect(port_)) << what;
            ASSERT_TRUE(client.Send(Get("/first"))) << what;
            const long id = ids_.Pop();
            ASSERT_NE(id, 0) << what;
            if (!inCallback) {
                for (const Call& call : c.calls) results.push_back(Make(call, id));
            }
            ASSERT_EQ(results.size(), c.calls.size()) << what;
            for (std::size_t i = 0; i < c.calls.size(); ++i) EXPECT_EQ(results[i], c.calls[i].result) << what << ", call " << i;
            std::string wire = c.wire, got;
            if (c.next) {
                ReadTo(client, got, wire);
                ExpectNextRequestAnswered(client, id, what);
                wire += OrdinaryReply("next");
                ReadTo(client, got, wire);
            }
            EXPECT_EQ(Received(client, id, got, what), wire) << what;
        }
    }
}

TEST_F(HttpServerReplySequence, NoRequestWaitsAfterTheLibrarysOwnReply) {
    struct Case {
        const char* what;
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"HEAD", "HEAD /h HTTP/1.1\r\nHost: t\r\n\r\n",
         "HTTP/1.1 200 OK\r\nServer: Boost.Beast/167\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n"},
        {"illegal target", Get("/a/../b"),
         "HTTP/1.1 400 Bad Request\r\nServer: Boost.Beast/167\r\nContent-Type: text/html\r\nContent-Length: 22\r\n\r\n"
         "Illegal request-target"},
    };
    for (const Case& c : cases) {
        RawClient client;
        ASSERT_TRUE(client.Connect(port_)) << c.what;
        ASSERT_TRUE(client.Send(Get("/first"))) << c.what;
        const long id = ids_.Pop();
        ASSERT_NE(id, 0) << c.what;
        EXPECT_EQ(Make({Kind::Async, "a1", 0}, id), 0) << c.what;
        std::string wire = OrdinaryReply("a1"), got;
        ReadTo(client, got, wire);
        ASSERT_TRUE(client.Send(c.request)) << c.what;
        wire += c.reply;
        ReadTo(client, got, wire);
        for (const Call& call : kAllRefused) EXPECT_EQ(Make(call, id), call.result) << c.what;
        ExpectNextRequestAnswered(client, id, c.what);
        wire += OrdinaryReply("next");
        ReadTo(client, got, wire);
        EXPECT_EQ(Received(client, id, got, c.what), wire) << c.what;
    }
}

namespace {

class HttpServerUpgradedId : public WsServerFixture {};

}  // namespace

TEST_F(HttpServerUpgradedId, NoReplyOfAnyKindOnTheHttpIdOfAWebSocketSession) {
    // No keep-alive ping comes within the test, so the client receives nothing but the replies.
    ASSERT_EQ(CHttpServer::SetWebSocketServerPingInfo(60, 3), 0);
    IdQueue ids;
    Recorder::Get().SetHandler([&ids](long id, HttpServerRecv&) { ids.Push(id); });
    RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    // An ordinary request first, so that the host knows the connection's HTTP id.
    ASSERT_TRUE(client.Send(Get("/first")));
    const long id = ids.Pop();
    ASSERT_NE(id, 0);
    EXPECT_EQ(Make({Kind::Async, "a1", 0}, id), 0);
    const std::string first = OrdinaryReply("a1");
    std::string received;
    ReadTo(client, received, first);
    ASSERT_TRUE(client.Send(Get("/chat",
                                "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")));
    const long wsId = WsRecorder::Get().WaitOpened();
    ASSERT_NE(wsId, 0);
    for (const Call& call : kAllRefused) EXPECT_EQ(Make(call, id), call.result) << static_cast<int>(call.kind);
    EXPECT_EQ(CHttpServer::CloseWebSocket(wsId), 0);
    std::string rest;
    EXPECT_TRUE(client.WaitForClose(rest));
    received += rest;
    ASSERT_EQ(received.rfind(first + "HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << received;
    // Nothing follows the upgrade's answer.
    EXPECT_EQ(received.find("\r\n\r\n", first.size()) + 4, received.size()) << received;
}

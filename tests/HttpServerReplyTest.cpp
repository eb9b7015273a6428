// The host's answers: ordinary replies from the callback and from host threads, raw bytes, big
// and chunked replies, closes, refused replies and the result codes of unknown ids.
#include "HttpServerTestUtil.h"
#include "support/HostQueues.h"

#include <climits>
#include <deque>
#include <future>

#include "support/LogCapture.h"

using namespace ServerTest;
using namespace VeskTest;

namespace {

// The handler only queues each request's session id and returns without answering, so a session
// stays waiting until the test thread pops its id and replies. Tests that must answer inside the
// callback install their own handler, and waiting_ then stays empty.
class HttpServerReply : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Recorder::Get().SetHandler([this](long id, HttpServerRecv&) { waiting_.Push(id); });
    }
    // curl in the background; the future gives its output.
    std::future<std::string> Client(std::vector<std::string> args, int* status = nullptr) {
        // args is copied because the task outlives this call. status is a bare pointer, so it must
        // outlive the future and may be read only after get(). The future's destructor waits for
        // curl to finish, so a test that leaves its request unanswered can hang there.
        return std::async(std::launch::async, [args, status] { return Curl(args, status); });
    }

    // Ids in the order the requests arrived. Two requests on one kept connection push the same id
    // twice. The tests take 0 from Pop() to mean that no request came.
    IdQueue waiting_;
};

}  // namespace

// Fields of the record win over the headers list where both name the same header, while a listed
// header replaces the library's own default.
TEST_F(HttpServerReply, AsyncReplyCarriesTheRecordsFields) {
    Recorder::Get().SetHandler([](long id, HttpServerRecv&) {
        HttpResponse r;
        r.status = 201;
        r.contentType = "application/json";
        r.cacheControl = "no-cache";
        r.dispositionType = "attachment";
        r.fileName = "r.csv";
        // The lower-case name must still replace the default Server header, since header names
        // ignore case, and it goes out as spelled here. The listed Content-Disposition must lose
        // to the one built from dispositionType and fileName.
        r.headers = {{"X-One", "1"}, {"server", "mine"}, {"Content-Disposition", "inline"}};
        const std::string body = "{\"a\":1}";
        EXPECT_EQ(CHttpServer::HttpServerAsyncSend(id, r, body.size(), body.data()), 0);
    });
    const std::string out = Curl({"-i", U("/r")});
    EXPECT_NE(out.find("HTTP/1.1 201 Created\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Type: application/json\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cache-Control: no-cache\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("X-One: 1\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("server: mine\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Boost.Beast"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Disposition: attachment; filename=r.csv\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("inline"), std::string::npos) << out;
    // The body is 7 bytes long. Searching for length, blank line and body as one string also pins
    // Content-Length as the last header.
    EXPECT_NE(out.find("Content-Length: 7\r\n\r\n{\"a\":1}"), std::string::npos) << out;
}

TEST_F(HttpServerReply, SyncReplyFromAHostThreadAndASecondOneRefused) {
    VeskTest::LogCapture& log = *log_;
    // The client keeps its connection open after the reply, so the second reply meets an open
    // session with no request waiting.
    auto client = std::async(std::launch::async, [this] {
        return VeskTest::RunCommand({VeskTest::kPython, VeskTest::PeerScript("http_hold_client.py"), "127.0.0.1",
                                     std::to_string(port_), "/s", "2"});
    });
    long id = waiting_.Pop();
    ASSERT_NE(id, 0);
    const std::string body = "first";
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), body.size(), body.data()), 0);
    // The 5 in the arguments is the length of "again"; the expected 5 is the result code of a
    // refused reply. The session is still registered, otherwise the code would be 2.
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), 5, "again"), 5);
    EXPECT_TRUE(ErrorLogged(log, "not read, don't write"));
    EXPECT_EQ(client.get(), "first");
    // A synchronous reply starts the next read: a second request of one connection arrives.
    auto second = Client({U("/u"), U("/v")});
    const long a = waiting_.Pop();
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(a, TextResponse(), 1, "u"), 0);
    // curl sends both URLs over one connection, so the second request must show up under the same
    // id. It could not arrive if the synchronous reply had not restarted reading.
    EXPECT_EQ(waiting_.Pop(), a);
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(a, TextResponse(), 1, "v"), 0);
    EXPECT_EQ(second.get(), "uv");
}

// The callback runs on the session's strand, so a synchronous send that waited there for its own
// write would never return. The results are atomics because the server's thread stores them and
// the test thread reads them.
TEST_F(HttpServerReply, SyncReplyFromInsideTheCallbackDoesNotWaitOnItself) {
    std::atomic<int> first{-1}, second{-1};
    Recorder::Get().SetHandler([&](long id, HttpServerRecv&) {
        first = CHttpServer::HttpServerSyncSend(id, TextResponse(), 6, "inside");
        second = CHttpServer::HttpServerSyncSend(id, TextResponse(), 5, "twice");
    });
    // The handler runs once per URL and tries two replies each time. Only "inside" may reach curl,
    // and a stray "twice" would be read as the answer to the second request.
    EXPECT_EQ(Curl({U("/in"), U("/in2")}), "insideinside");
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 5);
}

// Guards against a deadlock: the host thread waits for the strand that the callback occupies, so
// no call made in the callback may wait for that host thread.
TEST_F(HttpServerReply, CallbackCallsWhileAHostThreadWaitsOnTheSameSession) {
    std::atomic<int> hostResult{-1};
    std::thread host;
    Recorder::Get().SetHandler([&](long id, HttpServerRecv&) {
        // The host thread holds the session's send lock while it waits for this strand.
        host = std::thread(
            [&hostResult, id] { hostResult = CHttpServer::HttpServerSyncSend(id, TextResponse(), 4, "host"); });
        // Gives the host thread time to enter its send before the callback goes on. Its write
        // cannot run until the callback returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // An id that belongs to no session must give 2 at once, even while another session's send
        // is in progress.
        EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id + 1000, 1, "x", false), 2);
        // Closing the very session the host thread is sending on returns without waiting, and the
        // reply already under way is still delivered, as curl's output "host" shows.
        EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
    });
    EXPECT_EQ(Curl({U("/d")}), "host");
    // The thread writes to hostResult by reference, so it has to end before the value is read and
    // before the test's locals go away.
    host.join();
    EXPECT_EQ(hostResult.load(), 0);
}

TEST_F(HttpServerReply, SyncReplyWithConnectionCloseClosesAfterTheWrite) {
    auto client = Client({"-i", "-H", "Connection: close", U("/c")});
    const long id = waiting_.Pop();
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), 2, "ok"), 0);
    const std::string out = client.get();
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
    // 2 is the code for an id that is no longer registered. It is polled because curl can have its
    // whole output before the session is unregistered.
    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(id) == 2; }));
}

TEST_F(HttpServerReply, RawBytesThenTheNextRequest) {
    auto client = Client({U("/raw"), U("/raw2")});
    const long id = waiting_.Pop();
    // Raw bytes go out as given, so they must frame themselves: Content-Length 3 tells curl where
    // "raw" ends and lets it reuse the connection for the second URL.
    const std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Raw: yes\r\n\r\nraw";
    EXPECT_EQ(CHttpServer::HttpServerResponseTransmission(id, raw.data(), raw.size()), 0);
    // The same id again shows that a raw reply, like an ordinary one, lets the session read its
    // next request.
    EXPECT_EQ(waiting_.Pop(), id);
    EXPECT_EQ(CHttpServer::HttpServerResponseTransmission(id, raw.data(), raw.size()), 0);
    EXPECT_EQ(client.get(), "rawraw");
}

TEST_F(HttpServerReply, BigReplyInTwoPieces) {
    auto client = Client({"-i", U("/big")});
    const long id = waiting_.Pop();
    HttpResponse r = TextResponse();
    const std::string a(60, 'a'), b(40, 'b');
    // Both calls name the full body size, 100, not the size of their piece (60, then 40). The
    // header goes out with the first piece only.
    EXPECT_EQ(CHttpServer::HttpServerSyncSendBigRsp(id, r, a.size(), a.data(), 100), 0);
    EXPECT_EQ(CHttpServer::HttpServerSyncSendBigRsp(id, r, b.size(), b.data(), 100), 0);
    const std::string out = client.get();
    EXPECT_NE(out.find("Content-Length: 100\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 100), a + b);
    // The search starts at 1 to skip the status line at position 0, so a hit would mean that the
    // second piece brought a header of its own.
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos);
    // A finished big reply leaves the session registered, so the test ends it itself and gets 0
    // rather than 2.
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
}

TEST_F(HttpServerReply, ChunkedReplyFraming) {
    // Sizes whose hexadecimal and decimal forms differ.
    auto client = Client({"-i", "--raw", U("/chunk")});
    const long id = waiting_.Pop();
    // Chunk sizes are written in hexadecimal: 26 is 1a and 300 is 12c (256 + 32 + 12). A size
    // written in decimal would fail the comparison below. The --raw option keeps curl from
    // removing this framing.
    const std::string first(26, 'f'), second(300, 's');
    EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id, first.size(), first.data(), false), 0);
    EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id, second.size(), second.data(), true), 0);
    const std::string out = client.get();
    EXPECT_EQ(out.find("HTTP/1.1 200 OK\r\n"), 0u) << out;
    EXPECT_NE(out.find("Server: Beast\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Content-Length"), std::string::npos) << out;
    // Starts with the end of the header, so the first chunk must follow it directly, and ends with
    // the single zero chunk that closes the body.
    const std::string tail = "\r\n\r\n1a\r\n" + first + "\r\n12c\r\n" + second + "\r\n0\r\n\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
}

TEST_F(HttpServerReply, AnEmptyLastChunkEndsTheBodyOnce) {
    // A last call without data is the body's end itself, not an empty chunk (which a peer
    // already reads as the end) followed by a second end that would be taken for a next reply.
    struct Case {
        const char* what;
        std::vector<std::string> calls;  // every call but the last has last = false
        std::string body;  // everything after the reply's header
    };
    const Case cases[] = {
        {"data, then an empty last call", {"abc", ""}, "3\r\nabc\r\n0\r\n\r\n"},
        {"only an empty last call", {""}, "0\r\n\r\n"},
        {"data in the last call", {"abc"}, "3\r\nabc\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_)) << c.what;
        ASSERT_TRUE(client.Send(Get("/chunk"))) << c.what;
        const long id = waiting_.Pop();
        ASSERT_NE(id, 0) << c.what;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const std::string& data = c.calls[i];
            // Only the final call passes last = true. For {"abc", ""} the first call writes
            // "3\r\nabc\r\n" and the second just "0\r\n\r\n"; for {"abc"} one call writes both.
            EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id, data.size(), data.data(), i + 1 == c.calls.size()), 0)
                << c.what;
        }
        // Closing the session lets WaitForClose return everything the client was sent, so a
        // surplus end of body would show up in the exact comparison.
        EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
        std::string out;
        EXPECT_TRUE(client.WaitForClose(out)) << c.what;
        const std::size_t headerEnd = out.find("\r\n\r\n");
        ASSERT_NE(headerEnd, std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(out.substr(headerEnd + 4), c.body) << c.what;
    }
}

TEST_F(HttpServerReply, AnEmptyPieceThatIsNotTheLastWritesNothing) {
    // curl decodes the chunked body: an empty chunk before the last would end it there and leave
    // the rest to be taken for a next reply.
    struct Case {
        const char* what;
        std::vector<std::string> pieces;  // the last one with last = true
        std::string body;
    };
    const Case cases[] = {
        {"empty piece between data", {"abc", "", "def"}, "abcdef"},
        {"empty first piece", {"", "abc"}, "abc"},
        {"empty pieces, then an empty last", {"", "", ""}, ""},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a status never filled in cannot pass for curl's success code 0. It
        // is read only after get(), when the background task has stored it.
        int status = -1;
        auto client = Client({"--fail", U("/chunk")}, &status);
        const long id = waiting_.Pop();
        ASSERT_NE(id, 0) << c.what;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const std::string& piece = c.pieces[i];
            // An empty piece still returns 0, although it puts no chunk on the wire. With {"", "",
            // ""} only the third call ends the body, and curl sees a complete empty reply.
            EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id, piece.size(), piece.data(), i + 1 == c.pieces.size()), 0)
                << c.what << ", piece " << i;
        }
        EXPECT_EQ(client.get(), c.body) << c.what;
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0) << c.what;
    }
}

TEST_F(HttpServerReply, CloseHttpLinkEndsTheConnection) {
    int status = 0;
    auto client = Client({U("/close")}, &status);
    const long id = waiting_.Pop();
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
    EXPECT_EQ(client.get(), "");
    EXPECT_EQ(status, 52);  // curl: empty reply from server
    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(id) == 2; }));
    // After the close has finished a reply gets 2, unknown id, not the 5 that a session still
    // registered gives when it refuses.
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), 1, "x"), 2);
}

TEST_F(HttpServerReply, AsyncReplyThenCloseStillDeliversTheReply) {
    auto client = Client({U("/ac")});
    const long id = waiting_.Pop();
    // 256 KiB makes it likely that the close arrives while the reply is still being written. The
    // close must let that write finish, so curl has to receive every byte.
    const std::string body(256 * 1024, 'r');
    EXPECT_EQ(CHttpServer::HttpServerAsyncSend(id, TextResponse(), body.size(), body.data()), 0);
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
    EXPECT_EQ(client.get(), body);
    // Once the reply is out the session is closed and unregistered.
    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(id) == 2; }));
    EXPECT_EQ(CHttpServer::HttpServerAsyncSend(id, TextResponse(), 1, "x"), 2);
}

TEST_F(HttpServerReply, CloseEndsAWriteToAPeerThatReadsNothing) {
    VeskTest::PeerProcess stuck;
    ASSERT_TRUE(stuck.Start({VeskTest::kPython, VeskTest::PeerScript("http_hold_client.py"), "127.0.0.1",
                             std::to_string(port_), "/stuck", "60", "noread"}));
    const long id = waiting_.Pop();
    ASSERT_NE(id, 0);
    // 64 MiB is meant to exceed what the socket buffers take, so the write stalls on a peer that
    // does not read. The shared pointer keeps the data alive for the background call.
    auto big = std::make_shared<std::string>(64 << 20, 'x');
    auto blocked = std::async(std::launch::async, [id, big] {
        return CHttpServer::HttpServerSyncChunkRsp(id, big->size(), big->data(), false);
    });
    // A timeout is the wanted outcome here: it shows that the call is still blocked when the close
    // is made.
    ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    const auto closeAt = std::chrono::steady_clock::now();
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closeAt, std::chrono::milliseconds(500));
    // While the close is pending the session is still registered but takes no new reply, hence 5
    // and not 2.
    EXPECT_EQ(CHttpServer::HttpServerResponseTransmission(id, "x", 1), 5);
    // The write gets its grace period, then the connection is closed under it.
    EXPECT_EQ(blocked.get(), 5);
    EXPECT_LT(std::chrono::steady_clock::now() - closeAt, std::chrono::seconds(10));
    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(id) == 2; }));
}

// Each bad response is tried with three kinds of reply against one waiting request. A refusal must
// not use that request up: after 21 of them the plain reply below is still accepted.
TEST_F(HttpServerReply, RefusedRepliesWriteNothing) {
    auto client = Client({"-i", U("/bad")});
    const long id = waiting_.Pop();
    struct Case {
        const char* what;
        HttpResponse response;
    };
    std::vector<Case> cases;
    cases.push_back({"status over 999", TextResponse(1000)});
    HttpResponse r = TextResponse();
    r.headers = {{"X-Split", "a\r\nInjected: yes"}};
    cases.push_back({"CR LF in a value", r});
    r = TextResponse();
    r.headers = {{"Bad Name", "v"}};
    cases.push_back({"space in a name", r});
    r = TextResponse();
    r.headers = {{"", "v"}};
    cases.push_back({"empty name", r});
    r = TextResponse();
    // The length is given because the text contains a NUL: 10 characters, the NUL and "x" make 12.
    // Without it the string would stop at "text/plain" and be valid.
    r.contentType = std::string("text/plain\0x", 12);
    cases.push_back({"NUL in the content type", r});
    r = TextResponse();
    r.fileName = "a\nb";
    cases.push_back({"LF in the file name", r});
    r = TextResponse();
    r.headers = {{"X-Huge", std::string(70000, 'v')}};
    cases.push_back({"field too large", r});
    for (const Case& c : cases) {
        EXPECT_EQ(CHttpServer::HttpServerAsyncSend(id, c.response, 2, "no"), 5) << c.what;
        EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, c.response, 2, "no"), 5) << c.what;
        EXPECT_EQ(CHttpServer::HttpServerSyncSendBigRsp(id, c.response, 2, "no", 2), 5) << c.what;
    }
    // A null pointer is accepted when the length is 0, and gives a reply with an empty body.
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), 0, nullptr), 0);
    const std::string out = client.get();
    EXPECT_EQ(out.find("Injected"), std::string::npos) << out;
    // The search covers the headers too, so it works only while the accepted response has no "no"
    // in them; a Cache-Control of no-cache would fail it.
    EXPECT_EQ(out.find("no"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Length: 0\r\n"), std::string::npos) << out;
}

TEST_F(HttpServerReply, WritesFromAHostThreadToAPeerThatIsGoneFail) {
    // The peer resets while the session waits for the host; the host thread's replies learn of
    // it from their results.
    VeskTest::RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send(Get("/gone") + Get("/gone")));
    const long id = waiting_.Pop();
    // The reset comes before any reply, so the writes below meet a connection that is already
    // broken.
    client.Reset();
    const std::string data(64 * 1024, 'x');
    EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id, data.size(), data.data(), false), 5);
    EXPECT_EQ(CHttpServer::HttpServerResponseTransmission(id, data.data(), data.size()), 5);
    // The ordinary synchronous reply hands back the number of the socket error, where the chunk
    // and raw calls report the general 5. That it is not 2 shows the session outlived the two
    // failures before it.
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), data.size(), data.data()), 10054);
    // A failed write the host waited for neither closes nor unregisters the session; the host
    // closes it.
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(id) == 2; }));
}

TEST_F(HttpServerReply, AFailedWriteOfAReplyMadeInsideTheCallbackClosesTheSession) {
    // Nobody waits for the write of a reply made on the session's own strand: when it fails the
    // session is closed, unregistered and the failure logged, as for an asynchronous reply.
    VeskTest::LogCapture& log = *log_;
    const std::string big(4 << 20, 'x');
    struct Case {
        const char* what;
        std::function<int(long)> reply;
    };
    const Case cases[] = {
        {"sync", [&](long id) { return CHttpServer::HttpServerSyncSend(id, TextResponse(), big.size(), big.data()); }},
        {"raw", [&](long id) { return CHttpServer::HttpServerResponseTransmission(id, big.data(), big.size()); }},
        {"big",
         [&](long id) {
             return CHttpServer::HttpServerSyncSendBigRsp(id, TextResponse(), big.size(), big.data(), big.size());
         }},
        {"chunk", [&](long id) { return CHttpServer::HttpServerSyncChunkRsp(id, big.size(), big.data(), true); }},
    };
    for (const Case& c : cases) {
        log.Clear();
        // Drops the previous case's requests, so that WaitForCount(1) and Requests()[0] refer to
        // this connection. The log is cleared for the same reason: an old failure message would
        // satisfy the check at the end.
        Recorder::Get().Reset();
        std::promise<void> peerGone;
        std::shared_future<void> gone = peerGone.get_future().share();
        std::promise<int> result;
        Recorder::Get().SetHandler([&](long id, HttpServerRecv&) {
            // Holds the reply back until the client has reset its connection. The request must be
            // recorded before the handler runs, because the test waits for that record before it
            // releases the handler.
            gone.wait();
            result.set_value(c.reply(id));
        });
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(Get("/reset")));
        ASSERT_TRUE(Recorder::Get().WaitForCount(1));
        const long id = Recorder::Get().Requests()[0].sessionId;
        client.Reset();
        peerGone.set_value();
        // Waiting for the result also keeps gone, result and c alive while the handler uses them
        // by reference. All four kinds give 5 here, the synchronous one included, unlike its 10054
        // on a host thread.
        EXPECT_EQ(result.get_future().get(), 5) << c.what;
        EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(id) == 2; })) << c.what;
        EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(log, "exec write failed, error: "); })) << c.what;
    }
}

TEST_F(HttpServerReply, UnknownIdsAndHandles) {
    // Besides zero, negative and extreme values, two ids would turn into 1 if cut short: 65537 to
    // 16 bits and 0x100000001 to 32 bits.
    const long ids[] = {0, -1, 1000, 65537, LONG_MAX, LONG_MIN, 0x100000001L};
    HttpResponse r = TextResponse();
    for (long id : ids) {
        EXPECT_EQ(CHttpServer::HttpServerAsyncSend(id, r, 1, "x"), 2) << id;
        EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, r, 1, "x"), 2) << id;
        EXPECT_EQ(CHttpServer::HttpServerSyncSendBigRsp(id, r, 1, "x", 1), 2) << id;
        EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id, 1, "x", true), 2) << id;
        EXPECT_EQ(CHttpServer::HttpServerResponseTransmission(id, "x", 1), 2) << id;
        EXPECT_EQ(CHttpServer::CloseHttpLink(id), 2) << id;
        // The functions in Vesk::Net must give the same codes as their CHttpServer counterparts.
        EXPECT_EQ(Vesk::Net::HttpServerAsyncSend(id, r, 1, "x"), 2) << id;
        EXPECT_EQ(Vesk::Net::HttpServerSyncSend(id, r, 1, "x"), 2) << id;
        EXPECT_EQ(Vesk::Net::CloseHttpLink(id), 2) << id;
        EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, Vesk::Net::WsMsgText, "x", 1, false), 2) << id;
        // Closing an unknown WebSocket id counts as success, unlike CloseHttpLink, which returns 2
        // for it.
        EXPECT_EQ(CHttpServer::CloseWebSocket(id), 0) << id;
        // The output arguments start with recognisable values, because a failed lookup must leave
        // them as they were.
        std::string ip = "keep";
        unsigned short port = 7;
        CHttpServer::GetWebSocketClientIp(ip, id);
        CHttpServer::GetWebSocketLocalEndpoint(ip, port, id);
        EXPECT_EQ(ip, "keep");
        EXPECT_EQ(port, 7);
        long handle = 99;
        EXPECT_EQ(CHttpServer::GetHandleBySession(handle, id, 1), 1) << id;
        EXPECT_EQ(CHttpServer::GetHandleBySession(handle, id, 2), 1) << id;
        EXPECT_EQ(handle, 99);
        // handle_ belongs to the running server and could equal one of these ids; for that one the
        // calls would act on the server instead of an unknown handle.
        if (id != handle_) {
            EXPECT_EQ(CHttpServer::SetWebSocketServerCallBack(id, nullptr), 3) << id;
            EXPECT_EQ(CHttpServer::StopServer(id), 0) << id;
        }
    }
}

TEST_F(HttpServerReply, SessionLookupsOfAWaitingSession) {
    auto client = Client({U("/look")});
    const long id = waiting_.Pop();
    long handle = 0;
    EXPECT_EQ(CHttpServer::GetHandleBySession(handle, id, 1), 0);
    EXPECT_EQ(handle, handle_);
    // The last argument selects the kind of lookup: 1 finds this HTTP session's server, while 3 is
    // answered with 1 even for a live id.
    EXPECT_EQ(CHttpServer::GetHandleBySession(handle, id, 3), 1);
    EXPECT_EQ(CHttpServer::SetWebSocketServerCallBack(handle_, nullptr), 0);
    // The lookups must not disturb the waiting request, which can still be answered normally.
    ReplyAsync(id, "done");
    EXPECT_EQ(client.get(), "done");
}

// Runs without a server. Zero or a negative number in the ping settings gives 1, even if the other
// argument is good. The setting takes no handle, so it is not tied to one server, and the last
// pair accepted here is 5 and 3.
TEST(HttpServerSettings, WebSocketPingInfo) {
    EXPECT_EQ(CHttpServer::SetWebSocketServerPingInfo(0, 3), 1);
    EXPECT_EQ(CHttpServer::SetWebSocketServerPingInfo(5, 0), 1);
    EXPECT_EQ(CHttpServer::SetWebSocketServerPingInfo(-1, -1), 1);
    EXPECT_EQ(CHttpServer::SetWebSocketServerPingInfo(10, 2), 0);
    EXPECT_EQ(CHttpServer::SetWebSocketServerPingInfo(5, 3), 0);
    // This form names the server by address and port, and returns 0 although the test has started
    // none.
    EXPECT_EQ(Vesk::Net::SetWebSocketServerCallBack("127.0.0.1", 1, nullptr), 0);
}

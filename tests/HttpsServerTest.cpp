// The HTTPS server against curl, Python and this library's HTTP client: the request record over
// TLS, the library's own replies, every kind of host reply, closes, and connections that never
// complete their handshake.
#include "HttpsServerTestUtil.h"
#include "support/HostQueues.h"

#include <deque>
#include <future>

#include "Http/Server/Sessions/ServerTimeouts.h"
#include "Http/Server/Calls/SessionRegistry.h"
#include "VeskNet/HttpClient.h"

using namespace ServerTest;
using namespace VeskTest;

namespace {

// Runs each test against an HTTPS server in one of two ways. By default the handler replies at
// once from inside the callback. After AnswerLater it only queues the session id, and the test
// thread, acting as a host thread, pops the id and replies while curl waits in the background.
class HttpsServer : public HttpsFixture {
protected:
    void SetUp() override {
        HttpsFixture::SetUp();
        // The reply repeats the path without its query, so a body shows which request it answers.
        // Tests that need other replies set their own handler over this one.
        Recorder::Get().SetHandler([](long id, HttpServerRecv& r) { ReplyAsync(id, "seen " + r.path); });
    }
    // curl in the background; the future gives its output.
    std::future<std::string> Client(std::vector<std::string> args, int* status = nullptr) {
        // The lambda copies the arguments, but status stays a pointer: the int must outlive the
        // future and may be read only after get(). A future from std::async also waits in its
        // destructor, so a test that leaves early still waits for curl to end.
        return std::async(std::launch::async, [args, status] { return CurlTls(args, status); });
    }
    // The host answers from threads of its own.
    void AnswerLater() {
        // The callback returns without a reply, which leaves the request open until the test
        // thread answers it by its id.
        Recorder::Get().SetHandler([this](long id, HttpServerRecv&) { waiting_.Push(id); });
    }

    IdQueue waiting_;
};

}  // namespace

TEST_F(HttpsServer, RecordOverTlsAndKeepAliveReuse) {
    // One curl run fetches both URLs and prints the two bodies with nothing between them. The
    // --data-binary option holds for both, so the second request is a POST as well.
    const std::string out =
        CurlTls({"-H", "X-Forwarded-For: 10.0.0.1", "--data-binary", "a=1&b", U("/p/a?q=1"), U("/second")});
    EXPECT_EQ(out, "seen /p/aseen /second");
    const auto requests = Recorder::Get().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/p/a");
    EXPECT_EQ(requests[0].query, "q=1");
    EXPECT_EQ(requests[0].body, "a=1&b");
    // The header changes clientIp only; peerIp stays the address the connection came from.
    EXPECT_EQ(requests[0].peerIp, "127.0.0.1");
    EXPECT_EQ(requests[0].clientIp, "10.0.0.1");
    EXPECT_NE(requests[0].rawRequest.find("POST /p/a?q=1 HTTP/1.1\r\n"), std::string::npos);
    // Both requests went over the one TLS connection.
    EXPECT_EQ(requests[0].sessionId, requests[1].sessionId);
}

TEST_F(HttpsServer, LibraryRepliesHeadAndIllegalTargets) {
    // The option -I sends a HEAD request. The handler would have replied with the ten bytes of
    // "seen /page", so a length of 0 shows that the library answered by itself.
    const std::string head = CurlTls({"-I", U("/page")});
    EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Server: Boost.Beast/167\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 0\r\n"), std::string::npos) << head;
    // Curl normally tidies a target before sending it: --path-as-is keeps the dot segments, and
    // --request-target sends the given text in place of the path from the URL, here one without a
    // leading slash and a bare asterisk.
    const std::vector<std::vector<std::string>> refused = {
        {"--path-as-is", U("/a/../b")},
        {U("/%2e%2e/x")},
        {"--request-target", "index.html", U("")},
        {"--request-target", "*", "-X", "OPTIONS", U("")},
    };
    for (const auto& args : refused) {
        std::vector<std::string> full = {"-i"};
        full.insert(full.end(), args.begin(), args.end());
        const std::string out = CurlTls(full);
        EXPECT_NE(out.find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos) << args.back() << "\n" << out;
        // With -i the headers come first and the body last; "Illegal request-target" is 22
        // characters long, so the tail must be exactly that body.
        EXPECT_EQ(out.substr(out.size() - 22), "Illegal request-target") << out;
    }
    // Covers the HEAD request above as well as the refused ones: none of them reached the host's
    // callback.
    EXPECT_TRUE(Recorder::Get().Requests().empty());
    // A refused request keeps the connection usable.
    EXPECT_EQ(CurlTls({"--path-as-is", U("/x/../y"), U("/after")}), "Illegal request-targetseen /after");
}

TEST_F(HttpsServer, SyncRepliesFromInsideTheCallback) {
    // Both start at -1, a value neither check accepts, so a handler that did not run cannot pass
    // for a successful send. They are atomic because the callback sets them on a server thread.
    std::atomic<int> first{-1}, second{-1};
    Recorder::Get().SetHandler([&](long id, HttpServerRecv&) {
        first = CHttpServer::HttpServerSyncSend(id, TextResponse(), 6, "inside");
        second = CHttpServer::HttpServerSyncSend(id, TextResponse(), 5, "twice");
    });
    // Each request gets one "inside"; the refused second send must leave no trace of "twice" in
    // the output.
    EXPECT_EQ(CurlTls({U("/in"), U("/in2")}), "insideinside");
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 5);
}

TEST_F(HttpsServer, SyncReplyFromAHostThreadAndASecondOneRefused) {
    AnswerLater();
    auto client = std::async(std::launch::async, [this] {
        return VeskTest::RunCommand({VeskTest::kPython, VeskTest::PeerScript("http_hold_client.py"), "127.0.0.1",
                                     std::to_string(port_), "/s", "2", "tls=" + Pki().File("ca.crt")});
    });
    const long id = waiting_.Pop();
    ASSERT_NE(id, 0);
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), 5, "first"), 0);
    // The session must still exist here: 5 means that the request already has its reply, while a
    // session that is gone gives 2, as CloseHttpLinkEndsTheConnection shows.
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), 5, "again"), 5);
    EXPECT_TRUE(ErrorLogged(*log_, "not read, don't write"));
    EXPECT_EQ(client.get(), "first");
    // An async reply from a host thread, then the next request of the same connection.
    auto second = Client({U("/u"), U("/v")});
    const long a = waiting_.Pop();
    EXPECT_EQ(CHttpServer::HttpServerAsyncSend(a, TextResponse(), 1, "u"), 0);
    // The id belongs to the connection, not to the request, so /v arrives under the same one. It
    // can be popped only after /u was answered, because curl sends its second request once the
    // first reply is complete.
    EXPECT_EQ(waiting_.Pop(), a);
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(a, TextResponse(), 1, "v"), 0);
    EXPECT_EQ(second.get(), "uv");
}

TEST_F(HttpsServer, RawBigAndChunkedRepliesGoThroughTls) {
    AnswerLater();
    auto raw = Client({U("/raw"), U("/raw2")});
    long id = waiting_.Pop();
    // A raw reply is the whole HTTP message, headers included. Its Content-Length must match the
    // three bytes of "raw", or curl could not tell where the reply ends and reuse the connection
    // for /raw2.
    const std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nraw";
    EXPECT_EQ(CHttpServer::HttpServerResponseTransmission(id, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(waiting_.Pop(), id);
    EXPECT_EQ(CHttpServer::HttpServerResponseTransmission(id, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(raw.get(), "rawraw");

    auto big = Client({"-i", U("/big")});
    id = waiting_.Pop();
    const std::string a(60, 'a'), b(40, 'b');
    // Every piece passes the total of 100, not its own size: 60 + 40 bytes fill the one
    // Content-Length that goes out with the first piece.
    EXPECT_EQ(CHttpServer::HttpServerSyncSendBigRsp(id, TextResponse(), a.size(), a.data(), 100), 0);
    EXPECT_EQ(CHttpServer::HttpServerSyncSendBigRsp(id, TextResponse(), b.size(), b.data(), 100), 0);
    std::string out = big.get();
    EXPECT_NE(out.find("Content-Length: 100\r\n"), std::string::npos) << out;
    // The last 100 bytes being exactly both pieces shows that the second call added no headers of
    // its own between them.
    EXPECT_EQ(out.substr(out.size() - 100), a + b);
    // The connection reads no further request after a big reply, so the host ends it. The result 0
    // shows that the session was still there.
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);

    // With --raw curl leaves the chunk framing in its output, so the sizes and the end mark can be
    // compared byte by byte.
    auto chunked = Client({"-i", "--raw", U("/chunk")});
    id = waiting_.Pop();
    const std::string first(26, 'f'), second(300, 's');
    EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id, first.size(), first.data(), false), 0);
    EXPECT_EQ(CHttpServer::HttpServerSyncChunkRsp(id, second.size(), second.data(), true), 0);
    out = chunked.get();
    EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << out;
    // Chunk sizes are lower-case hexadecimal: 26 bytes give 1a and 300 give 12c. The blank line in
    // front ties the first chunk to the end of the headers, and the zero chunk comes from the true
    // passed with the second call.
    const std::string tail = "\r\n\r\n1a\r\n" + first + "\r\n12c\r\n" + second + "\r\n0\r\n\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
}

TEST_F(HttpsServer, CloseHttpLinkEndsTheConnection) {
    AnswerLater();
    int status = 0;
    auto client = Client({U("/close")}, &status);
    const long id = waiting_.Pop();
    EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
    // No reply was sent before the close, so curl has no body to print and reports a failure
    // through its exit status.
    EXPECT_EQ(client.get(), "");
    EXPECT_NE(status, 0);
    // The close returns 0 before the session is gone, so the test repeats it until the id is
    // unknown and the result turns to 2. A send to that id then gives 2 too.
    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(id) == 2; }));
    EXPECT_EQ(CHttpServer::HttpServerSyncSend(id, TextResponse(), 1, "x"), 2);
}

TEST_F(HttpsServer, PlainTextRequestFailsTheHandshake) {
    VeskTest::RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send(Get("/plain")));
    std::string received;
    // What the server may send before closing is not checked; only the close itself counts.
    EXPECT_TRUE(client.WaitForClose(received));
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, "exec OnHandShake failed, error: "); }));
    // The client can see the close before the server has removed its session, hence the wait.
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
    EXPECT_TRUE(Recorder::Get().Requests().empty());
}

TEST_F(HttpsServer, LibraryClientVerifiesTheServer) {
    using namespace Vesk::Net;
    HttpClient client;
    // The certificate has to hold for the name and for the address. The third round goes back to
    // the first host with the same client object, after it has talked to another one.
    for (const std::string host : {"localhost", "127.0.0.1", "localhost"}) {
        CHttpClientRequest request("GET", URL(TlsUrl(port_, "/lib", host)));
        request.EnableCertVerify();
        request.SetRootCertPath(Pki().File("ca.crt"));
        CHttpClientResponse response;
        HttpClient::Error error{7, 7};
        // GoogleTest allows one capture of standard output at a time, so nothing between this call
        // and GetCapturedStdout may leave the test.
        testing::internal::CaptureStdout();  // the client's certificate lines
        const bool ok = client.SendRequest(request, &response, &error);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << host << " " << error;
        std::string body;
        response.GetResponseData(&body);
        EXPECT_EQ(body, "seen /lib") << host;
    }
    // A root that did not issue the server's certificate is refused by the client.
    CHttpClientRequest request("GET", URL(TlsUrl(port_, "/other", "localhost")));
    request.EnableCertVerify();
    request.SetRootCertPath(Pki().File("other-ca.crt"));
    CHttpClientResponse response;
    // Both fields start at 7, so the checks for 1 and -7 fail if Send leaves the error untouched.
    HttpClient::Error error{7, 7};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error.module, 1);
    EXPECT_EQ(error.code, -7);
}

// A connection that never completes its handshake is closed after the bound, shortened here.
TEST(HttpsServerHandshake, SilentClientIsClosedAfterTheBound) {
    ASSERT_TRUE(Pki().ok()) << Pki().error();
    const Vesk::Net::ServerTimeouts saved = Vesk::Net::GetServerTimeouts();
    Vesk::Net::ServerTimeouts shortened = saved;
    shortened.tlsHandshake = std::chrono::milliseconds(300);
    Vesk::Net::SetServerTimeouts(shortened);
    VeskTest::LogCapture log;
    const unsigned short port = VeskTest::FreePort();
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpsServer(handle, "127.0.0.1", port, TlsSettings(), &Recorder::Callback), 0);
    // Restored as soon as the server runs, so that later servers get the usual bounds. The test
    // relies on this server having taken its 300 ms during the start.
    Vesk::Net::SetServerTimeouts(saved);

    VeskTest::RawClient silent;
    ASSERT_TRUE(silent.Connect(port));
    const auto start = std::chrono::steady_clock::now();
    std::string received;
    // The wait allows 5 s but the close must come within 3 s, well above the 300 ms bound, so a
    // slow machine does not fail the test.
    EXPECT_TRUE(silent.WaitForClose(received, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The client sent nothing, and the server closes without sending a byte either.
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(log, "exec OnHandShake failed, error: "); }));
    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
    // A client that completes its handshake in time is served as usual.
    Recorder::Get().SetHandler([](long id, HttpServerRecv&) { ReplyAsync(id, "in time"); });
    EXPECT_EQ(CurlTls({TlsUrl(port, "/t")}), "in time");
    CHttpServer::StopServer(handle);
    Recorder::Get().Reset();
}

// Failed reads and writes are logged under the step names of their session kind: a TLS session
// names them as its completions, a plain one as its operations.
TEST(HttpsServerLogTags, FailedReadsAndWritesOfEachSessionKind) {
    ASSERT_TRUE(Pki().ok()) << Pki().error();
    // Each row names the tags its session kind must log and those of the other kind, which must
    // not appear.
    struct Case {
        bool tls;
        const char* readTag;
        const char* writeTag;
        const char* otherReadTag;
        const char* otherWriteTag;
    };
    const Case cases[] = {
        {true, "OnRead", "OnWrite", "read", "write"},
        {false, "read", "write", "OnRead", "OnWrite"},
    };
    // 16 MiB, meant to be more than the socket buffers take, so that the write to a client that
    // does not read stays unfinished until its bound of 500 ms ends it.
    const std::string big(16 << 20, 'x');
    for (const Case& c : cases) {
        const char* what = c.tls ? "TLS" : "plain";
        const Vesk::Net::ServerTimeouts saved = Vesk::Net::GetServerTimeouts();
        Vesk::Net::ServerTimeouts shortened = saved;
        shortened.writeProgress = std::chrono::milliseconds(500);
        Vesk::Net::SetServerTimeouts(shortened);
        // A fresh capture for each case: lines of the TLS round would otherwise break the checks
        // for absent tags in the plain round.
        VeskTest::LogCapture log;
        Recorder::Get().Reset();
        Recorder::Get().SetHandler([&](long id, HttpServerRecv& recv) {
            if (recv.path == "/never-read") {
                CHttpServer::HttpServerAsyncSend(id, TextResponse(), big.size(), big.data());
            } else {
                ReplyAsync(id, "ok");
            }
        });
        const unsigned short port = VeskTest::FreePort();
        long handle = 0;
        if (c.tls) {
            ASSERT_EQ(CHttpServer::StartHttpsServer(handle, "127.0.0.1", port, TlsSettings(), &Recorder::Callback), 0);
        } else {
            ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Recorder::Callback), 0);
        }
        Vesk::Net::SetServerTimeouts(saved);
        // Builds the text to look for: "OnRead" gives "exec OnRead failed, error: ".
        const auto tagged = [&](const char* tag) { return std::string("exec ") + tag + " failed, error: "; };

        // The client ends its kept connection: the read of the next request fails.
        EXPECT_EQ(c.tls ? CurlTls({TlsUrl(port, "/once")}) : Curl({Url(port, "/once")}), "ok") << what;
        EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(log, tagged(c.readTag)); })) << what;
        // The client never reads its reply: the write makes no progress within its bound.
        std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("http_hold_client.py"), "127.0.0.1",
                                      std::to_string(port), "/never-read", "5", "noread"};
        if (c.tls) argv.push_back("tls=" + Pki().File("ca.crt"));
        VeskTest::PeerProcess holder;
        ASSERT_TRUE(holder.Start(argv)) << what;
        EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(log, tagged(c.writeTag)); })) << what;
        // The write has to fail because of its bound; a line with another reason, such as a reset
        // by the peer, would mean that the client had gone first.
        for (const std::string& line : log.LinesContaining(tagged(c.writeTag))) {
            EXPECT_NE(line.find("timed out"), std::string::npos) << what << ": " << line;
        }
        // Checked only after both expected lines have been logged, so the failures have happened
        // and a wrong tag would have had its chance to show.
        EXPECT_FALSE(log.Contains(tagged(c.otherReadTag))) << what;
        EXPECT_FALSE(log.Contains(tagged(c.otherWriteTag))) << what;
        holder.Stop();
        CHttpServer::StopServer(handle);
        Recorder::Get().Reset();
    }
}

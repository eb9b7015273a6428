// Requests from curl reaching the host callback: the request record, multipart bodies, the
// library's own HEAD and 400 replies, connection reuse and the size limits.
#include "HttpServerTestUtil.h"

#include "support/LogCapture.h"

using namespace ServerTest;

namespace {

// Answers a request with seen and the path the host was given, so the client's output alone shows
// that the request got through and how its target was decoded. The Recorder keeps what the
// callback received, and tests read it once the client has its answer; an empty list means that
// the server dealt with the request itself. curl drives the plain cases, RawClient those that need
// exact bytes, several requests in one send or a view of the connection's end. The IPv6 tests do
// without the fixture and start and stop their own servers.
class HttpServerRequest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, "seen " + recv.path); });
    }
};

}  // namespace

TEST_F(HttpServerRequest, RecordOfAnEncodedTargetWithForwardedFor) {
    const std::string out = Curl({U("/a%20b/%41%2F+x?x=%41"), "-H", "X-Forwarded-For: 10.0.0.1", "-H",
                                  "Forwarded: for=x", "-H", "AppendInfo: extra", "-H", "Accept: text/x"});
    // %20, %2F and + are decoded in the path, while %41 stays as it was sent. The query is not
    // decoded at all, so x=%41 keeps its form.
    EXPECT_EQ(out, "seen /a b/%41/ x");
    const auto requests = Recorder::Get().Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Captured& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/a b/%41/ x");
    EXPECT_EQ(r.query, "x=%41");
    // clientIp takes the address from X-Forwarded-For, although a Forwarded header is present too;
    // peerIp is the other end of the socket, whatever the headers claim.
    EXPECT_EQ(r.clientIp, "10.0.0.1");
    EXPECT_EQ(r.peerIp, "127.0.0.1");
    EXPECT_EQ(r.appendInfo, "extra");
    EXPECT_EQ(r.accept, "text/x");
    EXPECT_TRUE(r.bodyNull);
    EXPECT_EQ(r.contentKind, 0u);
    EXPECT_EQ(r.headers.at("X-Forwarded-For"), "10.0.0.1");
    EXPECT_EQ(r.headers.at("Host"), "127.0.0.1:" + std::to_string(port_));
    const std::string start = "GET /a%20b/%41%2F+x?x=%41 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    // rawRequest keeps the target undecoded and, for a request without a body, ends with the blank
    // line after the header.
    EXPECT_EQ(r.rawRequest.substr(0, start.size()), start);
    EXPECT_EQ(r.rawRequest.substr(r.rawRequest.size() - 4), "\r\n\r\n");
}

TEST_F(HttpServerRequest, ClientIpFallsBackToThePeerAndMethodsAreNamed) {
    struct Case {
        const char* curlMethod;
        const char* recorded;
    };
    // PATCH and OPTIONS have no name in the record: method is empty, yet the request still reaches
    // the host with its body. curl's -X changes just the method, so -d sends x=1, 3 bytes, even
    // with GET.
    const Case cases[] = {{"GET", "GET"},       {"POST", "POST"}, {"PUT", "PUT"},
                          {"DELETE", "DELETE"}, {"PATCH", ""},    {"OPTIONS", ""}};
    for (const Case& c : cases) {
        Recorder::Get().Reset();
        Recorder::Get().SetHandler([](long id, HttpServerRecv&) { ReplyAsync(id, "ok"); });
        EXPECT_EQ(Curl({"-X", c.curlMethod, U("/m"), "-d", "x=1"}), "ok") << c.curlMethod;
        const auto requests = Recorder::Get().Requests();
        ASSERT_EQ(requests.size(), 1u) << c.curlMethod;
        EXPECT_EQ(requests[0].method, c.recorded) << c.curlMethod;
        EXPECT_EQ(requests[0].clientIp, "127.0.0.1");
        EXPECT_EQ(requests[0].body, "x=1");
        EXPECT_EQ(requests[0].contentLength, 3u);
    }
}

// No fixture prepares or cleans up here, so the test resets the recorder at both ends and stops
// its server itself. Without X-Forwarded-For, clientIp is the peer's address.
TEST(HttpServerRequestV6, PeerAddressOnTheIpv6Loopback) {
    Recorder::Get().Reset();
    Recorder::Get().SetHandler([](long id, HttpServerRecv&) { ReplyAsync(id, "six"); });
    const unsigned short port = VeskTest::FreePort(true);
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(handle, "::1", port, &Recorder::Callback), 0);
    // -g switches off curl's globbing, which would otherwise read the brackets around an IPv6
    // address as a range.
    EXPECT_EQ(Curl({"-g", Url(port, "/v6", true)}), "six");
    const auto requests = Recorder::Get().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].peerIp, "::1");
    EXPECT_EQ(requests[0].clientIp, "::1");
    CHttpServer::StopServer(handle);
    Recorder::Get().Reset();
}

TEST_F(HttpServerRequest, MultipartItemsInOrderWithExactFileBytes) {
    VeskTest::TempDir dir;
    // These bytes would upset a parser that trusts line ends or dashes: a bare LF, a blank line,
    // two dashes that start no boundary, and a final CR right before the CR LF of the real
    // delimiter. The NUL is added by itself because a C string would end at it.
    std::string content("line1\r\nline2\nnul:");
    content.push_back('\0');
    content += "end\r\n\r\n--not-a-boundary\r";
    dir.Write("file.bin", content);
    EXPECT_EQ(Curl({U("/up"), "-F", "a=1", "-F", "f=@" + dir.File("file.bin")}), "seen /up");
    const auto requests = Recorder::Get().Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Captured& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.contentKind, 2u);
    ASSERT_EQ(r.formItems.size(), 2u);
    EXPECT_EQ(r.formItems[0].name, "a");
    EXPECT_EQ(r.formItems[0].body, "1");
    EXPECT_EQ(r.formItems[0].contentDisposition, "form-data");
    // curl sends no type for a plain field, and the record leaves it empty instead of filling in a
    // default.
    EXPECT_EQ(r.formItems[0].contentType, "");
    EXPECT_EQ(r.formItems[1].name, "f");
    EXPECT_EQ(r.formItems[1].fileName, "file.bin");
    EXPECT_EQ(r.formItems[1].contentType, "application/octet-stream");
    EXPECT_EQ(r.formItems[1].body, content);
    EXPECT_EQ(r.body.size(), r.contentLength);
}

TEST_F(HttpServerRequest, HeadIsAnsweredByTheLibrary) {
    // -I sends HEAD. The answer has a fixed type and length 0, and the host is not asked, so the
    // record stays empty.
    const std::string head = Curl({"-I", U("/page")});
    EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Server: Boost.Beast/167\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/html\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 0\r\n"), std::string::npos) << head;
    EXPECT_TRUE(Recorder::Get().Requests().empty());
}

TEST_F(HttpServerRequest, IllegalTargetsGetTheLibrarysBadRequest) {
    // There are three reasons for refusal here: two dots in a row, even within a name as in
    // file..txt; the same dots with one or both percent-encoded; and a target that does not start
    // with a slash. --path-as-is keeps curl from tidying the dots away before it sends. The HEAD
    // row must keep -I as its first argument, since the loop recognises it by that.
    const std::vector<std::vector<std::string>> refused = {
        {"--path-as-is", U("/a/../b")},
        {"--path-as-is", U("/file..txt")},
        {"--path-as-is", U("/..")},
        {U("/%2e%2e/x")},
        {U("/a/%2E%2e/b")},
        {U("/a/.%2e")},
        {"--request-target", "index.html", U("")},
        {"--request-target", "*", "-X", "OPTIONS", U("")},
        {"-I", "--path-as-is", U("/a/../b")},
    };
    for (const auto& args : refused) {
        std::vector<std::string> full = {"-i"};
        full.insert(full.end(), args.begin(), args.end());
        const std::string out = Curl(full);
        EXPECT_NE(out.find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos) << args.back() << "\n" << out;
        EXPECT_NE(out.find("Content-Type: text/html\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Content-Length: 22\r\n"), std::string::npos) << out;
        // The text is 22 bytes long. The answer to HEAD announces that length too but has no body
        // to compare.
        if (args[0] != "-I") {
            EXPECT_EQ(out.substr(out.size() - 22), "Illegal request-target");
        }
    }
    EXPECT_TRUE(Recorder::Get().Requests().empty());
    // A refused request keeps a keep-alive connection usable.
    const std::string both = Curl({"--path-as-is", U("/x/../y"), U("/a/b?c=d"), U("/")});
    EXPECT_EQ(both, "Illegal request-targetseen /a/bseen /");
    const auto requests = Recorder::Get().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "c=d");
    EXPECT_EQ(requests[0].sessionId, requests[1].sessionId);
}

TEST_F(HttpServerRequest, KeepAliveReuseAndConnectionClose) {
    const std::string reuse = Curl({U("/1"), U("/2")});
    EXPECT_EQ(reuse, "seen /1seen /2");
    auto requests = Recorder::Get().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].sessionId, requests[1].sessionId);

    Recorder::Get().Reset();
    Recorder::Get().SetHandler([](long id, HttpServerRecv&) { ReplyAsync(id, "bye"); });
    // With Connection: close curl needs a new connection for the second URL, so the two requests
    // get different session ids, unlike the pair above.
    const std::string closed = Curl({"-i", "-H", "Connection: close", U("/c"), U("/d")});
    requests = Recorder::Get().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].sessionId, requests[1].sessionId);
    EXPECT_NE(closed.find("Connection: close\r\n"), std::string::npos) << closed;
    // The closing session has left the registry.
    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(requests[0].sessionId) == 2; }));
}

TEST_F(HttpServerRequest, BodyOfTheLimitIsReadAndOneByteMoreIsRefused) {
    VeskTest::TempDir dir;
    // 0x2A00000 is 44040192 bytes, or 42 MiB. The marked first and last bytes would show a body
    // that was shifted or cut.
    const std::size_t limit = 0x2A00000;
    std::string body(limit, 'b');
    body[0] = 'A';
    body[limit - 1] = 'Z';
    dir.Write("limit.bin", body);
    body.clear();
    body.shrink_to_fit();

    Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) {
        // Besides the length and both marks, the byte after the body has to be a NUL that bodyLen
        // does not count.
        const bool intact = recv.bodyLen == 0x2A00000 && recv.body[0] == 'A' && recv.body[recv.bodyLen - 1] == 'Z' &&
                            recv.body[recv.bodyLen] == '\0';
        ReplyAsync(id, intact ? "intact" : "broken");
    });
    EXPECT_EQ(Curl({"--data-binary", "@" + dir.File("limit.bin"), U("/big")}), "intact");
    // One byte more, announced by its length or by a chunk, ends the connection unanswered.
    for (const char* framing : {"Content-Length: 44040193\r\n\r\n", "Transfer-Encoding: chunked\r\n\r\n2A00001\r\n"}) {
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(std::string("POST /big HTTP/1.1\r\nHost: t\r\n") + framing));
        std::string received;
        EXPECT_TRUE(client.WaitForClose(received)) << framing;
        EXPECT_EQ(received, "") << framing;
    }
    // The failure is logged right after the close the client saw.
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, "body limit exceeded"); }));
    EXPECT_EQ(Recorder::Get().Requests().size(), 1u);
}

TEST_F(HttpServerRequest, HeaderOverTheLimitEndsTheConnection) {
    VeskTest::LogCapture& log = *log_;
    VeskTest::RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    // 9000 bytes in one field exceed the header limit, and 7000 fit. The oversized request gets a
    // close without an answer, and the curl call after it shows that the server still works.
    ASSERT_TRUE(client.Send(Get("/h", "X-Big: " + std::string(9000, 'h') + "\r\n")));
    std::string received;
    EXPECT_TRUE(client.WaitForClose(received));
    EXPECT_EQ(received, "");
    EXPECT_EQ(Curl({"-H", "X-Fits: " + std::string(7000, 'h'), U("/h")}), "seen /h");
    EXPECT_EQ(Recorder::Get().Requests().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(log, "exec read failed, error: "); }));
}

TEST_F(HttpServerRequest, APeerThatEndsRightAfterItsRequestIsAnsweredAndClosed) {
    // The request and the end of the peer's side arrive together: the receive that takes the
    // request already has the end behind it, and no further report of the socket follows.
    for (int round = 0; round < 3; ++round) {
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(Get("/last")));
        // Ends just the sending side. The client can still receive, so it has to get its answer
        // before the server closes.
        client.ShutdownWrite();
        std::string received;
        const auto start = std::chrono::steady_clock::now();
        // Well before the 60-second bound on an idle connection.
        EXPECT_TRUE(client.WaitForClose(received, std::chrono::seconds(5))) << round;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(received.find("seen /last"), std::string::npos) << received;
    }
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, "exec read failed, error: "); }));
}

TEST_F(HttpServerRequest, UpgradeRequestGoesToAWebSocketSessionNotToTheHost) {
    VeskTest::RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    // These fields make the server answer the handshake with 101 by itself; the HTTP callback is
    // not called.
    ASSERT_TRUE(client.Send(Get("/chat",
                                "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")));
    const std::string answer = client.ReadUntil("\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    EXPECT_TRUE(Recorder::Get().Requests().empty());
    client.Close();
    // The server goes on serving.
    EXPECT_EQ(Curl({U("/after")}), "seen /after");
}

TEST(HttpServerRequestV6, Ipv6OnlyListenerAndKeysInThePrintedForm) {
    Recorder::Get().Reset();
    std::vector<long> found;
    std::mutex mutex;
    Recorder::Get().SetHandler([&](long id, HttpServerRecv&) {
        long handle = 0;
        // Asks from inside the callback which server the session belongs to. A failed lookup is
        // stored as -1, so that it shows in the comparison with the real handles at the end.
        const int result = CHttpServer::GetHandleBySession(handle, id, 1);
        {
            std::lock_guard<std::mutex> lock(mutex);
            found.push_back(result == 0 ? handle : -1);
        }
        ReplyAsync(id, "v6");
    });
    // Any IPv6 address: IPv4 clients are not accepted on it.
    const unsigned short port = VeskTest::FreePort(true);
    long any = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(any, "::", port, &Recorder::Callback), 0);
    EXPECT_EQ(Curl({"-g", Url(port, "/", true)}), "v6");
    int status = 0;
    EXPECT_EQ(Curl({Url(port, "/")}, &status), "");
    EXPECT_EQ(status, 7);  // curl: could not connect
    // The same port is used again below, so this server has to be stopped first.
    CHttpServer::StopServer(any);

    // Another spelling of an address names the same server as the printed form.
    long longForm = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(longForm, "0:0:0:0:0:0:0:1", port, &Recorder::Callback), 0);
    EXPECT_EQ(Curl({"-g", Url(port, "/", true)}), "v6");
    long again = 0;
    // Both spellings come down to one printed form, so the second start is refused with 1, and a
    // third spelling is enough to stop the server. Its handle is unknown after that, hence 3.
    EXPECT_EQ(CHttpServer::StartHttpServer(again, "::1", port, &Recorder::Callback), 1);
    EXPECT_EQ(Vesk::Net::StopServer("::0:1", port), 0);
    EXPECT_EQ(CHttpServer::SetWebSocketServerCallBack(longForm, nullptr), 3);

    const unsigned short port4 = VeskTest::FreePort();
    long wildcard = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(wildcard, "0.0.0.0", port4, &Recorder::Callback), 0);
    EXPECT_EQ(Curl({Url(port4, "/")}), "v6");
    CHttpServer::StopServer(wildcard);

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], any);
    EXPECT_EQ(found[1], longForm);
    EXPECT_EQ(found[2], wildcard);
    Recorder::Get().Reset();
}

TEST_F(HttpServerRequest, HeadWithABadTargetGetsNoBodyOnAKeptConnection) {
    VeskTest::RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    // Both requests go out in one send. The 400 for HEAD announces 22 bytes but must not send
    // them, or the client would take them for the start of the next response.
    ASSERT_TRUE(client.Send("HEAD /a/../b HTTP/1.1\r\nHost: t\r\n\r\n" + Get("/next")));
    const std::string out = client.ReadUntil("seen /next");
    const std::string head = "HTTP/1.1 400 Bad Request\r\n";
    ASSERT_EQ(out.find(head), 0u) << out;
    EXPECT_NE(out.find("Content-Length: 22\r\n"), std::string::npos) << out;
    // The next response starts right after the header of the 400.
    EXPECT_NE(out.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Illegal request-target"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 10), "seen /next") << out;
}

TEST_F(HttpServerRequest, FramingOtherThanChunkedOrAHostGivenTwiceIsRefusedAndCloses) {
    // Any Transfer-Encoding but chunked alone, and a second Host, get the library's 400 and the
    // connection ends: the body's end, or the request's host, cannot be told for sure, and a
    // server in front may tell them otherwise (request smuggling).
    const std::string smuggled = Get("/smuggled");
    const std::string chunkedBody = "3\r\nabc\r\n0\r\n\r\n";
    const auto post = [](const std::string& fields) { return "POST /s HTTP/1.1\r\nHost: t\r\n" + fields + "\r\n"; };
    struct Case {
        const char* what;
        std::string request;
        const char* reason;  // the 400's body; null: the HTTP library refuses the header itself
    };
    const Case cases[] = {
        {"gzip", post("Transfer-Encoding: gzip\r\n") + smuggled, "Illegal Transfer-Encoding"},
        {"xchunked", post("Transfer-Encoding: xchunked\r\n") + smuggled, "Illegal Transfer-Encoding"},
        {"chunked, identity", post("Transfer-Encoding: chunked, identity\r\n") + smuggled,
         "Illegal Transfer-Encoding"},
        {"empty", post("Transfer-Encoding:\r\n") + smuggled, "Illegal Transfer-Encoding"},
        {"gzip with a length",
         post("Transfer-Encoding: gzip\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n") + smuggled,
         "Illegal Transfer-Encoding"},
        {"chunked in HTTP/1.0", "POST /s HTTP/1.0\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
         "Illegal Transfer-Encoding"},
        {"chunked then gzip", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n") + smuggled, nullptr},
        {"gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n") + chunkedBody + smuggled,
         "Illegal Transfer-Encoding"},
        {",chunked", post("Transfer-Encoding: ,chunked\r\n") + chunkedBody + smuggled, "Illegal Transfer-Encoding"},
        {"chunked,", post("Transfer-Encoding: chunked,\r\n") + chunkedBody + smuggled, "Illegal Transfer-Encoding"},
        {"chunked twice in one field", post("Transfer-Encoding: chunked, chunked\r\n") + chunkedBody + smuggled,
         "Illegal Transfer-Encoding"},
        {"two Host fields", "GET /h HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + smuggled, "Illegal Host"},
        {"two Host fields of other case", "GET /h HTTP/1.1\r\nhost: a\r\nHOST: a\r\n\r\n" + smuggled,
         "Illegal Host"},
    };
    for (const Case& c : cases) {
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(c.request));
        std::string out;
        EXPECT_TRUE(client.WaitForClose(out)) << c.what;
        if (c.reason != nullptr) {
            EXPECT_EQ(out.find(" 400 Bad Request\r\n"), 8u) << c.what << "\n" << out;
            // HTTP/1.0 closes by default; HTTP/1.1 says so.
            if (out.find("HTTP/1.1") == 0) {
                EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << c.what;
            }
            const std::string reason = c.reason;
            EXPECT_GE(out.size(), reason.size()) << c.what;
            if (out.size() >= reason.size()) {
                EXPECT_EQ(out.substr(out.size() - reason.size()), reason) << c.what;
            }
            EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << c.what << "\n" << out;
        } else {
            EXPECT_EQ(out, "") << c.what;
        }
    }
    // curl sends a coding list that ends in chunked as chunked.
    const std::string refused = Curl({"-i", "-H", "Transfer-Encoding: gzip, chunked", "--data-binary", "abc", U("/c")});
    EXPECT_NE(refused.find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos) << refused;
    EXPECT_EQ(refused.substr(refused.size() - 25), "Illegal Transfer-Encoding") << refused;
    EXPECT_TRUE(Recorder::Get().Requests().empty());

    // chunked alone, in any case and with blanks around it, is read as chunked: the body reaches
    // the host decoded, and the connection goes on.
    EXPECT_EQ(Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "abc", U("/curl")}), "seen /curl");
    for (const char* value : {"chunked", "Chunked", " \tCHUNKED \t"}) {
        Recorder::Get().Reset();
        Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, "seen " + recv.path); });
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(post(std::string("Transfer-Encoding:") + value + "\r\n") + chunkedBody + Get("/next")));
        const std::string out = client.ReadUntil("seen /next");
        EXPECT_NE(out.find("\r\n\r\nseen /sHTTP/1.1 200 OK\r\n"), std::string::npos) << value << "\n" << out;
        const auto requests = Recorder::Get().Requests();
        ASSERT_EQ(requests.size(), 2u) << value;
        EXPECT_EQ(requests[0].body, "abc") << value;
    }
}

TEST_F(HttpServerRequest, LongTargetsAreCheckedForDotsAfterDecoding) {
    const std::string longPath = "/" + std::string(4078, 'a');
    // The dots come after 4079 characters of path, so the check has to cover the whole target. In
    // the second target an encoded NUL stands before them, and a check that stopped there, as at
    // the end of a C string, would miss the dots.
    for (const std::string& target : {longPath + "/%2e%2e/etc/passwd", longPath + "/%00/.%2E/etc/passwd"}) {
        const std::string out = Curl({"-i", "--path-as-is", U(target)});
        EXPECT_EQ(out.find("HTTP/1.1 400 Bad Request\r\n"), 0u) << out.substr(0, 200);
    }
    EXPECT_TRUE(Recorder::Get().Requests().empty());
    // A long target without dots still reaches the host (its path as received).
    EXPECT_EQ(Curl({U(longPath + "/%41")}), "seen " + longPath + "/%41");
}

TEST_F(HttpServerRequest, ExpectContinueIsAnsweredBeforeTheBody) {
    // curl waits for the interim answer; it would wait 20 s here, longer than the 10 s it may
    // take. The field is asked for, not left to curl's own threshold for sending it.
    VeskTest::TempDir dir;
    const std::string body(2 << 20, 'u');
    dir.Write("upload.bin", body);
    Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, std::to_string(recv.bodyLen)); });
    const std::string out = Curl({"-i", "--max-time", "10", "--expect100-timeout", "20", "-H", "Expect: 100-continue",
                                  "--data-binary", "@" + dir.File("upload.bin"), U("/up")});
    EXPECT_EQ(out.find("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"), 0u) << out.substr(0, 300);
    EXPECT_EQ(out.substr(out.size() - 7), std::to_string(body.size()));

    // Only a request that will be read and may reach the host is told to go on: not HTTP/1.0,
    // not one without a body, not one the library refuses.
    Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, "seen " + recv.path); });
    struct Case {
        const char* what;
        std::string header;
        std::string body;
        bool continues;
    };
    const Case cases[] = {
        {"HTTP/1.1", "POST /e HTTP/1.1\r\nHost: t\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n", "abc", true},
        {"chunked", "POST /e HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n",
         "3\r\nabc\r\n0\r\n\r\n", true},
        {"HTTP/1.0", "POST /e HTTP/1.0\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", "abc", false},
        {"no body", "POST /e HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", "", false},
        {"bad target", "POST /a/../e HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", "abc",
         false},
        {"no expectation", "POST /e HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\n", "abc", false},
    };
    for (const Case& c : cases) {
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(c.header));
        std::string out;
        if (c.continues) {
            out = client.ReadUntil("\r\n\r\n");
            EXPECT_EQ(out, "HTTP/1.1 100 Continue\r\n\r\n") << c.what;
            out.clear();
        }
        ASSERT_TRUE(client.Send(c.body));
        out += client.ReadUntil(c.what == std::string("bad target") ? "Illegal request-target" : "seen /e");
        EXPECT_EQ(out.find("HTTP/1."), 0u) << c.what << "\n" << out;
        EXPECT_EQ(out.find("100 Continue"), std::string::npos) << c.what << "\n" << out;
    }
}

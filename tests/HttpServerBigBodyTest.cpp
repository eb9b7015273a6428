// A server in big-body mode: the header is read first, the body handed over in one callback or
// in pieces with their statuses, failures of the body read, the bytes that follow a body, the
// requests a whole-message server would answer itself, the declared-length limit, bodies framed
// otherwise than by their length, and uploaders that keep a connection busy without holding the
// server.
#include "HttpServerTestUtil.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <random>

#include <openssl/evp.h>

using namespace ServerTest;

namespace {

// What a test keeps of one callback.
struct Piece {
    long sessionId = 0;
    // The tests pin four values: 0 for a whole body in one callback, -1 for a piece with more to
    // follow, -2 for the last piece, and 1 for the end of a streamed body that broke off.
    int status = 0;
    std::string method, path;
    std::uint32_t bodyLen = 0;
    bool bodyNull = true;
    // The byte after the body is a zero.
    bool terminated = false;
    bool rawRequestNull = true;
};

// Records every callback and the body bytes of each session; unless the test says otherwise,
// answers a request from inside its last callback with "len=" and the body bytes it carried.
class PieceRecorder {
public:
    // One instance for the whole process, because the server's callback takes only the session id
    // and the request and so has no way to carry a pointer to a recorder.
    static PieceRecorder& Get() {
        static PieceRecorder recorder;
        return recorder;
    }
    static void Callback(long id, HttpServerRecv& recv) { Get().OnCallback(id, recv); }

    // An empty handler selects the default one. A callback that copied the previous handler just
    // before the swap may still run it afterwards, so whatever a handler captures must outlive the
    // test step that installed it.
    void Reset(std::function<void(long, HttpServerRecv&, const Piece&)> handler = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.clear();
        bodies_.clear();
        pending_.clear();
        handler_ = handler ? std::move(handler) : DefaultHandler();
    }
    std::vector<Piece> Pieces() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
    }
    // Every body byte the session's callbacks carried, in order.
    std::string Body(long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A session that never delivered anything yields an empty string, as the lookup creates
        // its entry.
        return bodies_[id];
    }
    std::size_t CountFor(const std::string& pathPrefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        for (const Piece& p : pieces_) n += p.path.rfind(pathPrefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // Counts callbacks since the last Reset, pieces included, and returns false if the timeout
    // passes first.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return pieces_.size() >= count; });
    }
    // Waits for a callback whose status is not -1 (the end of a request's delivery).
    bool WaitForEnds(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            std::size_t ends = 0;
            // Statuses 0, -2 and 1 all count as ends, so a request is counted once however many
            // pieces it came in.
            for (const Piece& p : pieces_) ends += p.status != -1 ? 1 : 0;
            return ends >= count;
        });
    }

private:
    // Stays silent on -1, since more of the body is coming, and on 1, since that upload broke off
    // and nobody is left to answer.
    static std::function<void(long, HttpServerRecv&, const Piece&)> DefaultHandler() {
        return [](long id, HttpServerRecv&, const Piece& piece) {
            if (piece.status == 0 || piece.status == -2) ReplyLength(id);
        };
    }

public:
    // Answers with the number of body bytes the session's current request carried.
    static void ReplyLength(long id) {
        // Taking the count also zeroes it, so a kept connection reports each request by itself:
        // bodies of 5 and then 3 bytes give "len=5" and "len=3", not "len=8".
        const std::string text = "len=" + std::to_string(Get().TakePending(id));
        ReplyAsync(id, text);
    }

private:
    // Locks the mutex itself, so it must not be called by code that already holds it.
    std::size_t TakePending(long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t n = pending_[id];
        pending_[id] = 0;
        return n;
    }

    void OnCallback(long id, HttpServerRecv& recv) {
        Piece p;
        p.sessionId = id;
        p.status = recv.status;
        p.method = recv.method;
        p.path = recv.path;
        p.bodyLen = recv.bodyLen;
        p.bodyNull = recv.body == nullptr;
        // Looks one byte beyond bodyLen, so the buffer handed over has to include that byte.
        p.terminated = recv.body != nullptr && recv.body[recv.bodyLen] == '\0';
        p.rawRequestNull = recv.rawRequest == nullptr;
        std::function<void(long, HttpServerRecv&, const Piece&)> handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The bytes are copied here, under the same lock as the record below, so a test that
            // has waited for a piece to be counted also finds its bytes in Body().
            if (recv.body != nullptr) bodies_[id].append(recv.body, recv.bodyLen);
            pending_[id] += recv.bodyLen;
            pieces_.push_back(p);
            // The handler is copied under the lock and run after it is released. The default
            // handler comes back through TakePending, which takes the same non-recursive mutex and
            // would deadlock if it were still held.
            handler = handler_;
            cv_.notify_all();
        }
        if (handler) handler(id, recv, p);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Piece> pieces_;
    std::map<long, std::string> bodies_;
    std::map<long, std::size_t> pending_;
    std::function<void(long, HttpServerRecv&, const Piece&)> handler_;
};

// Lowercase hex of the digest. Comparing digests keeps a failed check of a large body down to two
// 64-character strings.
std::string Sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        // High half first, so the byte 0xAF becomes "af".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The same size and seed give the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = generator();
        std::memcpy(&bytes[i], &v, 8);
    }
    // Fills what the eight-byte steps left over. For 13 bytes the loop above writes 0 to 7 and
    // this one writes 8 to 12.
    for (std::size_t i = size - size % 8; i < size; ++i) bytes[i] = static_cast<char>(generator());
    return bytes;
}

// Each line in fields must bring its own CRLF, because the blank line that ends the header is
// appended directly after it.
std::string Post(const std::string& target, const std::string& body, const std::string& fields = std::string()) {
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           fields + "\r\n" + body;
}

// 10 MiB (10485760 bytes): the largest body that comes in one callback with status 0, and the
// upper bound for a single piece of a streamed one.
constexpr std::size_t kPiece = 0xA00000;

// Gives each test its own server on a free port, its own log capture and a cleared recorder.
class HttpServerBigBody : public ::testing::Test {
protected:
    void SetUp() override {
        PieceRecorder::Get().Reset();
        log_ = std::make_unique<VeskTest::LogCapture>();
        port_ = VeskTest::FreePort();
        ASSERT_NE(port_, 0);
        // The final true selects the header-first mode tested here; the recorder and the log
        // capture are in place before the first connection can arrive.
        ASSERT_EQ(CHttpServer::StartHttpServer(handle_, "127.0.0.1", port_, &PieceRecorder::Callback, true), 0);
    }
    void TearDown() override {
        // The server stops first, so that its callbacks are over before the recorder is cleared
        // and the log capture goes. The result is ignored because a test may have stopped the
        // server already.
        CHttpServer::StopServer(handle_);
        PieceRecorder::Get().Reset();
        log_.reset();
    }
    std::string U(const std::string& path) const { return Url(port_, path); }
    // A file of the given bytes in the test's directory.
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.File(name);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // completely written before curl opens it. An existing file of that name is overwritten.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string Upload(const std::string& path, const std::string& file, bool expectHeader = false) {
        std::vector<std::string> args{"--data-binary", "@" + file, "-H", "Content-Type: application/octet-stream"};
        // An empty "Expect:" makes curl drop that header and send the body at once instead of
        // waiting for a 100 Continue.
        if (!expectHeader) args.insert(args.end(), {"-H", "Expect:"});
        args.push_back(U(path));
        return Curl(args);
    }

    std::unique_ptr<VeskTest::LogCapture> log_;
    VeskTest::TempDir dir_;
    long handle_ = 0;
    unsigned short port_ = 0;
};

}  // namespace

TEST_F(HttpServerBigBody, BodiesUpToOnePieceComeInOneCallback) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // curl's, before the URL
        std::string body;               // what the host must see
    };
    const std::string piece = RandomBytes(kPiece, 1);
    const std::string mid = RandomBytes(3 << 20, 2);
    // The first two cases differ on the wire: without arguments curl sends a GET with no length,
    // while -d "" sends a POST that declares a length of 0. The host must see the same for both, a
    // null body and status 0.
    const Case cases[] = {
        {"no body", {}, ""},
        {"Content-Length 0", {"-d", ""}, ""},
        {"exactly one piece", {"--data-binary", "@" + File("piece", piece), "-H", "Expect:"}, piece},
        // curl asks for 100 Continue before a body this large and gets it.
        {"with 100-continue", {"--data-binary", "@" + File("mid", mid)}, mid},
    };
    for (const Case& c : cases) {
        PieceRecorder::Get().Reset();
        std::vector<std::string> args = c.args;
        args.push_back(U("/one"));
        EXPECT_EQ(Curl(args), "len=" + std::to_string(c.body.size())) << c.what;
        const std::vector<Piece> pieces = PieceRecorder::Get().Pieces();
        ASSERT_EQ(pieces.size(), 1u) << c.what;
        const Piece& p = pieces[0];
        EXPECT_EQ(p.status, 0) << c.what;
        EXPECT_EQ(p.path, "/one") << c.what;
        EXPECT_EQ(p.bodyLen, c.body.size()) << c.what;
        // An empty body is a null pointer, not a pointer to an empty string, so a host has to
        // check before it reads.
        EXPECT_EQ(p.bodyNull, c.body.empty()) << c.what;
        if (!c.body.empty()) { EXPECT_TRUE(p.terminated) << c.what; }
        EXPECT_TRUE(p.rawRequestNull) << c.what;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
        EXPECT_TRUE(PieceRecorder::Get().Body(p.sessionId) == c.body) << c.what;
    }
}

TEST_F(HttpServerBigBody, LargerBodiesArriveInPieces) {
    struct Case {
        const char* what;
        std::size_t size;
    };
    // 10485761 bytes is the smallest body that has to be split.
    const Case cases[] = {{"one piece and a byte", kPiece + 1}, {"50 MiB", 50u << 20}};
    for (const Case& c : cases) {
        PieceRecorder::Get().Reset();
        const std::string bytes = RandomBytes(c.size, 7);
        EXPECT_EQ(Upload("/stream", File("stream", bytes)), "len=" + std::to_string(c.size)) << c.what;
        const std::vector<Piece> pieces = PieceRecorder::Get().Pieces();
        // Only a minimum is checked, because a piece may be smaller than 10 MiB: where the cuts
        // fall depends on how the bytes arrive.
        ASSERT_GE(pieces.size(), 2u) << c.what;
        std::size_t total = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& p = pieces[i];
            // With three pieces the statuses must be -1, -1, -2.
            EXPECT_EQ(p.status, i + 1 == pieces.size() ? -2 : -1) << c.what << " piece " << i;
            EXPECT_EQ(p.sessionId, pieces[0].sessionId) << c.what;
            EXPECT_GT(p.bodyLen, 0u) << c.what;
            EXPECT_LE(p.bodyLen, kPiece) << c.what;
            EXPECT_TRUE(p.terminated) << c.what << " piece " << i;
            total += p.bodyLen;
        }
        EXPECT_EQ(total, c.size) << c.what;
        EXPECT_EQ(Sha256(PieceRecorder::Get().Body(pieces[0].sessionId)), Sha256(bytes)) << c.what;
    }
}

TEST_F(HttpServerBigBody, BytesAfterABodyAreTheNextRequest) {
    struct Case {
        const char* what;
        std::size_t bodySize;
    };
    const Case cases[] = {
        {"body and next request in the header's packet", 5},
        {"body read from the socket, next request right behind it", 1 << 20},
        {"streamed body, next request right behind it", kPiece + 4096},
    };
    for (const Case& c : cases) {
        PieceRecorder::Get().Reset();
        const std::string body = RandomBytes(c.bodySize, 3);
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_)) << c.what;
        // Both requests go out in one send, so a read for the first body can bring in the start of
        // the second request. Those bytes must be kept for the next header read, or /second would
        // be lost or misread.
        ASSERT_TRUE(client.Send(Post("/first", body) + Post("/second", "xyz"))) << c.what;
        // The first replies are "len=5", "len=1048576" and "len=10489856"; none of them contains
        // "len=3", so the read cannot stop before the second reply.
        const std::string replies = client.ReadUntil("len=3");
        EXPECT_NE(replies.find("len=" + std::to_string(c.bodySize)), std::string::npos) << c.what;
        EXPECT_NE(replies.find("len=3"), std::string::npos) << c.what << ": " << replies;
        const std::vector<Piece> pieces = PieceRecorder::Get().Pieces();
        ASSERT_GE(pieces.size(), 2u) << c.what;
        EXPECT_EQ(pieces.back().path, "/second") << c.what;
        EXPECT_EQ(pieces.back().status, 0) << c.what;
        EXPECT_EQ(pieces.back().sessionId, pieces[0].sessionId) << c.what;
        // The recorder appends all bodies of a session to one string, so the second request's
        // "xyz" follows the first body. A byte given to the wrong request, dropped or doubled
        // would show here.
        EXPECT_TRUE(PieceRecorder::Get().Body(pieces[0].sessionId) == body + "xyz") << c.what;
    }
}

TEST_F(HttpServerBigBody, EveryReplyKindStartsTheNextHeaderRead) {
    // Each reply is made from a host thread (or the callback), and the connection's next request
    // is read header first again: its record is a big-body one, without the raw request.
    struct Case {
        const char* what;
        std::function<int(long)> reply;
        bool fromCallback;
    };
    const std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nreply";
    const Case cases[] = {
        {"asynchronous, in the callback",
         [](long id) { return CHttpServer::HttpServerAsyncSend(id, TextResponse(), 5, "reply"); }, true},
        {"synchronous, from a host thread",
         [](long id) { return CHttpServer::HttpServerSyncSend(id, TextResponse(), 5, "reply"); }, false},
        {"raw, from a host thread",
         [&raw](long id) { return CHttpServer::HttpServerResponseTransmission(id, raw.data(), raw.size()); }, false},
    };
    for (const Case& c : cases) {
        // Shared with the handler, which may still run when this iteration ends.
        struct State {
            std::promise<long> waiting;
            // -1 means that no result has been stored yet; the success value 0 could not serve as
            // that marker.
            std::atomic<int> inCallback{-1};
            std::atomic<int> calls{0};
        };
        auto state = std::make_shared<State>();
        // The case is captured by value, so the handler does not depend on the loop's reference.
        // The raw case's lambda still refers to the local string raw, but only the test's thread
        // ever calls that one.
        PieceRecorder::Get().Reset([state, c](long id, HttpServerRecv&, const Piece&) {
            const int call = state->calls++;
            if (c.fromCallback) {
                const int result = c.reply(id);
                if (call == 0) state->inCallback = result;
            } else if (call == 0) {
                state->waiting.set_value(id);
            }
        });
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_)) << c.what;
        ASSERT_TRUE(client.Send(Post("/one", "abc"))) << c.what;
        if (!c.fromCallback) {
            auto id = state->waiting.get_future();
            ASSERT_EQ(id.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
            // The reply comes from the test's thread, after the callback has passed on the id and
            // with no server thread involved in making the call.
            EXPECT_EQ(c.reply(id.get()), 0) << c.what;
        }
        EXPECT_NE(client.ReadUntil("reply").find("reply"), std::string::npos) << c.what;
        if (c.fromCallback) {
            // The callback stores the result after its reply may already have reached the client.
            EXPECT_TRUE(WaitUntil([&] { return state->inCallback.load() != -1; })) << c.what;
            EXPECT_EQ(state->inCallback.load(), 0) << c.what;
        }
        ASSERT_TRUE(client.Send(Post("/two", "defg"))) << c.what;
        ASSERT_TRUE(PieceRecorder::Get().WaitForCount(2)) << c.what;
        const std::vector<Piece> pieces = PieceRecorder::Get().Pieces();
        ASSERT_EQ(pieces.size(), 2u) << c.what;
        EXPECT_EQ(pieces[1].path, "/two") << c.what;
        EXPECT_EQ(pieces[1].status, 0) << c.what;
        EXPECT_EQ(pieces[1].bodyLen, 4u) << c.what;
        EXPECT_TRUE(pieces[1].rawRequestNull) << c.what;
        // "abc" from /one and "defg" from /two, both under the same session id, which shows that
        // the connection was kept.
        EXPECT_EQ(PieceRecorder::Get().Body(pieces[0].sessionId), "abcdefg") << c.what;
        // Ends the connection before the next case, since /two may still be waiting for a reply. A
        // return of 0 means the session was still there to close.
        EXPECT_EQ(CHttpServer::CloseHttpLink(pieces[0].sessionId), 0);
    }
}

TEST_F(HttpServerBigBody, TheLibraryAnswersNoRequestItself) {
    // What a whole-message server answers itself (HEAD, a bad target) or hands to a WebSocket
    // session (an upgrade) reaches the host here, and the host's answer is what the client gets.
    struct Case {
        const char* what;
        std::string request;
        const char* method;  // as the host sees it
        const char* path;
    };
    // For HEAD the recorded method is an empty string, so a host in this mode cannot recognise the
    // request by its method text. The two odd targets must arrive exactly as sent, neither
    // resolved nor rejected.
    const Case cases[] = {
        {"HEAD", "HEAD /h HTTP/1.1\r\nHost: t\r\n\r\n", "", "/h"},
        {"dots in the target", Get("/a/../b"), "GET", "/a/../b"},
        {"target without a slash", Get("index.html"), "GET", "index.html"},
        {"upgrade request",
         Get("/chat",
             "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
         "GET", "/chat"},
    };
    for (const Case& c : cases) {
        PieceRecorder::Get().Reset();
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_)) << c.what;
        ASSERT_TRUE(client.Send(c.request)) << c.what;
        const std::string answer = client.ReadUntil("len=0");
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << ": " << answer;
        // This holds for HEAD as well: the body the host supplies is sent on even though HEAD
        // replies normally have none.
        EXPECT_NE(answer.find("len=0"), std::string::npos) << c.what << ": " << answer;
        const std::vector<Piece> pieces = PieceRecorder::Get().Pieces();
        ASSERT_EQ(pieces.size(), 1u) << c.what;
        EXPECT_EQ(pieces[0].method, c.method) << c.what;
        EXPECT_EQ(pieces[0].path, c.path) << c.what;
        EXPECT_EQ(pieces[0].status, 0) << c.what;
    }
}

TEST_F(HttpServerBigBody, DeclaredLengthLimit) {
    struct Case {
        const char* what;
        const char* length;
        bool accepted;
    };
    // The limit is exclusive: 720 * 1048576 = 754974720 is already refused. The last length is
    // 2^32 + 1, which would become 1 if cut to 32 bits and so pass as a one-byte body.
    const Case cases[] = {
        {"720 MiB less one byte", "754974719", true},
        {"720 MiB", "754974720", false},
        {"beyond 32 bits", "4294967297", false},
    };
    for (const Case& c : cases) {
        PieceRecorder::Get().Reset();
        // The log must be emptied for each case, or a line from an earlier refusal would satisfy
        // the checks of the next one.
        log_->Clear();
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_)) << c.what;
        ASSERT_TRUE(client.Send(std::string("POST /limit HTTP/1.1\r\nHost: t\r\nContent-Length: ") + c.length +
                                "\r\n\r\nA"))
            << c.what;
        if (c.accepted) {
            // The byte that came with the header is the first piece.
            ASSERT_TRUE(PieceRecorder::Get().WaitForCount(1)) << c.what;
            const Piece p = PieceRecorder::Get().Pieces()[0];
            EXPECT_EQ(p.status, -1) << c.what;
            EXPECT_EQ(p.bodyLen, 1u) << c.what;
            // The remaining 754974718 bytes are never sent, so the test ends the upload itself.
            EXPECT_EQ(CHttpServer::CloseHttpLink(p.sessionId), 0);
        } else {
            std::string received;
            EXPECT_TRUE(client.WaitForClose(received)) << c.what;
            // A refused length gets no HTTP answer at all; the connection just closes and the
            // reason appears only in the log.
            EXPECT_EQ(received, "") << c.what;
            EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, "exec read failed, error: "); })) << c.what;
            EXPECT_TRUE(log_->Contains("body limit exceeded")) << c.what;
            EXPECT_TRUE(PieceRecorder::Get().Pieces().empty()) << c.what;
        }
    }
}

TEST_F(HttpServerBigBody, ABodyWithoutALengthIsNeverTakenForARequest) {
    // Chunk data that reads as a request, and a request behind the body: neither reaches the
    // host; the request itself does, without a body, and its reply ends the connection.
    const std::string smuggled = Get("/smuggled");
    char size[16];
    // Chunk sizes are written in hexadecimal, so a request of 44 bytes would be announced as "2c".
    std::snprintf(size, sizeof(size), "%zx", smuggled.size());
    struct Case {
        const char* what;
        std::string request;
        // The header's parser may refuse the request instead of it reaching the host.
        bool mayBeRefused = false;
    };
    const Case cases[] = {
        {"chunked", "POST /chunked HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
                        "\r\n" + smuggled + "\r\n0\r\n\r\n" + Get("/behind")},
        {"chunked with a length beside it",
         "POST /chunked HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n" +
             std::string(size) + "\r\n" + smuggled + "\r\n0\r\n\r\n" + Get("/behind"), true},
        {"another coding", "POST /chunked HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled},
    };
    for (const Case& c : cases) {
        PieceRecorder::Get().Reset();
        log_->Clear();
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_)) << c.what;
        ASSERT_TRUE(client.Send(c.request)) << c.what;
        std::string received;
        // The server must end the connection here: with no usable length it cannot tell where this
        // body stops and a next request would begin.
        EXPECT_TRUE(client.WaitForClose(received)) << c.what;
        const std::vector<Piece> pieces = PieceRecorder::Get().Pieces();
        // A record with the path /smuggled or /behind would mean that body bytes, or what follows
        // them, had been parsed as a request.
        for (const Piece& p : pieces) {
            EXPECT_EQ(p.path, "/chunked") << c.what;
            EXPECT_EQ(p.status, 0) << c.what;
            EXPECT_TRUE(p.bodyNull) << c.what;
        }
        // Refusal is acceptable only for the request that carries both a length and a chunked
        // coding; then there is no callback, and the log must show the failed read.
        if (pieces.empty() && c.mayBeRefused) {
            EXPECT_TRUE(WaitUntil([&] { return log_->Contains("exec read failed, error: "); })) << c.what;
            continue;
        }
        EXPECT_EQ(pieces.size(), 1u) << c.what;
        EXPECT_NE(received.find("len=0"), std::string::npos) << c.what << ": " << received;
        EXPECT_NE(received.find("Connection: close\r\n"), std::string::npos) << c.what << ": " << received;
        // Starting at 1 skips the status line of the one expected reply, so any match is a second
        // response.
        EXPECT_EQ(received.find("HTTP/1.1", 1), std::string::npos) << c.what << ": " << received;
    }
}

// A peer that sends part of its body and then stops (for longer than the wait for more) or
// closes: one ERROR line, the session closed, and, when the body was streamed, a last callback
// with status 1 that tells the host no more pieces follow.
struct StoppedUpload {
    const char* what;
    // The length declared in the header, which decides whether the body is streamed; sent is what
    // the peer really delivers and is smaller in each case.
    std::size_t total;
    std::size_t sent;
    bool closes;  // else pauses for six seconds
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as StoppedUpload. Without it a failure would show the struct as raw bytes.
void PrintTo(const StoppedUpload& upload, std::ostream* os) { *os << upload.what; }

class HttpServerBigBodyStopped : public HttpServerBigBody, public ::testing::WithParamInterface<StoppedUpload> {};

TEST_P(HttpServerBigBodyStopped, OneErrorLineAndTheSessionCloses) {
    const StoppedUpload& c = GetParam();
    std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("http_upload_peer.py"), "127.0.0.1",
                                  std::to_string(port_), std::to_string(c.total), std::to_string(c.sent)};
    if (c.closes) {
        argv.push_back("close");
    } else {
        argv.insert(argv.end(), {"pause", "6"});
    }
    const std::string out = VeskTest::RunCommand(argv);
    // A peer that closes surfaces as asio's end-of-file error, which is value 2 in its misc
    // category. A pause is reported with byte counts instead: Pause1MiB must log "read error:0,
    // read size:524288,total size:1048576".
    const std::string line =
        c.closes ? std::string("read big request body failed, error: asio.misc:2")
                 : "read error:0, read size:" + std::to_string(c.sent) + ",total size:" + std::to_string(c.total);
    // The lambda that gathers the log lines is called only when the check fails, because
    // GoogleTest evaluates the streamed message just for failures.
    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, line); })) << line << "\n" << [&] {
        std::string lines;
        for (const std::string& l : log_->DebugLines()) lines += l;
        return lines;
    }();
    for (const VeskTest::JotterCall& call : log_->JotterCalls()) {
        if (call.message.find(line) != std::string::npos) { EXPECT_EQ(call.function, "Vesk::Net::handle_request_head"); }
    }
    // The server answered nothing and ended the connection.
    if (!c.closes) { EXPECT_EQ(out, "closed\n"); }
    const bool streamed = c.total > kPiece;
    std::vector<Piece> pieces = PieceRecorder::Get().Pieces();
    // A body of at most 10 MiB is handed over only when complete, so the host never learns of one
    // that broke off.
    if (!streamed) {
        EXPECT_TRUE(pieces.empty());
        return;
    }
    // The pieces that arrived, then the end of the delivery with status 1.
    ASSERT_TRUE(PieceRecorder::Get().WaitForEnds(1));
    // Taken again after the wait, as the first copy may predate the final callback.
    pieces = PieceRecorder::Get().Pieces();
    ASSERT_GE(pieces.size(), 2u);
    std::size_t total = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].status, -1);
        total += pieces[i].bodyLen;
    }
    // Everything that arrived before the break must have reached the host, 12582912 bytes in both
    // 20 MiB cases, even though the upload then fails.
    EXPECT_EQ(total, c.sent);
    EXPECT_EQ(pieces.back().status, 1);
    EXPECT_TRUE(pieces.back().bodyNull);
    EXPECT_EQ(pieces.back().bodyLen, 0u);
    // 2 is the result for a session that no longer exists. It is polled because the session may
    // outlast its last callback for a moment.
    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(pieces[0].sessionId) == 2; }));
}

// The what texts become part of the test names, where GoogleTest allows no spaces, and they must
// be unique.
INSTANTIATE_TEST_SUITE_P(Uploads, HttpServerBigBodyStopped,
                         ::testing::Values(StoppedUpload{"Pause1MiB", 1 << 20, 512 << 10, false},
                                           StoppedUpload{"Pause20MiB", 20 << 20, 12 << 20, false},
                                           StoppedUpload{"Close1MiB", 1 << 20, 100 << 10, true},
                                           StoppedUpload{"Close20MiB", 20 << 20, 12 << 20, true}),
                         [](const ::testing::TestParamInfo<StoppedUpload>& info) { return info.param.what; });

TEST_F(HttpServerBigBody, SlowUploadersDoNotHoldTheServer) {
    // As many uploaders as the server has threads, each sending a byte a second: another client
    // is answered while every one of them is still sending.
    VeskTest::PeerProcess trickle;
    const std::string output = dir_.File("trickle.out");
    ASSERT_TRUE(trickle.Start({VeskTest::kPython, VeskTest::PeerScript("http_trickle_clients.py"), "127.0.0.1",
                               std::to_string(port_), "8", "6"},
                              output));
    ASSERT_TRUE(WaitUntil([&] { return VeskTest::ReadFile(output).find("ready") != std::string::npos; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(Curl({U("/quick")}), "len=0");
    // The trickled bodies fit in one piece, so the host hears of them only once complete. A count
    // of zero after the quick reply proves that it did not have to wait for any of them.
    EXPECT_EQ(PieceRecorder::Get().CountFor("/trickle"), 0u);
    // Eight trickled requests and the quick one.
    ASSERT_TRUE(PieceRecorder::Get().WaitForEnds(9));
    ASSERT_TRUE(WaitUntil([&] { return !trickle.Running(); }, std::chrono::seconds(30)));
    const std::string lines = VeskTest::ReadFile(output);
    std::size_t replies = 0;
    for (std::size_t at = lines.find("reply:len=6"); at != std::string::npos; at = lines.find("reply:len=6", at + 1)) {
        ++replies;
    }
    EXPECT_EQ(replies, 8u) << lines;
    EXPECT_EQ(PieceRecorder::Get().CountFor("/trickle"), 8u);
}

TEST_F(HttpServerBigBody, ClosedOnPurposeDuringABody) {
    // The host closes the link, or the server stops, while a streamed body is still arriving:
    // the connection ends, the body's memory goes with it, and no read failure is logged.
    struct Case {
        const char* what;
        bool stopServer;
    };
    // Stopping the server has to be the last case, since the loop does not start another one.
    const Case cases[] = {{"the host closes the link", false}, {"the server stops", true}};
    for (const Case& c : cases) {
        PieceRecorder::Get().Reset();
        log_->Clear();
        std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("http_upload_peer.py"), "127.0.0.1",
                                      std::to_string(port_), std::to_string(40 << 20), std::to_string(12 << 20),
                                      "pause", "3"};
        // The peer runs on its own thread because RunCommand returns only when the script has
        // ended, while the test must act in the middle of the upload.
        auto peer = std::async(std::launch::async, [argv] { return VeskTest::RunCommand(argv); });
        // The first piece proves that the session is in the middle of a body: 40 MiB are declared
        // and only 12 MiB are sent.
        ASSERT_TRUE(PieceRecorder::Get().WaitForCount(1)) << c.what;
        const long id = PieceRecorder::Get().Pieces()[0].sessionId;
        if (c.stopServer) {
            EXPECT_EQ(CHttpServer::StopServer(handle_), 0);
        } else {
            EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0);
        }
        EXPECT_EQ(peer.get(), "closed\n") << c.what;
        EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(id) == 2; })) << c.what;
        EXPECT_FALSE(log_->Contains("read big request body failed")) << c.what;
        EXPECT_FALSE(log_->Contains("read error:")) << c.what;
        // Unlike an upload that the peer breaks off, a deliberate close brings no final callback
        // with status 1, so a host that closes a link must release its own state for that upload.
        for (const Piece& p : PieceRecorder::Get().Pieces()) EXPECT_EQ(p.status, -1) << c.what;
    }
}

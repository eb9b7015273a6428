// Big responses streamed to the host's callback: piece sizes and content, bounded memory,
// plain and TLS, and the ends of the sequence when something goes wrong.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "VeskNet/HttpClient.h"
#include "support/HttpClientPeer.h"
#include "support/LogCapture.h"
#include "support/NginxPeer.h"
#include "support/Peer.h"
#include "support/TestPki.h"

using namespace Vesk::Net;
using VeskTest::NginxPeer;

namespace {
// Sends big responses through SendForBigRsp, from nginx for the sound transfers and from scripted
// peers for the broken ones, and checks the sequence of callback calls. A Recorder supplies the
// callback: a call becomes a Piece, and the bytes go into a running SHA-256, so a body of
// megabytes can be compared without being stored. ExpectWholePieces then judges the recorded
// sequence, and the digest is compared with that of the content served. The recorder has to
// outlive the send, and its digest is taken once, after the send has returned. The 1 GiB transfer
// uses a bare counting callback and compares peak memory before and after.
struct Piece {
    std::size_t length = 0;
    bool null_data = false;
    bool zero_terminated = false;
    HttpClient::Error error;
    bool finished = false;
    int status = 0;
    // Starts at 1 because ExpectWholePieces expects 0, so a value that was not filled in cannot
    // pass.
    std::uint64_t content_length = 1;
};

// Records every call and hashes the bytes without keeping them.
struct Recorder {
    std::vector<Piece> pieces;
    // Owned by the recorder and freed in its destructor. A copy would free the same context twice,
    // which is why copying is deleted below.
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    std::uint64_t total = 0;
    Recorder() { EVP_DigestInit_ex(sha, EVP_sha256(), nullptr); }
    ~Recorder() { EVP_MD_CTX_free(sha); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The returned callback holds a plain this pointer, so the recorder must stay alive and in
    // place until the send has returned.
    BigResponseCallback Callback() {
        return [this](const CHttpClientResponse& response, const char* data, std::uint32_t length,
                      HttpClient::Error error, bool finished) {
            Piece piece;
            piece.length = length;
            piece.null_data = data == nullptr;
            // Reads one byte past the piece. The callback's contract is that a non-null piece is
            // followed by a zero byte that does not count in length.
            piece.zero_terminated = data != nullptr && data[length] == '\0';
            piece.error = error;
            piece.finished = finished;
            piece.status = response.GetStatusCode();
            piece.content_length = response.GetContentLength();
            pieces.push_back(piece);
            // The closing call of a failed or empty response brings a null pointer, which must not
            // reach the hash. The length is added regardless, so a null piece that claimed bytes
            // would show up in the total.
            if (data != nullptr) EVP_DigestUpdate(sha, data, length);
            total += length;
        };
    }
    std::string Digest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finishing the hash ends its use: no more pieces may be added, and a second call would
        // not give the digest again. The result is the 32 raw bytes, not hex, the same form that
        // Sha256 returns.
        EVP_DigestFinal_ex(sha, digest, &length);
        return std::string(reinterpret_cast<char*>(digest), length);
    }
};

std::string Sha256(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

std::string RandomBytes(std::size_t size) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. Varied content
    // matters because a swapped, lost or repeated piece then changes the digest, which a body of
    // equal bytes would not show for a swap.
    std::mt19937 generator(20261227);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(generator());
    return data;
}

// Peak resident memory of this process, in KiB.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the six characters of the label. stol passes over the blanks and stops at the
        // unit, so "VmHWM:   5120 kB" gives 5120. The value is a high-water mark and does not fall
        // when memory is freed.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Pieces after the one that came with the header are 1 MiB each but the last; only the
// last is finished.
void ExpectWholePieces(const std::vector<Piece>& pieces, std::uint64_t size) {
    // A fatal failure here leaves this helper only. The calling test goes on to its digest check.
    ASSERT_FALSE(pieces.empty());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        EXPECT_FALSE(p.null_data) << i;
        EXPECT_TRUE(p.zero_terminated) << i;
        EXPECT_EQ(p.error.module, 0) << i << " " << p.error;
        EXPECT_EQ(p.finished, i + 1 == pieces.size()) << i;
        EXPECT_EQ(p.status, 200);
        // The length reported by the response is that of the body it holds itself. Streamed bytes
        // go to the callback instead, so it stays 0 whatever Content-Length the server sent.
        EXPECT_EQ(p.content_length, 0u);
        // Body bytes that were read together with the header are handed over first, as a short
        // piece. With 1000 such bytes, a body of 2621440 arrives as 1000, 1048576, 1048576 and
        // 523288. A single piece is not excused as buffered, but as the last one it has no fixed
        // size anyway.
        const bool buffered = i == 0 && p.length < 65536 && pieces.size() > 1;
        if (i + 1 < pieces.size() && !buffered) {
            EXPECT_EQ(p.length, 1048576u) << i;
        }
        sum += p.length;
    }
    EXPECT_EQ(sum, size);
}

using MisbehavingPeer = VeskTest::HttpClientPeer;
}  // namespace

TEST(HttpClientBig, PiecesOfOneMiBCarryTheWholeFile) {
    NginxPeer nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
    // 2.5 MiB, or 2621440 bytes, so the sequence needs full pieces and must also end on a partial
    // one.
    const std::string content = RandomBytes(5 * 1048576 / 2);
    nginx.Serve("big.bin", content);
    Recorder recorder;
    CHttpClientRequest request("GET", URL("http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.bin"));
    EXPECT_TRUE(HttpClient::SendForBigRsp(request, recorder.Callback()));
    ExpectWholePieces(recorder.pieces, content.size());
    EXPECT_EQ(recorder.Digest(), Sha256(content));
    // No connection is left for reuse: a second call connects anew.
    Recorder again;
    EXPECT_TRUE(HttpClient::SendForBigRsp(request, again.Callback()));
    const auto lines = nginx.Access(2);
    ASSERT_EQ(lines.size(), 2u);
    // nginx logs a connection id with each request. Different ids prove that the second send did
    // not pick up the first one's connection.
    EXPECT_NE(lines[0].connection, lines[1].connection);
}

TEST(HttpClientBig, TlsStreamsLikePlain) {
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    NginxPeer::Options options;
    options.certificate = pki.File("server.crt");
    options.key = pki.File("server.key");
    NginxPeer nginx(options);
    ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
    // The 17 extra bytes make the total odd, 2621457, so the last piece does not end on a round
    // boundary.
    const std::string content = RandomBytes(5 * 1048576 / 2 + 17);
    nginx.Serve("big.bin", content);
    Recorder recorder;
    CHttpClientRequest request("GET", URL("https://localhost:" + std::to_string(nginx.tls_port()) + "/big.bin"));
    // Verification is switched on with the test authority as root, so the transfer also depends on
    // the server's certificate being accepted.
    request.EnableCertVerify();
    request.SetRootCertPath(pki.File("ca.crt"));
    // Output written during the send is captured and dropped. The result waits in ok until the
    // capture has ended, since googletest prints its failures to stdout and they would be
    // swallowed too.
    testing::internal::CaptureStdout();
    const bool ok = HttpClient::SendForBigRsp(request, recorder.Callback());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    ExpectWholePieces(recorder.pieces, content.size());
    EXPECT_EQ(recorder.Digest(), Sha256(content));
}

TEST(HttpClientBig, OneGiBStreamsInBoundedMemory) {
    NginxPeer nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
    const std::uint64_t size = 1ull << 30;
    nginx.ServeSized("huge.bin", size);
    CHttpClientRequest request("GET", URL("http://127.0.0.1:" + std::to_string(nginx.port()) + "/huge.bin"));
    // Raised from the default of 15000 to leave room for a transfer of this size.
    request.SetReceiveTimeout(60000);
    std::uint64_t total = 0;
    std::size_t calls = 0;
    bool nonzero = false;
    bool finished = false;
    // Taken after the server is set up and right before the send, so that the difference covers
    // the streaming alone. The callback keeps nothing but counters for the same reason.
    const long before = PeakRssKiB();
    const bool ok = HttpClient::SendForBigRsp(
        request, [&](const CHttpClientResponse&, const char* data, std::uint32_t length, HttpClient::Error, bool last) {
            ++calls;
            total += length;
            // Looks at the two ends of a piece only, which keeps the callback cheap over 1 GiB. It
            // relies on a non-null piece having at least one byte, as length - 1 would wrap around
            // for 0.
            if (data != nullptr && (data[0] != 0 || data[length - 1] != 0)) nonzero = true;
            // Overwritten by each call, so after the send it holds the flag of the last one.
            finished = last;
        });
    const long after = PeakRssKiB();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(nonzero);
    EXPECT_EQ(total, size);
    // 1 GiB is exactly 1024 pieces of 1 MiB. If some bytes came with the header there is one call
    // more, hence a lower bound and not an equality.
    EXPECT_GE(calls, 1024u);
    // Peak memory may grow by less than 16 MiB, a sixty-fourth of the body. A client that
    // collected the body would exceed this many times over.
    EXPECT_LT(after - before, 16 * 1024) << before << " -> " << after;
}

TEST(HttpClientBig, PeerCases) {
    struct Case {
        const char* mode;
        const char* path;
        bool ok;
        std::size_t calls;  // all of them, the last with finished
        int last_module;
        int last_code;
        int status;       // of the response handed to the callback
        const char* log;  // an ERROR line
    };
    const Case cases[] = {
        {"zero", "/", true, 1, 0, 0, 200, nullptr},
        // Responses that cannot be streamed: the one call says why (Beast's bad transfer
        // encoding, bad content length, bad status).
        {"chunked", "/", false, 1, 3, 20, 200, "Send msg, read big response failed, error: no content-length"},
        {"nolength", "/", false, 1, 3, 19, 200, "Send msg, read big response failed, error: no content-length"},
        {"switching", "/switch", false, 1, 3, 15, 101, "Send msg, read big response failed, error: "},
        // The 100 bytes come with the header; the end of the stream ends the sequence.
        {"truncated", "/", false, 2, 3, 2, 200, "Send msg, read big response body failed, error: "},
        {"reset", "/", false, 2, 3, 10054, 200, "Send msg, read big response body failed, error: "},
        {"buffered", "/", true, 3, 0, 0, 200, nullptr},
        {"overlong", "/", true, 1, 0, 0, 200, nullptr},
        // Interim responses come ahead of the one that is streamed.
        {"interim", "/", true, 1, 0, 0, 200, nullptr},
        {"many", "/", false, 1, 3, 8, 200, "Send msg, read big response failed, error: "},
        // A response that has no body by its status, whatever length it names.
        {"unmodified", "/", true, 1, 0, 0, 304, nullptr},
    };
    for (const auto& c : cases) {
        MisbehavingPeer peer(c.mode);
        ASSERT_TRUE(peer.ok()) << c.mode;
        // Created anew for each row, so a line logged for one peer cannot satisfy or spoil the
        // check of the next.
        VeskTest::LogCapture log;
        Recorder recorder;
        CHttpClientRequest request("GET", URL(peer.Url(c.path)));
        request.SetReceiveTimeout(5000);
        EXPECT_EQ(HttpClient::SendForBigRsp(request, recorder.Callback()), c.ok) << c.mode;
        const auto& pieces = recorder.pieces;
        // Fatal, because back() and the fixed indexes below need that many pieces. Each row
        // expects at least one call, even where nothing could be read.
        ASSERT_EQ(pieces.size(), c.calls) << c.mode;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_FALSE(pieces[i].finished) << c.mode;
        const Piece& last = pieces.back();
        EXPECT_TRUE(last.finished) << c.mode;
        EXPECT_EQ(last.error.module, c.last_module) << c.mode << " " << last.error;
        EXPECT_EQ(last.error.code, c.last_code) << c.mode << " " << last.error;
        EXPECT_EQ(last.status, c.status) << c.mode;
        // A failure is reported in a closing call without data. Bytes that arrived earlier have
        // already been delivered in calls of their own.
        if (!c.ok) {
            EXPECT_TRUE(last.null_data) << c.mode;
            EXPECT_EQ(last.length, 0u) << c.mode;
        }
        const std::string mode = c.mode;
        // A success without a body looks the same to the callback: one finished call, null data
        // and length 0. The error is what tells it from a failure.
        if (mode == "zero" || mode == "unmodified") {
            EXPECT_TRUE(last.null_data) << c.mode;
            EXPECT_EQ(last.length, 0u) << c.mode;
        }
        // The bytes received before the break are still handed over, followed by the call that
        // carries the error.
        if (mode == "truncated" || mode == "reset") {
            EXPECT_EQ(pieces[0].length, 100u) << c.mode;
        }
        if (mode == "overlong") {
            // Never more than the announced length.
            EXPECT_EQ(last.length, 10u);
            EXPECT_EQ(recorder.total, 10u);
        }
        if (mode == "interim") {
            // The text has 22 bytes. A larger total would mean that part of an interim response
            // was taken for body.
            EXPECT_EQ(recorder.total, std::string("connection 1 request 1").size());
        }
        if (mode == "buffered") {
            EXPECT_EQ(pieces[0].length, 100u);
            EXPECT_EQ(pieces[1].length, 1048576u);
            // The body is 1.5 MiB, 1572864 bytes. Less the 100 that came with the header and one
            // full piece of 1048576, the last piece has 524188.
            EXPECT_EQ(pieces[2].length, 3u * 1048576 / 2 - 100 - 1048576);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(log.ContainsAt("ERROR", c.log)) << c.mode;
        } else {
            // Rows without a log text demand silence, so a new debug line on a successful path
            // breaks them.
            EXPECT_TRUE(log.DebugLines().empty()) << c.mode;
        }
    }
}

TEST(HttpClientBig, ReceiveTimeoutEndsTheSequence) {
    MisbehavingPeer peer("silent");
    ASSERT_TRUE(peer.ok());
    Recorder recorder;
    CHttpClientRequest request("GET", URL(peer.Url()));
    request.SetReceiveTimeout(200);
    EXPECT_FALSE(HttpClient::SendForBigRsp(request, recorder.Callback()));
    // The callback hears of the end even though not a byte of a response arrived.
    ASSERT_EQ(recorder.pieces.size(), 1u);
    EXPECT_TRUE(recorder.pieces[0].finished);
    EXPECT_EQ(recorder.pieces[0].error.module, 1);
    // A timeout has the pair {1,-5}, apart from the module 3 pairs that the failures in PeerCases
    // bring.
    EXPECT_EQ(recorder.pieces[0].error.code, -5);
}

TEST(HttpClientBig, EmptyCallbackAndThrowingCallback) {
    NginxPeer nginx;
    ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
    // 3 MiB needs several pieces, so the single call counted below shows that the exception
    // stopped the sequence.
    nginx.Serve("big.bin", RandomBytes(3 * 1048576));
    CHttpClientRequest request("GET", URL("http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.bin"));
    {
        VeskTest::LogCapture log;
        EXPECT_FALSE(HttpClient::SendForBigRsp(request, BigResponseCallback()));
        EXPECT_TRUE(log.ContainsAt("ERROR", "Send msg for big response, callback is null."));
    }
    int calls = 0;
    // The exception does not pass through SendForBigRsp: it becomes a false result. The callback
    // is not called again either, not even to mark the end.
    EXPECT_FALSE(HttpClient::SendForBigRsp(
        request, [&](const CHttpClientResponse&, const char*, std::uint32_t, HttpClient::Error, bool) {
            ++calls;
            throw std::runtime_error("host gave up");
        }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(nginx.Access(1).size(), 1u);  // the empty callback made no connection
}

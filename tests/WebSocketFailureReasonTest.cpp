// What a failed start says: right after the line each failing stage has always written, an
// ERROR line names the stage, the peer and the reason in the words of the system, of OpenSSL
// (for a refused certificate its verification's own reason and the certificate's subject) or
// of the server's answer.
#include <gtest/gtest.h>

#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server");

using namespace WsTest;

namespace {

// The line that follows the stage's own line, at ERROR.
void ExpectAddedLine(const VeskTest::LogCapture& log, const std::string& specified, const std::string& added) {
    EXPECT_EQ(log.LinesContaining(specified).size(), 1u) << AllLines(log);
    const std::string next = LineAfter(log, specified);
    EXPECT_NE(next.find(":ERROR("), std::string::npos) << next;
    EXPECT_EQ(MessageOf(next), added) << AllLines(log);
}

}  // namespace

TEST(WebSocketFailureReason, FailedStagesNameTheStageAndTheReason) {
    EchoPeer plain;
    RawPeer refusing("refuse404");
    ASSERT_TRUE(plain.ok() && refusing.ok());
    const std::string closed = std::to_string(VeskTest::FreePort());
    const std::string plain_port = std::to_string(plain.port());
    const std::string refusing_port = std::to_string(refusing.port());
    struct Case {
        const char* what;
        std::string url;
        WebSocket::Errors result;
        std::string specified;  // the stage's own line
        std::string added;      // the line right after it; "": words of the specified line
        std::string stage;      // with "", how the added line starts
    };
    const std::vector<Case> cases = {
        {"closed port", "ws://127.0.0.1:" + closed + "/", WebSocket::ConnectionError,
         "Connect response failed, error: system:111(Connection refused)",
         "connect to 127.0.0.1:" + closed + " failed: Connection refused", ""},
        {"closed port, IPv6", "ws://[::1]:" + closed + "/", WebSocket::ConnectionError,
         "Connect response failed, error: system:111(Connection refused)",
         "connect to [::1]:" + closed + " failed: Connection refused", ""},
        {"name that does not resolve", "ws://no-such-host.invalid:" + closed + "/", WebSocket::ResolveHostNameError,
         "Resolve failed, error: ", "", "resolve no-such-host.invalid:" + closed + " failed: "},
        {"plain server on a wss URL", "wss://127.0.0.1:" + plain_port + "/", WebSocket::HandshakeError,
         "SSL response failed, error: ",
         "TLS handshake with 127.0.0.1:" + plain_port + " failed: wrong version number (SSL routines)", ""},
        {"upgrade refused with 404", "ws://127.0.0.1:" + refusing_port + "/chat?a=1", WebSocket::HandshakeError,
         "WebSocket hand shark failed, error: ",
         "upgrade handshake with 127.0.0.1:" + refusing_port +
             " for /chat?a=1 failed: The WebSocket handshake was declined by the remote peer; the server answered "
             "404 Not Found",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VeskTest::LogCapture log;
        WebSocket ws{URL(c.url)};
        EXPECT_EQ(ws.StartSync(), c.result);
        ws.Close();
        if (!c.added.empty()) {
            ExpectAddedLine(log, c.specified, c.added);
            continue;
        }
        // Words that only the system knows: the same as in the stage's own line.
        const auto lines = log.LinesContaining(c.specified);
        ASSERT_EQ(lines.size(), 1u) << AllLines(log);
        const std::string next = MessageOf(LineAfter(log, c.specified));
        ASSERT_EQ(next.rfind(c.stage, 0), 0u) << next;
        const std::string words = next.substr(c.stage.size());
        EXPECT_FALSE(words.empty());
        EXPECT_NE(lines[0].find("(" + words + ")"), std::string::npos) << lines[0] << " / " << next;
    }
}

TEST(WebSocketFailureReason, RefusedCertificatesLogTheVerificationsReasonAndSubject) {
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    const bool expired = pki.MakeExpiredLeaf("expired", "ca", "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
    struct Case {
        const char* what;
        std::string certificate;  // the server's
        std::string root;         // the one the client trusts
        std::string reason;       // "": accepted
        std::string subject;
    };
    std::vector<Case> cases = {
        {"trusted", "server", "ca", "", ""},
        {"wrong name", "other-name", "ca", "hostname mismatch (verify error 62)", "/CN=other.invalid"},
        {"unknown issuer", "server", "other-ca", "unable to get local issuer certificate (verify error 20)",
         "/CN=localhost"},
        {"self-signed", "self-signed", "ca", "self-signed certificate (verify error 18)", "/CN=localhost"},
    };
    if (expired)
        cases.push_back({"expired", "expired", "ca", "certificate has expired (verify error 10)", "/CN=localhost"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EchoPeer::Options options;
        options.pki = &pki;
        options.certificate = c.certificate;
        EchoPeer peer(options);
        ASSERT_TRUE(peer.ok()) << peer.Log();
        VeskTest::LogCapture log;
        WebSocket ws{URL(peer.Url("/", "localhost"))};
        ws.SetRootCertificateFile(pki.File(c.root + ".crt"));
        const WebSocket::Errors result = ws.StartSync();
        ws.Close();
        // Each checked certificate is still logged.
        EXPECT_TRUE(log.ContainsAt("INFO", "Verifying /CN=")) << AllLines(log);
        if (c.reason.empty()) {
            EXPECT_EQ(result, WebSocket::ConnectionSuccess);
            EXPECT_FALSE(log.Contains("certificate verification of")) << AllLines(log);
            continue;
        }
        EXPECT_EQ(result, WebSocket::HandshakeError);
        ExpectAddedLine(log, "SSL response failed, error: asio.ssl:167772294(certificate verify failed)",
                        "certificate verification of localhost:" + std::to_string(peer.port()) +
                            " failed: " + c.reason + ", depth:0, subject:" + c.subject);
    }
    if (!expired) GTEST_SKIP() << "the local openssl cannot make an expired certificate: " << pki.error();
}

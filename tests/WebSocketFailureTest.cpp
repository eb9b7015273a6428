// Failures and what follows them: refused connects, failed TLS handshakes and certificate
// checks, connections the server ends, reconnection until the server is up, starts that
// cannot be set up, and a start after a close with other settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

using namespace WsTest;

// Provokes failures at each stage of a connection and checks the result of the start, the sequence
// of codes given to the recorder and the log. A first result goes to the caller when StartSync is
// used and to the recorder when Start is used, so the expected code lists depend on which one
// began the connection. Later events, such as a lost connection or a reconnection, reach the
// recorder in both cases. Much of the work happens on the client's own thread, so tests wait for a
// log line or a number of codes before they assert on it.
TEST(WebSocketFailure, ClosedPortGivesConnectionError) {
    // A port on which nothing listens, so the connect is refused at once instead of timing out.
    const unsigned short port = VeskTest::FreePort();
    VeskTest::LogCapture log;
    WebSocket ws{URL("ws://127.0.0.1:" + std::to_string(port) + "/")};
    Recorder recorder;
    recorder.Attach(ws);
    const auto start = Clock::now();
    EXPECT_EQ(ws.StartSync(), WebSocket::ConnectionError);
    EXPECT_LT(MillisSince(start), 5000);
    // Waited for rather than tested once, because StartSync can return before the work thread has
    // written the line.
    EXPECT_TRUE(WaitForLog(log, "Reconnection is not required"));
    // The cancelled stage timer reports from the work loop, after the result went out.
    EXPECT_TRUE(WaitForLog(log, "Connect timeout is aborted"));
    ws.Close();
    EXPECT_TRUE(log.Contains("Connect response failed, error: system:111(Connection refused)"));
    // The first result went to StartSync only.
    EXPECT_EQ(recorder.Codes(), std::vector<int>({}));
}

TEST(WebSocketFailure, TlsHandshakeAndCertificateChecks) {
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    EchoPeer plain;
    // One options object is altered between the constructions, so the order of these lines decides
    // which certificate each peer serves.
    EchoPeer::Options tls_options;
    tls_options.pki = &pki;
    EchoPeer good(tls_options);
    tls_options.certificate = "self-signed";
    EchoPeer self_signed(tls_options);
    tls_options.certificate = "other-name";
    EchoPeer other_name(tls_options);
    ASSERT_TRUE(plain.ok() && good.ok() && self_signed.ok() && other_name.ok());
    const unsigned short tls13_port = VeskTest::FreePort();
    VeskTest::PeerProcess tls13;
    // This server accepts TLS 1.3 and nothing older. The client is expected to fail against it
    // even with verification off, so the failure concerns the protocol version and not the
    // certificate.
    ASSERT_TRUE(
        tls13.StartAndWait({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(tls13_port), "-cert",
                            pki.File("server.crt"), "-key", pki.File("server.key"), "-tls1_3", "-www", "-quiet"},
                           "127.0.0.1", tls13_port));
    const std::string ws_port = std::to_string(plain.port());

    struct Case {
        const char* what;
        std::string url;
        bool verify;
        std::string root;
        WebSocket::Errors result;
    };
    // The cases change one thing at a time. The good certificate passes by name, IPv4 and IPv6
    // address and fails only under an unrelated root; the self-signed one and the one for another
    // name fail when checked and pass when not. Both halves matter: without the unchecked cases a
    // broken peer would look like a correct refusal.
    const std::vector<Case> cases = {
        {"trusted, by name", good.Url("/", "localhost"), true, pki.File("ca.crt"), WebSocket::ConnectionSuccess},
        {"trusted, by address", good.Url("/", "127.0.0.1"), true, pki.File("ca.crt"), WebSocket::ConnectionSuccess},
        {"trusted, by IPv6 address", good.Url("/", "[::1]"), true, pki.File("ca.crt"), WebSocket::ConnectionSuccess},
        {"unrelated root", good.Url("/", "localhost"), true, pki.File("other-ca.crt"), WebSocket::HandshakeError},
        {"self-signed", self_signed.Url("/", "localhost"), true, pki.File("ca.crt"), WebSocket::HandshakeError},
        {"self-signed, unchecked", self_signed.Url("/", "localhost"), false, "", WebSocket::ConnectionSuccess},
        {"another name", other_name.Url("/", "localhost"), true, pki.File("ca.crt"), WebSocket::HandshakeError},
        {"another name, unchecked", other_name.Url("/", "localhost"), false, "", WebSocket::ConnectionSuccess},
        {"plain server", "wss://127.0.0.1:" + ws_port + "/", false, "", WebSocket::HandshakeError},
        {"TLS 1.3 only", "wss://127.0.0.1:" + std::to_string(tls13_port) + "/", false, "", WebSocket::HandshakeError},
    };
    for (const auto& c : cases) {
        VeskTest::LogCapture log;
        WebSocket ws{URL(c.url)};
        ws.SetVerifyPeer(c.verify);
        ws.SetRootCertificateFile(c.root);
        EXPECT_EQ(ws.StartSync(), c.result) << c.what;
        ws.Close();
        if (c.result == WebSocket::HandshakeError) {
            EXPECT_TRUE(log.Contains("SSL response failed, error: ")) << c.what;
        }
        // The verification line needs a certificate to have arrived. The plain server, recognised
        // by its port in the URL, sends none, and the TLS 1.3 handshake ends before one is
        // checked. It is expected even with verification off. The std::string makes this a
        // comparison of text and not of pointers.
        if (c.url.find(ws_port) == std::string::npos && c.what != std::string("TLS 1.3 only")) {
            EXPECT_TRUE(log.Contains("Verifying /CN=")) << c.what;
        }
    }
}

TEST(WebSocketFailure, SystemStoreComesFromSslCertFile) {
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    EchoPeer::Options options;
    options.pki = &pki;
    EchoPeer peer(options);
    ASSERT_TRUE(peer.ok());
    const char* saved = std::getenv("SSL_CERT_FILE");
    // Copied, because the pointer from getenv may no longer be valid once setenv has replaced the
    // variable. Afterwards saved serves only to tell whether the variable was set.
    const std::string previous = saved != nullptr ? saved : "";
    // No root file is set on the client, so its trust comes from the default store, which OpenSSL
    // reads from SSL_CERT_FILE. The variable is changed before each client is made, and the second
    // round shows that the first store is not kept. The checks inside are EXPECT, so a failure
    // still reaches the restoring code below.
    for (const bool trusted : {true, false}) {
        ::setenv("SSL_CERT_FILE", pki.File(trusted ? "ca.crt" : "other-ca.crt").c_str(), 1);
        WebSocket ws{URL(peer.Url("/", "localhost"))};
        EXPECT_EQ(ws.StartSync(), trusted ? WebSocket::ConnectionSuccess : WebSocket::HandshakeError);
        ws.Close();
    }
    // The environment belongs to the whole process, so later tests would inherit the change. A
    // variable that was not set is removed, which is not the same as setting it to an empty value.
    if (saved != nullptr) {
        ::setenv("SSL_CERT_FILE", previous.c_str(), 1);
    } else {
        ::unsetenv("SSL_CERT_FILE");
    }
}

TEST(WebSocketFailure, ConnectionsEndedByTheServerOrTheReader) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    struct Case {
        const char* what;
        std::string query;
        std::size_t receive_limit;
        int code;
    };
    // A close frame and an oversized message both arrive as HandshakeError, though the connection
    // was already open; only the reset gives Disconnected. In the last case the 100 bytes go out
    // unhindered, and it is their echo that exceeds the limit of 64.
    const std::vector<Case> cases = {
        {"close frame from the server", "?close", 0, WebSocket::HandshakeError},
        {"connection reset", "?reset", 0, WebSocket::Disconnected},
        {"message above the receive limit", std::string(100, 'x'), 64, WebSocket::HandshakeError},
    };
    for (const auto& c : cases) {
        WebSocket ws{URL(peer.Url())};
        // Zero stands for leaving the client's default limit in place; it is not passed on.
        if (c.receive_limit != 0) ws.SetReceiveMessageMaxSize(c.receive_limit);
        Recorder recorder;
        recorder.Attach(ws);
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess) << c.what;
        ASSERT_TRUE(ws.Send(c.query, WebSocket::Text));
        ASSERT_TRUE(recorder.WaitCodes(1)) << c.what;
        ws.Close();
        // Exactly one code: no reconnection interval was set, so StartToReconnect must not follow.
        EXPECT_EQ(recorder.Codes(), std::vector<int>({c.code})) << c.what;
        EXPECT_EQ(recorder.Messages().size(), 0u) << c.what;
    }
}

TEST(WebSocketFailure, ClosingHandshakesThatTheServerLeavesOpenEndAtTheCloseTimeout) {
    // Each server keeps the TCP connection open after its frame: after a close frame the
    // stream answers it, after a message above the limit or a protocol violation it starts the
    // close itself, and then it waits for the server to end the connection.
    struct Case {
        // The mode selects what the peer sends before it goes quiet: a close frame, a message
        // above the 64 byte limit set below, or a protocol violation.
        const char* mode;
        int reconnect_interval;
        std::vector<int> codes;  // the first ones delivered
    };
    // An interval of -1 means no reconnection, so the failure is the only code asked for. The last
    // case shows that a close cut off by the time-out still leads on to a new connection.
    const std::vector<Case> cases = {
        {"closekeep", -1, {WebSocket::HandshakeError}},
        {"bigkeep", -1, {WebSocket::HandshakeError}},
        {"badkeep", -1, {WebSocket::HandshakeError}},
        {"closekeep", 100, {WebSocket::HandshakeError, WebSocket::StartToReconnect, WebSocket::ConnectionSuccess}},
    };
    const int close_timeout = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", reconnect " + std::to_string(c.reconnect_interval));
        RawPeer peer(c.mode);
        ASSERT_TRUE(peer.ok());
        VeskTest::LogCapture log;
        WebSocket ws{URL(peer.Url())};
        ws.SetCloseTimeout(close_timeout);
        ws.SetReceiveMessageMaxSize(64);
        ws.SetAutoReconnectionInterval(c.reconnect_interval);
        Recorder recorder;
        recorder.Attach(ws);
        const auto start = Clock::now();
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
        // Waits while the close is under way, and is answered when the connection ends.
        auto sync = std::async(std::launch::async, [&] { return ws.SendSync("waits", WebSocket::Text); });
        // The outcomes are stored and Close is called before anything is asserted. An ASSERT that
        // returned earlier would destroy the future first, and the destructor of a std::async
        // future waits for its task, here a SendSync that might never return.
        const bool delivered = recorder.WaitCodes(c.codes.size());
        const long long elapsed = MillisSince(start);
        const bool answered = sync.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // Ends a send that still waits.
        ws.Close();
        ASSERT_TRUE(delivered);
        // At least 350 ms must pass, or the code came without waiting for the closing handshake.
        // Connecting is included in the time, which can only lengthen it.
        EXPECT_GE(elapsed, close_timeout - 50);
        EXPECT_TRUE(answered);
        EXPECT_FALSE(sync.get());
        const auto codes = recorder.Codes();
        // Only the beginning is compared. After a reconnection the peer plays the same part again,
        // so further codes may have arrived by now.
        EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + c.codes.size()), c.codes);
        EXPECT_FALSE(log.LinesContaining("closing handshake did not end within the close time-out").empty());
        EXPECT_EQ(recorder.Messages().size(), 0u);
    }
}

TEST(WebSocketFailure, ReconnectsUntilTheServerIsUpAndCloseEndsIt) {
    const unsigned short port = VeskTest::FreePort();
    WebSocket ws{URL("ws://127.0.0.1:" + std::to_string(port) + "/")};
    ws.SetAutoReconnectionInterval(500);
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_TRUE(ws.Start());
    // Two failed attempts are seen before the server exists, so reconnection is shown to repeat
    // and not to stop after one try.
    ASSERT_TRUE(recorder.WaitCodes(3));  // 3, 9, 3
    EchoPeer::Options options;
    options.port = port;
    EchoPeer peer(options);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(WaitUntil([&] {
        const auto codes = recorder.Codes();
        return !codes.empty() && codes.back() == WebSocket::ConnectionSuccess;
    }));
    const auto codes = recorder.Codes();
    ASSERT_GE(codes.size(), 4u);
    // Codes alternate until the connection succeeds: failures at even indexes, reconnect notices
    // at odd ones. The last code is left out because it is the success already waited for.
    for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
        EXPECT_EQ(codes[i], i % 2 == 0 ? WebSocket::ConnectionError : WebSocket::StartToReconnect) << i;
    }
    // Each failed attempt adds two codes and the success adds one, so the count is odd, for
    // example five for 3, 9, 3, 9, 0.
    EXPECT_EQ(codes.size() % 2, 1u);
    // The server drops the connection: the client is back after one interval.
    ASSERT_TRUE(ws.Send("?reset", WebSocket::Text));
    // Waits for exactly the three codes compared next; the count starts from the snapshot, whose
    // length depends on how many attempts failed.
    ASSERT_TRUE(recorder.WaitCodes(codes.size() + 3));
    const auto after = recorder.Codes();
    EXPECT_EQ(std::vector<int>(after.begin() + codes.size(), after.end()),
              std::vector<int>({WebSocket::Disconnected, WebSocket::StartToReconnect, WebSocket::ConnectionSuccess}));
    EXPECT_TRUE(ws.SendSync("after", WebSocket::Text));
    // The echo of "after" is the first message recorded, since "?reset" is answered by dropping
    // the connection.
    ASSERT_TRUE(recorder.WaitMessages(1));
    ws.Close();
    // The number is taken after Close and before the server stops, so a disconnect still being
    // reported, or a new attempt, would change it.
    const std::size_t closed_with = recorder.Codes().size();
    peer.Stop();
    EXPECT_EQ(recorder.Codes().size(), closed_with);
}

TEST(WebSocketFailure, SendTakesMessagesWhileTheConnectionIsNotOpenAndDropsThem) {
    // Send() only hands a message to the work thread: while the client connects, waits to
    // reconnect or has lost its connection it gives true, and the work thread drops the message
    // with an ERROR line; SendSync() gives false.
    BacklogPeer backlog;
    ASSERT_TRUE(backlog.ok());
    const std::string refused = "ws://127.0.0.1:" + std::to_string(VeskTest::FreePort()) + "/";
    struct Case {
        const char* what;
        std::string url;
        int reconnect_interval;
        std::string reached;  // the log line that shows the state
    };
    // The 60 s interval keeps the client waiting to reconnect for the whole case; a short one
    // could start a new attempt between the log line and the send.
    const std::vector<Case> cases = {
        {"connecting", backlog.Url(), -1, "WebSocket State(Resolve)->WebSocket State(Connecting)"},
        {"waiting to reconnect", refused, 60000, "Start a timer for reconnect"},
        {"connect failed, no reconnection", refused, -1, "Reconnection is not required"},
    };
    for (const auto& c : cases) {
        VeskTest::LogCapture log;
        WebSocket ws{URL(c.url)};
        ws.SetAutoReconnectionInterval(c.reconnect_interval);
        ASSERT_TRUE(ws.Start()) << c.what;
        ASSERT_TRUE(WaitForLog(log, c.reached)) << c.what;
        EXPECT_TRUE(ws.Send("dropped", WebSocket::Text)) << c.what;
        // Send has already returned true by now, so the log line is the only sign that the message
        // was dropped, and it comes from the work thread a little later.
        EXPECT_TRUE(WaitForLog(log, "state not connected:WebSocket State(")) << c.what;
        EXPECT_TRUE(log.ContainsAt("ERROR", "state not connected:")) << c.what;
        EXPECT_FALSE(ws.SendSync("not written", WebSocket::Text)) << c.what;
        ws.Close();
    }
}

TEST(WebSocketFailure, StartAfterCloseUsesTheSettingsOfThatMoment) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    WebSocket ws{URL(peer.Url("/first"))};
    Recorder recorder;
    recorder.Attach(ws);
    ws.SetCustomeHeaders({{"X-Round", "1"}});
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    // Taken at the next start only.
    ws.SetCustomeHeaders({{"X-Round", "2"}});
    // The connection was made with round 1, so that value must still be reported although the
    // setting has already changed.
    const std::string first = Ask(ws, recorder, "?request");
    ws.Close();
    EXPECT_NE(first.find("X-Round: 1"), std::string::npos) << first;

    ws.SetWriteMessageMaxSize(16);
    ASSERT_TRUE(ws.Start());
    // The first connection used StartSync and left no code, so this waits for the success of the
    // second start.
    ASSERT_TRUE(recorder.WaitCodes(1));
    const std::string second = Ask(ws, recorder, "?request");
    EXPECT_NE(second.find("X-Round: 2"), std::string::npos) << second;
    ASSERT_TRUE(ws.Send(std::string(100, 'y'), WebSocket::Text));
    // The recorder keeps its messages across the restart: the two request answers and this echo
    // make three.
    ASSERT_TRUE(recorder.WaitMessages(3));
    // 100 bytes in frames of at most 16 make six full frames and one of 4, seven in all.
    EXPECT_EQ(Ask(ws, recorder, "?frames"), "7");
    ws.Close();
    // A single code for two connections: the StartSync result went to its caller, and neither
    // Close added one.
    EXPECT_EQ(recorder.Codes(), std::vector<int>({WebSocket::ConnectionSuccess}));
}

TEST(WebSocketFailure, StartsThatCannotBeSetUpLeaveTheObjectNotStarted) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    struct Case {
        const char* what;
        std::string url;
        // Applied to the new client before its start. The write size and the header cases use a
        // working peer, so only the setting can make the start fail.
        std::function<void(WebSocket&)> set;
    };
    const std::vector<Case> cases = {
        {"write size below 8", peer.Url(), [](WebSocket& ws) { ws.SetWriteMessageMaxSize(7); }},
        {"header value with a line break", peer.Url(),
         [](WebSocket& ws) {
             // Sent as it stands, the line break would end this field and make the rest a header
             // of its own, so the start has to be refused.
             ws.SetCustomeHeaders({{"X-A", "1\r\nX-Injected: 1"}});
         }},
        {"header name that is no token", peer.Url(),
         [](WebSocket& ws) {
             // HTTP does not allow a space in a field name.
             ws.SetCustomeHeaders({{"X A", "1"}});
         }},
        {"root file that cannot be read", "wss://127.0.0.1:1/",
         [&](WebSocket& ws) { ws.SetRootCertificateFile(pki.File("missing.pem")); }},
    };
    for (const auto& c : cases) {
        VeskTest::LogCapture log;
        WebSocket ws{URL(c.url)};
        c.set(ws);
        EXPECT_FALSE(ws.Start()) << c.what;
        // Had the refused Start left the object half started, this call or the Send below could
        // behave differently; both must find it not started.
        EXPECT_EQ(ws.StartSync(), WebSocket::InvokeFunctionError) << c.what;
        EXPECT_FALSE(ws.Send("x", WebSocket::Text)) << c.what;
        // One of the two lines is enough: some settings are refused before anything is built,
        // others while the transport is set up. The check fails only when both are absent.
        EXPECT_FALSE(log.LinesContaining("WebSocket start refused").empty() &&
                     log.LinesContaining("WebSocket transport cannot be set up").empty())
            << c.what;
    }
    // Once the setting is right the same object starts.
    WebSocket ws{URL(peer.Url())};
    // 7 and 8 stand on either side of the limit, so 8 is the smallest write size accepted. A
    // refused start must not block a later one on the same object.
    ws.SetWriteMessageMaxSize(7);
    EXPECT_FALSE(ws.Start());
    ws.SetWriteMessageMaxSize(8);
    EXPECT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    EXPECT_TRUE(ws.SendSync("ok", WebSocket::Text));
    ws.Close();
}

// The HTTP client over TLS against nginx: server name, verification against a root file,
// the other root and another name, the system store stand-in, and reuse rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "Http/Client/HttpClient/HttpClientPrivate.h"
#include "Http/Client/HttpClient/HttpsClientConnection.h"
#include "VeskNet/HttpClient.h"
#include "support/LogCapture.h"
#include "support/NginxPeer.h"
#include "support/Peer.h"
#include "support/SocketOptions.h"
#include "support/TestPki.h"

using namespace Vesk::Net;
using VeskTest::NginxPeer;

namespace {
// What one exchange left behind, collected by Fetch so that a test can check result, error, body
// and printed verification steps together.
struct Outcome {
    bool ok = false;
    // Starts at a value no test expects, so a check for module 0 and code 0 proves that a
    // successful exchange writes the error too.
    HttpClient::Error error{7, 7};
    std::string body;
    std::string out;  // standard output during the exchange
};

// Empty strings mean "leave it unset": Fetch then adds no root path and no Host field. An empty
// Host field therefore can't be requested through this struct.
struct Options {
    bool verify = false;
    std::string root;
    std::string host_field;
};

// With a client the exchange may reuse that client's kept connection; with null it goes through
// the static Send. Tests that need a handshake for each request pass null, tests about reuse pass
// the same client again.
Outcome Fetch(HttpClient* client, const std::string& url, const Options& options = Options()) {
    CHttpClientRequest request("GET", URL(url));
    if (options.verify) request.EnableCertVerify();
    if (!options.root.empty()) request.SetRootCertPath(options.root);
    if (!options.host_field.empty()) request.AddHeaderField("Host", options.host_field);
    CHttpClientResponse response;
    Outcome outcome;
    // The verification steps are printed to standard output, so capturing it shows whether a
    // handshake verified anything. GoogleTest allows one stdout capture at a time, so a caller
    // must not have its own running around Fetch.
    testing::internal::CaptureStdout();
    outcome.ok = client != nullptr ? client->SendRequest(request, &response, &outcome.error)
                                   : HttpClient::Send(request, &response, &outcome.error);
    outcome.out = testing::internal::GetCapturedStdout();
    response.GetResponseData(&outcome.body);
    return outcome;
}

// The name selects a pair of files, "server" giving server.crt and server.key. The default of 60 s
// keeps idle connections open for the reuse tests; the stale connection test passes 1 instead.
NginxPeer::Options TlsOptions(const VeskTest::TestPki& pki, const std::string& name, int keepalive = 60) {
    NginxPeer::Options options;
    options.certificate = pki.File(name + ".crt");
    options.key = pki.File(name + ".key");
    options.keepalive_timeout_s = keepalive;
    return options;
}

// The host goes into the URL as it stands, so an IPv6 address must come with its brackets, as in
// "[::1]".
std::string TlsUrl(const NginxPeer& nginx, const std::string& host = "localhost", const std::string& path = "/a.txt") {
    return "https://" + host + ":" + std::to_string(nginx.tls_port()) + path;
}
}  // namespace

class HttpClientTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki_.ok()) << pki_.error();
        // The certificates must exist before nginx is started with them, hence the check of pki_
        // first. A fatal failure in SetUp keeps the test body from running, so tests can use
        // nginx_ without a null check.
        nginx_ = std::make_unique<NginxPeer>(TlsOptions(pki_, "server"));
        ASSERT_TRUE(nginx_->ok()) << nginx_->ErrorLog();
        nginx_->Serve("a.txt", "secret");
    }
    VeskTest::TestPki pki_;
    // Declared after pki_ and so destroyed before it: the server goes away before the owner of its
    // certificate files.
    std::unique_ptr<NginxPeer> nginx_;
};

TEST_F(HttpClientTls, WithoutVerificationAnyCertificateIsAccepted) {
    NginxPeer self_signed(TlsOptions(pki_, "self-signed"));
    ASSERT_TRUE(self_signed.ok()) << self_signed.ErrorLog();
    self_signed.Serve("a.txt", "self");
    const Outcome r = Fetch(nullptr, TlsUrl(self_signed));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "self");
    // No output means that no verification step was reported at all, not merely that a failed one
    // was ignored.
    EXPECT_EQ(r.out, "");
}

TEST_F(HttpClientTls, VerificationTable) {
    // No a.txt is served here, because the rows that use this server must fail before a request is
    // sent.
    NginxPeer other_name(TlsOptions(pki_, "other-name"));
    ASSERT_TRUE(other_name.ok()) << other_name.ErrorLog();
    struct Case {
        const char* what;
        std::string url;
        std::string root;
        int module;
        int code;
    };
    // The first three rows reach the same server by name, IPv4 and IPv6 address, so its
    // certificate has to cover all three. The others change either the root file or the server,
    // and both kinds of mismatch end in module 1, code -7.
    const std::vector<Case> cases = {
        {"right root, name", TlsUrl(*nginx_), pki_.File("ca.crt"), 0, 0},
        {"right root, address", TlsUrl(*nginx_, "127.0.0.1"), pki_.File("ca.crt"), 0, 0},
        {"right root, ipv6 address", TlsUrl(*nginx_, "[::1]"), pki_.File("ca.crt"), 0, 0},
        {"other root", TlsUrl(*nginx_), pki_.File("other-ca.crt"), 1, -7},
        {"certificate for another name", TlsUrl(other_name), pki_.File("ca.crt"), 1, -7},
        {"certificate for another name, address", TlsUrl(other_name, "127.0.0.1"), pki_.File("ca.crt"), 1, -7},
    };
    for (const auto& c : cases) {
        Options options;
        options.verify = true;
        options.root = c.root;
        // Null gives every row its own connection. On a kept one there would be no handshake and
        // nothing printed to check.
        const Outcome r = Fetch(nullptr, c.url, options);
        EXPECT_EQ(r.ok, c.module == 0) << c.what;
        EXPECT_EQ(r.error.module, c.module) << c.what << " " << r.error;
        EXPECT_EQ(r.error.code, c.code) << c.what << " " << r.error;
        EXPECT_NE(r.out.find("Verifying "), std::string::npos) << c.what;
        EXPECT_NE(r.out.find("depth:"), std::string::npos) << c.what;
        if (c.module == 0) {
            EXPECT_EQ(r.body, "secret");
            // OpenSSL numbers the chain from the server certificate upwards: depth 0 is the
            // server's own, depth 1 the root that signed it. Both must be reported as accepted.
            EXPECT_NE(r.out.find("Verifying /CN=VeskNet Test Root\npreverified:1\ndepth:1\n"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("Verifying /CN=localhost\npreverified:1\ndepth:0\n"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("preverified:0"), std::string::npos) << c.what << r.out;
        }
    }
}

TEST_F(HttpClientTls, HostFieldWithoutAHostChecksTheUrlHost) {
    NginxPeer other_name(TlsOptions(pki_, "other-name"));
    ASSERT_TRUE(other_name.ok()) << other_name.ErrorLog();
    other_name.Serve("a.txt", "other");
    const std::string port = std::to_string(nginx_->tls_port());
    struct Case {
        const NginxPeer* server;
        std::string host_field;
        int module;
        int code;
    };
    // None of these Host values contains a host: empty, only a port, empty brackets, or both. The
    // name to verify must then be the URL's "localhost", which other_name's certificate fails and
    // nginx_'s passes. If the name check were dropped instead, the first four rows would succeed.
    const std::vector<Case> cases = {
        {&other_name, "", 1, -7},           {&other_name, ":" + port, 1, -7}, {&other_name, "[]", 1, -7},
        {&other_name, "[]:" + port, 1, -7}, {nginx_.get(), "", 0, 0},         {nginx_.get(), ":" + port, 0, 0},
    };
    for (const auto& c : cases) {
        // Built by hand because Fetch skips an empty Host field, and the empty value is one of the
        // cases.
        CHttpClientRequest request("GET", URL(TlsUrl(*c.server)));
        request.EnableCertVerify();
        request.SetRootCertPath(pki_.File("ca.crt"));
        request.AddHeaderField("Host", c.host_field);
        CHttpClientResponse response;
        HttpClient::Error error{7, 7};
        testing::internal::CaptureStdout();
        const bool ok = HttpClient::Send(request, &response, &error);
        // Called only to end the capture; the printed steps are not of interest here.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.module == 0) << "Host: " << c.host_field;
        EXPECT_EQ(error.module, c.module) << "Host: " << c.host_field << " " << error;
        EXPECT_EQ(error.code, c.code) << "Host: " << c.host_field << " " << error;
    }
    // The server name sent was the URL's host.
    const auto lines = nginx_->Access(2);
    // Only the last two rows go to nginx_. The other four talk to other_name, whose access log is
    // not read.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].server_name, "localhost");
    EXPECT_EQ(lines[1].server_name, "localhost");
}

TEST_F(HttpClientTls, KeptSocketLingersWithoutTimeWaitAndKeepsAlive) {
    // The private client is used directly because the test needs the connection it keeps after the
    // exchange, to look at the socket underneath.
    CHttpClientPrivate client;
    CHttpClientRequest request("GET", URL(TlsUrl(*nginx_)));
    CHttpClientResponse response;
    HttpClient::Error error;
    ASSERT_TRUE(client.Send(*HttpClientAccess::Of(request), HttpClientAccess::Of(response), &error)) << error;
    auto* tls = dynamic_cast<HttpsClientConnection*>(client.connection().get());
    // The cast gives null if the kept connection is of another type, so this must stop the test
    // before the pointer is used.
    ASSERT_NE(tls, nullptr);
    VeskTest::ExpectResetAndKeepAliveOptions(tls->socket().socket().native_handle());
}

TEST_F(HttpClientTls, UnreadableRootFileFailsBeforeTheHandshake) {
    VeskTest::LogCapture log;
    Options options;
    options.verify = true;
    options.root = "/nonexistent/roots.pem";
    const Outcome r = Fetch(nullptr, TlsUrl(*nginx_), options);
    EXPECT_FALSE(r.ok);
    // Module 3, not the module 1 of a rejected certificate: the failure is local, before the
    // server's certificate is judged. The code is only required to be non-zero.
    EXPECT_EQ(r.error.module, 3);
    EXPECT_NE(r.error.code, 0);
    // Two lines are expected: one with the cause and the file's path, one from the sending step
    // that gave up because of it.
    EXPECT_TRUE(log.ContainsAt("ERROR", "Set Verify cert:/nonexistent/roots.pemfailed, error: "));
    EXPECT_TRUE(log.ContainsAt("ERROR", "Send https msg, prepare cert failed"));
}

TEST_F(HttpClientTls, SystemStoreStandsInWithoutARootFile) {
    Options options;
    // Verification is on and root stays empty, which selects the system store.
    options.verify = true;
    {
        // The test root is not among the system's roots.
        const Outcome r = Fetch(nullptr, TlsUrl(*nginx_), options);
        // This failure gives the success below its meaning: the same request passes only once the
        // store contains the test root.
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.module, 1);
        EXPECT_EQ(r.error.code, -7);
    }
    ::setenv("SSL_CERT_FILE", pki_.File("ca.crt").c_str(), 1);
    // OpenSSL takes its default root file from SSL_CERT_FILE, so the test root now counts as a
    // system root. The variable is cleared before the first ASSERT, which could return early and
    // leave it set for later tests in the process.
    const Outcome r = Fetch(nullptr, TlsUrl(*nginx_), options);
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "secret");
    EXPECT_NE(r.out.find("preverified:1\ndepth:1\n"), std::string::npos) << r.out;
}

TEST_F(HttpClientTls, UnopenableSystemRootStoreStillGivesADefiniteError) {
    ::setenv("SSL_CERT_FILE", "/nonexistent/bundle.pem", 1);
    ::setenv("SSL_CERT_DIR", "/nonexistent/certs", 1);
    // Both variables are redirected, since OpenSSL looks for default roots in a file and in a
    // directory; with only one changed, the other could still supply roots.
    VeskTest::LogCapture log;
    Options options;
    options.verify = true;
    const Outcome r = Fetch(nullptr, TlsUrl(*nginx_), options);
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    EXPECT_FALSE(r.ok);
    // The exchange ends like one with an untrusted root, with module 1 and code -7, unlike a
    // missing root file named by the request, which gives module 3. Only the log tells that the
    // store could not be read.
    EXPECT_EQ(r.error.module, 1);
    EXPECT_EQ(r.error.code, -7);
    EXPECT_TRUE(log.ContainsAt("ERROR", "Read and load system cert failed, cert:ROOT handle is null."));
}

TEST_F(HttpClientTls, ServerNameIsTheHostWithoutPort) {
    HttpClient client;
    // The numbers in the query only tell the requests apart; the file served is the same.
    ASSERT_TRUE(Fetch(&client, TlsUrl(*nginx_, "localhost", "/a.txt?1")).ok);
    ASSERT_TRUE(Fetch(&client, TlsUrl(*nginx_, "127.0.0.1", "/a.txt?2")).ok);
    ASSERT_TRUE(Fetch(&client, TlsUrl(*nginx_, "[::1]", "/a.txt?3")).ok);
    Options named;
    // The Host field takes precedence over the URL's address, and its port must not reach the
    // server name. Nothing is verified here, so the name need not match the certificate.
    named.host_field = "vhost.invalid:8443";
    ASSERT_TRUE(Fetch(&client, TlsUrl(*nginx_, "127.0.0.1", "/a.txt?4"), named).ok);
    const auto lines = nginx_->Access(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].server_name, "localhost");
    EXPECT_EQ(lines[1].server_name, "-");
    EXPECT_EQ(lines[2].server_name, "-");
    EXPECT_EQ(lines[3].server_name, "vhost.invalid");
}

TEST_F(HttpClientTls, ReuseFollowsTheVerificationOfTheOpening) {
    HttpClient client;
    Options verified;
    verified.verify = true;
    verified.root = pki_.File("ca.crt");
    // Copied from verified so that the root file is the only difference between the two.
    Options other_root = verified;
    other_root.root = pki_.File("other-ca.crt");

    ASSERT_TRUE(Fetch(&client, TlsUrl(*nginx_, "localhost", "/a.txt?plain1")).ok);
    ASSERT_TRUE(Fetch(&client, TlsUrl(*nginx_, "localhost", "/a.txt?plain2")).ok);
    // Opened without verification: a verifying request opens its own connection.
    const Outcome v1 = Fetch(&client, TlsUrl(*nginx_, "localhost", "/a.txt?verified1"), verified);
    ASSERT_TRUE(v1.ok) << v1.error;
    EXPECT_NE(v1.out.find("Verifying "), std::string::npos);
    // A kept verified connection serves requests with and without verification.
    const Outcome v2 = Fetch(&client, TlsUrl(*nginx_, "localhost", "/a.txt?verified2"), verified);
    ASSERT_TRUE(v2.ok);
    EXPECT_EQ(v2.out, "");  // no new handshake
    ASSERT_TRUE(Fetch(&client, TlsUrl(*nginx_, "localhost", "/a.txt?plain3")).ok);
    // Another root file needs a connection verified against it.
    const Outcome other = Fetch(&client, TlsUrl(*nginx_, "localhost", "/a.txt?other"), other_root);
    // The server and its name were accepted a moment ago. Failure shows that the kept connection's
    // earlier verification was not taken as valid for a different root file.
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.error.code, -7);

    const auto lines = nginx_->Access(5);
    // Six requests but five lines, because the last one fails in its handshake and never reaches
    // the log. The connections run A, A, B, B, B: the switch comes with the first verifying
    // request, and the later plain request stays on B.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].connection, lines[1].connection);
    EXPECT_NE(lines[1].connection, lines[2].connection);
    EXPECT_EQ(lines[2].connection, lines[3].connection);
    EXPECT_EQ(lines[3].connection, lines[4].connection);
}

TEST_F(HttpClientTls, KeptConnectionForAnotherNameIsNotReusedWhenVerifying) {
    HttpClient client;
    Options verified;
    verified.verify = true;
    verified.root = pki_.File("ca.crt");
    // The certificate covers the address, so this leaves a verified connection behind for the
    // second request to be tempted by.
    ASSERT_TRUE(Fetch(&client, TlsUrl(*nginx_, "127.0.0.1", "/a.txt?1"), verified).ok);
    Options renamed = verified;
    // URL and root file stay the same; only the name to verify changes. Reusing the connection
    // would skip the check and succeed, so the -7 below proves that a new handshake was made for
    // "other.invalid".
    renamed.host_field = "other.invalid";
    const Outcome r = Fetch(&client, TlsUrl(*nginx_, "127.0.0.1", "/a.txt?2"), renamed);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.code, -7);
}

TEST_F(HttpClientTls, PlainServerFailsTheHandshake) {
    VeskTest::LogCapture log;
    // Uses nginx's plain port with an https URL, so the connect succeeds and the TLS handshake
    // meets a server that doesn't speak TLS.
    const Outcome r = Fetch(nullptr, "https://127.0.0.1:" + std::to_string(nginx_->port()) + "/a.txt");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.module, 1);
    // A broken handshake has its own code, -6, distinct from the -7 of a certificate that fails
    // verification.
    EXPECT_EQ(r.error.code, -6);
    EXPECT_TRUE(log.ContainsAt("ERROR", "Send https msg, ssl hand shake failed, error: "));
}

TEST(HttpClientTlsStale, IdleConnectionClosedByServerIsReplaced) {
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    // Has its own server instead of the fixture's, because the connection must go idle quickly:
    // nginx closes it after 1 s.
    NginxPeer nginx(TlsOptions(pki, "server", 1));
    ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
    nginx.Serve("a.txt", "again");
    HttpClient client;
    ASSERT_TRUE(Fetch(&client, TlsUrl(nginx)).ok);
    // Must stay well above the 1 s keep-alive, or the connection might still be open and would
    // rightly be reused.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    VeskTest::LogCapture log;
    const Outcome second = Fetch(&client, TlsUrl(nginx));
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.body, "again");
    const auto lines = nginx.Access(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].connection, lines[1].connection);
    // nginx's end is found before the request is written: nothing fails on the old connection.
    EXPECT_TRUE(log.LinesAt("ERROR", "").empty());
}

TEST(HttpClientTlsNames, ServerHostOfTheRequest) {
    struct Case {
        const char* url;
        const char* host_field;  // null: as the constructor set it
        const char* expected;
    };
    // The Host field wins over the URL when it contains a host. Ports and brackets are removed, so
    // "named.test:99" gives "named.test" and "[::1]:8443" gives "::1". A bare "::1" is kept whole,
    // not cut at a colon as if a port followed. Without a host in the field, the URL's host is
    // used.
    const Case cases[] = {{"https://example.test:81/", nullptr, "example.test"},
                          {"https://example.test/", nullptr, "example.test"},
                          {"https://[::1]:8443/", nullptr, "::1"},
                          {"https://127.0.0.1/", "named.test:99", "named.test"},
                          {"https://127.0.0.1/", "::1", "::1"},
                          {"https://127.0.0.1/", "", "127.0.0.1"},
                          {"https://example.test/", ":99", "example.test"},
                          {"https://example.test/", "[]:99", "example.test"}};
    for (const auto& c : cases) {
        CHttpClientRequest request("GET", URL(c.url));
        if (c.host_field != nullptr) request.AddHeaderField("Host", c.host_field);
        // Works on the request alone; nothing is sent, so the hosts need not exist.
        EXPECT_EQ(ServerHostOf(*HttpClientAccess::Of(request)), c.expected) << c.url;
    }
    EXPECT_TRUE(IsIpLiteral("127.0.0.1"));
    // The address is given without brackets, the form ServerHostOf returns for an IPv6 URL.
    EXPECT_TRUE(IsIpLiteral("::1"));
    EXPECT_FALSE(IsIpLiteral("localhost"));
}

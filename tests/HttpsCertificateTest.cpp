// Starting an HTTPS server: certificates and keys (plain, encrypted with the server key pass
// phrase or another one, mismatched, missing, not PEM), the results and log lines of a start
// that cannot load them, and what the TLS context then accepts: protocol versions, cipher suites
// and the Diffie-Hellman group.
#include "HttpsServerTestUtil.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "Http/Server/Listeners/ServerCertificate.h"

using namespace ServerTest;

namespace {

// Extra key files made once: the server key encrypted with several pass phrases, an RSA
// certificate and a file that is no PEM.
class HttpsCertificate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Pki().ok()) << Pki().error();
        const std::string key = Pki().File("server.key");
        for (const auto& [name, phrase] : std::vector<std::pair<std::string, std::string>>{
                 {"plum.key", "plum"}, {"other.key", "apple"}, {"long.key", std::string(1500, 'p')}}) {
            Run({"openssl", "pkcs8", "-topk8", "-in", key, "-out", Pki().File(name), "-passout", "pass:" + phrase});
        }
        Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3", "-subj",
             "/CN=localhost", "-keyout", Pki().File("rsa.key"), "-out", Pki().File("rsa.crt")});
        std::FILE* file = std::fopen(Pki().File("not-pem.crt").c_str(), "w");
        std::fputs("no certificate here\n", file);
        std::fclose(file);
    }
    static void Run(const std::vector<std::string>& argv) {
        int status = -1;
        VeskTest::RunCommand(argv, &status);
        ASSERT_EQ(status, 0) << argv[1];
    }

    int Start(const Vesk::Net::HttpsServer& settings) {
        port_ = VeskTest::FreePort();
        const int result = CHttpServer::StartHttpsServer(handle_, "127.0.0.1", port_, settings, &Recorder::Callback);
        if (result == 0) started_ = true;
        return result;
    }
    void TearDown() override {
        if (started_) CHttpServer::StopServer(handle_);
        Recorder::Get().Reset();
    }

    long handle_ = 0;
    unsigned short port_ = 0;
    bool started_ = false;
};

// openssl s_client against the server; true when the handshake completed. Its report, which it
// writes to standard error, goes to out.
bool Handshake(unsigned short port, const std::vector<std::string>& options, std::string* out = nullptr) {
    std::vector<std::string> argv{"sh",    "-c",       "exec openssl s_client \"$@\" 2>&1",
                                  "sh",    "-connect", "127.0.0.1:" + std::to_string(port),
                                  "-brief"};
    argv.insert(argv.end(), options.begin(), options.end());
    int status = -1;
    const std::string text = VeskTest::RunCommand(argv, &status, "");
    if (out != nullptr) *out = text;
    return status == 0;
}

}  // namespace

TEST_F(HttpsCertificate, StartResultsAndLogLines) {
    struct Case {
        const char* what;
        std::string cert, key;
        int result;
        int loadLines;  // "load cert failed:" lines
    };
    const std::vector<Case> cases = {
        {"plain key", "server.crt", "server.key", 0, 0},
        {"key encrypted with the pass phrase", "server.crt", "plum.key", 0, 0},
        {"key encrypted with another pass phrase", "server.crt", "other.key", 4, 1},
        {"key of another certificate", "server.crt", "other-name.key", 4, 1},
        {"missing certificate file", "missing.crt", "server.key", 4, 1},
        {"missing key file", "server.crt", "missing.key", 4, 1},
        {"certificate file that is no PEM", "not-pem.crt", "server.key", 4, 1},
        {"empty certificate path", "", "server.key", 4, 0},
        {"empty key path", "server.crt", "", 4, 0},
    };
    Recorder::Get().SetHandler([](long id, HttpServerRecv&) { ReplyAsync(id, "served"); });
    for (const Case& c : cases) {
        VeskTest::LogCapture log;
        started_ = false;
        EXPECT_EQ(Start(TlsSettings(c.cert, c.key)), c.result) << c.what;
        EXPECT_EQ(log.LinesAt("ERROR", "load cert failed:").size(), static_cast<std::size_t>(c.loadLines)) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(CurlTls({TlsUrl(port_, "/")}), "served") << c.what;
            CHttpServer::StopServer(handle_);
            started_ = false;
        } else {
            EXPECT_TRUE(ErrorLogged(log, "start https server failed, load cert failed")) << c.what;
            EXPECT_TRUE(CanBind(port_)) << c.what;
        }
        // The pass phrases never reach the log.
        EXPECT_FALSE(log.Contains("plum")) << c.what;
        EXPECT_FALSE(log.Contains("apple")) << c.what;
    }
}

TEST_F(HttpsCertificate, PassPhraseLongerThanTheKeyBufferFailsTheLoad) {
    const std::string saved = Vesk::Net::ServerKeyPassphrase();
    Vesk::Net::SetServerKeyPassphrase(std::string(1500, 'p'));
    VeskTest::LogCapture log;
    EXPECT_EQ(Start(TlsSettings("server.crt", "long.key")), 4);
    EXPECT_TRUE(log.ContainsAt("ERROR", "load cert failed:"));
    Vesk::Net::SetServerKeyPassphrase(saved);
    EXPECT_EQ(Start(TlsSettings("server.crt", "plum.key")), 0);
}

TEST_F(HttpsCertificate, RefusedSettingsAndAddresses) {
    VeskTest::LogCapture log;
    Vesk::Net::HttpsServer flagged = TlsSettings();
    flagged.certFlag2 = true;
    long untouched = 77;
    EXPECT_EQ(CHttpServer::StartHttpsServer(untouched, "127.0.0.1", VeskTest::FreePort(), flagged, nullptr), 1);
    EXPECT_TRUE(ErrorLogged(log, "start https server failed, cert file not support"));
    EXPECT_EQ(CHttpServer::StartHttpsServer(untouched, "localhost", VeskTest::FreePort(), TlsSettings(), nullptr), 1);
    EXPECT_EQ(untouched, 77);
    // The free twin, and a second start of a running key.
    const unsigned short port = VeskTest::FreePort();
    EXPECT_EQ(Vesk::Net::StartHttpsServer("127.0.0.1", port, TlsSettings(), &Recorder::Callback), 0);
    EXPECT_EQ(Vesk::Net::StartHttpsServer("127.0.0.1", port, TlsSettings(), &Recorder::Callback), 1);
    EXPECT_EQ(CHttpServer::StartHttpServer(untouched, "127.0.0.1", port, &Recorder::Callback), 1);
    EXPECT_EQ(Vesk::Net::StopServer("127.0.0.1", port), 0);
    EXPECT_TRUE(WaitUntil([&] { return CanBind(port); }));
}

TEST_F(HttpsCertificate, ProtocolVersionsAndCipherSuites) {
    ASSERT_EQ(Start(TlsSettings()), 0);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"TLS 1.0", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
        {"TLS 1.1", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
        {"TLS 1.2", {"-tls1_2"}, true},
        {"TLS 1.3", {"-tls1_3"}, true},
        {"TLS 1.2, anonymous suites only", {"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Handshake(port_, c.options), c.accepted) << c.what;

    // Suites the local TLS library no longer offers, in a ClientHello of the probe's own.
    const auto probe = [&](const std::vector<std::string>& suites) {
        std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("tls_hello_probe.py"), "127.0.0.1",
                                      std::to_string(port_)};
        argv.insert(argv.end(), suites.begin(), suites.end());
        return VeskTest::RunCommand(argv);
    };
    EXPECT_EQ(probe({"0005", "0004"}), "alert 40\n");  // RC4 with SHA-1 and MD5
    EXPECT_EQ(probe({"000a", "c008"}), "alert 40\n");  // 3DES
    EXPECT_EQ(probe({"0007"}), "alert 40\n");          // IDEA
    EXPECT_EQ(probe({"c02b"}), "hello\n");             // ECDHE-ECDSA with AES-GCM
}

// The group the context was given, seen through its security callback, which OpenSSL consults
// with every temporary Diffie-Hellman key set on it. Slot 0 of the context's data belongs to Asio.
static int GroupSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

static int RecordTmpDh(const SSL*, const SSL_CTX* ctx, int op, int, int, void* other, void*) {
    if (op == SSL_SECOP_TMP_DH && other != nullptr) {
        char group[64] = {};
        if (EVP_PKEY_get_utf8_string_param(static_cast<EVP_PKEY*>(other), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                           sizeof group, nullptr) == 1) {
            *static_cast<std::string*>(SSL_CTX_get_ex_data(ctx, GroupSlot())) = group;
        }
    }
    return 1;
}

TEST_F(HttpsCertificate, EphemeralDiffieHellmanUsesTheBuiltInGroup) {
    // What the context carries, whatever the local TLS library offers.
    std::string group;
    {
        boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
        SSL_CTX_set_ex_data(context.native_handle(), GroupSlot(), &group);
        SSL_CTX_set_security_callback(context.native_handle(), &RecordTmpDh);
        ASSERT_TRUE(Vesk::Net::load_server_certificate(context, Pki().File("rsa.crt"), Pki().File("rsa.key")));
    }
    EXPECT_EQ(group, "ffdhe2048");

    // A handshake that uses it, where the local OpenSSL still has a finite-field DHE suite (some
    // builds have none at all).
    int status = -1;
    VeskTest::RunCommand({"sh", "-c", "exec openssl ciphers DHE-RSA-AES128-GCM-SHA256 >/dev/null 2>&1"}, &status);
    if (status != 0) GTEST_SKIP() << "the local openssl offers no DHE-RSA-AES128-GCM-SHA256 suite";
    ASSERT_EQ(Start(TlsSettings("rsa.crt", "rsa.key")), 0);
    std::string out;
    EXPECT_TRUE(Handshake(port_, {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, &out)) << out;
    EXPECT_NE(out.find("DH, 2048 bits"), std::string::npos) << out;
}

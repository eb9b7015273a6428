#pragma once

// Shared pieces of the HTTPS server tests: the test certificates, an HTTPS server on the loopback
// address for one test, and curl over TLS verifying it against the test root.

#include "HttpServerTestUtil.h"
#include "support/TestPki.h"

namespace ServerTest {

// The test certificates, made once per test program.
inline VeskTest::TestPki& Pki() {
    static VeskTest::TestPki pki;
    return pki;
}

inline Vesk::Net::HttpsServer TlsSettings(const std::string& cert = "server.crt",
                                          const std::string& key = "server.key") {
    Vesk::Net::HttpsServer settings;
    settings.certFile = cert.empty() ? std::string() : Pki().File(cert);
    settings.keyFile = key.empty() ? std::string() : Pki().File(key);
    return settings;
}

inline std::string TlsUrl(unsigned short port, const std::string& path, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(port) + path;
}

// curl over TLS, verifying the server against the test root.
inline std::string CurlTls(std::vector<std::string> args, int* status = nullptr) {
    std::vector<std::string> full{"--cacert", Pki().File("ca.crt")};
    full.insert(full.end(), args.begin(), args.end());
    return Curl(full, status);
}

class HttpsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pki().ok()) << Pki().error();
        Recorder::Get().Reset();
        log_ = std::make_unique<VeskTest::LogCapture>();
        port_ = VeskTest::FreePort();
        ASSERT_NE(port_, 0);
        ASSERT_EQ(CHttpServer::StartHttpsServer(handle_, "127.0.0.1", port_, TlsSettings(), &Recorder::Callback), 0);
    }
    void TearDown() override {
        CHttpServer::StopServer(handle_);
        Recorder::Get().Reset();
        log_.reset();
    }
    std::string U(const std::string& path) const { return TlsUrl(port_, path); }

    // Lives longer than the server, whose threads may log until it stops.
    std::unique_ptr<VeskTest::LogCapture> log_;
    long handle_ = 0;
    unsigned short port_ = 0;
};

}  // namespace ServerTest

// Why a server certificate was refused: the HTTP client against nginx logs the verification's
// own reason, the depth and the subject of the certificate it concerns, after the failure
// line it always wrote.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VeskNet/HttpClient.h"
#include "support/LogCapture.h"
#include "support/NginxPeer.h"
#include "support/TestPki.h"

using namespace Vesk::Net;
using VeskTest::LogCapture;
using VeskTest::NginxPeer;

namespace {

struct Case {
    const char* what;
    std::string leaf;         // the server's certificate
    std::string trusted;      // the root file the client trusts
    std::string http_reason;  // logged by the HTTP client (to localhost); empty: accepted
    std::string subject;
};

// The debugger-output lines from the first one that holds the text on; empty when none does.
std::vector<std::string> LinesFrom(const LogCapture& log, const std::string& text) {
    const std::vector<std::string> lines = log.DebugLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return {lines.begin() + static_cast<long>(i), lines.end()};
    }
    return {};
}

std::string Refused(const std::string& reason, const std::string& subject) {
    return "certificate refused: " + reason + ", depth:0, subject:" + subject;
}

class CertificateRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki_.ok()) << pki_.error();
        expired_ = pki_.MakeExpiredLeaf("expired", "ca", "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
        cases_ = {
            {"trusted", "server", "ca", "", ""},
            {"wrong name", "other-name", "ca", "hostname mismatch (verify error 62)", "/CN=other.invalid"},
            {"unknown issuer", "server", "other-ca", "unable to get local issuer certificate (verify error 20)",
             "/CN=localhost"},
            {"self-signed", "self-signed", "ca", "self-signed certificate (verify error 18)", "/CN=localhost"},
        };
        if (expired_) {
            cases_.push_back(
                {"expired", "expired", "ca", "certificate has expired (verify error 10)", "/CN=localhost"});
        }
    }
    // After the other cases have run.
    void SkipWithoutExpired() {
        if (!expired_) GTEST_SKIP() << "the local openssl cannot make an expired certificate: " << pki_.error();
    }

    VeskTest::TestPki pki_;
    bool expired_ = false;
    std::vector<Case> cases_;
};

}  // namespace

TEST_F(CertificateRefusal, HttpClientLogsTheReasonAfterTheHandshakeLine) {
    for (const Case& c : cases_) {
        SCOPED_TRACE(c.what);
        NginxPeer::Options options;
        options.certificate = pki_.File(c.leaf + ".crt");
        options.key = pki_.File(c.leaf + ".key");
        NginxPeer nginx(options);
        ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
        nginx.Serve("a.txt", "secret");
        CHttpClientRequest request("GET", URL("https://localhost:" + std::to_string(nginx.tls_port()) + "/a.txt"));
        request.EnableCertVerify();
        request.SetRootCertPath(pki_.File(c.trusted + ".crt"));
        CHttpClientResponse response;
        HttpClient::Error error{7, 7};
        LogCapture log;
        testing::internal::CaptureStdout();
        const bool ok = HttpClient::Send(request, &response, &error);
        const std::string out = testing::internal::GetCapturedStdout();
        // Each checked certificate is still reported on standard output.
        EXPECT_NE(out.find("Verifying "), std::string::npos) << out;
        if (c.http_reason.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_FALSE(log.Contains("certificate refused")) << log.DebugLines().back();
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.module, 1) << error;
        EXPECT_EQ(error.code, -7) << error;
        const auto lines = LinesFrom(log, "Send https msg, ssl hand shake failed, error: ");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(lines[0].find("(certificate verify failed)"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(":ERROR("), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("]Send https msg, " + Refused(c.http_reason, c.subject)), std::string::npos)
            << lines[1];
        EXPECT_EQ(log.LinesContaining("certificate refused").size(), 1u);
    }
    SkipWithoutExpired();
}

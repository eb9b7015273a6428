// Why a server certificate was refused: the HTTP client against nginx and the mail sender
// against aiosmtpd with STARTTLS each log the verification's own reason, the depth and the
// subject of the certificate it concerns, after the failure lines they always wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VeskNet/HttpClient.h"
#include "VeskNet/Smtp.h"
#include "support/LogCapture.h"
#include "support/NginxPeer.h"
#include "support/PythonModules.h"
#include "support/SmtpPeer.h"
#include "support/TestPki.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("aiosmtpd.smtp");

using namespace Vesk::Net;
using VeskTest::LogCapture;
using VeskTest::NginxPeer;
using VeskTest::SmtpPeer;

namespace {

struct Case {
    const char* what;
    std::string leaf;         // the server's certificate
    std::string trusted;      // the root file the client trusts
    std::string http_reason;  // logged by the HTTP client (to localhost); empty: accepted
    std::string mail_reason;  // logged by the mail sender (to 127.0.0.1)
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

// The one line of the log that says why the certificate was refused is this ERROR line.
void ExpectRefusedLine(const LogCapture& log, const std::string& line, const std::string& prefix,
                       const std::string& reason, const std::string& subject) {
    EXPECT_NE(line.find(":ERROR("), std::string::npos) << line;
    const std::string message = "]" + prefix + "certificate refused: " + reason + ", depth:0, subject:" + subject;
    EXPECT_NE(line.find(message), std::string::npos) << line;
    EXPECT_EQ(log.LinesContaining("certificate refused").size(), 1u);
}

class CertificateRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki_.ok()) << pki_.error();
        expired_ = pki_.MakeExpiredLeaf("expired", "ca", "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
        const std::string name_mismatch = "SSL: no alternative certificate subject name matches target host name ";
        cases_ = {
            {"trusted", "server", "ca", "", "", ""},
            {"wrong name", "other-name", "ca", "hostname mismatch (verify error 62)", name_mismatch + "'127.0.0.1'",
             "/CN=other.invalid"},
            {"unknown issuer", "server", "other-ca", "unable to get local issuer certificate (verify error 20)",
             "unable to get local issuer certificate (verify error 20)", "/CN=localhost"},
            {"self-signed", "self-signed", "ca", "self-signed certificate (verify error 18)",
             "self-signed certificate (verify error 18)", "/CN=localhost"},
        };
        if (expired_) {
            cases_.push_back({"expired", "expired", "ca", "certificate has expired (verify error 10)",
                              "certificate has expired (verify error 10)", "/CN=localhost"});
        }
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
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
        ExpectRefusedLine(log, lines[1], "Send https msg, ", c.http_reason, c.subject);
    }
    SkipWithoutExpired();
}

TEST_F(CertificateRefusal, MailSenderLogsTheReasonAfterTheFailedTransferLines) {
    for (const Case& c : cases_) {
        SCOPED_TRACE(c.what);
        SmtpPeer::Options options;
        options.tls = "starttls";
        options.certificate = pki_.File(c.leaf + ".crt");
        options.key = pki_.File(c.leaf + ".key");
        SmtpPeer peer(options);
        ASSERT_TRUE(peer.ok()) << peer.Log();
        // The mail sender trusts the system file, which the environment names here.
        ::setenv("SSL_CERT_FILE", pki_.File(c.trusted + ".crt").c_str(), 1);
        CSmtpSendMail mail;
        mail.SetSmtpServer("", "", peer.host(), peer.port());
        mail.SetMailEncryptMode(EncryptTls);
        mail.SetSendMail("sender@example.test");
        mail.AddRecvMail({"to@example.test"});
        LogCapture log;
        testing::internal::CaptureStdout();
        const bool ok = mail.SendMail();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mail.GetLastError(), CSmtpSendMail::SmtpErrNone);
        if (c.mail_reason.empty()) {
            EXPECT_TRUE(ok) << out;
            EXPECT_EQ(peer.Mails().size(), 1u);
            EXPECT_FALSE(log.Contains("certificate refused"));
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(peer.Mails().empty());
        EXPECT_EQ(out.rfind("send mail failed, err no:60, curl info:2097177, os error number:", 0), 0u) << out;
        EXPECT_EQ(out.find("certificate refused"), std::string::npos) << out;
        // The transfer's own line, libcurl's words for it, then the certificate's reason.
        const auto lines = LinesFrom(log, "smtp send mail failed.err no:60 curl info:2097177 os error number:");
        ASSERT_GE(lines.size(), 3u);
        EXPECT_NE(lines[1].find("]smtp send mail failed, curl error: "), std::string::npos) << lines[1];
        ExpectRefusedLine(log, lines[2], "smtp send mail, ", c.mail_reason, c.subject);
    }
    SkipWithoutExpired();
}

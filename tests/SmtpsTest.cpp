// The SMTPS port: implicit TLS on port 465 for modes 1 and 2, plain SMTP there for mode 0.
// Port 465 needs root; each test takes a loopback address of its own (127.x.y.z), so runs
// in parallel do not meet.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "VeskNet/Smtp.h"
#include "support/PythonModules.h"
#include "support/SmtpPeer.h"
#include "support/TestPki.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("aiosmtpd.smtp");

using Vesk::Net::CSmtpSendMail;
using Vesk::Net::EncryptMode;
using VeskTest::SmtpPeer;

namespace {

// Runs the mail sender against a peer on the SMTPS port, where the encryption mode alone decides
// whether the session starts with TLS. SetUp first finds a free loopback address, then makes a
// certificate for exactly that address, and PeerOn465 combines both into the options of a server.
// Send delivers a fixed mail and leaves the printed text in out_, which the checks read before the
// next call overwrites it.
constexpr unsigned short kSmtpsPort = 465;

// A loopback address other than 127.0.0.1 on which port 465 is free a moment ago.
std::string FreeLoopbackAddressForSmtps() {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> octet(1, 254);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string address = "127." + std::to_string(octet(random)) + "." + std::to_string(octet(random)) + "." +
                                    std::to_string(octet(random));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(kSmtpsPort);
        ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
        // Binding without listening is enough to see whether the port is taken. Without the right
        // to use ports below 1024 it fails for all addresses, so the check for root must come
        // first.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0;
        ::close(fd);
        if (free) return address;
    }
    return "";
}

class Smtps : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once and the test body does not run; TearDown still does.
        if (::geteuid() != 0) GTEST_SKIP() << "binding port 465 needs root; the SMTPS tests run as root in CI";
        address_ = FreeLoopbackAddressForSmtps();
        ASSERT_FALSE(address_.empty());
        ASSERT_TRUE(pki_.ok()) << pki_.error();
        // The client connects by address, so the certificate needs that address as an IP entry
        // among its alternative names. This is why the address is chosen first.
        ASSERT_TRUE(pki_.MakeLeaf("smtps", "ca", "/CN=" + address_, "IP:" + address_));
        ::setenv("SSL_CERT_FILE", pki_.File("ca.crt").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    SmtpPeer::Options PeerOn465(const std::string& tls) const {
        SmtpPeer::Options options;
        options.host = address_;
        options.port = kSmtpsPort;
        options.tls = tls;
        options.certificate = pki_.File("smtps.crt");
        options.key = pki_.File("smtps.key");
        return options;
    }

    bool Send(const SmtpPeer& peer, EncryptMode mode, const std::string& user = "", const std::string& password = "") {
        CSmtpSendMail mail;
        mail.SetSmtpServer(user, password, peer.host(), peer.port());
        mail.SetMailEncryptMode(mode);
        mail.SetSendMail("sender@example.test");
        mail.AddRecvMail({"to@example.test"});
        mail.AddBCCRecvMail({"bcc@example.test"});
        mail.SetBodyContent("over port 465");
        testing::internal::CaptureStdout();
        const bool ok = mail.SendMail();
        out_ = testing::internal::GetCapturedStdout();
        return ok;
    }

    VeskTest::TestPki pki_;
    std::string address_;
    std::string out_;
};

}  // namespace

// The peer accepts a login but does not demand one, so the first mail goes without and the second
// with it.
TEST_F(Smtps, ModesOneAndTwoSpeakTlsFromTheFirstByte) {
    SmtpPeer::Options options = PeerOn465("smtps");
    options.login = "user:secret";
    SmtpPeer peer(options);
    ASSERT_TRUE(peer.ok()) << peer.Log();
    ASSERT_TRUE(Send(peer, Vesk::Net::EncryptSsl)) << out_ << peer.Log();
    ASSERT_TRUE(Send(peer, Vesk::Net::EncryptTls, "user", "secret")) << out_ << peer.Log();
    const auto mails = peer.Mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& mail : mails) {
        EXPECT_TRUE(mail.tls);
        EXPECT_EQ(mail.recipients, (std::vector<std::string>{"to@example.test", "bcc@example.test"}));
        EXPECT_EQ(mail.parts.at(0).data, "over port 465");
    }
    EXPECT_EQ(mails[0].auth, "none");
    // The leading space makes the match cover a mechanism followed by the name, as in "PLAIN
    // user".
    EXPECT_NE(mails[1].auth.find(" user"), std::string::npos) << mails[1].auth;

    // The wrong login fails there too.
    EXPECT_FALSE(Send(peer, Vesk::Net::EncryptTls, "user", "wrong"));
    // 67 is libcurl's code for a denied login.
    EXPECT_EQ(out_.rfind("send mail failed, err no:67, ", 0), 0u) << out_;
}

TEST_F(Smtps, ModeZeroSpeaksPlainSmtpOnPort465) {
    SmtpPeer plain(PeerOn465("none"));
    ASSERT_TRUE(plain.ok()) << plain.Log();
    ASSERT_TRUE(Send(plain, Vesk::Net::EncryptNone)) << out_ << plain.Log();
    ASSERT_EQ(plain.Mails().size(), 1u);
    EXPECT_FALSE(plain.Mails()[0].tls);
    // TLS from the first byte meets a plain server: the handshake fails, nothing is sent.
    EXPECT_FALSE(Send(plain, Vesk::Net::EncryptSsl));
    // 35 is libcurl's code for a failed TLS handshake. The mail count below stays at 1, so there
    // was no fallback to plain SMTP.
    EXPECT_EQ(out_.rfind("send mail failed, err no:35, ", 0), 0u) << out_;
    EXPECT_EQ(plain.Mails().size(), 1u);
}

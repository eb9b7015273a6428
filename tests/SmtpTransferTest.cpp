// The mail sender against aiosmtpd: delivery and parsing of the received mail, the envelope,
// STARTTLS, logins, failures and refused texts, with swaks as a cross-check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Smtp/SmtpSendMailAccess.h"
#include "SmtpTestUtil.h"
#include "VeskNet/Smtp.h"
#include "support/LogCapture.h"
#include "support/Peer.h"
#include "support/PythonModules.h"
#include "support/SmtpPeer.h"
#include "support/TestPki.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("aiosmtpd.smtp");

using Vesk::Net::CSmtpSendMail;
using Vesk::Net::EncryptMode;
using Vesk::Net::SmtpSendMailAccess;
using VeskTest::ReceivedMail;
using VeskTest::SmtpPeer;

namespace {

// Sends mails through CSmtpSendMail to SmtpPeer servers that the tests start, and compares what
// the peers recorded with what was set on the mail object. Address fills in a minimal mail, Send
// runs the call and hands back its result, printed text and duration, and the peer's Mails() then
// gives the received side. The fixture points SSL_CERT_FILE at the root certificate of its own
// test PKI before a test body runs. That variable and the captured standard output belong to the
// whole process, so these helpers must not be used from several threads at once.
struct Sent {
    bool ok = false;
    std::string out;  // standard output during the call
    double seconds = 0;
};

// GoogleTest allows one stdout capture at a time, so calls must not nest or overlap, and nothing
// may return between the start of the capture and GetCapturedStdout. The duration comes from the
// steady clock, which a change of the system time does not disturb.
Sent Send(CSmtpSendMail& mail) {
    Sent sent;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    sent.ok = mail.SendMail();
    sent.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sent.out = testing::internal::GetCapturedStdout();
    return sent;
}

// A small mail to one recipient of the peer.
void Address(CSmtpSendMail& mail, const SmtpPeer& peer, const std::string& user = "",
             const std::string& password = "") {
    mail.SetSmtpServer(user, password, peer.host(), peer.port());
    mail.SetSendMail("sender@example.test");
    mail.AddRecvMail({"to@example.test"});
    mail.SetBodyContent("short");
}

// Builds the whole printed line for an exact comparison, without a line end. For code 7 and system
// error 111 it gives "send mail failed, err no:7, curl info:2097177, os error number:111".
std::string TransferFailure(int code, int os_error) {
    return "send mail failed, err no:" + std::to_string(code) +
           ", curl info:2097177, os error number:" + std::to_string(os_error);
}

// The leaf name selects a matching pair of files, so "other-name" gives other-name.crt and
// other-name.key. The mode goes into the options unchanged, and the other options keep their
// defaults for the caller to adjust.
SmtpPeer::Options Tls(const VeskTest::TestPki& pki, const std::string& mode, const std::string& leaf = "server") {
    SmtpPeer::Options options;
    options.tls = mode;
    options.certificate = pki.File(leaf + ".crt");
    options.key = pki.File(leaf + ".key");
    return options;
}

class SmtpTransfer : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests can use the
    // PKI files without checking them again.
    void SetUp() override {
        ASSERT_TRUE(pki_.ok()) << pki_.error();
        ::setenv("SSL_CERT_FILE", pki_.File("ca.crt").c_str(), 1);
    }
    // Removes the variable instead of restoring an earlier value. It also runs after a failed
    // SetUp, where unsetting a variable that was not set does no harm.
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    VeskTest::TestPki pki_;
};

}  // namespace

TEST_F(SmtpTransfer, MailArrivesWholeAndParses) {
    SmtpPeer peer(SmtpPeer::Options{});
    ASSERT_TRUE(peer.ok()) << peer.Log();
    VeskTest::TempDir dir;
    const std::string big = SmtpTest::Bytes(1 << 20, 11);
    const std::string memory = std::string("zero\0bytes\0inside", 17) + SmtpTest::Bytes(300, 12);
    struct File {
        std::string name;
        std::string data;
        std::string type;
    };
    const std::vector<File> files = {
        {"empty.txt", "", "text/plain"},
        {"exact.xml", SmtpTest::Bytes(54, 13), "text/xml"},
        {"over.html", SmtpTest::Bytes(55, 14), "text/html"},
        {"big.jpeg", big, "image/jpeg"},
        {"b.png", "png", "image/png"},
        {"c.gif", "gif", "image/gif"},
        {"d.exe", "exe", "application/x-msdownload"},
        {"e.jpg", "jpg", "application/octet-stream"},
        {"R\xc3\xa9sum\xc3\xa9 of a rather long file name that needs several words.txt", "cv", "text/plain"},
    };
    CSmtpSendMail mail;
    mail.SetSmtpServer("", "", peer.host(), peer.port());
    mail.SetSendMail("sender@example.test");
    ASSERT_TRUE(mail.SetSendName("The Sender"));
    mail.AddRecvMail({"a@example.test", "b@example.test"});
    mail.AddCCRecvMail({"c@example.test"});
    mail.AddBCCRecvMail({"d@example.test", "e@example.test"});
    const std::string subject =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x82\xac and a subject long enough to be folded over several lines";
    ASSERT_TRUE(mail.SetSubject(subject));
    // A line of one dot and a zero byte in the body.
    const std::string body = std::string("Hello,\r\n.\r\n..two dots\r\nzero \0 byte\r\nend", 39);
    mail.SetBodyContent(body);
    for (const auto& file : files) {
        dir.Write(file.name, file.data);
        mail.AddAttachment(dir.File(file.name));
    }
    ASSERT_TRUE(mail.AddAttachment("memory.bin", memory.data(), static_cast<unsigned>(memory.size())));

    const Sent sent = Send(mail);
    ASSERT_TRUE(sent.ok) << sent.out << peer.Log();
    EXPECT_EQ(sent.out, "");
    EXPECT_EQ(mail.GetLastError(), CSmtpSendMail::SmtpErrNone);

    const auto mails = peer.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const ReceivedMail& got = mails[0];
    EXPECT_EQ(got.raw, SmtpSendMailAccess::Message(mail));
    // The attachments are written while the transfer runs: what arrives is what the composer
    // writes at once.
    CSmtpSendMail composed(mail);
    ASSERT_TRUE(SmtpSendMailAccess::CreatMessage(composed));
    EXPECT_TRUE(got.raw == SmtpSendMailAccess::Message(composed));
    EXPECT_EQ(got.from, "sender@example.test");
    EXPECT_EQ(got.recipients, (std::vector<std::string>{"a@example.test", "b@example.test", "c@example.test",
                                                        "d@example.test", "e@example.test"}));
    EXPECT_FALSE(got.tls);
    EXPECT_EQ(got.auth, "none");
    EXPECT_EQ(got.defects, 0);
    EXPECT_EQ(got.Header("From"), "sender@example.test");
    EXPECT_EQ(got.Header("Reply-To"), "sender@example.test");
    EXPECT_EQ(got.Header("To"), "a@example.test, b@example.test");
    EXPECT_EQ(got.Header("Cc"), "c@example.test");
    EXPECT_EQ(got.Header("Subject"), subject);
    EXPECT_EQ(got.Header("X-Mailer"), "The Bat! (v3.02) Professional");
    EXPECT_EQ(got.Header("Mime-Version"), "1.0");
    EXPECT_FALSE(got.HasHeader("Bcc"));
    EXPECT_EQ(got.raw.find("e@example.test"), std::string::npos);

    ASSERT_EQ(got.parts.size(), files.size() + 2);
    EXPECT_EQ(got.parts[0].content_type, "text/plain");
    EXPECT_EQ(got.parts[0].charset, "utf-8");
    EXPECT_EQ(got.parts[0].file_name, "-");
    EXPECT_EQ(got.parts[0].data, body);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& part = got.parts[i + 1];
        EXPECT_EQ(part.content_type, files[i].type) << files[i].name;
        EXPECT_EQ(part.file_name, files[i].name);
        EXPECT_TRUE(part.data == files[i].data) << files[i].name << " differs, " << part.data.size() << " bytes";
    }
    EXPECT_EQ(got.parts.back().content_type, "application/octet-stream");
    EXPECT_EQ(got.parts.back().file_name, "memory.bin");
    EXPECT_TRUE(got.parts.back().data == memory);

    // A second call sends the mail again.
    ASSERT_TRUE(Send(mail).ok);
    const auto twice = peer.Mails();
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[1].raw, got.raw);
}

// Sends one composed message twice, first through the library and then through the swaks program,
// which must be installed. The peer keeps the mails in order of arrival, so index 0 is the
// library's and index 1 is the one from swaks.
TEST_F(SmtpTransfer, SwaksDeliversTheSameMessageWithTheSameEnvelope) {
    SmtpPeer peer(SmtpPeer::Options{});
    ASSERT_TRUE(peer.ok()) << peer.Log();
    CSmtpSendMail mail;
    mail.SetSmtpServer("", "", peer.host(), peer.port());
    mail.SetSendMail("sender@example.test");
    mail.AddRecvMail({"a@example.test"});
    mail.AddCCRecvMail({"b@example.test", "c@example.test"});
    mail.AddBCCRecvMail({"d@example.test"});
    ASSERT_TRUE(mail.SetSubject("cross-check"));
    mail.SetBodyContent("same bytes\r\n.\r\nboth ways");
    const std::string data = SmtpTest::Bytes(1000, 21);
    ASSERT_TRUE(mail.AddAttachment("data.bin", data.data(), static_cast<unsigned>(data.size())));
    ASSERT_TRUE(Send(mail).ok) << peer.Log();

    VeskTest::TempDir dir;
    dir.Write("message.eml", SmtpSendMailAccess::Message(mail));
    int status = -1;
    // swaks takes the envelope from its arguments, not from the message. The Bcc recipient must
    // therefore be named here, and the addresses must follow the library's order To, Cc, Bcc for
    // the recipient lists to compare equal.
    const std::string swaks_out = VeskTest::RunCommand(
        {"swaks", "--server", peer.host(), "--port", std::to_string(peer.port()), "--from", "sender@example.test",
         "--to", "a@example.test,b@example.test,c@example.test,d@example.test", "--data", "@" + dir.File("message.eml"),
         "--silent", "2"},
        &status);
    ASSERT_EQ(status, 0) << swaks_out;

    const auto mails = peer.Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].from, mails[1].from);
    EXPECT_EQ(mails[0].recipients, mails[1].recipients);
    EXPECT_EQ(mails[0].headers, mails[1].headers);
    ASSERT_EQ(mails[0].parts.size(), 2u);
    ASSERT_EQ(mails[1].parts.size(), 2u);
    EXPECT_TRUE(mails[0].parts[1].data == mails[1].parts[1].data);
    EXPECT_TRUE(mails[0].parts[1].data == data);
    // swaks ends the data with a line end of its own.
    EXPECT_EQ(mails[0].raw + "\r\n", mails[1].raw);
}

// Covers which login mechanism is used, when a login is left out and when a refused one fails the
// send. The peers are shared by the cases and keep their mails, so the checks count from the state
// before each case.
TEST_F(SmtpTransfer, LoginOnlyWhenEnabledAndNamed) {
    SmtpPeer::Options both;
    both.login = "user:secret";
    SmtpPeer::Options plain_only = both;
    plain_only.mechanism = "PLAIN";
    SmtpPeer::Options login_only = both;
    login_only.mechanism = "LOGIN";
    SmtpPeer::Options required = both;
    required.auth_required = true;
    SmtpPeer peer_both(both), peer_plain(plain_only), peer_login(login_only), peer_required(required);
    for (const SmtpPeer* peer : {&peer_both, &peer_plain, &peer_login, &peer_required}) {
        ASSERT_TRUE(peer->ok()) << peer->Log();
    }
    struct Case {
        const char* what;
        const SmtpPeer* peer;
        bool enabled;
        std::string user;
        std::string password;
        bool ok;
        // Empty means that no single value is expected: either the send fails and no mail is there
        // to look at, or the peer offers both mechanisms and the choice is left open.
        std::string auth;  // as the peer recorded it
    };
    // A login needs both the switch and a user name; when one is missing the mail goes out without
    // it. That succeeds on a peer where login is optional and fails on the one that requires it.
    const std::vector<Case> cases = {
        {"login", &peer_both, true, "user", "secret", true, ""},
        {"PLAIN", &peer_plain, true, "user", "secret", true, "PLAIN user"},
        {"LOGIN", &peer_login, true, "user", "secret", true, "LOGIN user"},
        {"wrong password", &peer_both, true, "user", "wrong", false, ""},
        {"unknown user", &peer_both, true, "nobody", "secret", false, ""},
        {"login disabled", &peer_both, false, "user", "secret", true, "none"},
        {"empty user name", &peer_both, true, "", "", true, "none"},
        {"required, disabled", &peer_required, false, "user", "secret", false, ""},
        {"required, given", &peer_required, true, "user", "secret", true, ""},
    };
    for (const auto& c : cases) {
        const std::size_t before = c.peer->Mails().size();
        CSmtpSendMail mail;
        Address(mail, *c.peer, c.user, c.password);
        mail.SetAuthEnable(c.enabled);
        const Sent sent = Send(mail);
        EXPECT_EQ(sent.ok, c.ok) << c.what << " " << sent.out;
        EXPECT_LT(sent.seconds, 2.0) << c.what;
        const auto mails = c.peer->Mails();
        ASSERT_EQ(mails.size(), before + (c.ok ? 1 : 0)) << c.what;
        // A failed send adds no mail, so back() would give the mail of an earlier case, or have
        // undefined behaviour on an empty list.
        if (!c.ok) continue;
        if (c.auth.empty()) {
            EXPECT_TRUE(mails.back().auth == "PLAIN user" || mails.back().auth == "LOGIN user") << mails.back().auth;
        } else {
            EXPECT_EQ(mails.back().auth, c.auth) << c.what;
        }
    }
}

// On ports other than 465, EncryptSsl is expected to act like EncryptTls and upgrade through
// STARTTLS, while EncryptNone stays plain even though the server offers the upgrade.
TEST_F(SmtpTransfer, TlsThroughStartTlsOnOtherPorts) {
    SmtpPeer::Options options = Tls(pki_, "starttls");
    options.login = "user:secret";
    options.auth_require_tls = true;
    SmtpPeer with_login(options);
    SmtpPeer without_login(Tls(pki_, "starttls"));
    ASSERT_TRUE(with_login.ok()) << with_login.Log();
    ASSERT_TRUE(without_login.ok()) << without_login.Log();
    struct Case {
        const SmtpPeer* peer;
        EncryptMode mode;
        std::string user;
        bool tls;
        std::string auth;
    };
    // Without TLS the first server offers no AUTH, and the mail goes without a login.
    const std::vector<Case> cases = {
        {&with_login, Vesk::Net::EncryptTls, "user", true, "user"},
        {&with_login, Vesk::Net::EncryptSsl, "user", true, "user"},
        {&with_login, Vesk::Net::EncryptNone, "user", false, "none"},
        {&without_login, Vesk::Net::EncryptTls, "", true, "none"},
    };
    for (const auto& c : cases) {
        CSmtpSendMail mail;
        Address(mail, *c.peer, c.user, "secret");
        mail.SetMailEncryptMode(c.mode);
        const Sent sent = Send(mail);
        ASSERT_TRUE(sent.ok) << c.mode << " " << sent.out << c.peer->Log();
        const auto mails = c.peer->Mails();
        EXPECT_EQ(mails.back().tls, c.tls) << c.mode;
        // Searches for a part of the text, because the peer records the mechanism before the name:
        // "user" matches both "PLAIN user" and "LOGIN user".
        EXPECT_NE(mails.back().auth.find(c.auth), std::string::npos) << c.mode << " " << mails.back().auth;
    }
}

// Four threads send three mails each, twelve in all, with even threads using TLS and odd ones
// plain SMTP at the same time. The object is created inside the loop, so no mail object is shared.
TEST_F(SmtpTransfer, SeparateObjectsSendFromSeparateThreads) {
    SmtpPeer peer(Tls(pki_, "starttls"));
    ASSERT_TRUE(peer.ok()) << peer.Log();
    constexpr int kThreads = 4;
    constexpr int kMails = 3;
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the outer loop changes it while the threads run. The
        // remaining captures are references, valid since the threads are joined before those
        // variables go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kMails; ++i) {
                CSmtpSendMail mail;
                mail.SetSmtpServer("", "", peer.host(), peer.port());
                mail.SetMailEncryptMode(t % 2 == 0 ? Vesk::Net::EncryptTls : Vesk::Net::EncryptNone);
                mail.SetSendMail("thread" + std::to_string(t) + "@example.test");
                mail.AddRecvMail({"to@example.test"});
                const std::string data = SmtpTest::Bytes(5000, static_cast<unsigned>(t * 10 + i));
                mail.AddAttachment("data.bin", data.data(), static_cast<unsigned>(data.size()));
                // Calls SendMail directly, because the Send helper captures the standard output of
                // the whole process and cannot run in parallel.
                if (mail.SendMail()) ++sent;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sent.load(), kThreads * kMails);
    const auto mails = peer.Mails();
    ASSERT_EQ(mails.size(), static_cast<std::size_t>(kThreads * kMails));
    for (const auto& mail : mails) {
        const int t = mail.from[6] - '0';
        EXPECT_EQ(mail.tls, t % 2 == 0) << mail.from;
        // No body was set, yet a body part is still expected in front of the attachment.
        ASSERT_EQ(mail.parts.size(), 2u);
        EXPECT_EQ(mail.parts[1].data.size(), 5000u);
    }
}

TEST_F(SmtpTransfer, FailedTransfersReportCurlsCodeAndLeaveTheLastError) {
    SmtpPeer plain(SmtpPeer::Options{});
    SmtpPeer tls(Tls(pki_, "starttls"));
    SmtpPeer other_name(Tls(pki_, "starttls", "other-name"));
    SmtpPeer self_signed(Tls(pki_, "starttls", "self-signed"));
    for (const SmtpPeer* peer : {&plain, &tls, &other_name, &self_signed}) ASSERT_TRUE(peer->ok()) << peer->Log();
    const unsigned short closed = VeskTest::FreePort();

    struct Case {
        const char* what;
        std::string host;
        unsigned port;
        EncryptMode mode;
        int code;
        int os_error;  // -1: not checked
        std::string ca_file;
        std::string curl_text;  // libcurl's text for the code
        std::string detail;     // in what libcurl wrote about this failure; empty: nothing more
    };
    const std::string bad_certificate = "SSL peer certificate or SSH remote key was not OK";
    const std::vector<Case> cases = {
        {"closed port", "127.0.0.1", closed, Vesk::Net::EncryptNone, 7, 111, "", "Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port " + std::to_string(closed)},
        {"port 0", "127.0.0.1", 0, Vesk::Net::EncryptNone, 3, 0, "", "URL using bad/illegal format or missing URL", ""},
        {"STARTTLS required, not offered", plain.host(), plain.port(), Vesk::Net::EncryptTls, 64, -1, "",
         "Requested SSL level failed", "STARTTLS not supported."},
        {"certificate of another root", tls.host(), tls.port(), Vesk::Net::EncryptTls, 60, -1,
         pki_.File("other-ca.crt"), bad_certificate, "SSL certificate problem: unable to get local issuer certificate"},
        {"self-signed certificate", self_signed.host(), self_signed.port(), Vesk::Net::EncryptSsl, 60, -1, "",
         bad_certificate, "SSL certificate problem: self-signed certificate"},
        {"certificate for another name", other_name.host(), other_name.port(), Vesk::Net::EncryptTls, 60, -1, "",
         bad_certificate, "no alternative certificate subject name matches target host name '127.0.0.1'"},
    };
    for (const auto& c : cases) {
        if (!c.ca_file.empty()) ::setenv("SSL_CERT_FILE", c.ca_file.c_str(), 1);
        CSmtpSendMail mail;
        mail.SetSmtpServer("", "", c.host, c.port);
        mail.SetSendMail("sender@example.test");
        mail.AddRecvMail({"to@example.test"});
        mail.SetMailEncryptMode(c.mode);
        VeskTest::LogCapture log;
        const Sent sent = Send(mail);
        ::setenv("SSL_CERT_FILE", pki_.File("ca.crt").c_str(), 1);
        EXPECT_FALSE(sent.ok) << c.what;
        EXPECT_EQ(mail.GetLastError(), CSmtpSendMail::SmtpErrNone) << c.what;
        const std::string prefix = "send mail failed, err no:" + std::to_string(c.code) + ", curl info:2097177";
        EXPECT_EQ(sent.out.compare(0, prefix.size(), prefix), 0) << c.what << ": " << sent.out;
        const std::string logged =
            "smtp send mail failed.err no:" + std::to_string(c.code) + " curl info:2097177 os error number:";
        EXPECT_TRUE(log.Contains(logged)) << c.what;

        // libcurl's own words follow on a line of their own, on standard output and in the log.
        const std::size_t end = sent.out.find('\n');
        ASSERT_NE(end, std::string::npos) << c.what << ": " << sent.out;
        if (c.os_error >= 0) {
            EXPECT_EQ(sent.out.substr(0, end), TransferFailure(c.code, c.os_error)) << c.what;
        }
        const std::string added = sent.out.substr(end + 1);
        const std::string words = "curl error: " + c.curl_text;
        if (c.detail.empty()) {
            EXPECT_EQ(added, "send mail failed, " + words + "\n") << c.what;
        } else {
            EXPECT_EQ(added.rfind("send mail failed, " + words + " (", 0), 0u) << c.what << ": " << added;
            EXPECT_NE(added.find(c.detail), std::string::npos) << c.what << ": " << added;
            EXPECT_EQ(added.substr(added.size() - 2), ")\n") << c.what << ": " << added;
            EXPECT_EQ(added.find('\n'), added.size() - 1) << c.what << ": " << added;
        }
        const auto lines = log.LinesAt("ERROR", "smtp send mail failed, " + words);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find(c.detail), std::string::npos) << c.what << ": " << lines[0];
        const auto all = log.DebugLines();
        for (std::size_t i = 0; i + 1 < all.size(); ++i) {
            if (all[i].find(logged) != std::string::npos) {
                EXPECT_EQ(all[i + 1], lines[0]) << c.what << ": not right after the transfer's line";
            }
        }
    }
    for (const SmtpPeer* peer : {&plain, &tls, &other_name, &self_signed}) EXPECT_TRUE(peer->Mails().empty());

    // A success after a failure keeps the code of that failure.
    CSmtpSendMail mail;
    Address(mail, plain);
    EXPECT_FALSE(mail.AddAttachment("none", nullptr, 0));
    ASSERT_TRUE(Send(mail).ok);
    EXPECT_EQ(mail.GetLastError(), CSmtpSendMail::SmtpErrAttachment);
}

TEST_F(SmtpTransfer, StalledServerIsBoundedByTheTotalTimeout) {
    // libcurl says QUIT when it lets the connection go, after the transfer: that wait must
    // come out of the same total of 3 s, not after it (which made the call last 6 s, or 3 s
    // and the transfer's time after a delivery).
    struct Case {
        const char* what;
        SmtpPeer::Options options;
        EncryptMode mode;
        bool delivered;
        double limit;  // seconds: the total and room for a loaded machine, or the total alone
    };
    std::vector<Case> cases = {
        {"data never answered", SmtpPeer::Options{}, Vesk::Net::EncryptNone, false, 3.6},
        {"data never answered, STARTTLS", Tls(pki_, "starttls"), Vesk::Net::EncryptTls, false, 3.6},
        {"QUIT never answered", SmtpPeer::Options{}, Vesk::Net::EncryptNone, true, 3.0},
    };
    cases[0].options.stall_data = cases[1].options.stall_data = true;
    cases[2].options.stall_quit = true;
    for (const auto& c : cases) {
        SmtpPeer peer(c.options);
        ASSERT_TRUE(peer.ok()) << c.what << ": " << peer.Log();
        CSmtpSendMail mail;
        Address(mail, peer);
        mail.SetMailEncryptMode(c.mode);
        mail.SetTimeout(5, 3);
        const Sent sent = Send(mail);
        EXPECT_EQ(sent.ok, c.delivered) << c.what;
        if (c.delivered) {
            EXPECT_EQ(peer.Mails().size(), 1u) << c.what;
            EXPECT_TRUE(sent.out.empty()) << c.what << ": " << sent.out;
            // The goodbye still goes out; only its answer is not waited for.
            const auto quit_seen = [&peer] {
                const auto events = peer.Events();
                return !events.empty() && events.back() == "quit";
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!quit_seen() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(quit_seen()) << c.what;
        } else {
            EXPECT_GE(sent.seconds, 2.9) << c.what;
            EXPECT_EQ(sent.out.rfind("send mail failed, err no:28, ", 0), 0u) << c.what << ": " << sent.out;
        }
        EXPECT_LT(sent.seconds, c.limit) << c.what;
    }
}

// Every line end of the body reaches the server as CR LF: a bare LF or CR would end the
// data early at a server that takes it for a line end, and what follows would be read as
// commands. Lines that start with a dot arrive as written.
TEST_F(SmtpTransfer, BodyLineEndsTravelAsCrLf) {
    SmtpPeer peer(SmtpPeer::Options{});
    ASSERT_TRUE(peer.ok()) << peer.Log();
    const std::string smuggled = "MAIL FROM:<spy@example.test>\r\nRCPT TO:<spy@example.test>\r\nDATA\r\nsmuggled";
    const struct {
        std::string body;
        std::string received;
    } cases[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"one\rtwo", "one\r\ntwo"},
        {"one\r\ntwo", "one\r\ntwo"},
        {"\n\r\r\n", "\r\n\r\n\r\n"},
        {"hi\n.\r\n" + smuggled + "\r\n.\r\n", "hi\r\n.\r\n" + smuggled + "\r\n.\r\n"},
        {"hi\r.\r" + smuggled, "hi\r\n.\r\n" + smuggled},
        {".first\n..second\n.", ".first\r\n..second\r\n."},
    };
    for (const auto& c : cases) {
        CSmtpSendMail mail;
        Address(mail, peer);
        mail.SetBodyContent(c.body);
        ASSERT_TRUE(Send(mail).ok) << c.received;
    }
    const auto mails = peer.Mails();
    ASSERT_EQ(mails.size(), std::size(cases));
    for (std::size_t i = 0; i < mails.size(); ++i) {
        const std::string& raw = mails[i].raw;
        const std::string text = "Content-Transfer-Encoding: 7BIT\r\n\r\n" + cases[i].received + "\r\n--simple_boundary";
        EXPECT_NE(raw.find(text), std::string::npos) << cases[i].received << " in\n" << raw;
        for (std::size_t at = 0; at < raw.size(); ++at) {
            const bool bare_lf = raw[at] == '\n' && (at == 0 || raw[at - 1] != '\r');
            const bool bare_cr = raw[at] == '\r' && (at + 1 == raw.size() || raw[at + 1] != '\n');
            EXPECT_FALSE(bare_lf || bare_cr) << cases[i].received << ": at " << at << " of\n" << raw;
            if (bare_lf || bare_cr) break;
        }
        EXPECT_EQ(mails[i].recipients, std::vector<std::string>{"to@example.test"});
    }
}

// libcurl reads the data a buffer at a time (256 KiB as the sender sets it, 64 KiB by default)
// and doubles leading dots as it goes: dotted lines of every length and alignment around those
// reads, with large attachments behind them, arrive as composed.
TEST_F(SmtpTransfer, DottedLinesAcrossReadsArriveAsComposed) {
    SmtpPeer peer(SmtpPeer::Options{});
    ASSERT_TRUE(peer.ok()) << peer.Log();
    VeskTest::TempDir dir;
    const std::string data = SmtpTest::Bytes(200000, 21);
    dir.Write("data.bin", data);
    std::string body;
    while (body.size() < 600000) body += ".\r\n..\r\n.ab\r\n\r\n.\n";
    CSmtpSendMail mail;
    Address(mail, peer);
    mail.SetBodyContent(body);
    mail.AddAttachment(dir.File("data.bin"));
    ASSERT_TRUE(mail.AddAttachment("memory.bin", data.data(), 70000));
    ASSERT_TRUE(Send(mail).ok) << peer.Log();
    CSmtpSendMail composed(mail);
    ASSERT_TRUE(SmtpSendMailAccess::CreatMessage(composed));
    const auto mails = peer.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].raw == SmtpSendMailAccess::Message(composed));
    ASSERT_EQ(mails[0].parts.size(), 3u);
    EXPECT_TRUE(mails[0].parts[1].data == data);
    EXPECT_TRUE(mails[0].parts[2].data == data.substr(0, 70000));
}

// A server that resets the connection during the data or instead of answering it: the call
// fails with libcurl's code, and the writes that meet the gone connection (the rest of the data,
// TLS's goodbye after the failed read) never raise SIGPIPE, which would end the host.
TEST_F(SmtpTransfer, ServerGoneDuringTheDataFailsWithoutASignal) {
    struct Case {
        const char* what;
        const char* when;  // the peer's mode: mid (during the data) or end (after it)
        EncryptMode mode;
    };
    const Case cases[] = {
        {"plain, during the data", "mid", Vesk::Net::EncryptNone},
        {"STARTTLS, during the data", "mid", Vesk::Net::EncryptTls},
        {"plain, data unanswered", "end", Vesk::Net::EncryptNone},
        {"STARTTLS, data unanswered", "end", Vesk::Net::EncryptTls},
    };
    // Far more than the socket buffers take before the reset arrives.
    const std::string data = SmtpTest::Bytes(8 << 20, 9);
    for (const auto& c : cases) {
        const unsigned short port = VeskTest::FreePort();
        std::vector<std::string> argv = {VeskTest::kPython, VeskTest::PeerScript("smtp_drop_peer.py"),
                                         std::to_string(port), c.when};
        if (c.mode != Vesk::Net::EncryptNone) argv.insert(argv.end(), {pki_.File("server.crt"), pki_.File("server.key")});
        VeskTest::PeerProcess peer;
        ASSERT_TRUE(peer.StartAndWait(argv, "127.0.0.1", port)) << c.what;
        CSmtpSendMail mail;
        mail.SetSmtpServer("", "", "127.0.0.1", port);
        mail.SetSendMail("sender@example.test");
        mail.AddRecvMail({"to@example.test"});
        mail.SetMailEncryptMode(c.mode);
        ASSERT_TRUE(mail.AddAttachment("big.bin", data.data(), static_cast<unsigned>(data.size())));
        const Sent sent = Send(mail);
        EXPECT_FALSE(sent.ok) << c.what;
        EXPECT_EQ(sent.out.rfind("send mail failed, err no:", 0), 0u) << c.what << ": " << sent.out;
    }
}

// A transfer that ends before the data (no server, a refused recipient) still leaves the whole
// message composed, as the composer writes it.
TEST_F(SmtpTransfer, MessageIsWholeAfterATransferThatEndsEarly) {
    VeskTest::TempDir dir;
    const std::string data = SmtpTest::Bytes(100000, 22);
    dir.Write("data.bin", data);
    CSmtpSendMail mail;
    mail.SetSmtpServer("", "", "127.0.0.1", VeskTest::FreePort());
    mail.SetSendMail("sender@example.test");
    mail.AddRecvMail({"to@example.test"});
    mail.AddAttachment(dir.File("data.bin"));
    ASSERT_TRUE(mail.AddAttachment("memory.bin", data.data(), 60000));
    EXPECT_FALSE(Send(mail).ok);
    CSmtpSendMail composed(mail);
    ASSERT_TRUE(SmtpSendMailAccess::CreatMessage(composed));
    EXPECT_TRUE(SmtpSendMailAccess::Message(mail) == SmtpSendMailAccess::Message(composed));
    EXPECT_GT(SmtpSendMailAccess::Message(mail).size(), 160000u);
}

TEST_F(SmtpTransfer, RefusedTextsNeverReachTheServer) {
    SmtpPeer peer(SmtpPeer::Options{});
    ASSERT_TRUE(peer.ok()) << peer.Log();
    VeskTest::TempDir dir;
    dir.Write("a.txt", "a");
    const std::string injected = "x@example.test>\r\nRCPT TO:<spy@example.test";
    using Setter = void (*)(CSmtpSendMail&, const std::string&);
    const std::vector<std::pair<const char*, Setter>> composer_refused = {
        {"sender", [](CSmtpSendMail& m, const std::string& v) { m.SetSendMail(v); }},
        {"To", [](CSmtpSendMail& m, const std::string& v) { m.AddRecvMail({v}); }},
        {"Cc", [](CSmtpSendMail& m, const std::string& v) { m.AddCCRecvMail({v}); }},
        {"Bcc", [](CSmtpSendMail& m, const std::string& v) { m.AddBCCRecvMail({v}); }},
        {"path", [](CSmtpSendMail& m, const std::string& v) { m.AddAttachment(v + "\n"); }},
    };
    for (const auto& [what, set] : composer_refused) {
        CSmtpSendMail mail;
        Address(mail, peer);
        set(mail, injected);
        const Sent sent = Send(mail);
        EXPECT_FALSE(sent.ok) << what;
        EXPECT_EQ(sent.out, "smtp send mail, create message failed.\n") << what;
        EXPECT_EQ(mail.GetLastError(), CSmtpSendMail::SmtpErrMessage) << what;
    }
    // A missing attachment file fails in the composer as well, with last error 1, also after
    // one that can be read: before anything is sent.
    for (const bool readable_first : {false, true}) {
        CSmtpSendMail missing;
        Address(missing, peer);
        if (readable_first) missing.AddAttachment(dir.File("a.txt"));
        missing.AddAttachment(dir.File("missing.txt"));
        const Sent sent = Send(missing);
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.out,
                  "open attachment failed:" + dir.File("missing.txt") + "\nsmtp send mail, create message failed.\n");
        EXPECT_EQ(missing.GetLastError(), CSmtpSendMail::SmtpErrMessage);
        EXPECT_TRUE(peer.Events().empty()) << readable_first;
    }

    // Refused by their setters: the mail goes out without them.
    CSmtpSendMail mail;
    Address(mail, peer);
    EXPECT_FALSE(mail.SetSubject("hi\r\nBcc: spy@example.test"));
    EXPECT_FALSE(mail.SetSendName("name\r\nX-Injected: 1"));
    EXPECT_FALSE(mail.AddAttachment("a\r\nX-Injected: 1", "a", 1));
    ASSERT_TRUE(Send(mail).ok);
    const auto mails = peer.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"to@example.test"});
    EXPECT_FALSE(mails[0].HasHeader("Bcc"));
    EXPECT_FALSE(mails[0].HasHeader("X-Injected"));
    EXPECT_EQ(mails[0].parts.size(), 1u);
}

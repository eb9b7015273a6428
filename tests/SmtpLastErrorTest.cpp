// What GetLastError() reports after each kind of failure, against aiosmtpd: the composer's
// and the setters' refusals, an option libcurl refuses, and failed transfers, which set none.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "VeskNet/Smtp.h"
#include "support/LogCapture.h"
#include "support/Peer.h"
#include "support/PythonModules.h"
#include "support/SmtpPeer.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("aiosmtpd.smtp");

using Vesk::Net::CSmtpSendMail;
using VeskTest::SmtpPeer;

// Runs a table of cases against one peer. Each case prepares a new mail and sends it, then
// compares five things: the result, the last error, the mails the peer took, whether a dialogue
// began, and in some cases the log. The result and the last error are checked apart because they
// can disagree: a failed transfer leaves SmtpErrNone, and a mail that was sent can still carry the
// code of a refused setter.
TEST(SmtpLastError, EachKindOfFailureGivesItsCode) {
    SmtpPeer::Options options;
    // The peer knows this one login. Cases with an empty user name are accepted without it, while
    // "login refused" sends a wrong password.
    options.login = "user:secret";
    SmtpPeer peer(options);
    ASSERT_TRUE(peer.ok()) << peer.Log();
    VeskTest::TempDir dir;
    // Taken as a port with no listener. The number is kept because it is part of the log text
    // expected below.
    const unsigned short closed = VeskTest::FreePort();
    const std::string host = peer.host();
    const unsigned port = peer.port();

    using Prepare = std::function<void(CSmtpSendMail&)>;
    // A mail the peer takes, to which each case adds its fault.
    const auto mail_to = [host](unsigned server_port) {
        // The inner lambda captures host and port by value, because it is called long after
        // mail_to has returned and its parameter is gone.
        return [host, server_port](CSmtpSendMail& mail) {
            mail.SetSmtpServer("", "", host, server_port);
            mail.SetSendMail("sender@example.test");
            mail.AddRecvMail({"to@example.test"});
        };
    };
    const Prepare good = mail_to(port);
    struct Case {
        const char* what;
        Prepare prepare;
        bool sent;
        CSmtpSendMail::SmtpErrorCode last_error;
        bool reaches_server;
        // Empty means that the log of the case is not looked at. The default lets most entries
        // leave the field out.
        std::vector<std::string> logged = {};  // log lines, one after the other
    };
    const std::vector<Case> cases = {
        {"nothing fails", good, true, CSmtpSendMail::SmtpErrNone, true},
        // Failed transfers.
        {"server not reachable",
         mail_to(closed),
         false,
         CSmtpSendMail::SmtpErrNone,
         false,
         {"smtp send mail failed.err no:7 curl info:2097177 os error number:111",
          "smtp send mail failed, curl error: Couldn't connect to server (Failed to connect to 127.0.0.1 port " +
              std::to_string(closed)}},
        {"login refused",
         [&](CSmtpSendMail& mail) {
             good(mail);
             // Called after good, so these settings replace the ones without a login. The peer is
             // reached and refuses, which counts as a failed transfer and sets no code.
             mail.SetSmtpServer("user", "wrong", host, port);
         },
         false, CSmtpSendMail::SmtpErrNone, true},
        {"refused setter, then a failed transfer",
         [&](CSmtpSendMail& mail) {
             mail_to(closed)(mail);
             // The refused subject sets SmtpErrMessage. The connection then fails without setting
             // a code of its own, so the earlier one is what GetLastError still gives.
             mail.SetSubject("a\rb");
         },
         false, CSmtpSendMail::SmtpErrMessage, false},
        // The message cannot be composed.
        {"no sender address",
         [&](CSmtpSendMail& mail) {
             good(mail);
             mail.SetSendMail("");
         },
         false, CSmtpSendMail::SmtpErrMessage, false},
        {"no To recipient",
         [&](CSmtpSendMail& mail) {
             // Sets up the mail by hand instead of calling good, which would add a To address. A
             // Cc address alone must not be enough.
             mail.SetSmtpServer("", "", host, port);
             mail.SetSendMail("sender@example.test");
             mail.AddCCRecvMail({"cc@example.test"});
         },
         false, CSmtpSendMail::SmtpErrMessage, false},
        {"line break in an address",
         [&](CSmtpSendMail& mail) {
             good(mail);
             mail.AddBCCRecvMail({"a@example.test\r\nRCPT TO:<b@example.test>"});
         },
         false, CSmtpSendMail::SmtpErrMessage, false},
        {"attachment file missing",
         [&](CSmtpSendMail& mail) {
             good(mail);
             mail.AddAttachment(dir.File("missing.txt"));
         },
         false, CSmtpSendMail::SmtpErrMessage, false},
        {"attachment path names a directory",
         [&](CSmtpSendMail& mail) {
             good(mail);
             mail.AddAttachment(dir.path());
         },
         false, CSmtpSendMail::SmtpErrMessage, false},
        // Refused by a setter: the mail still goes, without what was refused.
        {"subject with a line break",
         [&](CSmtpSendMail& mail) {
             good(mail);
             EXPECT_FALSE(mail.SetSubject("a\nb"));
         },
         true, CSmtpSendMail::SmtpErrMessage, true},
        {"sender name with a zero byte",
         [&](CSmtpSendMail& mail) {
             good(mail);
             // The length is given because a string built from the bare literal would end before
             // the zero byte and the name would be a valid "a".
             EXPECT_FALSE(mail.SetSendName(std::string("a\0b", 3)));
         },
         true, CSmtpSendMail::SmtpErrMessage, true},
        {"attachment name with a line break",
         [&](CSmtpSendMail& mail) {
             good(mail);
             EXPECT_FALSE(mail.AddAttachment("a\nb", "x", 1));
         },
         true, CSmtpSendMail::SmtpErrMessage, true},
        {"in-memory attachment without a buffer",
         [&](CSmtpSendMail& mail) {
             good(mail);
             // The missing buffer gives SmtpErrAttachment, whereas the refused name above gives
             // SmtpErrMessage. In both cases the mail goes out without the attachment.
             EXPECT_FALSE(mail.AddAttachment("a.bin", nullptr, 1));
         },
         true, CSmtpSendMail::SmtpErrAttachment, true},
        {"in-memory attachment of size 0",
         [&](CSmtpSendMail& mail) {
             good(mail);
             EXPECT_FALSE(mail.AddAttachment("a.bin", "x", 0));
         },
         true, CSmtpSendMail::SmtpErrAttachment, true},
        // libcurl takes no text of more than 8000000 bytes.
        {"an option libcurl refuses",
         [&](CSmtpSendMail& mail) {
             good(mail);
             // The host is one byte over that limit. The option is refused before a connection is
             // made, so this case has a code of its own and no dialogue.
             mail.SetSmtpServer("", "", std::string(8000001, 'a'), port);
         },
         false,
         CSmtpSendMail::SmtpErrOption,
         false,
         {"smtp send mail failed, error:43",
          "smtp send mail failed, curl error: A libcurl function was given a bad argument"}},
    };
    // Clients that began a dialogue; a "quit" of the case before may still be on its way, since
    // the sender does not wait for QUIT's answer.
    const auto dialogues = [&peer] {
        const auto events = peer.Events();
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [](const std::string& e) { return e != "quit"; }));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The peer serves all cases and its totals keep growing, so both are read before the case
        // runs and only the difference counts.
        const std::size_t clients = dialogues();
        const std::size_t mails = peer.Mails().size();
        CSmtpSendMail mail;
        VeskTest::LogCapture log;
        // Holds back what the setters and the sender print, and shows it just when the result is
        // not the expected one.
        testing::internal::CaptureStdout();
        c.prepare(mail);
        const bool sent = mail.SendMail();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sent, c.sent) << out;
        EXPECT_EQ(mail.GetLastError(), c.last_error);
        EXPECT_EQ(peer.Mails().size(), mails + (c.sent ? 1 : 0));
        EXPECT_EQ(dialogues() > clients, c.reaches_server);
        if (!c.logged.empty()) {
            const auto lines = log.DebugLines();
            // Finds the first line with the first expected text. The other texts must then be in
            // the lines directly after it, in the same order.
            std::size_t at = 0;
            while (at < lines.size() && lines[at].find(c.logged[0]) == std::string::npos) ++at;
            // Fails when the text was not found, since at then equals the number of lines. It also
            // keeps the loop below in range: with two texts in five lines, at may be 3 at most.
            ASSERT_LE(at + c.logged.size(), lines.size()) << c.logged[0];
            for (std::size_t i = 0; i < c.logged.size(); ++i) {
                // The texts are parts of a line. The prefix with thread and time is left out, and
                // so is the end of the message from libcurl.
                EXPECT_NE(lines[at + i].find(c.logged[i]), std::string::npos) << lines[at + i];
            }
        }
        // A copy carries the code too.
        EXPECT_EQ(CSmtpSendMail(mail).GetLastError(), c.last_error);
    }
}

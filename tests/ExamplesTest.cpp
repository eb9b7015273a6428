// Each example host runs once against a real local peer and does what its comment says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/NginxPeer.h"
#include "support/Peer.h"
#include "support/PythonModules.h"
#include "support/SmtpPeer.h"
#include "support/TestPki.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client", "aiosmtpd.smtp");

namespace {

// Runs an example with its standard error joined to its output.
std::string RunExample(const std::string& name, const std::vector<std::string>& args, int* status) {
    // The shell gets the program as $0 and the arguments as "$@", so spaces or quotes in them are
    // not parsed again. Because of exec the example replaces the shell, and the status is its own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                     std::string(VESKNET_EXAMPLES_DIR) + "/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    return VeskTest::RunCommand(argv, status);
}

TEST(Examples, UrlBuildingPrintsWhatItBuiltAndTookApart) {
    // Starting at -1 means that a 0 below can only have come from the run.
    int status = -1;
    const std::string out = RunExample("url_building", {}, &status);
    EXPECT_EQ(status, 0);
    // Compared in full, so order and spacing count too. Parameter lines show values unescaped, as
    // in the raw UTF-8 bytes of "q", while the rewritten URL shows the same value as "caf%C3%A9".
    // A parameter without a value is printed differently from one with an empty value.
    EXPECT_EQ(out,
              "built:    https://api.example.org:8443/v1/files/annual%20report.pdf?q=a%26b%20c&sig=x%2By\n"
              "target:   /v1/files/annual%20report.pdf?q=a%26b%20c&sig=x%2By\n"
              "host:     example.org port 80\n"
              "param:    lang = en\n"
              "param:    q = caf\xC3\xA9\n"
              "param:    flag (no value)\n"
              "rewritten: http://user:pw@example.org:8080/search?lang=en&q=caf%C3%A9\n");
}

TEST(Examples, UrlToolShowsHowTextIsTakenApart) {
    int status = -1;
    // The port is 70000 - 65536 = 4464. "%20" shows as a space in the path and is escaped again in
    // the printed form. The second argument is no URL, which is reported in the output and still
    // leaves the exit status at 0.
    const std::string out = RunExample("url_tool", {"ws://[::1]:70000/a%20b?x=1#top", "nonsense"}, &status);
    EXPECT_EQ(status, 0);
    // The surprises the URL header lists: the port wraps, the brackets go, the fragment stays.
    EXPECT_EQ(out,
              "ws://[::1]:70000/a%20b?x=1#top\n"
              "  schema=ws host=::1 port=4464 path=/a b query=x=1#top\n"
              "  printed=ws://::1:4464/a%20b?x=1#top\n"
              "nonsense: not a URL\n");
}

TEST(Examples, HttpsGetVerifiesTheServerAgainstTheGivenRoot) {
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    VeskTest::NginxPeer nginx({pki.File("server.crt"), pki.File("server.key")});
    ASSERT_TRUE(nginx.ok());
    nginx.Serve("hello.txt", "hello over TLS\n");
    // The port is chosen at run time, so the URL can be built only after the peer is up.
    const std::string url = "https://localhost:" + std::to_string(nginx.tls_port()) + "/hello.txt";

    int status = -1;
    std::string out = RunExample("https_get", {url, pki.File("ca.crt")}, &status);
    EXPECT_EQ(status, 0) << out;
    // The body is 15 bytes long with its line end: 5 + 1 + 4 + 1 + 3 + 1.
    EXPECT_NE(out.find("status 200, 15 bytes\nhello over TLS\n"), std::string::npos) << out;

    // Another root: the certificate is refused, with the code the header names.
    out = RunExample("https_get", {url, pki.File("other-ca.crt")}, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("request failed: HttpClient::Error(module=1, code=-7)"), std::string::npos) << out;
}

TEST(Examples, JsonServerAnswersFromItsWorkerThread) {
    const unsigned short port = VeskTest::FreePort();
    VeskTest::TempDir dir;
    VeskTest::PeerProcess server;
    // The server has to be listening before curl runs, since curl is called without retries. The
    // output goes to a file that is checked at the end.
    ASSERT_TRUE(
        server.StartAndWait({std::string(VESKNET_EXAMPLES_DIR) + "/json_server", "127.0.0.1", std::to_string(port)},
                            "127.0.0.1", port, std::chrono::seconds(15), dir.File("server.log")));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    int status = -1;
    std::string out = VeskTest::RunCommand({"curl", "-sS", "-m", "10", base + "/a/b?x=1"}, &status);
    EXPECT_EQ(status, 0);
    // The query "?x=1" is not part of the reported path. The number is 1, so waiting for the port
    // must not have counted as a request.
    EXPECT_EQ(out, "{\"request\":1,\"method\":\"GET\",\"path\":\"/a/b\",\"bodyBytes\":0}\n");
    // The body has 11 bytes: 8 for the quoted word, then a line end, the byte 0x01 and "!". Giving
    // a body makes curl send a POST, and -i adds the response headers to the output for the
    // content type check. The count of 2 shows that it carries on over separate connections.
    out = VeskTest::RunCommand({"curl", "-sS", "-m", "10", "-i", "--data-binary", "\"twelve\"\n\x01!", base + "/p"},
                               &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Content-Type: application/json"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"request\":2,\"method\":\"POST\",\"path\":\"/p\",\"bodyBytes\":11}\n"), std::string::npos)
        << out;
    server.Stop();
    EXPECT_NE(VeskTest::ReadFile(dir.File("server.log")).find("listening on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
}

TEST(Examples, WebSocketClientGetsItsMessagesBack) {
    const unsigned short port = VeskTest::FreePort();
    VeskTest::PeerProcess echo;
    ASSERT_TRUE(echo.StartAndWait({VeskTest::kPython, VeskTest::PeerScript("ws_peer.py"), std::to_string(port)},
                                  "127.0.0.1", port));
    int status = -1;
    const std::string out =
        RunExample("websocket_client", {"ws://127.0.0.1:" + std::to_string(port) + "/echo", "one", "two"}, &status);
    EXPECT_EQ(status, 0) << out;
    // One search for both lines also proves their order and that nothing was printed between them.
    EXPECT_NE(out.find("received: one\nreceived: two\n"), std::string::npos) << out;
}

TEST(Examples, WebSocketEchoServerSendsEveryMessageBack) {
    const unsigned short port = VeskTest::FreePort();
    VeskTest::TempDir dir;
    VeskTest::PeerProcess server;
    ASSERT_TRUE(server.StartAndWait(
        {std::string(VESKNET_EXAMPLES_DIR) + "/websocket_echo_server", "127.0.0.1", std::to_string(port)}, "127.0.0.1",
        port, std::chrono::seconds(15), dir.File("server.log")));
    int status = -1;
    // "hi" as text, then three bytes as binary, then a close.
    const std::string out = VeskTest::RunCommand(
        {VeskTest::kPython, VeskTest::PeerScript("ws_server_client.py"),
         "ws://127.0.0.1:" + std::to_string(port) + "/echo", "text:6869", "binary:00ff10", "wait:2", "close"},
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OPEN\nTEXT 6869\nBINARY 00ff10\nCLOSED 1000\nDONE\n");
    server.Stop();
    const std::string log = VeskTest::ReadFile(dir.File("server.log"));
    EXPECT_NE(log.find("opened from 127.0.0.1, target \"echo\""), std::string::npos) << log;
    EXPECT_NE(log.find(" closed\n"), std::string::npos) << log;
}

TEST(Examples, SendMailDeliversToALocalSink) {
    VeskTest::SmtpPeer sink(VeskTest::SmtpPeer::Options{});
    ASSERT_TRUE(sink.ok()) << sink.Log();
    int status = -1;
    const std::string out = RunExample(
        "send_mail", {sink.host(), std::to_string(sink.port()), "from@example.org", "to@example.org", "Quarterly"},
        &status);
    EXPECT_EQ(status, 0) << out;
    const std::vector<VeskTest::ReceivedMail> mails = sink.Mails();
    // Has to stop the test on failure, because the checks below index the first mail.
    ASSERT_EQ(mails.size(), 1u) << sink.Log();
    EXPECT_EQ(mails[0].from, "from@example.org");
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"to@example.org"});
    EXPECT_EQ(mails[0].Header("Subject"), "Quarterly");
    bool attached = false;
    // Looks through all parts, so the attachment may stand anywhere; name and content must match
    // in the same part.
    for (const auto& part : mails[0].parts)
        attached |= part.file_name == "report.csv" && part.data == "id,value\n1,42\n";
    EXPECT_TRUE(attached) << mails[0].raw;
}

TEST(Examples, FramedTcpMakesOneRoundTrip) {
    int status = -1;
    // No peer is started here, so the example has to run both ends of the connection itself on the
    // given port.
    const std::string out = RunExample("framed_tcp", {std::to_string(VeskTest::FreePort()), "hello frames"}, &status);
    EXPECT_EQ(status, 0) << out;
    // The reply is in capitals, which tells it apart from the text that was sent.
    EXPECT_NE(out.find("reply: HELLO FRAMES\n"), std::string::npos) << out;
}

}  // namespace

// Which connection ends the server logs, on plain and TLS servers alike: one that ends while its
// session waits for the next request writes the failed read at ERROR, the client's normal close
// of a kept connection included; one that the server ends after a reply that closes it writes
// none.
#include "HttpsServerTestUtil.h"

#include "Http/Server/Calls/SessionRegistry.h"
#include "VeskNet/HttpClient.h"

using namespace ServerTest;

namespace {

enum class Ending { ClientCloses, HostCloses, ReplyCloses };

class HttpServerEndLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pki().ok()) << Pki().error();
        log_ = std::make_unique<VeskTest::LogCapture>();
    }
    void TearDown() override {
        CHttpServer::StopServer(handle_);
        Recorder::Get().Reset();
        log_.reset();
    }
    void Start(bool tls) {
        CHttpServer::StopServer(handle_);
        tls_ = tls;
        port_ = VeskTest::FreePort();
        ASSERT_NE(port_, 0);
        if (tls) {
            ASSERT_EQ(CHttpServer::StartHttpsServer(handle_, "127.0.0.1", port_, TlsSettings(), &Recorder::Callback),
                      0);
        } else {
            ASSERT_EQ(CHttpServer::StartHttpServer(handle_, "127.0.0.1", port_, &Recorder::Callback), 0);
        }
    }
    std::string U(const std::string& path) const { return tls_ ? TlsUrl(port_, path) : Url(port_, path); }
    // curl, which ends its connection in order when it exits.
    std::string CurlTo(std::vector<std::string> args) const {
        args.push_back(U("/curl"));
        return tls_ ? CurlTls(args) : Curl(args);
    }

    std::unique_ptr<VeskTest::LogCapture> log_;
    long handle_ = 0;
    unsigned short port_ = 0;
    bool tls_ = false;
};

}  // namespace

TEST_F(HttpServerEndLog, AConnectionThatEndsWhileItWaitsForARequestLogsTheFailedRead) {
    struct Case {
        const char* what;
        Ending ending;
        bool logged;
    };
    const Case cases[] = {
        {"the client ends its kept connection", Ending::ClientCloses, true},
        {"the host closes a kept connection", Ending::HostCloses, true},
        {"the reply closes the connection", Ending::ReplyCloses, false},
    };
    for (bool tls : {false, true}) {
        Start(tls);
        const std::string line = tls ? "exec OnRead failed, error: " : "exec read failed, error: ";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tls ? "TLS, " : "plain, ") + c.what);
            Recorder::Get().Reset();
            Recorder::Get().SetHandler([](long id, HttpServerRecv&) { ReplyAsync(id, "seen"); });
            log_->Clear();
            switch (c.ending) {
                case Ending::ClientCloses:
                    EXPECT_EQ(CurlTo({}), "seen");
                    break;
                case Ending::HostCloses: {
                    // This library's client keeps its connection open after the response.
                    Vesk::Net::HttpClient client;
                    Vesk::Net::CHttpClientRequest request("GET", Vesk::Net::URL(U("/kept")));
                    Vesk::Net::CHttpClientResponse response;
                    Vesk::Net::HttpClient::Error error;
                    ASSERT_TRUE(client.SendRequest(request, &response, &error)) << error;
                    ASSERT_EQ(Recorder::Get().Requests().size(), 1u);
                    EXPECT_EQ(CHttpServer::CloseHttpLink(Recorder::Get().Requests()[0].sessionId), 0);
                    EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
                    break;
                }
                case Ending::ReplyCloses:
                    EXPECT_EQ(CurlTo({"-H", "Connection: close"}), "seen");
                    break;
            }
            if (c.logged) {
                EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, line); }));
                // The client's own end reads as the end of the stream.
                if (c.ending == Ending::ClientCloses && !tls) {
                    EXPECT_TRUE(log_->Contains("end of stream"));
                }
            } else {
                // The session is gone once the close after the reply has run: nothing follows.
                EXPECT_TRUE(WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }));
                EXPECT_FALSE(log_->Contains(line));
            }
        }
    }
}

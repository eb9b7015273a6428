// The bounds on how long a connection may wait for its peer: idle kept connections, requests
// that stop in the middle, and replies the peer never reads. The bounds are shortened here.
#include "HttpServerTestUtil.h"

#include <future>

#include "Http/Server/Sessions/ServerTimeouts.h"

using namespace ServerTest;
using namespace std::chrono_literals;

namespace {

class HttpServerTimeout : public ServerFixture {
protected:
    void SetUp() override {
        saved_ = Vesk::Net::GetServerTimeouts();
        Vesk::Net::ServerTimeouts shortened = saved_;
        shortened.requestHeader = 400ms;
        shortened.bodyRead = 400ms;
        shortened.writeProgress = 400ms;
        shortened.closeGrace = 400ms;
        Vesk::Net::SetServerTimeouts(shortened);
        ServerFixture::SetUp();
    }
    void TearDown() override {
        ServerFixture::TearDown();
        Vesk::Net::SetServerTimeouts(saved_);
    }
    // The session of the one request the host has seen so far.
    long OnlySession() {
        const auto requests = Recorder::Get().Requests();
        return requests.size() == 1 ? requests[0].sessionId : 0;
    }
    // Looked up without touching the session: a close from here would race the bound under test.
    bool Unregistered(long id) {
        return WaitUntil([&] {
            long handle = 0;
            return CHttpServer::GetHandleBySession(handle, id, 1) == 1;
        });
    }
    bool TimedOut(const char* step) {
        const std::string failed = std::string("exec ") + step + " failed, error: ";
        for (const std::string& line : log_->LinesContaining(failed)) {
            if (line.find("timed out") != std::string::npos) return ErrorLogged(*log_, failed);
        }
        return false;
    }

    Vesk::Net::ServerTimeouts saved_;
};

}  // namespace

TEST_F(HttpServerTimeout, ConnectionsThatStopSendingAreClosed) {
    Recorder::Get().SetHandler([](long id, HttpServerRecv&) { ReplyAsync(id, "ok"); });
    struct Case {
        const char* what;
        std::string sent;
        std::string reply;  // what the client receives before the close
    };
    const Case cases[] = {
        {"idle after a reply", Get("/kept"), "ok"},
        {"nothing sent", "", ""},
        {"in the request line", "GET /par", ""},
        {"in the header", "GET /part HTTP/1.1\r\nHost: t\r\nX-A", ""},
        {"in the body", "POST /part HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789", ""},
        {"in a chunked body", "POST /part HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", ""},
    };
    for (const Case& c : cases) {
        log_->Clear();
        VeskTest::RawClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(c.sent));
        std::string received;
        EXPECT_TRUE(client.WaitForClose(received, 5s)) << c.what;
        const std::string body = received.substr(
            received.find("\r\n\r\n") == std::string::npos ? received.size() : received.find("\r\n\r\n") + 4);
        EXPECT_EQ(body, c.reply) << c.what;
        EXPECT_TRUE(WaitUntil([&] { return TimedOut("read"); })) << c.what;
    }
    // Only the complete request reached the host, and its session is gone.
    ASSERT_EQ(Recorder::Get().Requests().size(), 1u);
    EXPECT_TRUE(Unregistered(OnlySession()));
}

TEST_F(HttpServerTimeout, ABodyThatKeepsComingIsNotCutOff) {
    // Each read of the body comes well within the bound, the whole body does not.
    Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, std::to_string(recv.bodyLen)); });
    VeskTest::RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send("POST /slow HTTP/1.1\r\nHost: t\r\nContent-Length: 12\r\n\r\n"));
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(client.Send("b"));
    }
    EXPECT_NE(client.ReadUntil("\r\n\r\n12").find("\r\n\r\n12"), std::string::npos);
}

TEST_F(HttpServerTimeout, RepliesToAPeerThatNeverReadsEnd) {
    // The peer keeps its window shut; every reply call gets 5 once the write has made no
    // progress for the bound, and the session is closed.
    const std::string big(10 << 20, 'x');
    struct Case {
        const char* what;
        bool fromCallback;
        std::function<int(long)> reply;
    };
    const Case cases[] = {
        {"sync from a host thread", false,
         [&](long id) { return CHttpServer::HttpServerSyncSend(id, TextResponse(), big.size(), big.data()); }},
        {"chunk from a host thread", false,
         [&](long id) { return CHttpServer::HttpServerSyncChunkRsp(id, big.size(), big.data(), false); }},
        {"async from the callback", true,
         [&](long id) { return CHttpServer::HttpServerAsyncSend(id, TextResponse(), big.size(), big.data()); }},
    };
    for (const Case& c : cases) {
        log_->Clear();
        Recorder::Get().Reset();
        std::promise<int> fromCallback;
        Recorder::Get().SetHandler([&](long id, HttpServerRecv&) {
            if (c.fromCallback) fromCallback.set_value(c.reply(id));
        });
        VeskTest::RawClient client;
        client.SetReceiveBuffer(4096);
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(Get("/never-read")));
        ASSERT_TRUE(Recorder::Get().WaitForCount(1));
        const long id = OnlySession();
        if (c.fromCallback) {
            EXPECT_EQ(fromCallback.get_future().get(), 0) << c.what;
        } else {
            auto result = std::async(std::launch::async, [&] { return c.reply(id); });
            if (result.wait_for(10s) != std::future_status::ready) {
                ADD_FAILURE() << c.what << ": still writing after 10 s";
                CHttpServer::CloseHttpLink(id);
            }
            EXPECT_EQ(result.get(), 5) << c.what;
        }
        EXPECT_TRUE(Unregistered(id)) << c.what;
        EXPECT_TRUE(WaitUntil([&] { return TimedOut("write"); })) << c.what;
    }
}

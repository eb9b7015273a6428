// Time-outs and broken peers: receive time-outs that really fire, the connect deadline
// (with nothing left behind), servers that close at once, and socket time-out bounds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>

#include "Http/Client/ClientConnection.h"
#include "VeskNet/HttpClient.h"
#include "support/LogCapture.h"
#include "support/Peer.h"

using namespace Vesk::Net;
using Clock = std::chrono::steady_clock;

namespace {
// A misbehaving python peer of tests/peers/http_client_peer.py.
class MisbehavingPeer {
public:
    explicit MisbehavingPeer(const std::string& mode) : port_(VeskTest::FreePort()) {
        if (mode == "backlog") {
            ready_file_ = dir_.File("ready");
            ok_ = process_.Start({VeskTest::kPython, VeskTest::PeerScript("http_client_peer.py"), mode,
                                  std::to_string(port_), ready_file_});
            const auto deadline = Clock::now() + std::chrono::seconds(15);
            while (ok_ && VeskTest::ReadFile(ready_file_).empty()) {
                if (Clock::now() > deadline || !process_.Running()) ok_ = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            ok_ = process_.StartAndWait(
                {VeskTest::kPython, VeskTest::PeerScript("http_client_peer.py"), mode, std::to_string(port_)},
                "127.0.0.1", port_);
        }
    }
    bool ok() const { return ok_; }
    std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    VeskTest::TempDir dir_;
    VeskTest::PeerProcess process_;
    unsigned short port_;
    std::string ready_file_;
    bool ok_ = false;
};

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
}  // namespace

TEST(HttpClientTimeout, SilentServerEndsWithTheReceiveTimeout) {
    MisbehavingPeer peer("silent");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    CHttpClientRequest request("GET", URL(peer.Url()));
    request.SetReceiveTimeout(300);
    CHttpClientResponse response;
    HttpClient::Error error;
    const auto start = Clock::now();
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    const auto elapsed = MillisSince(start);
    EXPECT_EQ(error.module, 1);
    EXPECT_EQ(error.code, -5);
    EXPECT_GE(elapsed, 280);
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(log.Contains("Send msg, read response failed, error: "));
}

TEST(HttpClientTimeout, ServerThatClosesAtOnceIsNotRetriedOnAFreshConnection) {
    MisbehavingPeer peer("close");
    ASSERT_TRUE(peer.ok());
    HttpClient client;
    CHttpClientRequest request("GET", URL(peer.Url()));
    CHttpClientResponse response;
    HttpClient::Error error;
    VeskTest::LogCapture log;
    EXPECT_FALSE(client.SendRequest(request, &response, &error));
    EXPECT_EQ(error.module, 3);
    EXPECT_TRUE(error.code == 1 || error.code == 10054) << error;
    // One attempt only: the connection was opened by this exchange.
    EXPECT_EQ(log.LinesContaining("Send msg, read response failed").size() +
                  log.LinesContaining("Send msg, write msg failed").size(),
              1u);
}

TEST(HttpClientTimeout, TruncatedBodyFails) {
    MisbehavingPeer peer("truncated");
    ASSERT_TRUE(peer.ok());
    CHttpClientRequest request("GET", URL(peer.Url()));
    CHttpClientResponse response;
    HttpClient::Error error;
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    EXPECT_EQ(error.module, 3);
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(response.GetContentLength(), 0u);  // untouched
}

TEST(HttpClientTimeout, ConnectDeadlineEndsAHangingConnectInTime) {
    MisbehavingPeer peer("backlog");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    CHttpClientRequest request("GET", URL(peer.Url()));
    request.SetConnectionTimeout(300);
    CHttpClientResponse response;
    HttpClient::Error error;
    const auto start = Clock::now();
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    const auto elapsed = MillisSince(start);
    EXPECT_EQ(error.module, 1);
    EXPECT_EQ(error.code, -3);
    EXPECT_GE(elapsed, 280);
    EXPECT_LT(elapsed, 3000);

    CHttpClientRequest at_once("GET", URL(peer.Url()));
    at_once.SetConnectionTimeout(0);
    EXPECT_FALSE(HttpClient::Send(at_once, &response, &error));
    EXPECT_EQ(error.code, -3);
}

TEST(HttpClientTimeout, TimedOutConnectsLeaveNothingBehind) {
    MisbehavingPeer peer("backlog");
    ASSERT_TRUE(peer.ok());
    CHttpClientRequest request("GET", URL(peer.Url()));
    request.SetConnectionTimeout(5);
    CHttpClientResponse response;
    HttpClient::Error error;
    // A first round settles whatever the process opens once (resolver, log sinks); the
    // client keeps its failed connection (with its I/O context) until the next request.
    HttpClient client;
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    EXPECT_FALSE(client.SendRequest(request, &response, &error));
    const int before = OpenDescriptors();
    for (int i = 0; i < 200; ++i) {
        error = {};
        EXPECT_FALSE((i % 2 == 0 ? HttpClient::Send(request, &response, &error)
                                 : client.SendRequest(request, &response, &error)));
        ASSERT_EQ(error.code, -3) << i;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(HttpClientTimeout, SocketTimeoutsAreBounded) {
    boost::asio::io_context context;
    TimedSocket socket(context);
    socket.socket().open(boost::asio::ip::tcp::v4());
    struct Case {
        int given;
        int used;
    };
    const Case cases[] = {{1, 1}, {600000, 600000}, {2500, 2500}, {0, 15000}, {-1, 15000}, {600001, 15000}};
    for (const auto& c : cases) {
        SetSocketTimeouts(socket, c.given, c.given);
        EXPECT_EQ(socket.send_limit(), c.used);
        EXPECT_EQ(socket.receive_limit(), c.used);
        for (int option : {SO_SNDTIMEO, SO_RCVTIMEO}) {
            timeval value{};
            socklen_t length = sizeof(value);
            ASSERT_EQ(::getsockopt(socket.socket().native_handle(), SOL_SOCKET, option, &value, &length), 0);
            // The kernel rounds up to its clock tick.
            EXPECT_NEAR(value.tv_sec * 1000 + value.tv_usec / 1000, c.used, 10) << c.given;
        }
    }
}

TEST(HttpClientTimeout, WriteToAClosedPeerFailsWithoutSigpipe) {
    MisbehavingPeer peer("close");
    ASSERT_TRUE(peer.ok());
    CHttpClientRequest request("POST", URL(peer.Url()));
    request.SetData(std::string(32 * 1024 * 1024, 'p'));
    CHttpClientResponse response;
    HttpClient::Error error;
    VeskTest::LogCapture log;
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    EXPECT_EQ(error.module, 3);
    EXPECT_TRUE(error.code == 10054 || error.code == 1) << error;
}

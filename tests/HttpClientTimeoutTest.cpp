// Time-outs and broken peers: receive time-outs that really fire, the connect deadline
// (with nothing left behind), servers that close at once, and socket time-out bounds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>

#include "Http/Client/HttpClient/ClientConnection.h"
#include "VeskNet/HttpClient.h"
#include "support/HttpClientPeer.h"
#include "support/LogCapture.h"
#include "support/Peer.h"

using namespace Vesk::Net;
using Clock = std::chrono::steady_clock;

namespace {
using MisbehavingPeer = VeskTest::HttpClientPeer;

// Counts every entry that readdir returns, so ".", ".." and the descriptor opendir itself holds
// are included. The absolute number means little; only the difference between two calls does.
// Returns 0 if /proc/self/fd can't be opened.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

// Uses the steady clock, so a change of the system time can't distort a measurement. The cast
// drops fractions: 299.9 ms reads as 299.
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
    // The lower bound tells a time-out that ran from an immediate failure, with 20 ms of slack
    // below the 300 set above. The upper bound stays below 15000, the value
    // SocketTimeoutsAreBounded expects in place of an unusable setting.
    EXPECT_GE(elapsed, 280);
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(log.ContainsAt("ERROR", "Send msg, read response failed, error: "));
}

TEST(HttpClientTimeout, ServerThatClosesIsNotRetriedOnAFreshConnection) {
    // The peer reads the request, then closes in order or resets.
    const struct {
        const char* mode;
        // An orderly close before any response byte gives 1, a reset gives 10054.
        int code;
    } cases[] = {{"eof", 1}, {"drop", 10054}};
    for (const auto& c : cases) {
        MisbehavingPeer peer(c.mode);
        ASSERT_TRUE(peer.ok()) << c.mode;
        // A new client for each case has no kept connection, so the single repeat that a reused
        // connection gets must not happen here.
        HttpClient client;
        CHttpClientRequest request("GET", URL(peer.Url()));
        CHttpClientResponse response;
        HttpClient::Error error;
        VeskTest::LogCapture log;
        EXPECT_FALSE(client.SendRequest(request, &response, &error)) << c.mode;
        EXPECT_EQ(error.module, 3) << c.mode;
        EXPECT_EQ(error.code, c.code) << c.mode;
        // One attempt only: the connection was opened by this exchange.
        EXPECT_EQ(log.LinesAt("ERROR", "Send msg, read response failed, error: ").size(), 1u) << c.mode;
        // The read failure line itself contains "failed", so a count of one also rules out a
        // second failure of another kind, such as a failed reconnect.
        EXPECT_EQ(log.LinesContaining("failed").size(), 1u) << c.mode;
    }
}

TEST(HttpClientTimeout, TruncatedBodyFails) {
    MisbehavingPeer peer("truncated");
    ASSERT_TRUE(peer.ok());
    CHttpClientRequest request("GET", URL(peer.Url()));
    CHttpClientResponse response;
    HttpClient::Error error;
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    EXPECT_EQ(error.module, 3);
    EXPECT_EQ(error.code, 2);                    // Beast's partial message
    // A response cut short must not be handed over in part: the caller's object still reports no
    // content.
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
    // The error code alone would not show that the deadline was honoured; the window around 300 ms
    // does.
    EXPECT_GE(elapsed, 280);
    EXPECT_LT(elapsed, 3000);

    CHttpClientRequest at_once("GET", URL(peer.Url()));
    // Zero is a deadline that has already passed, not "no limit" and not a request for a default:
    // the connect must end with the same -3.
    at_once.SetConnectionTimeout(0);
    EXPECT_FALSE(HttpClient::Send(at_once, &response, &error));
    EXPECT_EQ(error.code, -3);
}

TEST(HttpClientTimeout, TimedOutConnectsLeaveNothingBehind) {
    MisbehavingPeer peer("backlog");
    ASSERT_TRUE(peer.ok());
    CHttpClientRequest request("GET", URL(peer.Url()));
    // Kept tiny because the test makes 202 attempts that each run into it, about one second in
    // total.
    request.SetConnectionTimeout(5);
    CHttpClientResponse response;
    HttpClient::Error error;
    // A first round settles whatever the process opens once (resolver, log sinks); the
    // client keeps its failed connection (with its I/O context) until the next request.
    HttpClient client;
    // Both ways of sending are warmed up, since both are used in the loop. The client lives past
    // the last count, so whatever it holds is part of both numbers.
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    EXPECT_FALSE(client.SendRequest(request, &response, &error));
    const int before = OpenDescriptors();
    for (int i = 0; i < 200; ++i) {
        // Cleared so that the -3 checked below must come from this round and not from the one
        // before.
        error = {};
        EXPECT_FALSE((i % 2 == 0 ? HttpClient::Send(request, &response, &error)
                                 : client.SendRequest(request, &response, &error)));
        ASSERT_EQ(error.code, -3) << i;
    }
    // Even rounds use the static call and odd rounds the client, 100 each. One descriptor lost per
    // attempt on either path would leave the count 100 higher.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(HttpClientTimeout, SocketTimeoutsAreBounded) {
    boost::asio::io_context context;
    TimedSocket socket(context);
    // Opened but never connected: the socket options need a native handle, not a peer.
    socket.socket().open(boost::asio::ip::tcp::v4());
    struct Case {
        int given;
        int used;
    };
    // Values from 1 to 600000 are used as given. Anything outside falls back to 15000 and is not
    // clamped to the nearest bound: 600001 becomes 15000, not 600000.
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
    // At 32 MiB the body is meant to outgrow the socket buffers, so the client is still writing
    // when the peer closes. A small request could be taken by the kernel whole, and the failure
    // would then show up in the read instead.
    request.SetData(std::string(32 * 1024 * 1024, 'p'));
    CHttpClientResponse response;
    HttpClient::Error error;
    VeskTest::LogCapture log;
    // SIGPIPE would by default end the whole test process, so getting past this call is part of
    // what is tested.
    EXPECT_FALSE(HttpClient::Send(request, &response, &error));
    // The peer closed without reading: the write meets a reset (EPIPE or ECONNRESET).
    EXPECT_EQ(error.module, 3);
    EXPECT_EQ(error.code, 10054) << error;
    EXPECT_TRUE(log.ContainsAt("ERROR", "Send msg, write msg failed, error: "));
}

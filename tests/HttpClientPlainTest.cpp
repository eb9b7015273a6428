// The HTTP client over plain HTTP against nginx: exchanges, connection reuse (proved by
// nginx's access log), an idle connection that nginx closed, endpoint changes and the body limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "Http/Client/HttpClient/HttpClientConnection.h"
#include "Http/Client/HttpClient/HttpClientPrivate.h"
#include "VeskNet/HttpClient.h"
#include "support/HttpClientGet.h"
#include "support/LogCapture.h"
#include "support/NginxPeer.h"
#include "support/Peer.h"
#include "support/SocketOptions.h"

using namespace Vesk::Net;
using VeskTest::NginxPeer;

namespace {
// Drives the client against a real nginx and uses the access log as the witness: a log line names
// its connection and the request's number on it, so reuse and reconnection are read from the
// server's side. Get performs one exchange with a new request and response on a client the caller
// keeps, and Connections reduces the log lines to distinct ids. Where the kept connection itself
// must be looked at, the tests go below the public class to CHttpClientPrivate. The fixture gives
// each of its tests an nginx of its own, so the log starts empty.
std::string Url(const NginxPeer& nginx, const std::string& path, const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + std::to_string(nginx.port()) + path;
}

using Result = VeskTest::HttpGetResult;
Result Get(HttpClient& client, const std::string& url) { return VeskTest::HttpGet(client, url); }

std::set<std::string> Connections(const std::vector<VeskTest::NginxAccess>& lines) {
    std::set<std::string> ids;
    for (const auto& line : lines) ids.insert(line.connection);
    return ids;
}
}  // namespace

class HttpClientPlain : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(nginx_.ok()) << nginx_.ErrorLog();
        nginx_.Serve("a.txt", "hello nginx");
    }
    NginxPeer nginx_;
};

TEST_F(HttpClientPlain, KeptConnectionCarriesEveryRequest) {
    HttpClient client;
    for (int i = 0; i < 3; ++i) {
        const Result r = Get(client, Url(nginx_, "/a.txt"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.error.module, 0);
        EXPECT_EQ(r.error.code, 0);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "hello nginx");
    }
    const Result missing = Get(client, Url(nginx_, "/missing"));
    // A 404 is a completed exchange: the result is true and the status carries the refusal. It
    // also leaves the connection usable, as the fourth log line shows.
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.status, 404);
    const auto lines = nginx_.Access(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Connections(lines).size(), 1u);
    EXPECT_EQ(lines[3].requests, 4);
}

TEST_F(HttpClientPlain, StaticSendConnectsEveryTime) {
    for (int i = 0; i < 3; ++i) {
        CHttpClientRequest request("GET", URL(Url(nginx_, "/a.txt")));
        CHttpClientResponse response;
        HttpClient::Error error;
        ASSERT_TRUE(HttpClient::Send(request, &response, &error)) << error;
    }
    const auto lines = nginx_.Access(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Connections(lines).size(), 3u);
    // The request number starts at 1 on a new connection, so 1 on each line rules out any reuse.
    for (const auto& line : lines) EXPECT_EQ(line.requests, 1);
}

TEST_F(HttpClientPlain, ResponseThatClosesEndsTheConnection) {
    nginx_.Serve("close", "bye");
    HttpClient client;
    const Result closing = Get(client, Url(nginx_, "/close"));
    ASSERT_TRUE(closing.ok) << closing.error;
    EXPECT_EQ(closing.body, "bye");
    ASSERT_TRUE(Get(client, Url(nginx_, "/a.txt")).ok);
    ASSERT_TRUE(Get(client, Url(nginx_, "/a.txt")).ok);
    const auto lines = nginx_.Access(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].connection, lines[1].connection);
    // The closing response cost one connection, not the client's ability to keep one: the next two
    // requests share theirs.
    EXPECT_EQ(lines[1].connection, lines[2].connection);
}

TEST_F(HttpClientPlain, AnotherHostDropsTheKeptConnection) {
    HttpClient client;
    ASSERT_TRUE(Get(client, Url(nginx_, "/a.txt")).ok);
    // The same server and port under another host text. That alone is enough to give up the kept
    // connection.
    const Result v6 = Get(client, Url(nginx_, "/a.txt", "[::1]"));
    ASSERT_TRUE(v6.ok) << v6.error;
    ASSERT_TRUE(Get(client, Url(nginx_, "/a.txt")).ok);
    const auto lines = nginx_.Access(3);
    ASSERT_EQ(lines.size(), 3u);
    // Three and not two, because a client keeps one connection at a time. Going back to the first
    // host does not find the old one.
    EXPECT_EQ(Connections(lines).size(), 3u);
}

TEST_F(HttpClientPlain, FailedExchangeElsewhereStillDropsTheConnection) {
    CHttpClientPrivate client;
    CHttpClientRequest good("GET", URL(Url(nginx_, "/a.txt")));
    CHttpClientResponse response;
    HttpClient::Error error;
    ASSERT_TRUE(client.Send(*HttpClientAccess::Of(good), HttpClientAccess::Of(response), &error));
    // Holds the connection object alive past its replacement. Its address therefore cannot be
    // reused, and the pointer comparison below is reliable.
    const auto kept = client.connection();
    ASSERT_TRUE(kept);
    const unsigned short closed = VeskTest::FreePort();
    CHttpClientRequest elsewhere("GET", URL("http://127.0.0.1:" + std::to_string(closed) + "/"));
    EXPECT_FALSE(client.Send(*HttpClientAccess::Of(elsewhere), HttpClientAccess::Of(response), &error));
    EXPECT_EQ(error.module, 3);
    EXPECT_EQ(error.code, 10061);
    // The old connection is given up even though the new one was refused.
    EXPECT_NE(client.connection(), kept);
    // The refused connection matches nothing, so the next request opens a new one.
    ASSERT_TRUE(client.Send(*HttpClientAccess::Of(good), HttpClientAccess::Of(response), &error));
    EXPECT_EQ(Connections(nginx_.Access(2)).size(), 2u);
}

TEST_F(HttpClientPlain, KeptSocketLingersWithoutTimeWaitAndKeepsAlive) {
    CHttpClientPrivate client;
    CHttpClientRequest request("GET", URL(Url(nginx_, "/a.txt")));
    CHttpClientResponse response;
    HttpClient::Error error;
    ASSERT_TRUE(client.Send(*HttpClientAccess::Of(request), HttpClientAccess::Of(response), &error)) << error;
    // Null if the connection is of another type, such as the TLS one. The pointer is borrowed from
    // the client and is valid while the client keeps this connection.
    auto* plain = dynamic_cast<HttpClientConnection*>(client.connection().get());
    ASSERT_NE(plain, nullptr);
    VeskTest::ExpectResetAndKeepAliveOptions(plain->socket().socket().native_handle());
}

TEST_F(HttpClientPlain, EndpointsCompareByEffectivePort) {
    auto connection = std::make_shared<HttpClientConnection>(std::make_shared<boost::asio::io_context>());
    // Nothing has been saved yet, and such a connection must match no URL, not even one made of
    // default values.
    EXPECT_FALSE(IsSameEndpoint(*connection, URL("http://localhost/")));
    SaveEndpoint(*connection, URL("http://localhost:80/x?y=1"));
    // A missing port counts as the scheme's default, so 80 and no port are equal for http. Path
    // and query play no part.
    EXPECT_TRUE(IsSameEndpoint(*connection, URL("http://localhost/other")));
    EXPECT_FALSE(IsSameEndpoint(*connection, URL("http://localhost:81/")));
    // The scheme is compared as well as the port, so a plain connection is not used for https.
    EXPECT_FALSE(IsSameEndpoint(*connection, URL("https://localhost:80/")));
    // Host names are compared by their exact letters. A different case costs a new connection.
    EXPECT_FALSE(IsSameEndpoint(*connection, URL("http://LOCALHOST/")));
}

TEST(HttpClientPlainStale, IdleConnectionClosedByServerIsReplaced) {
    NginxPeer::Options options;
    options.keepalive_timeout_s = 1;
    NginxPeer nginx(options);
    ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
    nginx.Serve("a.txt", "again");
    HttpClient client;
    VeskTest::LogCapture log;
    ASSERT_TRUE(Get(client, Url(nginx, "/a.txt")).ok);
    // Wait until nginx has closed the idle connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const Result second = Get(client, Url(nginx, "/a.txt"));
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.error.module, 0);
    EXPECT_EQ(second.body, "again");
    const auto lines = nginx.Access(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].connection, lines[1].connection);
    // nginx's end is found before the request is written: nothing fails on the old connection.
    EXPECT_TRUE(log.LinesContaining("read response failed").empty());
    EXPECT_TRUE(log.LinesContaining("write msg failed").empty());
}

TEST_F(HttpClientPlain, BodyLimitIs64MiB) {
    // 64 * 1048576 = 67108864 is still accepted, and one byte more is refused.
    nginx_.ServeSized("limit", 67108864ull);
    nginx_.ServeSized("over", 67108865ull);
    HttpClient client;
    CHttpClientRequest request("GET", URL(Url(nginx_, "/limit")));
    CHttpClientResponse response;
    HttpClient::Error error;
    ASSERT_TRUE(client.SendRequest(request, &response, &error)) << error;
    EXPECT_EQ(response.GetContentLength(), 67108864u);
    const Result over = Get(client, Url(nginx_, "/over"));
    EXPECT_FALSE(over.ok) << over.status << " " << over.body.size();
    EXPECT_EQ(over.error.module, 3);
    EXPECT_EQ(over.error.code, 9);  // Beast's body limit
}

// No connection at all: the result alone tells why, and no log line is written.
TEST(HttpClientPlainErrors, ClosedPortAndUnknownNameGiveTheirCodes) {
    const struct {
        std::string url;
        int code;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(VeskTest::FreePort()) + "/", 10061},  // refused
        {"http://no-such-host.invalid/", 3},  // no address: the networking library's "not found"
    };
    for (const auto& c : cases) {
        VeskTest::LogCapture log;
        CHttpClientRequest request("GET", URL(c.url));
        CHttpClientResponse response;
        HttpClient::Error error;
        EXPECT_FALSE(HttpClient::Send(request, &response, &error)) << c.url;
        EXPECT_EQ(error.module, 3) << c.url;
        EXPECT_EQ(error.code, c.code) << c.url;
        // The failure travels in the error alone, so a caller that passes none has no log line to
        // fall back on.
        EXPECT_TRUE(log.JotterCalls().empty()) << c.url;
    }
}

TEST_F(HttpClientPlain, OneClientSerialisesTheSendsOfSeveralThreads) {
    HttpClient client;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                const Result r = Get(client, Url(nginx_, "/a.txt"));
                // Workers only count. The assertion is made in the main thread after all of them
                // have been joined.
                if (!r.ok || r.body != "hello nginx") ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const auto lines = nginx_.Access(100);
    ASSERT_EQ(lines.size(), 100u);
    // 4 threads with 25 requests each on one connection. Overlapping sends would have mixed up the
    // bodies or opened further connections.
    EXPECT_EQ(Connections(lines).size(), 1u);
}

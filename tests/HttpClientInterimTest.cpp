// Interim (1xx) responses ahead of the final one, and "101 Switching Protocols", which ends
// the exchange and the connection.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "VeskNet/HttpClient.h"
#include "support/HttpClientPeer.h"
#include "support/LogCapture.h"

using namespace Vesk::Net;
using VeskTest::HttpClientPeer;

namespace {
struct Result {
    bool ok = false;
    HttpClient::Error error{7, 7};
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};

Result Get(HttpClient& client, const std::string& url) {
    CHttpClientRequest request("GET", URL(url));
    request.SetReceiveTimeout(5000);
    CHttpClientResponse response;
    Result result;
    result.ok = client.SendRequest(request, &response, &result.error);
    result.status = response.GetStatusCode();
    response.GetResponseData(&result.body);
    response.GetAllHeaders(result.headers);
    return result;
}
}  // namespace

TEST(HttpClientInterim, ContinueAndEarlyHintsAreReadPast) {
    HttpClientPeer peer("interim");
    ASSERT_TRUE(peer.ok());
    HttpClient client;
    // Each request gets its own final response on the one kept connection.
    for (const char* expected : {"connection 1 request 1", "connection 1 request 2", "connection 1 request 3"}) {
        const Result r = Get(client, peer.Url());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.error.module, 0);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, expected);
        // The fields of the interim responses are not the response's.
        EXPECT_EQ(r.headers.count("Link"), 0u);
        EXPECT_EQ(r.headers.count("Content-Length"), 1u);
    }
}

TEST(HttpClientInterim, EndlessInterimResponsesFail) {
    HttpClientPeer peer("many");
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    HttpClient client;
    const Result r = Get(client, peer.Url());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.module, 3);
    EXPECT_EQ(r.error.code, 8);  // Beast's header limit
    EXPECT_EQ(r.status, 200);    // untouched
    EXPECT_TRUE(log.ContainsAt("ERROR", "Send msg, read response failed, error: "));
}

TEST(HttpClientInterim, SwitchingProtocolsIsFinalAndEndsTheConnection) {
    HttpClientPeer peer("switching");
    ASSERT_TRUE(peer.ok());
    HttpClient client;
    const Result switched = Get(client, peer.Url("/switch"));
    ASSERT_TRUE(switched.ok) << switched.error;
    EXPECT_EQ(switched.status, 101);
    EXPECT_EQ(switched.body, "");
    // The connection now speaks another protocol: the next request opens a new one.
    const Result next = Get(client, peer.Url("/next"));
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.body, "connection 2 request 1");
}

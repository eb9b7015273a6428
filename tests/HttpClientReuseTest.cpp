// Reuse of a kept connection against raw peers, plain and TLS: a connection that received a
// response nobody asked for, or the server's end, is replaced before the next request; one
// that ends only after the request was written is repeated once on a new connection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "VeskNet/HttpClient.h"
#include "support/HttpClientGet.h"
#include "support/HttpClientPeer.h"
#include "support/LogCapture.h"
#include "support/TestPki.h"

using namespace Vesk::Net;
using VeskTest::HttpClientPeer;

namespace {
class HttpClientReuse : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pki_.ok()) << pki_.error(); }
    // The peer in that mode, plain or over TLS with the test server certificate.
    std::unique_ptr<HttpClientPeer> Peer(const std::string& mode, bool tls) const {
        if (!tls) return std::make_unique<HttpClientPeer>(mode);
        return std::make_unique<HttpClientPeer>(mode, pki_.File("server.crt"), pki_.File("server.key"));
    }
    VeskTest::TestPki pki_;
};
}  // namespace

TEST_F(HttpClientReuse, ConnectionHoldingUnreadInputIsReplaced) {
    const struct {
        const char* mode;
        const char* event;  // what the peer reports once the bytes are on their way; null: none
    } cases[] = {
        {"stray", "stray 1"},  // a second response, a moment after the first
        {"inline", nullptr},   // a second response in the same write: over TLS it waits inside the TLS layer
        {"closing", "closed 1"},  // the server's end, a moment after the response
    };
    for (const bool tls : {false, true}) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.mode) + (tls ? " over TLS" : " plain");
            const auto peer = Peer(c.mode, tls);
            ASSERT_TRUE(peer->ok()) << what;
            HttpClient client;
            const VeskTest::HttpGetResult first = VeskTest::HttpGet(client, peer->Url("/1"));
            ASSERT_TRUE(first.ok) << what << ": " << first.error;
            EXPECT_EQ(first.body, "connection 1 request 1") << what;
            if (c.event != nullptr) {
                ASSERT_TRUE(peer->WaitForEvent(c.event)) << what;
                // Sent is not yet received: give loopback a moment to deliver.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            VeskTest::LogCapture log;
            const VeskTest::HttpGetResult second = VeskTest::HttpGet(client, peer->Url("/2"));
            ASSERT_TRUE(second.ok) << what << ": " << second.error;
            EXPECT_EQ(second.body, "connection 2 request 1") << what;
            // Found before the request was written: no exchange failed on the old connection.
            EXPECT_TRUE(log.LinesAt("ERROR", "").empty()) << what << ": " << log.LinesAt("ERROR", "").front();
        }
    }
}

TEST_F(HttpClientReuse, ConnectionEndedAfterTheRequestIsRetriedOnce) {
    for (const bool tls : {false, true}) {
        const char* what = tls ? "TLS" : "plain";
        // The peer answers the first request of a connection and ends it on reading the second.
        const auto peer = Peer("once", tls);
        ASSERT_TRUE(peer->ok()) << what;
        HttpClient client;
        ASSERT_TRUE(VeskTest::HttpGet(client, peer->Url("/1")).ok) << what;
        VeskTest::LogCapture log;
        const VeskTest::HttpGetResult second = VeskTest::HttpGet(client, peer->Url("/2"));
        ASSERT_TRUE(second.ok) << what << ": " << second.error;
        EXPECT_EQ(second.error.module, 0) << what;
        EXPECT_EQ(second.body, "connection 2 request 1") << what;
        EXPECT_TRUE(peer->WaitForEvent("closed 1")) << what;
        const std::string failed = tls ? "Send https msg, read response failed, error: "
                                       : "Send msg, read response failed, error: ";
        EXPECT_EQ(log.LinesAt("ERROR", failed).size(), 1u) << what;
        EXPECT_EQ(log.LinesAt("ERROR", "").size(), 1u) << what;
    }
}

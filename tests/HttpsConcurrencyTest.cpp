// Many HTTPS clients answered by a pool of host threads with every kind of reply, closes mixed
// in: every client must receive only its own replies, and the TLS streams stay on their
// sessions' threads whatever the host threads do.
#include "HttpsServerTestUtil.h"
#include "support/HostQueues.h"

#include <deque>
#include <random>

using namespace ServerTest;
using namespace VeskTest;

namespace {

PendingQueue pending;

void Enqueue(long id, HttpServerRecv& recv) {
    // The query is "token=<token>".
    pending.Push({id, recv.query.substr(recv.query.find('=') + 1)});
}

// One host thread's answer to a request, chosen by the roll.
void Answer(const Pending& p, int roll, std::atomic<int>& closes, std::atomic<int>& failures) {
    HttpResponse r = TextResponse();
    if (roll < 8) {
        CHttpServer::CloseHttpLink(p.id);
        ++closes;
    } else if (roll < 25) {
        // An async reply racing a close of the same session from this thread.
        CHttpServer::HttpServerAsyncSend(p.id, r, p.token.size(), p.token.data());
        if (roll < 12) {
            CHttpServer::CloseHttpLink(p.id);
            ++closes;
        }
    } else if (roll < 40) {
        const std::string raw =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(p.token.size()) + "\r\n\r\n" + p.token;
        if (CHttpServer::HttpServerResponseTransmission(p.id, raw.data(), raw.size()) != 0) ++failures;
    } else if (roll < 50) {
        // A big reply in two pieces; the connection reads no further request after it.
        const std::size_t half = p.token.size() / 2;
        if (CHttpServer::HttpServerSyncSendBigRsp(p.id, r, half, p.token.data(), p.token.size()) != 0 ||
            CHttpServer::HttpServerSyncSendBigRsp(p.id, r, p.token.size() - half, p.token.data() + half,
                                                  p.token.size()) != 0) {
            ++failures;
        }
        CHttpServer::CloseHttpLink(p.id);
        ++closes;
    } else if (CHttpServer::HttpServerSyncSend(p.id, r, p.token.size(), p.token.data()) != 0) {
        ++failures;
    }
}

}  // namespace

TEST(HttpsConcurrency, EveryClientGetsOnlyItsOwnReplies) {
    ASSERT_TRUE(Pki().ok()) << Pki().error();
    const unsigned short port = VeskTest::FreePort();
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpsServer(handle, "127.0.0.1", port, TlsSettings(), &Enqueue), 0);

    std::atomic<int> closes{0}, failures{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 8; ++t) {
        hosts.emplace_back([t, &closes, &failures] {
            std::mt19937 random(4321 + t);
            Pending p;
            while (pending.Pop(p)) Answer(p, static_cast<int>(random() % 100), closes, failures);
        });
    }

    int status = 0;
    const std::string out =
        VeskTest::RunCommand({VeskTest::kPython, VeskTest::PeerScript("http_token_clients.py"), "127.0.0.1",
                              std::to_string(port), "100", "10", "tls=" + Pki().File("ca.crt")},
                             &status);
    pending.Stop();
    for (auto& h : hosts) h.join();
    EXPECT_EQ(CHttpServer::StopServer(handle), 0);

    ASSERT_EQ(status, 0) << out;
    ExpectOnlyOwnReplies(out, 100 * 10);
    EXPECT_GT(closes.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

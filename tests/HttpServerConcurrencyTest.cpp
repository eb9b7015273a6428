// Many clients answered by a pool of host threads, with closes mixed in: every client must
// receive only its own replies, whatever the timing of replies, closes and new connections.
#include "HttpServerTestUtil.h"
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

}  // namespace

TEST(HttpServerConcurrency, EveryClientGetsOnlyItsOwnReplies) {
    const unsigned short port = VeskTest::FreePort();
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Enqueue), 0);

    std::atomic<int> closes{0}, syncFailures{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 8; ++t) {
        hosts.emplace_back([t, &closes, &syncFailures] {
            std::mt19937 random(1234 + t);
            Pending p;
            while (pending.Pop(p)) {
                const int roll = static_cast<int>(random() % 100);
                if (roll < 8) {
                    CHttpServer::CloseHttpLink(p.id);
                    ++closes;
                    continue;
                }
                HttpResponse r = TextResponse();
                r.headers = {{"X-Token", p.token}};
                if (roll < 20) {
                    // An async reply racing a close of the same session from this thread.
                    CHttpServer::HttpServerAsyncSend(p.id, r, p.token.size(), p.token.data());
                    if (roll < 12) {
                        CHttpServer::CloseHttpLink(p.id);
                        ++closes;
                    }
                    continue;
                }
                if (CHttpServer::HttpServerSyncSend(p.id, r, p.token.size(), p.token.data()) != 0) ++syncFailures;
            }
        });
    }

    int status = 0;
    const std::string out = VeskTest::RunCommand({VeskTest::kPython, VeskTest::PeerScript("http_token_clients.py"),
                                                  "127.0.0.1", std::to_string(port), "200", "20"},
                                                 &status);
    pending.Stop();
    for (auto& h : hosts) h.join();
    EXPECT_EQ(CHttpServer::StopServer(handle), 0);

    ASSERT_EQ(status, 0) << out;
    ExpectOnlyOwnReplies(out, 200 * 20);
    EXPECT_GT(closes.load(), 0);
}

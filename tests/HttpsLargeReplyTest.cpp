// Large replies on TLS connections whose socket fills up while the reply is written: a reply is
// encrypted and written at once, and what the socket does not take goes out later. Slow readers
// by the dozen must get every byte of every reply in order and their next request read, also
// after a pause in which their connection gave its TLS buffers back; a close, a stop or the
// write bound must end such a write cleanly, also while a host thread waits for it.
#include "HttpsServerTestUtil.h"
#include "support/HostQueues.h"

#include <atomic>
#include <optional>

#include "Http/Server/Sessions/ServerTimeouts.h"

using namespace ServerTest;
using namespace VeskTest;
using namespace std::chrono_literals;

namespace {

// The body /fill/SIZE/MODE?token=T asks for: T repeated up to SIZE bytes.
std::string FillBody(const std::string& token, std::size_t size) {
    std::string body;
    body.reserve(size + token.size());
    while (body.size() < size) body += token;
    body.resize(size);
    return body;
}

PendingQueue hostReplies;

// Answers /fill requests in the way the path says: from inside the callback (asynchronous or
// synchronous reply) or from a host thread, whose synchronous reply waits for the write.
void FillCallback(long id, HttpServerRecv& recv) {
    const std::string token = recv.query.substr(recv.query.find('=') + 1);
    const std::size_t second = recv.path.find('/', 6);
    const std::string mode = recv.path.substr(second + 1);
    const std::size_t size = std::stoul(recv.path.substr(6, second - 6));
    if (mode == "host") {
        hostReplies.Push({id, std::to_string(size) + " " + token});
        return;
    }
    const std::string body = FillBody(token, size);
    if (mode == "sync") {
        CHttpServer::HttpServerSyncSend(id, TextResponse(), body.size(), body.data());
    } else {
        CHttpServer::HttpServerAsyncSend(id, TextResponse(), body.size(), body.data());
    }
}

}  // namespace

TEST(HttpsLargeReply, SlowReadersGetEveryReplyWholeAndInOrder) {
    ASSERT_TRUE(Pki().ok()) << Pki().error();
    struct Case {
        int clients;
        int requests;
        // Between a client's requests; past a second a kept connection waits long enough to give
        // its TLS buffers back, and the next reply needs them again.
        const char* pause;
    };
    const Case cases[] = {{16, 5, "0"}, {6, 3, "1.5"}};
    LogCapture log;
    const unsigned short port = FreePort();
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpsServer(handle, "127.0.0.1", port, TlsSettings(), &FillCallback), 0);
    std::atomic<int> hostFailures{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&] {
            Pending p;
            while (hostReplies.Pop(p)) {
                const std::size_t space = p.token.find(' ');
                const std::string body = FillBody(p.token.substr(space + 1), std::stoul(p.token.substr(0, space)));
                if (CHttpServer::HttpServerSyncSend(p.id, TextResponse(), body.size(), body.data()) != 0) ++hostFailures;
            }
        });
    }
    for (const Case& c : cases) {
        int status = 0;
        const std::string out =
            RunCommand({kPython, PeerScript("https_slow_readers.py"), "127.0.0.1", std::to_string(port),
                        std::to_string(c.clients), std::to_string(c.requests), Pki().File("ca.crt"),
                        std::string("pause=") + c.pause},
                       &status);
        EXPECT_EQ(status, 0) << out;
        auto counts = ParseCounts(out);
        EXPECT_EQ(counts["ok"], c.clients * c.requests) << "pause " << c.pause << ": " << out;
        EXPECT_EQ(counts["wrong"], 0) << "pause " << c.pause << ": " << out;
        EXPECT_EQ(counts["failed"], 0) << "pause " << c.pause << ": " << out;
    }
    hostReplies.Stop();
    for (auto& h : hosts) h.join();
    EXPECT_EQ(CHttpServer::StopServer(handle), 0);
    EXPECT_EQ(hostFailures.load(), 0);
    // No write failed on the way.
    EXPECT_FALSE(log.Contains("exec OnWrite failed"));
}

namespace {

enum class Ending { CloseHttpLink, Stop, WriteBound };

const char* Name(Ending ending) {
    static const char* const names[] = {"CloseHttpLink", "stop", "write bound"};
    return names[static_cast<int>(ending)];
}

}  // namespace

// A client that never reads gets a reply far larger than the socket buffers: the write stays
// outstanding with its unsent part until the connection is ended, in every way it can be.
TEST(HttpsLargeReply, WriteToAPeerThatNeverReadsEnds) {
    ASSERT_TRUE(Pki().ok()) << Pki().error();
    struct Case {
        bool fromHost;  // a host thread's synchronous reply, which waits for the write
        Ending ending;
    };
    const Case cases[] = {
        {false, Ending::CloseHttpLink}, {false, Ending::Stop}, {false, Ending::WriteBound},
        {true, Ending::CloseHttpLink},  {true, Ending::Stop},  {true, Ending::WriteBound},
    };
    const std::string big(24 << 20, 'x');
    for (const Case& c : cases) {
        const std::string what = std::string(c.fromHost ? "host thread, " : "callback, ") + Name(c.ending);
        LogCapture log;
        std::atomic<long> held{0};
        std::optional<std::thread> host;
        std::atomic<int> hostResult{-1};
        Recorder::Get().Reset();
        Recorder::Get().SetHandler([&](long id, HttpServerRecv& recv) {
            if (recv.path != "/never-read") {
                ReplyAsync(id, "ok");
                return;
            }
            held = id;
            if (!c.fromHost) CHttpServer::HttpServerAsyncSend(id, TextResponse(), big.size(), big.data());
        });
        const Vesk::Net::ServerTimeouts saved = Vesk::Net::GetServerTimeouts();
        Vesk::Net::ServerTimeouts shortened = saved;
        shortened.closeGrace = 300ms;
        if (c.ending == Ending::WriteBound) shortened.writeProgress = 700ms;
        Vesk::Net::SetServerTimeouts(shortened);
        const unsigned short port = FreePort();
        long handle = 0;
        ASSERT_EQ(CHttpServer::StartHttpsServer(handle, "127.0.0.1", port, TlsSettings(), &Recorder::Callback), 0);
        Vesk::Net::SetServerTimeouts(saved);

        PeerProcess holder;
        ASSERT_TRUE(holder.Start({kPython, PeerScript("http_hold_client.py"), "127.0.0.1", std::to_string(port),
                                  "/never-read", "30", "noread", "tls=" + Pki().File("ca.crt")}))
            << what;
        ASSERT_TRUE(WaitUntil([&] { return held.load() != 0; })) << what;
        const long id = held.load();
        if (c.fromHost) {
            host.emplace([&] { hostResult = CHttpServer::HttpServerSyncSend(id, TextResponse(), big.size(), big.data()); });
        }
        // Long enough for the socket buffers to fill and the rest of the reply to wait.
        std::this_thread::sleep_for(300ms);
        switch (c.ending) {
            case Ending::CloseHttpLink:
                EXPECT_EQ(CHttpServer::CloseHttpLink(id), 0) << what;
                break;
            case Ending::Stop:
                EXPECT_EQ(CHttpServer::StopServer(handle), 0) << what;
                break;
            case Ending::WriteBound:
                break;
        }
        if (c.ending != Ending::Stop) {
            // The session is gone, and the server serves the next client.
            long found = 0;
            EXPECT_TRUE(WaitUntil([&] { return CHttpServer::GetHandleBySession(found, id, 1) == 1; })) << what;
            EXPECT_EQ(CurlTls({TlsUrl(port, "/next")}), "ok") << what;
        }
        if (host) {
            host->join();
            // The host's wait ends with a failure: its reply never reached the peer.
            EXPECT_NE(hostResult.load(), 0) << what;
        }
        if (c.ending == Ending::WriteBound) {
            // The peer stopped taking the reply: the session says so.
            EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(log, "exec OnWrite failed, error: "); })) << what;
            for (const std::string& line : log.LinesContaining("exec OnWrite failed, error: ")) {
                EXPECT_NE(line.find("timed out"), std::string::npos) << what << ": " << line;
            }
        }
        holder.Stop();
        CHttpServer::StopServer(handle);
        Recorder::Get().Reset();
    }
}

// Replies that a server thread makes for a session of another server thread: callbacks that
// answer each other's sessions while both are still inside their callbacks, a peer that reads
// nothing of such a reply, and a stop in the middle of one. Plain and TLS.
#include "HttpsServerTestUtil.h"
#include "support/HostQueues.h"

#include <optional>

#include "Http/Server/Sessions/ServerTimeouts.h"

using namespace ServerTest;
using namespace VeskTest;

namespace {

// Answers the session with the body in the given kind of reply; a big or chunked reply goes in
// two pieces and its connection is ended afterwards, as such replies are. The first failed
// call's result, else 0.
int Answer(Reply kind, long id, const std::string& body) {
    const std::size_t half = body.size() / 2;
    int result = 0;
    switch (kind) {
        case Reply::Sync:
            return CHttpServer::HttpServerSyncSend(id, TextResponse(), body.size(), body.data());
        case Reply::Raw: {
            const std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            return CHttpServer::HttpServerResponseTransmission(id, raw.data(), raw.size());
        }
        case Reply::Big:
            result = CHttpServer::HttpServerSyncSendBigRsp(id, TextResponse(), half, body.data(), body.size());
            if (result == 0) {
                result = CHttpServer::HttpServerSyncSendBigRsp(id, TextResponse(), body.size() - half,
                                                               body.data() + half, body.size());
            }
            break;
        case Reply::Chunk:
            result = CHttpServer::HttpServerSyncChunkRsp(id, half, body.data(), false);
            if (result == 0) result = CHttpServer::HttpServerSyncChunkRsp(id, body.size() - half, body.data() + half, true);
            break;
    }
    CHttpServer::CloseHttpLink(id);
    return result;
}

// A request inside its callback: the session to answer and the token its reply must carry.
struct Party {
    long id = 0;
    std::string token;
    std::thread::id thread;
};

// Pairs callbacks that run at the same time on different server threads: each learns the other's
// session, and both answer the other's while still inside their own callbacks.
class Pairing {
public:
    // The partner, or none when no callback of another thread came within the wait.
    std::optional<Party> Meet(const Party& self) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (lobby_ != nullptr && lobby_->self.thread != self.thread) {
            Slot* waiting = lobby_;
            lobby_ = nullptr;
            waiting->partner = self;
            ++pairs_;
            met_.notify_all();
            return waiting->self;
        }
        if (lobby_ != nullptr) return std::nullopt;
        Slot mine{self, std::nullopt};
        lobby_ = &mine;
        met_.wait_for(lock, std::chrono::seconds(2), [&] { return mine.partner.has_value(); });
        if (lobby_ == &mine) lobby_ = nullptr;
        return mine.partner;
    }
    int Pairs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pairs_;
    }

private:
    struct Slot {
        Party self;
        std::optional<Party> partner;
    };
    std::mutex mutex_;
    std::condition_variable met_;
    Slot* lobby_ = nullptr;
    int pairs_ = 0;
};

void StartServer(bool tls, long& handle, unsigned short& port) {
    port = VeskTest::FreePort();
    ASSERT_NE(port, 0);
    if (tls) {
        ASSERT_TRUE(Pki().ok()) << Pki().error();
        ASSERT_EQ(CHttpServer::StartHttpsServer(handle, "127.0.0.1", port, TlsSettings(), &Recorder::Callback), 0);
    } else {
        ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Recorder::Callback), 0);
    }
}

}  // namespace

TEST(HttpServerCrossThread, CallbacksAnsweringEachOthersSessionsAllFinish) {
    // Every callback waits for a callback of another thread, then each answers the other's
    // session while the other's callback still runs: no reply call may wait for the other thread,
    // which is busy answering in turn. Many clients at once, each kind of reply.
    for (const bool tls : {false, true}) {
        for (const Reply kind : {Reply::Sync, Reply::Raw, Reply::Big, Reply::Chunk}) {
            const std::string what = std::string(tls ? "tls " : "plain ") + Name(kind);
            Recorder::Get().Reset();
            VeskTest::LogCapture log;
            Pairing pairing;
            std::atomic<int> failedCalls{0};
            Recorder::Get().SetHandler([&pairing, &failedCalls, kind](long id, HttpServerRecv& recv) {
                const Party self{id, recv.query.substr(recv.query.find('=') + 1), std::this_thread::get_id()};
                const std::optional<Party> partner = pairing.Meet(self);
                const Party& answered = partner ? *partner : self;
                if (Answer(kind, answered.id, answered.token) != 0) ++failedCalls;
            });
            long handle = 0;
            unsigned short port = 0;
            StartServer(tls, handle, port);
            // Kept connections carry a second request after a synchronous or raw reply, which the
            // session must read after a write made on another thread.
            const bool kept = kind == Reply::Sync || kind == Reply::Raw;
            const int clients = 64, requests = kept ? 2 : 1;
            std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("http_token_clients.py"),
                                          "127.0.0.1", std::to_string(port), std::to_string(clients),
                                          std::to_string(requests), "timeout=10"};
            if (tls) argv.push_back("tls=" + Pki().File("ca.crt"));
            int status = 0;
            const std::string out = VeskTest::RunCommand(argv, &status);
            EXPECT_EQ(CHttpServer::StopServer(handle), 0);
            ASSERT_EQ(status, 0) << what << ": " << out;
            const auto counts = ParseCounts(out);
            EXPECT_EQ(counts.at("ok"), clients * requests) << what << ": " << out;
            EXPECT_EQ(failedCalls.load(), 0) << what;
            EXPECT_GT(pairing.Pairs(), 0) << what;
        }
    }
}

TEST(HttpServerCrossThread, AWriteToAPeerThatReadsNothingEndsAtItsBoundACloseOrTheStop) {
    // A callback writes a reply for a session of another thread whose peer reads nothing: the
    // call returns 5 once the write has made no progress for the (shortened) bound, once the
    // host's close has given it its (shortened) grace, or once the server stops; the session is
    // closed.
    enum class End { Bound, Close, Stop };
    const std::string payload(64 << 20, 'x');
    for (const bool tls : {false, true}) {
        for (const End end : {End::Bound, End::Close, End::Stop}) {
            for (const Reply kind : {Reply::Sync, Reply::Raw, Reply::Big, Reply::Chunk}) {
                const char* const endName = end == End::Bound ? "bound " : end == End::Close ? "close " : "stop ";
                const std::string what = std::string(tls ? "tls " : "plain ") + endName + Name(kind);
                Recorder::Get().Reset();
                VeskTest::LogCapture log;
                std::atomic<long> stuck{0};
                std::atomic<bool> calling{false};
                std::atomic<std::thread::id> stuckThread{};
                std::promise<int> result;
                Recorder::Get().SetHandler([&](long id, HttpServerRecv& recv) {
                    if (recv.path == "/stuck") {
                        stuckThread = std::this_thread::get_id();
                        stuck = id;
                        return;
                    }
                    // Only a callback of another thread than the stuck session's makes the call.
                    if (std::this_thread::get_id() == stuckThread.load()) {
                        ReplyAsync(id, "same");
                        return;
                    }
                    calling = true;
                    // One call, which a peer that reads nothing never lets end by itself.
                    result.set_value(SendInOneCall(kind, stuck.load(), payload, false));
                    ReplyAsync(id, "done");
                });
                const Vesk::Net::ServerTimeouts saved = Vesk::Net::GetServerTimeouts();
                Vesk::Net::ServerTimeouts shortened = saved;
                if (end == End::Bound) shortened.writeProgress = std::chrono::milliseconds(500);
                shortened.closeGrace = std::chrono::milliseconds(300);
                Vesk::Net::SetServerTimeouts(shortened);
                long handle = 0;
                unsigned short port = 0;
                StartServer(tls, handle, port);
                Vesk::Net::SetServerTimeouts(saved);

                VeskTest::PeerProcess holder;
                std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("http_hold_client.py"),
                                              "127.0.0.1", std::to_string(port), "/stuck", "60", "noread"};
                if (tls) argv.push_back("tls=" + Pki().File("ca.crt"));
                ASSERT_TRUE(holder.Start(argv)) << what;
                ASSERT_TRUE(WaitUntil([&] { return stuck.load() != 0; })) << what;
                const std::string url = tls ? TlsUrl(port, "/try") : Url(port, "/try");
                auto tryAnother = [&] { return tls ? CurlTls({url}) : Curl({url}); };
                // A request that lands on the stuck session's thread is answered "same"; the next
                // one is tried.
                std::future<std::string> trigger;
                for (int attempt = 0; attempt < 40; ++attempt) {
                    trigger = std::async(std::launch::async, tryAnother);
                    const auto answered = [&] {
                        return trigger.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                    };
                    WaitUntil([&] { return calling.load() || answered(); }, std::chrono::seconds(30));
                    if (calling.load()) break;
                    trigger.get();
                }
                ASSERT_TRUE(calling.load()) << what;
                // The call is writing when the close or the stop comes.
                if (end != End::Bound) std::this_thread::sleep_for(std::chrono::seconds(1));
                if (end == End::Close) {
                    EXPECT_EQ(CHttpServer::CloseHttpLink(stuck.load()), 0) << what;
                }
                if (end == End::Stop) {
                    auto stopped = std::async(std::launch::async, [handle] { return CHttpServer::StopServer(handle); });
                    EXPECT_EQ(Within(stopped, what.c_str(), std::chrono::seconds(30)), 0) << what;
                }
                auto answered = result.get_future();
                EXPECT_EQ(Within(answered, what.c_str(), std::chrono::seconds(30)), 5) << what;
                if (end != End::Stop) {
                    EXPECT_EQ(trigger.get(), "done") << what;
                    EXPECT_TRUE(WaitUntil([&] { return CHttpServer::CloseHttpLink(stuck.load()) == 2; })) << what;
                }
                if (end == End::Bound) {
                    EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(log, "exec write failed, error: "); })) << what;
                }
                if (trigger.valid()) trigger.wait();
                CHttpServer::StopServer(handle);
                Recorder::Get().Reset();
            }
        }
    }
}

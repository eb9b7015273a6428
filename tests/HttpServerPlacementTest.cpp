// Where a server puts its new connections, and what happens to connections that arrive while it
// stops: each goes to the thread with the fewest connections, a thread held by a long callback
// gets none meanwhile, and a connection on its way to a thread that stops is closed, never lost.
#include "WsServerTestUtil.h"

#include "Http/Server/Calls/SessionRegistry.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>

using namespace ServerTest;

namespace {

constexpr std::size_t kThreads = 8;

void Hello(long id, HttpServerRecv&) { ReplyAsync(id, "hello"); }

// The thread whose callback saw each path.
class ThreadsByPath {
public:
    void Record(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_[path] = std::this_thread::get_id();
    }
    std::thread::id Of(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_[path];
    }
    // How many of the paths each thread saw.
    std::map<std::thread::id, int> Counts(const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::map<std::thread::id, int> counts;
        for (const auto& path : paths) ++counts[threads_[path]];
        return counts;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::thread::id> threads_;
};

class HttpServerPlacement : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Recorder::Get().SetHandler([this](long id, HttpServerRecv& recv) {
            threads_.Record(recv.path);
            ReplyAsync(id, "ok");
        });
    }
    // Opens a kept connection and has one request on it answered.
    std::unique_ptr<VeskTest::RawClient> Open(const std::string& path) {
        auto client = std::make_unique<VeskTest::RawClient>();
        EXPECT_TRUE(client->Connect(port_));
        EXPECT_TRUE(client->Send(Get(path)));
        EXPECT_NE(client->ReadUntil("\r\n\r\nok").find("\r\n\r\nok"), std::string::npos) << path;
        return client;
    }

    ThreadsByPath threads_;
};

// Counting itself opens one, as it did before.
int OpenDescriptors() { return DirectoryEntries("/proc/self/fd"); }

// What a test that starts and stops its own server expects to find again at its end, and the
// port it uses; the log is captured meanwhile.
struct StopBaseline {
    StopBaseline() {
        std::thread([] {}).join();  // a sanitizer's own helper thread, if any, exists from here on
        threads = ThreadCount();
        descriptors = OpenDescriptors();
        port = VeskTest::FreePort();
    }
    VeskTest::LogCapture log;
    int threads = 0;
    int descriptors = 0;
    unsigned short port = 0;
};

}  // namespace

// Connections opened one after the other and all at once alike: eight on each thread.
TEST_F(HttpServerPlacement, KeptConnectionsShareTheThreadsEvenly) {
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "opened together" : "opened one after the other");
        const std::string prefix = together ? "/t" : "/s";
        std::vector<std::unique_ptr<VeskTest::RawClient>> clients(kThreads * 8);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < clients.size(); ++i) paths.push_back(prefix + std::to_string(i));
        if (together) {
            std::vector<std::thread> openers;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                openers.emplace_back([&, i] {
                    clients[i] = std::make_unique<VeskTest::RawClient>();
                    EXPECT_TRUE(clients[i]->Connect(port_));
                });
            }
            for (auto& opener : openers) opener.join();
            for (std::size_t i = 0; i < clients.size(); ++i) ASSERT_TRUE(clients[i]->Send(Get(paths[i])));
            for (auto& client : clients) EXPECT_NE(client->ReadUntil("\r\n\r\nok").find("ok"), std::string::npos);
        } else {
            for (std::size_t i = 0; i < clients.size(); ++i) clients[i] = Open(paths[i]);
        }
        const auto counts = threads_.Counts(paths);
        EXPECT_EQ(counts.size(), kThreads);
        for (const auto& [thread, count] : counts) EXPECT_EQ(count, 8);
        clients.clear();
        // The closed connections leave their threads before the next case counts again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// A thread whose connections have ended is the first to get new ones: its sessions counted while
// they lived and no longer do.
TEST_F(HttpServerPlacement, ThreadsWhoseConnectionsEndedGetTheNextOnes) {
    std::vector<std::unique_ptr<VeskTest::RawClient>> clients;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kThreads * 2; ++i) {
        paths.push_back("/k" + std::to_string(i));
        clients.push_back(Open(paths.back()));
    }
    // Ends every connection of half the threads.
    std::set<std::thread::id> emptied;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (emptied.size() < kThreads / 2 || emptied.count(threads_.Of(paths[i])) != 0) {
            emptied.insert(threads_.Of(paths[i]));
            clients[i].reset();
        }
    }
    ASSERT_EQ(emptied.size(), kThreads / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (std::size_t i = 0; i < kThreads; ++i) {
        const std::string path = "/n" + std::to_string(i);
        clients.push_back(Open(path));
        EXPECT_EQ(emptied.count(threads_.Of(path)), 1u) << path;
    }
}

// The same for upgraded connections: a WebSocket session counts on its thread for its whole life,
// and no longer once it has ended.
TEST_F(HttpServerPlacement, ThreadsWhoseWebSocketSessionsEndedGetTheNextConnections) {
    WsRecorder::Get().Reset();
    std::mutex mutex;
    std::map<long, std::thread::id> threadOf;
    WsRecorder::Get().SetHandler([&](long id, const WebsocketRecv& recv) {
        if (recv.type != Vesk::Net::WsMsgOpened) return;
        std::lock_guard<std::mutex> lock(mutex);
        threadOf[id] = std::this_thread::get_id();
    });
    ASSERT_EQ(CHttpServer::SetWebSocketServerCallBack(handle_, &WsRecorder::Callback), 0);
    std::vector<std::unique_ptr<VeskTest::RawClient>> clients;
    std::vector<std::thread::id> threads;
    for (std::size_t i = 0; i < kThreads * 2; ++i) {
        clients.push_back(std::make_unique<VeskTest::RawClient>());
        ASSERT_TRUE(clients.back()->Connect(port_));
        ASSERT_TRUE(clients.back()->Send(Get("/ws", "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                                                    "Sec-WebSocket-Version: 13\r\n"
                                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")));
        ASSERT_NE(clients.back()->ReadUntil("\r\n\r\n").find(" 101 "), std::string::npos);
        ASSERT_TRUE(WsRecorder::Get().WaitFor(Vesk::Net::WsMsgOpened, static_cast<int>(i + 1)));
        const long id = WsRecorder::Get().Events().back().sessionId;
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(threadOf[id]);
    }
    std::set<std::thread::id> emptied;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (emptied.size() < kThreads / 2 || emptied.count(threads[i]) != 0) {
            emptied.insert(threads[i]);
            clients[i].reset();
        }
    }
    ASSERT_EQ(emptied.size(), kThreads / 2);
    ASSERT_TRUE(WsRecorder::Get().WaitFor(Vesk::Net::WsMsgClosed, static_cast<int>(kThreads)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (std::size_t i = 0; i < kThreads; ++i) {
        const std::string path = "/n" + std::to_string(i);
        clients.push_back(Open(path));
        EXPECT_EQ(emptied.count(threads_.Of(path)), 1u) << path;
    }
    WsRecorder::Get().Reset();
}

// A callback that holds its thread: the connections that arrive meanwhile go to the other
// threads and are served there, even though the held thread carries the fewest connections.
TEST_F(HttpServerPlacement, ABlockedCallbackDoesNotHoldUpNewConnections) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::thread::id held;
    Recorder::Get().SetHandler([&](long id, HttpServerRecv& recv) {
        threads_.Record(recv.path);
        if (recv.path == "/hold") {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            held = std::this_thread::get_id();
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        }
        ReplyAsync(id, "ok");
    });
    VeskTest::RawClient holder;
    ASSERT_TRUE(holder.Connect(port_));
    ASSERT_TRUE(holder.Send(Get("/hold")));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    // Long enough for the callback to count as holding its thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::vector<std::unique_ptr<VeskTest::RawClient>> clients;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kThreads * 4; ++i) {
        paths.push_back("/m" + std::to_string(i));
        clients.push_back(Open(paths.back()));
        EXPECT_NE(threads_.Of(paths.back()), held) << paths.back();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    EXPECT_NE(holder.ReadUntil("\r\n\r\nok").find("ok"), std::string::npos);
}

// Connections keep arriving while the server stops, again and again on the same port: every
// one is either served or closed, the port comes free, the threads end and no session,
// descriptor or memory stays behind (the sanitizer builds check the memory).
TEST(HttpServerPlacementStop, ConnectionsArrivingWhileTheServerStops) {
    const StopBaseline baseline;
    const int threadsBefore = baseline.threads;
    const int descriptorsBefore = baseline.descriptors;
    const unsigned short port = baseline.port;
    std::atomic<bool> running{true};
    std::atomic<long> connected{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            while (running.load()) {
                VeskTest::RawClient client;
                if (!client.Connect(port)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                connected.fetch_add(1);
                client.Send(Get("/"));
            }
        });
    }
    for (int round = 0; round < 6; ++round) {
        long handle = 0;
        ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Hello), 0) << round;
        const long before = connected.load();
        // Hundreds of connections arrive; the stop comes in the middle of them.
        ASSERT_TRUE(WaitUntil([&] { return connected.load() > before + 200; }, std::chrono::seconds(20))) << round;
        EXPECT_EQ(CHttpServer::StopServer(handle), 0);
        EXPECT_TRUE(CanBind(port)) << round;
        // Every session is gone, also those registered on the ids after a page that the stop
        // emptied.
        EXPECT_EQ(Vesk::Net::HttpSessions().Size(), 0u) << round;
        EXPECT_EQ(ThreadCount(), threadsBefore + static_cast<int>(clients.size())) << round;
    }
    running = false;
    for (auto& client : clients) client.join();
    EXPECT_GT(connected.load(), 1200);
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// Connections handed to a thread while its callback holds it, and the server stops before the
// callback returns: their hand-overs never run and go with the thread's queue. Every one of them
// is closed (the descriptors all come back), its memory returned (the sanitizer builds check),
// and the threads end once the callback returns.
TEST(HttpServerPlacementStop, HandOversQueuedBehindAHeldCallbackCloseWhenTheServerStops) {
    const StopBaseline baseline;
    const int threadsBefore = baseline.threads;
    const int descriptorsBefore = baseline.descriptors;
    const unsigned short port = baseline.port;
    Recorder::Get().Reset();
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    Recorder::Get().SetHandler([&](long id, HttpServerRecv& recv) {
        if (recv.path == "/hold") {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        }
        ReplyAsync(id, "ok");
    });
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Recorder::Callback), 0);
    auto holder = std::make_unique<VeskTest::RawClient>();
    ASSERT_TRUE(holder->Connect(port));
    ASSERT_TRUE(holder->Send(Get("/hold")));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    // At once, before the callback counts as holding its thread: the held thread takes its turn
    // among the others, so about one connection in eight waits in its queue.
    std::vector<std::unique_ptr<VeskTest::RawClient>> clients;
    for (std::size_t i = 0; i < kThreads * 8; ++i) {
        clients.push_back(std::make_unique<VeskTest::RawClient>());
        ASSERT_TRUE(clients.back()->Connect(port));
    }
    // The accepting thread has taken them all once every other thread has made its sessions.
    ASSERT_TRUE(WaitUntil([&] { return Vesk::Net::HttpSessions().Size() >= kThreads * 7; }));
    // The stop waits for the server's threads, the held one among them: it runs aside, and the
    // callback is let go once the stop has had time to stop the threads' contexts (it does so
    // first), so that the queued hand-overs never run.
    std::thread stopper([handle] { EXPECT_EQ(CHttpServer::StopServer(handle), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    stopper.join();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::string received;
        EXPECT_TRUE(clients[i]->WaitForClose(received)) << i;
        clients[i].reset();
    }
    holder.reset();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore; })) << ThreadCount();
    EXPECT_EQ(Vesk::Net::HttpSessions().Size(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == descriptorsBefore; })) << OpenDescriptors();
    Recorder::Get().Reset();
}

// A server's connections live on its eight threads: each thread takes connections of its own,
// runs their callbacks, and a stop closes the connections of every thread.
#include "HttpServerTestUtil.h"

#include <memory>
#include <set>

using namespace ServerTest;

namespace {

constexpr std::size_t kThreads = 8;

// Callbacks that hold their thread until callbacks run on all eight threads, so that every
// thread ends up with a connection of its own: a thread held in a callback takes no new one.
class ThreadGate {
public:
    void Enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        ++entered_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return threads_.size() >= kThreads; });
    }
    // Waits until more than before callbacks have entered; the count now.
    std::size_t WaitForMoreThan(std::size_t before, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return entered_ > before; });
        return entered_;
    }
    std::set<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::thread::id> threads_;
    std::size_t entered_ = 0;
};

class HttpServerThreads : public ServerFixture {
protected:
    // Opens connections, each with one request, until callbacks have run on all eight threads.
    void OccupyEveryThread(ThreadGate& gate) {
        std::size_t entered = 0;
        while (gate.Threads().size() < kThreads && clients_.size() < 64) {
            auto client = std::make_unique<VeskTest::RawClient>();
            ASSERT_TRUE(client->Connect(port_));
            ASSERT_TRUE(client->Send(Get("/c" + std::to_string(clients_.size()))));
            clients_.push_back(std::move(client));
            // A connection that went to a thread held in a callback waits; the next one is tried.
            entered = gate.WaitForMoreThan(entered, std::chrono::milliseconds(500));
        }
        ASSERT_EQ(gate.Threads().size(), kThreads);
    }

    std::vector<std::unique_ptr<VeskTest::RawClient>> clients_;
};

}  // namespace

TEST_F(HttpServerThreads, ConnectionsSpreadOverAllEightThreads) {
    ThreadGate gate;
    Recorder::Get().SetHandler([&gate](long id, HttpServerRecv&) {
        gate.Enter();
        ReplyAsync(id, "ok");
    });
    OccupyEveryThread(gate);
    const auto threads = gate.Threads();
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // Every connection is answered, those that waited behind a held callback too.
    for (auto& client : clients_) EXPECT_NE(client->ReadUntil("ok").find("\r\n\r\nok"), std::string::npos);
    // Kept connections go on on their own threads: a second request of each is answered.
    Recorder::Get().SetHandler([](long id, HttpServerRecv&) { ReplyAsync(id, "again"); });
    for (auto& client : clients_) {
        ASSERT_TRUE(client->Send(Get("/again")));
        EXPECT_NE(client->ReadUntil("again").find("again"), std::string::npos);
    }
}

TEST_F(HttpServerThreads, StopWithSessionsOnEveryThreadClosesThemAll) {
    ThreadGate gate;
    // The requests are never answered: every session waits for its host when the stop comes.
    Recorder::Get().SetHandler([&gate](long, HttpServerRecv&) { gate.Enter(); });
    OccupyEveryThread(gate);
    // All the server's threads exist now.
    const int threadsBefore = ThreadCount() - kServerThreads;
    ASSERT_TRUE(Recorder::Get().WaitForCount(kThreads));
    std::set<long> ids;
    for (const Captured& request : Recorder::Get().Requests()) ids.insert(request.sessionId);

    EXPECT_EQ(CHttpServer::StopServer(handle_), 0);
    for (auto& client : clients_) {
        std::string received;
        EXPECT_TRUE(client->WaitForClose(received, std::chrono::seconds(5)));
        EXPECT_EQ(received, "");
    }
    for (long id : ids) EXPECT_EQ(CHttpServer::HttpServerAsyncSend(id, TextResponse(), 1, "x"), 2) << id;
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_TRUE(CanBind(port_));
}

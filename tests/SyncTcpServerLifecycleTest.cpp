// Starting and stopping synchronous TCP servers: handles, refused starts, what a stop closes,
// a stop from inside the callback, a callback that throws, and four threads under load.
#include "SyncTcpTestUtil.h"

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>

using namespace SyncTcpTest;
using VeskTest::StdoutCapture;

namespace {

const std::string kStartListen = "Vesk::Net::CSyncTcpServer::StartListen281, socket err:";

// The length field still counts the data, so sending this alone announces a body that has yet to
// come.
std::string Head(int type, const std::string& data) { return Frame(type, data).substr(0, 32); }
std::string Line134(const std::string& chunk) { return kOnReceive + "134, receive socket data:" + chunk; }

class SyncTcpServerLifecycle : public ServerFixture {
protected:
    // Callbacks of requests "hold" wait, on their server threads, until Release.
    void HoldOnRequest() {
        // Runs on server threads and uses this object's mutex and gate. The wait ends after 20
        // seconds at the latest, so a test that fails before Release does not hang.
        Recorder::Get().SetHandler([this](long, SyncTcpServerReply& reply, const SyncTcpServerRecv& request) {
            if (request.data == "hold") {
                std::unique_lock<std::mutex> lock(gateMutex_);
                gate_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            }
            reply.data = request.data;
        });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(gateMutex_);
            // Set under the mutex, so a callback between its check and its wait cannot miss it. It
            // stays true, so later hold requests pass straight through.
            released_ = true;
        }
        gate_.notify_all();
    }
    // Opens a connection whose request holds a server thread, once the callback has begun.
    std::unique_ptr<RawConnection> Hold(unsigned short port) {
        auto connection = std::make_unique<RawConnection>(port);
        // Counted before the send, so the wait is for this request and not an earlier one. That
        // works while one request is under way at a time: make the Hold calls one after another.
        const std::size_t before = Recorder::Get().Requests().size();
        EXPECT_TRUE(connection->Send(Frame(1, "hold")));
        EXPECT_TRUE(Recorder::Get().WaitForRequests(before + 1));
        return connection;
    }
    void TearDown() override {
        // The gate opens first, so that no callback is left to sit out its 20 seconds while the
        // fixture's own teardown runs.
        Release();
        ServerFixture::TearDown();
    }

    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool released_ = false;
};

std::set<std::thread::id> Threads(const std::vector<Seen>& seen) {
    std::set<std::thread::id> threads;
    for (const Seen& request : seen) threads.insert(request.thread);
    return threads;
}

}  // namespace

TEST_F(SyncTcpServerLifecycle, HandlesCountUpAndRefusedStartsTakeNone) {
    const unsigned short p1 = VeskTest::FreePort(), p2 = VeskTest::FreePort(), p3 = VeskTest::FreePort();
    StdoutCapture out;
    const long first = Start(p1);
    ASSERT_GT(first, 0);
    // Only the numeric IPv4 form is taken; a port in use is refused too.
    for (const char* address : {"localhost", "::1", "", "127.0.0.1 "}) {
        EXPECT_EQ(SyncTcpStartServer(address, p2, &Recorder::Callback, nullptr), -6) << address;
    }
    EXPECT_EQ(SyncTcpStartServer("127.0.0.1", p1, &Recorder::Callback, nullptr), -6);
    const long second = Start(p2);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(SyncTcpStopServer(first), 0);
    const long third = Start(p3);
    EXPECT_EQ(third, second + 1);  // a stopped server's handle is not given again

    // The start lines say why, and have no line end.
    std::string expected;
    for (const char* address : {"localhost", "::1", "", "127.0.0.1 "})
        expected += kStartListen + "address \"" + address + "\" is not a numeric IPv4 address";
    expected += kStartListen + "bind: Address already in use";
    EXPECT_EQ(out.Text(), expected);

    SyncTcpClientReplyInfo reply;
    EXPECT_EQ(SyncTcpClientSend(reply, Request("to the second"), Param(p2)), 0);
    EXPECT_EQ(reply.data, "to the second");
    EXPECT_EQ(SyncTcpClientSend(reply, Request("to the third"), Param(p3)), 0);
    EXPECT_EQ(reply.data, "to the third");
    const auto seen = Recorder::Get().Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].handle, second);
    EXPECT_EQ(seen[1].handle, third);

    // A stop that finds no server says so, in a line of its own.
    for (const long unknown : {first, 0L, -1L, third + 1000}) {
        EXPECT_EQ(SyncTcpStopServer(unknown), -7) << unknown;
        const std::string line = "Vesk::Net::SyncTcpStopServer, no server has handle " + std::to_string(unknown);
        EXPECT_EQ(StdoutCapture::Count(out.Text(), line + "\n"), 1u) << line;
    }
}

TEST_F(SyncTcpServerLifecycle, StopClosesEveryConnectionAndTheListener) {
    const unsigned short port = VeskTest::FreePort();
    StdoutCapture out;
    const long handle = Start(port);
    ASSERT_GT(handle, 0);
    RawConnection answered(port);
    ASSERT_TRUE(answered.Send(Frame(1, "hello")));
    // 32 header bytes and 5 of data. Once the answer is read, this connection is idle between
    // requests when the stop comes.
    ASSERT_EQ(answered.Read(37), Frame(1, "hello"));
    RawConnection halfway(port);
    ASSERT_TRUE(halfway.Send(Head(1, "a body that never comes")));
    // The printed header shows that the server has read it and still lacks the body, the second
    // state a stop has to end.
    ASSERT_TRUE(out.WaitFor(Line134(Head(1, "a body that never comes"))));

    EXPECT_EQ(SyncTcpStopServer(handle), 0);
    EXPECT_TRUE(answered.Ended());
    EXPECT_TRUE(halfway.Ended());
    EXPECT_FALSE(RawConnection(port).connected());
    EXPECT_EQ(SyncTcpStopServer(handle), -7);
}

TEST_F(SyncTcpServerLifecycle, StopReturnsWhileAReplyIsStuckOnAClientThatDoesNotRead) {
    const unsigned short port = VeskTest::FreePort();
    const long handle = Start(port);
    ASSERT_GT(handle, 0);
    Recorder::Get().SetHandler([](long, SyncTcpServerReply& reply, const SyncTcpServerRecv&) {
        reply.data.assign(64 * 1024 * 1024, 'r');  // far more than the socket buffers hold
    });
    RawConnection reader(port);
    ASSERT_TRUE(reader.Send(Frame(1, "send me a lot")));
    ASSERT_TRUE(Recorder::Get().WaitForRequests(1));

    // Run on another thread so that a stop that blocks is noticed after 10 seconds. Closing the
    // reader then matters: get, and the destructor of a future from std::async, would otherwise
    // wait as long as the stop does.
    auto stop = std::async(std::launch::async, [handle] { return SyncTcpStopServer(handle); });
    if (stop.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the stop waits for the reply write";
        reader.Close();  // lets the write fail, so the stop can end
    }
    EXPECT_EQ(stop.get(), 0);
}

TEST_F(SyncTcpServerLifecycle, StopFromInsideTheCallbackReturnsAndTheServerGoes) {
    const unsigned short port = VeskTest::FreePort();
    const long handle = Start(port);
    ASSERT_GT(handle, 0);
    // Carries the result out of the server thread. It can be set once, so the handler must see a
    // single request, and it is taken away before the port is used again.
    std::promise<int> stopped;
    Recorder::Get().SetHandler([&stopped](long own, SyncTcpServerReply& reply, const SyncTcpServerRecv&) {
        stopped.set_value(SyncTcpStopServer(own));
        reply.data = "too late";
    });
    StdoutCapture out;
    SyncTcpClientReplyInfo reply;
    // The stop closes this connection as well, before its reply.
    EXPECT_EQ(SyncTcpClientSend(reply, Request("stop yourself"), Param(port)), 2);
    auto result = stopped.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(SyncTcpStopServer(handle), -7);

    // Its last thread closes the listener: the port can be taken again.
    Recorder::Get().SetHandler(nullptr);
    long again = -6;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The stop inside the callback returns while its own server thread is still running, so the
    // port may stay taken for a moment. A refused start gives a negative number and is tried again
    // for up to 10 seconds.
    while ((again = SyncTcpStartServer("127.0.0.1", port, &Recorder::Callback, nullptr)) < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(again, 0);
    // Started without the fixture's Start, so the handle is entered in its list by hand.
    started_.push_back(again);
    EXPECT_EQ(SyncTcpClientSend(reply, Request("still there"), Param(port)), 0);
    EXPECT_EQ(reply.data, "still there");
}

TEST_F(SyncTcpServerLifecycle, AThrowingCallbackEndsOnlyItsConnection) {
    const unsigned short port = VeskTest::FreePort();
    ASSERT_GT(Start(port), 0);
    Recorder::Get().SetHandler([](long, SyncTcpServerReply& reply, const SyncTcpServerRecv& request) {
        // The first kind has a message, which is printed; an int is no std::exception, so its line
        // says unknown exception. In both cases the client sees an orderly close, result 2.
        if (request.data == "throw") throw std::runtime_error("callback failed");
        if (request.data == "throw 42") throw 42;
        reply.data = request.data;
    });
    StdoutCapture out;
    SyncTcpClientReplyInfo reply;
    EXPECT_EQ(SyncTcpClientSend(reply, Request("throw"), Param(port)), 2);
    EXPECT_EQ(SyncTcpClientSend(reply, Request("throw 42"), Param(port)), 2);
    EXPECT_EQ(SyncTcpClientSend(reply, Request("fine"), Param(port)), 0);
    EXPECT_EQ(reply.data, "fine");
    // Comes from the third call, whose client ends with a reset after its reply. The server thread
    // may print it after that call has returned, hence the wait.
    const std::string reset = kOnReceive + "120,socket err:Connection reset by peer";
    ASSERT_TRUE(out.WaitFor(reset));
    // The client's lines are written by this thread, after the server has closed.
    EXPECT_EQ(out.Lines(),
              (std::vector<std::string>{Line134(Head(1, "throw")), Line134("throw"), "socket error callback failed",
                                        "End of file, len:0", Line134(Head(1, "throw 42")), Line134("throw 42"),
                                        "socket error unknown exception", "End of file, len:0",
                                        Line134(Head(1, "fine")), Line134("fine"), reset}));
}

TEST_F(SyncTcpServerLifecycle, SixtyFourClientsAtOnceAreServedByFourThreads) {
    const unsigned short port = VeskTest::FreePort();
    ASSERT_GT(Start(port), 0);
    // Each callback waits until callbacks have run on four threads, so all four serve at once.
    std::mutex mutex;
    std::condition_variable allInside;
    std::set<std::thread::id> threads;
    Recorder::Get().SetHandler([&](long, SyncTcpServerReply& reply, const SyncTcpServerRecv& request) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The set only grows, so callbacks wait until a fourth thread has joined and later
            // ones pass at once. With fewer than four threads the waits end after 10 seconds and
            // the count at the end of the test fails.
            threads.insert(std::this_thread::get_id());
            allInside.notify_all();
            allInside.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() >= 4; });
        }
        reply.type = 2;
        reply.data = request.data;
    });
    StdoutCapture out;  // keeps the 64 x 3 lines off the test's own output
    constexpr int kClients = 64;
    // -100 is not a result the tests expect, so a slot that no client wrote shows up. Both vectors
    // get their full size first and each thread writes its own slot, so they need no lock.
    std::vector<int> results(kClients, -100);
    std::vector<std::string> data(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            SyncTcpClientReplyInfo reply;
            // 20 seconds to receive, longer than the 10 a callback may wait for the other threads.
            results[i] = SyncTcpClientSend(reply, Request("client " + std::to_string(i)), Param(port, 20000));
            data[i] = reply.data;
        });
    }
    for (std::thread& client : clients) client.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(results[i], 0) << i;
        EXPECT_EQ(data[i], "client " + std::to_string(i));
    }
    EXPECT_EQ(Recorder::Get().Requests().size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(threads.size(), 4u);
}

TEST_F(SyncTcpServerLifecycle, AThreadBusyInACallbackLeavesNewConnectionsToTheOthers) {
    const unsigned short port = VeskTest::FreePort();
    ASSERT_GT(Start(port), 0);
    HoldOnRequest();
    StdoutCapture out;
    // Three threads wait in callbacks, each held by the connection it took.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) held.push_back(Hold(port));
    ASSERT_EQ(Threads(Recorder::Get().Requests()).size(), 3u);

    // The fourth serves every new connection meanwhile.
    SyncTcpClientReplyInfo reply;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(SyncTcpClientSend(reply, Request("call " + std::to_string(i)), Param(port)), 0) << i;
        EXPECT_EQ(reply.data, "call " + std::to_string(i));
    }
    auto seen = Recorder::Get().Requests();
    ASSERT_EQ(seen.size(), 23u);
    // Hold returns once its request is recorded, so the first 3 entries are the held ones and the
    // other 20 are the calls.
    const std::set<std::thread::id> holders = Threads({seen.begin(), seen.begin() + 3});
    const std::set<std::thread::id> others = Threads({seen.begin() + 3, seen.end()});
    // One thread took all 20, and it is not one of the holders: no new connection went to a thread
    // stuck in a callback, where it would have had to wait.
    EXPECT_EQ(others.size(), 1u);
    EXPECT_EQ(holders.count(*others.begin()), 0u);

    Release();
    // 32 header bytes and 4 of data. The handler sets no type, and the default travels as ff.
    for (const auto& connection : held) EXPECT_EQ(connection->Read(36), Frame(0xFF, "hold"));
}

TEST_F(SyncTcpServerLifecycle, StopEndsTheConnectionsOfEveryThread) {
    const unsigned short port = VeskTest::FreePort();
    const long handle = Start(port);
    ASSERT_GT(handle, 0);
    HoldOnRequest();
    StdoutCapture out;
    // Three connections on three threads, held; a fourth, answered by the thread left.
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 3; ++i) open.push_back(Hold(port));
    open.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(open.back()->Send(Frame(1, "free")));
    ASSERT_EQ(open.back()->Read(36), Frame(0xFF, "free"));
    Release();
    // Reading the replies shows that the callbacks have done their work, so the stop meets
    // connections waiting for a request and not held callbacks.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(open[i]->Read(36), Frame(0xFF, "hold"));
    ASSERT_EQ(Threads(Recorder::Get().Requests()).size(), 4u);

    // Each waits for its next request on its own thread; the stop ends all four.
    EXPECT_EQ(SyncTcpStopServer(handle), 0);
    for (std::size_t i = 0; i < open.size(); ++i) EXPECT_TRUE(open[i]->Ended()) << i;
    EXPECT_FALSE(RawConnection(port).connected());
}

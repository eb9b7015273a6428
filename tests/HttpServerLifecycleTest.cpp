// Starting and stopping servers: handles, refused starts, what a stop leaves behind, and
// failures inside the host callback.
#include "HttpsServerTestUtil.h"

#include <functional>
#include <future>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/write.hpp>

#include "Http/Server/Listeners/HttpListenerCommon.h"
#include "Http/Server/Calls/RunningServer.h"
#include "Http/Server/Calls/SessionRegistry.h"
#include "support/LogCapture.h"
#include "support/PreparedConnections.h"

using namespace ServerTest;

namespace {

// Hello and Other differ only in their text, so a body read by curl tells which server's callback
// answered.
void Hello(long id, HttpServerRecv&) { ReplyAsync(id, "hello"); }
void Other(long id, HttpServerRecv&) { ReplyAsync(id, "other"); }

// Each test gets an empty Recorder and a fresh log. Handles put in started_ are stopped by
// TearDown; a test may also stop them itself, since stopping a handle that has no server returns
// 0.
class HttpServerLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        // Recorder::Get() is shared by the tests of the process, so requests left by an earlier
        // one would upset WaitForCount and the indexes into Requests().
        Recorder::Get().Reset();
        log_ = std::make_unique<VeskTest::LogCapture>();
    }
    void TearDown() override {
        // Servers stop first, while the handler and the log that their threads may still use are
        // in place.
        for (long h : started_) CHttpServer::StopServer(h);
        Recorder::Get().Reset();
        log_.reset();
    }
    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns long. After a failed start the caller gets 0 and the test goes on.
    long Start(unsigned short port, Vesk::Net::HttpServerCallBack callback = &Hello) {
        long handle = 0;
        EXPECT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, callback), 0);
        started_.push_back(handle);
        return handle;
    }
    // May hold a number twice, since handles are reused: a server stopped by its test and a later
    // one can share it. The second stop then finds nothing and does no harm.
    std::vector<long> started_;
    // Outlives the servers, whose threads may log until they stop.
    std::unique_ptr<VeskTest::LogCapture> log_;
};

}  // namespace

// If first is 1, second is 2. Stopping 2 makes third 2 again. Stopping 1 then gives fourth 3, not
// 1: a freed number below a handle still in use is not taken here.
TEST_F(HttpServerLifecycle, HandlesComeBackAsSoonAsTheirServerStops) {
    const unsigned short p1 = VeskTest::FreePort(), p2 = VeskTest::FreePort(), p3 = VeskTest::FreePort(),
                         p4 = VeskTest::FreePort();
    const long first = Start(p1);
    const long second = Start(p2);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(CHttpServer::StopServer(second), 0);
    const long third = Start(p3);
    EXPECT_EQ(third, second);
    EXPECT_EQ(CHttpServer::StopServer(first), 0);
    const long fourth = Start(p4);
    EXPECT_EQ(fourth, third + 1);
    EXPECT_EQ(Curl({Url(p3, "/")}), "hello");
    EXPECT_EQ(Curl({Url(p4, "/")}), "hello");
    // A stop of a handle without a server counts as success, while setting a callback on the same
    // handle reports 3.
    EXPECT_EQ(CHttpServer::StopServer(first), 0);
    EXPECT_EQ(CHttpServer::SetWebSocketServerCallBack(first, nullptr), 3);
}

TEST_F(HttpServerLifecycle, RefusedStartsLeaveTheRunningServerAlone) {
    const unsigned short port = VeskTest::FreePort();
    std::promise<void> refusedDone;
    // A shared_future can be copied into the handler's capture, which a plain future cannot.
    std::shared_future<void> refused = refusedDone.get_future().share();
    // The first request of a keep-alive connection is answered only after the refused starts.
    Recorder::Get().SetHandler([refused](long id, HttpServerRecv& recv) {
        // Holds the callback of /a, so the refused starts fall in the middle of a live connection.
        // /b and /c pass straight through.
        if (recv.path == "/a") refused.wait();
        ReplyAsync(id, "hello");
    });
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Recorder::Callback), 0);
    started_.push_back(handle);
    // One curl call with both URLs reuses its connection for /b; the equal session ids checked
    // below prove it.
    auto client = std::async(std::launch::async, [&] { return Curl({Url(port, "/a"), Url(port, "/b")}); });
    // Without this wait the refused starts could run before the server has any request in hand.
    ASSERT_TRUE(Recorder::Get().WaitForCount(1));
    // A value no start would have put there by chance: a refused start must leave the caller's
    // handle as it was.
    long other = 12345;
    EXPECT_EQ(CHttpServer::StartHttpServer(other, "127.0.0.1", port, &Other), 1);
    EXPECT_EQ(other, 12345);
    // The call without a handle is refused for the same address and port too.
    EXPECT_EQ(Vesk::Net::StartHttpServer("127.0.0.1", port, &Other), 1);
    // Must come before client.get(), which waits for a reply that the handler holds back until
    // now.
    refusedDone.set_value();
    EXPECT_EQ(client.get(), "hellohello");
    EXPECT_EQ(Curl({Url(port, "/c")}), "hello");
    const auto requests = Recorder::Get().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].sessionId, requests[1].sessionId);

    // Only complete numeric addresses pass: besides names and the empty text, this tries three
    // parts instead of four, a second "::" and a trailing space.
    for (const char* address : {"localhost", "", "1.2.3", "::1::2", "127.0.0.1 ", "example.com"}) {
        long h = 777;
        EXPECT_EQ(CHttpServer::StartHttpServer(h, address, VeskTest::FreePort(), &Hello), 1) << address;
        EXPECT_EQ(h, 777);
    }
    // An address of no interface of this machine fails at bind.
    VeskTest::LogCapture& log = *log_;
    long h = 0;
    EXPECT_EQ(CHttpServer::StartHttpServer(h, "192.0.2.1", VeskTest::FreePort(), &Hello), 1);
    EXPECT_TRUE(ErrorLogged(log, "exec bind failed, error: "));
    EXPECT_EQ(CHttpServer::StopServer(handle), 0);
}

TEST_F(HttpServerLifecycle, ModesNotAvailableYetFailClearly) {
    VeskTest::LogCapture& log = *log_;
    long handle = 55;
    Vesk::Net::HttpsServer tls;
    tls.certFlag2 = true;
    EXPECT_EQ(CHttpServer::StartHttpsServer(handle, "127.0.0.1", VeskTest::FreePort(), tls, &Hello), 1);
    EXPECT_TRUE(ErrorLogged(log, "start https server failed, cert file not support"));
    // The same settings are used again, so the flag has to be cleared or it would cause the next
    // refusals as well.
    tls.certFlag2 = false;
    tls.certFile = "cert.pem";
    tls.keyFile = "key.pem";
    // Any nonzero result will do here; the last check shows that neither refused start touched the
    // handle.
    EXPECT_NE(CHttpServer::StartHttpsServer(handle, "127.0.0.1", VeskTest::FreePort(), tls, &Hello), 0);
    EXPECT_NE(Vesk::Net::StartHttpsServer("127.0.0.1", VeskTest::FreePort(), tls, &Hello), 0);
    EXPECT_EQ(handle, 55);
}

TEST_F(HttpServerLifecycle, StopClosesConnectionsFreesThePortAndEndsTheThreads) {
    std::thread([] {}).join();  // a sanitizer's own helper thread, if any, exists from here on
    // The baseline for the thread counts below, taken before the server and the client threads
    // exist.
    const int threadsBefore = ThreadCount();
    const unsigned short port = VeskTest::FreePort();
    Recorder::Get().SetHandler([](long, HttpServerRecv&) {});  // never answers
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Recorder::Callback), 0);
    // Seeing the full number of threads first gives the later return to threadsBefore its meaning:
    // they ran and then ended.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore + kServerThreads; }));

    std::vector<std::future<int>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::async(std::launch::async, [port] {
            int status = 0;
            Curl({Url(port, "/hang")}, &status);
            return status;
        }));
    }
    // All four hanging requests must be recorded before the stuck client starts, so that its
    // request is the fifth and Requests()[4] is its session.
    ASSERT_TRUE(Recorder::Get().WaitForCount(4));
    // A host thread blocked in a write to a client that reads nothing is released by the stop.
    VeskTest::PeerProcess stuck;
    ASSERT_TRUE(stuck.Start({VeskTest::kPython, VeskTest::PeerScript("http_hold_client.py"), "127.0.0.1",
                             std::to_string(port), "/stuck", "30", "noread"}));
    ASSERT_TRUE(Recorder::Get().WaitForCount(5));
    const long waiting = Recorder::Get().Requests()[4].sessionId;
    // 64 << 20 is 67,108,864 bytes, far more than socket buffers usually take, so the send cannot
    // finish while the peer does not read. The shared pointer keeps the data alive for the sending
    // thread.
    auto big = std::make_shared<std::string>(64 << 20, 'x');
    auto blocked = std::async(std::launch::async, [waiting, big] {
        return CHttpServer::HttpServerSyncChunkRsp(waiting, big->size(), big->data(), false);
    });
    // Still unfinished after 300 ms means the send is really blocked when the stop comes.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(CHttpServer::StopServer(handle), 0);
    for (auto& c : clients) EXPECT_EQ(c.get(), 52);  // curl: empty reply from server
    // The second covers the stop and the end of the four curl clients, whose results were
    // collected just above.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(1));
    // The blocked send returns with an error instead of hanging; get() would otherwise never come
    // back.
    EXPECT_EQ(blocked.get(), 5);
    EXPECT_TRUE(CanBind(port));
    // Checked without waiting: the server's threads must be gone by the time StopServer returns.
    EXPECT_EQ(ThreadCount(), threadsBefore);
    // The session went with its server, so its id now gives 2.
    EXPECT_EQ(CHttpServer::HttpServerAsyncSend(waiting, TextResponse(), 1, "x"), 2);

    // The same address and port start again at once.
    ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Hello), 0);
    EXPECT_EQ(Curl({Url(port, "/")}), "hello");
    // A server started with a handle can also be stopped by its address and port.
    EXPECT_EQ(Vesk::Net::StopServer("127.0.0.1", port), 0);
    EXPECT_TRUE(CanBind(port));
    EXPECT_EQ(Vesk::Net::StartHttpServer("127.0.0.1", port, &Other), 0);
    EXPECT_EQ(Curl({Url(port, "/")}), "other");
    EXPECT_EQ(Vesk::Net::StopServer("127.0.0.1", port), 0);
    // Nothing is left to stop by now, and the result is still 0.
    EXPECT_EQ(Vesk::Net::StopServer("127.0.0.1", port), 0);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// The three paths throw a standard exception with a text, a bad_alloc and an int. The int is not a
// std::exception and has no text, hence the "unknown exception" line in the log.
TEST_F(HttpServerLifecycle, AThrowingCallbackDoesNotStopTheServer) {
    VeskTest::LogCapture& log = *log_;
    const unsigned short port = VeskTest::FreePort();
    Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) {
        if (recv.path == "/throw") throw std::runtime_error("host failure");
        if (recv.path == "/alloc") throw std::bad_alloc();
        if (recv.path == "/int") throw 42;
        ReplyAsync(id, "fine");
    });
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Recorder::Callback), 0);
    started_.push_back(handle);
    for (const char* path : {"/throw", "/alloc", "/int"}) {
        // What curl gets is not checked; the limit of one second keeps a request without a reply
        // from holding up the test.
        Curl({"--max-time", "1", Url(port, path)});
    }
    // Many requests in a row give a callback thread lost to an exception many chances to show.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Curl({Url(port, "/ok")}), "fine");
    EXPECT_TRUE(ErrorLogged(log, "host failure"));
    EXPECT_TRUE(ErrorLogged(log, "unknown exception"));
}

TEST_F(HttpServerLifecycle, StopFromInsideTheCallback) {
    const unsigned short port = VeskTest::FreePort();
    // The handle exists only after the start, so the handler reads it from here. It is set before
    // curl sends the request that triggers the stop.
    static std::atomic<long> self{0};
    std::thread([] {}).join();
    Recorder::Get().SetHandler([](long, HttpServerRecv&) { CHttpServer::StopServer(self.load()); });
    const int threadsBefore = ThreadCount();
    long handle = 0;
    ASSERT_EQ(CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Recorder::Callback), 0);
    self = handle;
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore + kServerThreads; }));
    int status = 0;
    Curl({Url(port, "/stop")}, &status);
    EXPECT_EQ(status, 52);
    // Polled, unlike after a stop from outside: the callback runs on one of the server's threads,
    // and a thread cannot join itself, so the last of them may end after StopServer has returned.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore; }));
    EXPECT_TRUE(WaitUntil([&] { return CanBind(port); }));
}

TEST_F(HttpServerLifecycle, CallbackIsFixedWhenTheSessionIsMade) {
    const unsigned short port = VeskTest::FreePort();
    const long handle = Start(port, &Hello);
    EXPECT_EQ(Curl({Url(port, "/")}), "hello");
    // A start of another key does not touch this server's callback.
    const unsigned short other = VeskTest::FreePort();
    Start(other, &Other);
    // One curl call asks both servers, and the joined bodies show that each kept its own callback.
    EXPECT_EQ(Curl({Url(port, "/"), Url(other, "/")}), "helloother");
    EXPECT_EQ(CHttpServer::StopServer(handle), 0);
}

// Uses no fixture, so no TearDown stops the server: std::exit runs the static destructors while it
// is up with a request unanswered. A crash there would change the exit code, and a failed start
// leaves with 3 so that it cannot pass for success.
TEST(HttpServerExit, ProcessExitsCleanlyWithServersRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const unsigned short port = VeskTest::FreePort();
            Recorder::Get().SetHandler([](long, HttpServerRecv&) {});
            long handle = 0;
            if (CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Recorder::Callback) != 0) std::_Exit(3);
            std::thread([port] { Curl({"--max-time", "5", Url(port, "/pending")}); }).detach();
            Recorder::Get().WaitForCount(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Stands for a registered session in a registry that the test fills up.
class Placeholder : public Vesk::Net::CHttpSessionBase {
public:
    int SendRawMsg(const char*, unsigned long) override { return 5; }
    int SendRspMsg(const HttpResponse&, unsigned long, const char*, bool) override { return 5; }
    int SendBigRspMsg(const HttpResponse&, const char*, unsigned long, unsigned long long) override { return 5; }
    int SendChunkRspMsg(const char*, unsigned long, bool) override { return 5; }
    int CloseSession(bool) override { return 0; }
    // Matches no address and port that the test starts, so these entries do not look like sessions
    // of its server.
    std::string GetServerKey() override { return "placeholder:0"; }
    std::string GetClientIp() override { return std::string(); }
};

}  // namespace

TEST_F(HttpServerLifecycle, AFullSessionRegistryClosesNewConnections) {
    const unsigned short port = VeskTest::FreePort();
    Start(port, &Hello);
    auto& sessions = Vesk::Net::HttpSessions();
    auto placeholder = std::make_shared<Placeholder>();
    std::vector<int> ids;
    // Receives the id of each entry; the loop ends when the registry refuses one. The same object
    // is entered again and again, since only the number of entries matters.
    int id = 0;
    while (sessions.AddSession(placeholder, id)) ids.push_back(id);
    // 0x10000 is 65,536 entries. The size is compared rather than ids.size(), as sessions already
    // present would count towards the limit.
    EXPECT_EQ(sessions.Size(), 0x10000u);
    VeskTest::RawClient refused;
    // Connecting succeeds even now, because the system completes the connection before the server
    // accepts it; the refusal shows as the close that follows.
    ASSERT_TRUE(refused.Connect(port));
    std::string received;
    EXPECT_TRUE(refused.WaitForClose(received));  // closed at once, before any request
    EXPECT_EQ(received, "");
    // The registry is shared by the whole process, so entries left behind would make later tests
    // fail.
    for (int i : ids) sessions.RemoveSession(i, placeholder.get());
    // The listener is still accepting after it had to turn a connection away.
    EXPECT_EQ(Curl({Url(port, "/room")}), "hello");
}

namespace {

// A listener whose first session cannot be made, as when memory runs out; every later
// connection is answered with one line and closed.
class FailingFirstSession : public Vesk::Net::HttpListenerCommon {
public:
    using HttpListenerCommon::HttpListenerCommon;
    void SetBigBodyMode(bool) override {}

protected:
    // The socket is taken by value, so it closes when the call ends, by the exception as well as
    // after the write. That close is what both clients wait for or see.
    void StartSession(const std::shared_ptr<Vesk::Net::ServerContext>&, Vesk::Net::ServerSocket socket,
                      std::string) override {
        // The count goes up before the throw: the first call sees 0 and fails, the second sees 1
        // and answers.
        if (made_++ == 0) throw std::bad_alloc();
        boost::system::error_code ignored;
        boost::asio::write(socket, boost::asio::buffer(std::string("accepted\n")), ignored);
    }

private:
    // A plain int is enough, since the test runs the context on one thread.
    int made_ = 0;
};

}  // namespace

// Drives a listener without a whole server: Init, then DoAccept, then a thread that runs the only
// context. A throw from StartSession must be logged and followed by another accept.
TEST_F(HttpServerLifecycle, AcceptingGoesOnWhenASessionCannotBeMade) {
    VeskTest::LogCapture& log = *log_;
    auto contexts = std::make_shared<Vesk::Net::ServerContexts>(1);
    boost::asio::io_context& ioc = contexts->At(0)->io;
    const unsigned short port = VeskTest::FreePort();
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port);
    auto listener = std::make_shared<FailingFirstSession>(
        contexts, std::make_shared<Vesk::Net::ServerState>(Vesk::Net::HttpListenerCommon::KeyOf(endpoint)), endpoint);
    ASSERT_EQ(listener->Init(), 0);
    listener->DoAccept();
    std::thread runner([&ioc] { Vesk::Net::RunIoContext(ioc); });

    VeskTest::RawClient dropped, served;
    ASSERT_TRUE(dropped.Connect(port));
    std::string received;
    // Waiting for this close before the second connect makes sure that the failing first session
    // belongs to this client.
    EXPECT_TRUE(dropped.WaitForClose(received));
    EXPECT_EQ(received, "");
    ASSERT_TRUE(served.Connect(port));
    EXPECT_EQ(served.ReadUntil("\n", std::chrono::seconds(5)), "accepted\n");
    EXPECT_TRUE(ErrorLogged(log, "exec accept failed"));

    ioc.stop();
    // Joined before Stop, so that no other thread is running the listener's handlers at that
    // point.
    runner.join();
    EXPECT_EQ(listener->Stop(), 0);
    // The cancelled accept gives its hold on the listener back.
    contexts->At(0)->keepRunning.reset();
    // A stopped io_context returns from run() at once until it is restarted. With keepRunning
    // released, run() delivers the cancelled accept and returns when no work is left.
    ioc.restart();
    ioc.run();
}

// Runs in a child process: a server whose process has almost no descriptors left, and a peer
// that keeps opening connections. Exits 0 when the failed accepts are logged at a calm pace.
[[noreturn]] void AcceptWithoutDescriptors() {
    // The exit codes 3 to 7 each name the preparation step that failed. std::_Exit skips
    // destructors and exit handlers, so the code reaches the parent unchanged.
    VeskTest::LogCapture log;
    const unsigned short port = VeskTest::FreePort();
    long handle = 0;
    if (CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &Hello) != 0) std::_Exit(3);
    // Made now, connected once descriptors are short, so that the server meets them then.
    VeskTest::PreparedConnections waiting(20);
    if (!waiting.Ready()) std::_Exit(5);
    // Use up every descriptor but two: the server accepts two connections, then runs short.
    rlimit limit;
    // A low limit keeps the filling short. Lowering it does not close descriptors that are already
    // open.
    limit.rlim_cur = 256;
    limit.rlim_max = 256;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(4);
    std::vector<int> fillers;
    // Opens until the system refuses; the failed open returns -1, which ends the loop and is not
    // stored.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    if (fillers.size() < 2) std::_Exit(6);
    ::close(fillers.back());
    // The closed number must leave the list: the server's next accepted socket can get the same
    // number, and the loop that closes the fillers would then close that socket.
    fillers.pop_back();
    ::close(fillers.back());
    fillers.pop_back();
    // The sockets already exist, so connecting needs no new descriptors. The server can accept two
    // of the twenty, and the others stay waiting and make accept fail again and again.
    if (waiting.ConnectAll(port) != 20) std::_Exit(7);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Counted before descriptors are freed, so it covers only the two seconds of shortage. About
    // 20 failures exit with 0, none with 10, and 100 with 10 + 100 / 20 = 15; the cap at 2000
    // gives 110, which still fits an exit status.
    const std::size_t failures = log.LinesContaining("exec accept failed").size();
    for (int fd : fillers) ::close(fd);  // the leak check at exit needs descriptors of its own
    CHttpServer::StopServer(handle);
    // About ten a second while descriptors are short; a spinning loop logs thousands.
    std::_Exit(failures >= 1 && failures < 60 ? 0 : 10 + static_cast<int>(failures > 2000 ? 2000 : failures) / 20);
}

TEST(HttpServerAccept, OutOfDescriptorsDoesNotSpin) {
#ifdef __SANITIZE_ADDRESS__
    // The undefined-behaviour checks of that build probe memory through a pipe, which a process
    // without descriptors cannot make; the ThreadSanitizer build runs this test.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime takes for itself";
#endif
    // This style runs the test program anew for the child, so the lowered limit and the used-up
    // descriptors stay out of the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AcceptWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

// Every refused start, and every stop that finds nothing to stop, says why in its log line, beside
// its result.
TEST_F(HttpServerLifecycle, RefusalsSayWhy) {
    ASSERT_TRUE(Pki().ok()) << Pki().error();
    const unsigned short busy = VeskTest::FreePort();
    const std::string busyText = std::to_string(busy);
    Start(busy);
    // Port 0 takes a port of the system's choice; a second start of the same text is the same key.
    Start(0);
    // Returns the call instead of making it, so that it runs after the log is cleared. The
    // arguments are captured by value because they are gone by then.
    const auto https = [](const std::string& ip, unsigned short port, const Vesk::Net::HttpsServer& tls) {
        return [ip, port, tls] {
            long handle = 0;
            return CHttpServer::StartHttpsServer(handle, ip, port, tls, &Hello);
        };
    };
    const auto http = [](const std::string& ip, unsigned short port, bool bigBody) {
        return [ip, port, bigBody] {
            long handle = 0;
            return CHttpServer::StartHttpServer(handle, ip, port, &Hello, bigBody);
        };
    };
    // No case may leave a listener here: the loop binds this port after every call.
    const unsigned short idle = VeskTest::FreePort();
    // The busy port is registered too, yet its refusal is about listening, which is tried before
    // the key is checked. Port 0 can always be bound to a new port, so that case gets as far as
    // the refusal for a registered key.
    const struct {
        const char* what;
        std::function<int()> call;
        // A stop that finds nothing returns 0 like any other stop, so the warning is what tells
        // the two apart.
        int result;
        const char* level;
        std::string words;
    } cases[] = {
        {"host name", http("localhost", idle, false), 1, "ERROR",
         "start http server failed, address \"localhost\" is not a numeric IPv4 or IPv6 address"},
        {"host name, big-body mode", http("localhost", idle, true), 1, "ERROR",
         "start http server failed, address \"localhost\" is not a numeric IPv4 or IPv6 address"},
        {"host name, idle call", [idle] { return Vesk::Net::StartHttpServer("example.com", idle, &Hello); }, 1,
         "ERROR", "start http server failed, address \"example.com\" is not a numeric IPv4 or IPv6 address"},
        {"empty address, https", https("", idle, TlsSettings()), 1, "ERROR",
         "start https server failed, address \"\" is not a numeric IPv4 or IPv6 address"},
        {"host name, https idle call",
         [idle] { return Vesk::Net::StartHttpsServer("localhost", idle, TlsSettings(), &Hello); }, 1, "ERROR",
         "start https server failed, address \"localhost\" is not a numeric IPv4 or IPv6 address"},
        {"port in use", http("127.0.0.1", busy, false), 1, "ERROR",
         "start http server failed, cannot listen on 127.0.0.1 port " + busyText},
        {"port in use, https", https("127.0.0.1", busy, TlsSettings()), 1, "ERROR",
         "start https server failed, cannot listen on 127.0.0.1 port " + busyText},
        {"key already registered", http("127.0.0.1", 0, true), 1, "ERROR",
         "start http server failed, a server is already registered for 127.0.0.1 port 0"},
        {"empty certificate path", https("127.0.0.1", idle, TlsSettings("", "server.key")), 4, "ERROR",
         "start https server failed, the certificate file path is empty"},
        {"empty key path", https("127.0.0.1", idle, TlsSettings("server.crt", "")), 4, "ERROR",
         "start https server failed, the private key file path is empty"},
        {"stop of a handle never given", [] { return CHttpServer::StopServer(65000); }, 0, "WARNING",
         "stop server: no server has handle 65000, nothing stopped"},
        {"stop of an address never started", [idle] { return Vesk::Net::StopServer("127.0.0.1", idle); }, 0,
         "WARNING", "stop server: no server is registered for 127.0.0.1 port " + std::to_string(idle) +
                        ", nothing stopped"},
    };
    for (const auto& c : cases) {
        // Several cases expect the same words, so a line left from the case before could hide a
        // missing one.
        log_->Clear();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_TRUE(log_->ContainsAt(c.level, c.words)) << c.what << "; logged:\n"
                                                        << ::testing::PrintToString(log_->DebugLines());
        EXPECT_TRUE(CanBind(idle)) << c.what;
    }
}

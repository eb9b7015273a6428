// Connections whose request stops in the middle, by the hundred, on plain (also in big-body mode)
// and TLS servers, ended
// while their read is still outstanding: by the bound on the read (shortened here), by the host's
// CloseHttpLink and by a stop of the server. Each server thread keeps a few request storages for
// reuse; so many connections end at once that storages are freed as well as kept, which is what
// a close must not do while a read still writes into them (AddressSanitizer watches for it).
// A kept connection takes its storage only once its next request arrives: connections ended in
// the moment their next requests come in go through that, too.
#include "HttpsServerTestUtil.h"

#include <fstream>

#include "Http/Server/Calls/SessionRegistry.h"
#include "Http/Server/Sessions/ServerTimeouts.h"

using namespace ServerTest;
using namespace std::chrono_literals;

namespace {

enum class Transport { Plain, BigBody, Tls };

const char* Name(Transport transport) {
    static const char* const names[] = {"plain", "big-body", "TLS"};
    return names[static_cast<int>(transport)];
}

// Enough connections for every server thread to end more of them than it keeps storages for.
constexpr int kStalled = 400;

class HttpServerStalledRead : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pki().ok()) << Pki().error();
        saved_ = Vesk::Net::GetServerTimeouts();
        Recorder::Get().Reset();
        Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, "seen " + recv.path); });
        log_ = std::make_unique<VeskTest::LogCapture>();
    }
    void TearDown() override {
        CHttpServer::StopServer(handle_);
        Vesk::Net::SetServerTimeouts(saved_);
        Recorder::Get().Reset();
        log_.reset();
    }
    void Start(Transport transport, std::chrono::milliseconds readBound) {
        Vesk::Net::ServerTimeouts timeouts = saved_;
        timeouts.requestHeader = readBound;
        timeouts.bodyRead = readBound;
        Vesk::Net::SetServerTimeouts(timeouts);
        transport_ = transport;
        port_ = VeskTest::FreePort();
        ASSERT_NE(port_, 0);
        if (transport != Transport::Tls) {
            ASSERT_EQ(CHttpServer::StartHttpServer(handle_, "127.0.0.1", port_, &Recorder::Callback,
                                                   transport == Transport::BigBody),
                      0);
        } else {
            ASSERT_EQ(CHttpServer::StartHttpsServer(handle_, "127.0.0.1", port_, TlsSettings(), &Recorder::Callback),
                      0);
        }
        Vesk::Net::SetServerTimeouts(saved_);
    }
    void Stop() {
        CHttpServer::StopServer(handle_);
        handle_ = 0;
    }
    // Starts kStalled clients that stop inside the stage ("header", "body" or "idle"); with first
    // each sends one whole request beforehand, with go a whole next request once that file exists.
    // True once all of them have stalled.
    bool Stall(VeskTest::PeerProcess& peer, const std::string& stage, bool first, const std::string& go = {}) {
        std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("http_stalled_clients.py"),
                                      "127.0.0.1", std::to_string(port_), std::to_string(kStalled), stage, "60"};
        if (first) argv.push_back("first");
        if (!go.empty()) argv.push_back("go=" + go);
        if (transport_ == Transport::Tls) argv.push_back("tls=" + Pki().File("ca.crt"));
        output_ = dir_.File("stalled" + std::to_string(++runs_) + ".out");
        if (!peer.Start(argv, output_)) return false;
        return WaitUntil([&] { return Output().find("ready") != std::string::npos; }, 120s) &&
               Output().find("ready " + std::to_string(kStalled) + "\n") != std::string::npos;
    }
    // True once the clients have seen the server end every one of their connections.
    bool AllEnded(VeskTest::PeerProcess& peer) {
        return WaitUntil([&] { return !peer.Running(); }, 90s) &&
               Output().find("closed " + std::to_string(kStalled) + "\n") != std::string::npos;
    }
    std::string Output() const { return VeskTest::ReadFile(output_); }
    std::string Fetch(const std::string& path) const {
        return transport_ != Transport::Tls ? Curl({Url(port_, path)}) : CurlTls({TlsUrl(port_, path)});
    }
    bool NoSessionLeft() const {
        return WaitUntil([] { return Vesk::Net::HttpSessions().Size() == 0; }, 20s);
    }

    VeskTest::TempDir dir_;
    // The clients' output of the current run.
    std::string output_;
    int runs_ = 0;
    std::unique_ptr<VeskTest::LogCapture> log_;
    Vesk::Net::ServerTimeouts saved_;
    Transport transport_ = Transport::Plain;
    long handle_ = 0;
    unsigned short port_ = 0;
};

}  // namespace

TEST_F(HttpServerStalledRead, ReadsStalledPastTheirBoundEndAndTheServerGoesOn) {
    for (Transport transport : {Transport::Plain, Transport::BigBody, Transport::Tls}) {
        for (const std::string stage : {"header", "body"}) {
            const std::string what = std::string(Name(transport)) + ", stalled in the " + stage;
            Recorder::Get().Reset();
            Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, "seen " + recv.path); });
            log_->Clear();
            Start(transport, 1s);
            VeskTest::PeerProcess peer;
            ASSERT_TRUE(Stall(peer, stage, false)) << what << "\n" << Output();
            EXPECT_TRUE(AllEnded(peer)) << what << "\n" << Output();
            // A big-body server waits its own fixed bound for more of a body and says so.
            EXPECT_TRUE(transport == Transport::BigBody && stage == "body"
                            ? log_->Contains("read error:0, read size:10,total size:100")
                            : log_->Contains("timed out"))
                << what;
            EXPECT_TRUE(Recorder::Get().Requests().empty()) << what;
            EXPECT_TRUE(NoSessionLeft()) << what;
            // Storages given back by those sessions serve the next requests.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch("/after"), "seen /after") << what;
            Stop();
        }
    }
}

TEST_F(HttpServerStalledRead, CloseHttpLinkAndAStopDuringStalledReads) {
    struct Case {
        Transport transport;
        const char* stage;
        bool stopServer;  // else the host closes every link
    };
    std::vector<Case> cases;
    for (Transport transport : {Transport::Plain, Transport::BigBody, Transport::Tls}) {
        for (const char* stage : {"header", "body"}) {
            for (bool stopServer : {false, true}) cases.push_back({transport, stage, stopServer});
        }
    }
    for (const Case& c : cases) {
        const std::string what = std::string(Name(c.transport)) + ", stalled in the " + c.stage +
                                 (c.stopServer ? ", server stopped" : ", links closed");
        Recorder::Get().Reset();
        Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, "seen " + recv.path); });
        log_->Clear();
        Start(c.transport, 60s);
        VeskTest::PeerProcess peer;
        // Each connection's first request tells the host its session.
        ASSERT_TRUE(Stall(peer, c.stage, true)) << what << "\n" << Output();
        const std::vector<Captured> requests = Recorder::Get().Requests();
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(kStalled)) << what;
        if (c.stopServer) {
            Stop();
        } else {
            for (const Captured& request : requests) EXPECT_EQ(CHttpServer::CloseHttpLink(request.sessionId), 0);
        }
        EXPECT_TRUE(AllEnded(peer)) << what << "\n" << Output();
        EXPECT_TRUE(NoSessionLeft()) << what;
        if (!c.stopServer) {
            EXPECT_EQ(Fetch("/after"), "seen /after") << what;
            Stop();
        }
    }
}

TEST_F(HttpServerStalledRead, KeptConnectionsEndedAsTheirNextRequestsArrive) {
    enum class End { LinksClosed, ServerStopped, IdleBound };
    static const char* const endNames[] = {"links closed", "server stopped", "idle bound"};
    for (Transport transport : {Transport::Plain, Transport::BigBody, Transport::Tls}) {
        for (End end : {End::LinksClosed, End::ServerStopped, End::IdleBound}) {
            const std::string what = std::string(Name(transport)) + ", " + endNames[static_cast<int>(end)];
            Recorder::Get().Reset();
            Recorder::Get().SetHandler([](long id, HttpServerRecv& recv) { ReplyAsync(id, "seen " + recv.path); });
            log_->Clear();
            // The idle bound is about as long as opening the connections takes, so that some
            // connections' bounds end as their next requests arrive.
            Start(transport, end == End::IdleBound ? 1s : 60s);
            VeskTest::PeerProcess peer;
            const std::string go = dir_.File("go" + std::to_string(runs_ + 1));
            ASSERT_TRUE(Stall(peer, "idle", true, go)) << what << "\n" << Output();
            const std::vector<Captured> requests = Recorder::Get().Requests();
            ASSERT_GE(requests.size(), static_cast<std::size_t>(kStalled)) << what;
            std::ofstream(go) << "go";
            ASSERT_TRUE(WaitUntil([&] { return Output().find("going") != std::string::npos; }, 30s)) << what;
            if (end == End::ServerStopped) {
                Stop();
            } else if (end == End::LinksClosed) {
                // The last connections' requests come last: they are closed first.
                for (std::size_t i = kStalled; i-- > 0;) CHttpServer::CloseHttpLink(requests[i].sessionId);
            }
            EXPECT_TRUE(AllEnded(peer)) << what << "\n" << Output();
            EXPECT_TRUE(NoSessionLeft()) << what;
            if (end != End::ServerStopped) {
                EXPECT_EQ(Fetch("/after"), "seen /after") << what;
                Stop();
            }
        }
    }
}

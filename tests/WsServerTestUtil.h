/*
 * Gives a test three things: a peer process that follows a list of steps, a record of what the
 * server reported, and ways to wait for both. The server calls WsRecorder on its own thread; the
 * event is copied under a mutex and then handed to the test's handler with the mutex released. The
 * test thread works on copies of that list. The client's output travels through a log file that is
 * read again on every poll. The recorder is one object for the whole process, because the
 * registered callback is a static function, so the fixture resets it around each test.
 */
#pragma once

// Shared pieces of the WebSocket server tests: a WebSocket callback that records every event
// with its record fields and runs the test's handler, the python client as peer, and a server
// fixture that also restores the keep-alive settings.

#include "HttpsServerTestUtil.h"

#include <sstream>

namespace ServerTest {

using Vesk::Net::WebsocketMsgtype;
using Vesk::Net::WebsocketRecv;

// What a test keeps of one WebSocket event; copied inside the callback.
struct WsEvent {
    long sessionId = 0;
    WebsocketMsgtype type = Vesk::Net::WsMsgText;
    bool flag = false;
    // reserved starts at 1, so a check for 0 also proves that the field was copied from the
    // record.
    std::uint32_t reserved = 1, dataLen = 0, fixedValue = 0;
    bool dataNull = true;
    // The byte after the payload, which must be 0.
    bool zeroAfter = false;
    std::string data, target;
};

class WsRecorder {
public:
    static WsRecorder& Get() {
        static WsRecorder recorder;
        return recorder;
    }

    // Runs for every event after it is recorded, on the server's thread.
    void SetHandler(std::function<void(long, const WebsocketRecv&)> handler) {
        // Replacing the handler does not wait for a call in progress: OnEvent runs its own copy,
        // so the old handler may still be executing after this returns.
        std::lock_guard<std::mutex> lock(mutex_);
        handler_ = std::move(handler);
    }
    // Also drops the handler, so a test that resets in the middle has to set its handler again
    // afterwards.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        handler_ = nullptr;
    }
    static void Callback(long sessionId, const WebsocketRecv& recv) { Get().OnEvent(sessionId, recv); }

    // Returns a copy, so callers can loop over it while the server adds events. Count and WaitFor
    // go through here, and every poll therefore copies all payloads too.
    std::vector<WsEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<WsEvent> Of(long sessionId) {
        std::vector<WsEvent> out;
        for (const WsEvent& e : Events()) {
            if (e.sessionId == sessionId) out.push_back(e);
        }
        return out;
    }
    int Count(WebsocketMsgtype type) {
        int n = 0;
        for (const WsEvent& e : Events()) n += e.type == type ? 1 : 0;
        return n;
    }
    // Counts everything since the last Reset, so an event that has already arrived satisfies the
    // wait at once. To wait for a second one, pass a count of 2.
    bool WaitFor(WebsocketMsgtype type, int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return WaitUntil([&] { return Count(type) >= count; }, timeout);
    }
    // The session id of the first WsMsgOpened, 0 when none came in time.
    long WaitOpened(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        if (!WaitFor(Vesk::Net::WsMsgOpened, 1, timeout)) return 0;
        for (const WsEvent& e : Events()) {
            if (e.type == Vesk::Net::WsMsgOpened) return e.sessionId;
        }
        return 0;
    }

private:
    void OnEvent(long sessionId, const WebsocketRecv& recv) {
        WsEvent e;
        e.sessionId = sessionId;
        e.type = recv.type;
        e.flag = recv.flag;
        e.reserved = recv.reserved;
        e.dataLen = recv.dataLen;
        e.fixedValue = recv.fixedValue;
        e.dataNull = recv.data == nullptr;
        if (recv.data != nullptr) {
            e.data.assign(recv.data, recv.dataLen);
            // Reads one byte beyond the payload, which relies on the server keeping a terminator
            // there.
            e.zeroAfter = recv.data[recv.dataLen] == '\0';
        }
        e.target = recv.target;
        std::function<void(long, const WebsocketRecv&)> handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
            // Copied under the lock and called after it is released. The handler may then use the
            // recorder itself without locking the mutex twice, and an exception from it leaves the
            // event recorded.
            handler = handler_;
        }
        if (handler) handler(sessionId, recv);
    }

    std::mutex mutex_;
    std::vector<WsEvent> events_;
    std::function<void(long, const WebsocketRecv&)> handler_;
};

// Writes two lower-case digits per byte: "hi" becomes 6869. The loop variable is unsigned so that
// 0xff gives the indexes 15 and 15 instead of a negative one. Empty input gives an empty string.
inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The python WebSocket client running its steps; its event lines go to a log file.
class WsClient {
public:
    // Returns once the process has been started, or has failed to start, without waiting for a
    // connection. Tests wait for an event or an output line before relying on the session.
    WsClient(const std::string& url, const std::vector<std::string>& steps, const std::string& cafile = std::string()) {
        std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("ws_server_client.py")};
        if (!cafile.empty()) {
            argv.push_back("--cafile");
            argv.push_back(cafile);
        }
        argv.push_back(url);
        argv.insert(argv.end(), steps.begin(), steps.end());
        started_ = process_.Start(argv, dir_.File("client.log"));
    }
    bool Started() const { return started_; }
    std::string Output() const { return VeskTest::ReadFile(dir_.File("client.log")); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Output());
        // A poll can catch the last line half written; an exact match then succeeds on a later
        // poll.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool Has(const std::string& line) const {
        for (const std::string& l : Lines()) {
            if (l == line) return true;
        }
        return false;
    }
    bool HasPrefix(const std::string& prefix) const {
        for (const std::string& l : Lines()) {
            // Searching backwards from position 0 can match only at the start of the line.
            if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    bool WaitLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return WaitUntil([&] { return Has(line); }, timeout);
    }
    bool WaitPrefix(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return WaitUntil([&] { return HasPrefix(prefix); }, timeout);
    }
    bool WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return WaitUntil([&] { return !process_.Running(); }, timeout);
    }
    void Stop() { process_.Stop(std::chrono::milliseconds(500)); }

private:
    // Declared before process_, so the directory with the log file is destroyed after the process
    // object.
    VeskTest::TempDir dir_;
    VeskTest::PeerProcess process_;
    bool started_ = false;
};

// A plain or TLS server with the recording WebSocket callback, for one test.
class WsServerFixture : public ::testing::Test {
protected:
    virtual bool Tls() const { return false; }
    void SetUp() override {
        Recorder::Get().Reset();
        WsRecorder::Get().Reset();
        log_ = std::make_unique<VeskTest::LogCapture>();
        port_ = VeskTest::FreePort();
        ASSERT_NE(port_, 0);
        if (Tls()) {
            ASSERT_TRUE(Pki().ok()) << Pki().error();
            ASSERT_EQ(CHttpServer::StartHttpsServer(handle_, "127.0.0.1", port_, TlsSettings(), &Recorder::Callback),
                      0);
        } else {
            ASSERT_EQ(CHttpServer::StartHttpServer(handle_, "127.0.0.1", port_, &Recorder::Callback), 0);
        }
        // A session keeps the callback that was set when it was made, so this has to come before
        // the first client connects.
        ASSERT_EQ(CHttpServer::SetWebSocketServerCallBack(handle_, &WsRecorder::Callback), 0);
    }
    void TearDown() override {
        CHttpServer::StopServer(handle_);
        // The call takes no server handle, so values set by one test would otherwise carry over to
        // the next server.
        CHttpServer::SetWebSocketServerPingInfo(5, 3);
        WsRecorder::Get().Reset();
        Recorder::Get().Reset();
        log_.reset();
    }
    std::string WsUrl(const std::string& target = "/") const {
        return std::string(Tls() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + target;
    }
    // Without TLS the empty path leaves the --cafile option out of the client's command line.
    std::unique_ptr<WsClient> Client(const std::vector<std::string>& steps, const std::string& target = "/") const {
        return std::make_unique<WsClient>(WsUrl(target), steps, Tls() ? Pki().File("ca.crt") : std::string());
    }

    std::unique_ptr<VeskTest::LogCapture> log_;
    long handle_ = 0;
    unsigned short port_ = 0;
};

class WssServerFixture : public WsServerFixture {
protected:
    bool Tls() const override { return true; }
};

}  // namespace ServerTest

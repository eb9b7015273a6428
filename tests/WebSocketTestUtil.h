#pragma once

// Shared pieces of the WebSocket client tests: the python peers, a recorder of what the
// callbacks saw, and bounded waits.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VeskNet/WebSocket.h"
#include "support/LogCapture.h"
#include "support/Peer.h"
#include "support/RawClient.h"
#include "support/TestPki.h"

namespace WsTest {

using Clock = std::chrono::steady_clock;
using Vesk::Net::URL;
using Vesk::Net::WebSocket;

inline long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until the condition holds; false when it did not within the time.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool WaitForLog(const VeskTest::LogCapture& log, const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitUntil([&] { return log.Contains(text); }, timeout);
}

// Every line the capture holds, for a failure's message.
inline std::string AllLines(const VeskTest::LogCapture& log) {
    std::string text;
    for (const auto& line : log.DebugLines()) text += line;
    return text;
}

// The debugger-output line right after the first one that holds the text; empty when there is
// none (or no line follows it).
inline std::string LineAfter(const VeskTest::LogCapture& log, const std::string& text) {
    const std::vector<std::string> lines = log.DebugLines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return lines[i + 1];
    }
    return std::string();
}

// The message of a debugger-output line: what follows its prefix, without the line end.
inline std::string MessageOf(const std::string& line) {
    const std::size_t start = line.find(")]");
    if (start == std::string::npos) return std::string();
    std::string message = line.substr(start + 2);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
}

inline pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while the thread sleeps in the kernel. A thread that has handed its work over and
// sleeps is waiting for the answer: the tests make sure nothing else could hold it.
inline bool ThreadSleeping(pid_t tid) {
    const std::string stat = VeskTest::ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

inline std::size_t CountEntries(const std::string& directory) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// tests/peers/ws_peer.py: python websockets echoing on 127.0.0.1 and ::1.
class EchoPeer {
public:
    struct Options {
        const VeskTest::TestPki* pki = nullptr;  // wss with the given certificate
        std::string certificate = "server";
        int pong_every = 1;
        double ping_every = 0;
        int ping_count = -1;
        long size_above = -1;     // answer longer messages with their size
        unsigned short port = 0;  // 0: a free one
    };
    explicit EchoPeer(const Options& options) : options_(options) {
        port_ = options.port != 0 ? options.port : VeskTest::FreePort();
        std::vector<std::string> argv = {VeskTest::kPython, VeskTest::PeerScript("ws_peer.py"), std::to_string(port_),
                                         "--pong-every", std::to_string(options.pong_every)};
        if (options.pki != nullptr) {
            argv.insert(argv.end(), {"--tls", options.pki->File(options.certificate + ".crt"),
                                     options.pki->File(options.certificate + ".key")});
        }
        if (options.ping_every > 0) argv.insert(argv.end(), {"--ping-every", std::to_string(options.ping_every)});
        if (options.ping_count >= 0) argv.insert(argv.end(), {"--ping-count", std::to_string(options.ping_count)});
        if (options.size_above >= 0) argv.insert(argv.end(), {"--size-above", std::to_string(options.size_above)});
        ok_ = process_.StartAndWait(argv, "127.0.0.1", port_, std::chrono::seconds(15), dir_.File("peer.log"));
    }
    EchoPeer() : EchoPeer(Options()) {}
    bool ok() const { return ok_; }
    unsigned short port() const { return port_; }
    std::string Url(const std::string& path = "/", const std::string& host = "127.0.0.1") const {
        return std::string(options_.pki != nullptr ? "wss" : "ws") + "://" + host + ":" + std::to_string(port_) + path;
    }
    std::string Log() const { return VeskTest::ReadFile(dir_.File("peer.log")); }
    void Stop() { process_.Stop(); }

private:
    Options options_;
    VeskTest::TempDir dir_;
    VeskTest::PeerProcess process_;
    unsigned short port_ = 0;
    bool ok_ = false;
};

// A python peer of tests/peers/ on a free port of 127.0.0.1. Its output goes to a file: a peer
// left behind by a test that died holds no pipe of the test runner.
class ScriptPeer {
public:
    bool ok() const { return ok_; }
    unsigned short port() const { return port_; }
    std::string Url(const std::string& schema = "ws") const {
        return schema + "://127.0.0.1:" + std::to_string(port_) + "/";
    }

protected:
    std::vector<std::string> Argv(const std::string& script, const std::string& mode) const {
        return {VeskTest::kPython, VeskTest::PeerScript(script), mode, std::to_string(port_)};
    }

    VeskTest::TempDir dir_;
    VeskTest::PeerProcess process_;
    unsigned short port_ = VeskTest::FreePort();
    bool ok_ = false;
};

// tests/peers/ws_raw_peer.py: a server that misbehaves on purpose.
class RawPeer : public ScriptPeer {
public:
    explicit RawPeer(const std::string& mode) {
        ok_ = process_.StartAndWait(Argv("ws_raw_peer.py", mode), "127.0.0.1", port_, std::chrono::seconds(15),
                                    dir_.File("peer.log"));
    }
    // The stall mode's commands ("read", "stall", "reset"), sent on a connection of their own.
    bool Tell(const std::string& command) {
        VeskTest::RawClient client;
        return client.Connect(port_) && client.Send(command);
    }
};

// A listener whose accept queue is full (tests/peers/http_client_peer.py backlog): connects
// to it hang.
class BacklogPeer : public ScriptPeer {
public:
    BacklogPeer() {
        const std::string ready = dir_.File("ready");
        auto argv = Argv("http_client_peer.py", "backlog");
        argv.push_back(ready);
        ok_ = process_.Start(argv, dir_.File("peer.log")) &&
              WaitUntil([&] { return !VeskTest::ReadFile(ready).empty() || !process_.Running(); },
                        std::chrono::seconds(15)) &&
              process_.Running();
    }
};

// What one WebSocket's callbacks delivered, in order.
class Recorder {
public:
    struct Message {
        std::string data;
        WebSocket::DataType type;
    };

    void Attach(WebSocket& ws) {
        ws.SetErrorMessageCallback([this](int code) {
            std::lock_guard<std::mutex> lock(mutex_);
            codes_.push_back(code);
            cv_.notify_all();
        });
        ws.SetReceiveMessageCallback([this](const std::string& data, WebSocket::DataType type) { Record(data, type); });
    }
    // What a receive callback of the test's own calls to keep the message.
    void Record(const std::string& data, WebSocket::DataType type) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({data, type});
        cv_.notify_all();
    }
    bool WaitCodes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return codes_.size() >= count; });
    }
    bool WaitMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }
    std::vector<int> Codes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.clear();
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> codes_;
    std::vector<Message> messages_;
};

// Sends a query text and returns the next message that arrives.
inline std::string Ask(WebSocket& ws, Recorder& recorder, const std::string& query) {
    const std::size_t before = recorder.Messages().size();
    if (!ws.Send(query, WebSocket::Text) || !recorder.WaitMessages(before + 1)) return std::string();
    return recorder.Messages()[before].data;
}

}  // namespace WsTest

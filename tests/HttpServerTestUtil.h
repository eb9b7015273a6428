#pragma once

// Shared pieces of the HTTP server tests: a callback trampoline that records requests and runs
// the test's handler, curl as the client, and small waits.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VeskNet/HttpServer.h"
#include "support/LogCapture.h"
#include "support/Peer.h"
#include "support/RawClient.h"

namespace ServerTest {

using Vesk::Net::CHttpServer;
using Vesk::Net::HttpResponse;
using Vesk::Net::HttpServerRecv;

// What a test keeps of one request record; copied inside the callback.
struct Captured {
    long sessionId = 0;
    std::string method, path, query, appendInfo, peerIp, clientIp, accept;
    std::uint32_t contentLength = 0, contentKind = 0;
    std::string body;
    bool bodyNull = true;
    std::vector<Vesk::Net::FormItem> formItems;
    std::map<std::string, std::string> headers;
    std::string rawRequest;
};

class Recorder {
public:
    static Recorder& Get() {
        static Recorder recorder;
        return recorder;
    }

    // Runs for every request after it is recorded, on the server's thread.
    void SetHandler(std::function<void(long, HttpServerRecv&)> handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        handler_ = std::move(handler);
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
        handler_ = nullptr;
    }

    static void Callback(long sessionId, HttpServerRecv& recv) { Get().OnRequest(sessionId, recv); }

    std::vector<Captured> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

private:
    void OnRequest(long sessionId, HttpServerRecv& recv) {
        Captured c;
        c.sessionId = sessionId;
        c.method = recv.method;
        c.path = recv.path;
        c.query = recv.query;
        c.appendInfo = recv.appendInfo;
        c.peerIp = recv.peerIp;
        c.clientIp = recv.clientIp;
        c.accept = recv.accept;
        c.contentLength = recv.contentLength;
        c.contentKind = recv.contentKind;
        c.bodyNull = recv.body == nullptr;
        if (recv.body != nullptr) c.body.assign(recv.body, recv.bodyLen);
        c.formItems = recv.formItems;
        c.headers = recv.headers;
        if (recv.rawRequest != nullptr) c.rawRequest.assign(recv.rawRequest, recv.rawRequestLen);
        std::function<void(long, HttpServerRecv&)> handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(c));
            handler = handler_;
            cv_.notify_all();
        }
        if (handler) handler(sessionId, recv);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Captured> requests_;
    std::function<void(long, HttpServerRecv&)> handler_;
};

inline HttpResponse TextResponse(unsigned status = 200) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/plain";
    return r;
}

// Answers asynchronously from inside the callback.
inline void ReplyAsync(long id, const std::string& body, unsigned status = 200) {
    CHttpServer::HttpServerAsyncSend(id, TextResponse(status), body.size(), body.data());
}

// curl with the given arguments; the output is what curl wrote to standard output.
inline std::string Curl(std::vector<std::string> args, int* status = nullptr) {
    std::vector<std::string> argv{"curl", "-s", "--max-time", "30"};
    argv.insert(argv.end(), args.begin(), args.end());
    return VeskTest::RunCommand(argv, status);
}

inline std::string Url(unsigned short port, const std::string& path, bool v6 = false) {
    return std::string("http://") + (v6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port) + path;
}

// The threads a running server has: eight that run its sessions and one that accepts.
constexpr int kServerThreads = 9;

// The entries of a directory such as /proc/self/task, "." and ".." not counted.
inline int DirectoryEntries(const char* path) {
    int n = 0;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++n;
        }
        closedir(dir);
    }
    return n;
}

inline int ThreadCount() {
    return DirectoryEntries("/proc/self/task");
}

// True when a listening socket can be bound to the port at once.
inline bool CanBind(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// True when a line holding the text went to both log outputs at ERROR: the level word of the
// debugger line and jotter's level 5.
inline bool ErrorLogged(const VeskTest::LogCapture& log, const std::string& text) {
    bool debug = false;
    for (const std::string& line : log.LinesContaining(text)) {
        const auto prefixEnd = line.find(")]");
        if (prefixEnd != std::string::npos && line.rfind(":ERROR(", prefixEnd) != std::string::npos) debug = true;
    }
    bool jotter = false;
    for (const VeskTest::JotterCall& call : log.JotterCalls()) {
        if (call.level == 5 && call.message.find(text) != std::string::npos) jotter = true;
    }
    return debug && jotter;
}

// A request line and Host field, ended, for raw clients.
inline std::string Get(const std::string& target, const std::string& fields = std::string()) {
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + fields + "\r\n";
}

template <class Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The reply calls that report the result of their write.
enum class Reply { Sync, Raw, Big, Chunk };

inline const char* Name(Reply kind) {
    switch (kind) {
        case Reply::Sync:
            return "sync";
        case Reply::Raw:
            return "raw";
        case Reply::Big:
            return "big";
        case Reply::Chunk:
            return "chunk";
    }
    return "?";
}

// The bytes in one reply call of the kind: the body of an ordinary or big reply, raw bytes as
// they are, or one chunk (the last one too with lastChunk). The call's result.
inline int SendInOneCall(Reply kind, long id, const std::string& bytes, bool lastChunk) {
    switch (kind) {
        case Reply::Sync:
            return CHttpServer::HttpServerSyncSend(id, TextResponse(), bytes.size(), bytes.data());
        case Reply::Raw:
            return CHttpServer::HttpServerResponseTransmission(id, bytes.data(), bytes.size());
        case Reply::Big:
            return CHttpServer::HttpServerSyncSendBigRsp(id, TextResponse(), bytes.size(), bytes.data(), bytes.size());
        case Reply::Chunk:
            return CHttpServer::HttpServerSyncChunkRsp(id, bytes.size(), bytes.data(), lastChunk);
    }
    return -1;
}

// A hang here would keep the test binary for ever: it ends the process as a failure instead.
template <class T>
T Within(std::future<T>& future, const char* what, std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (future.wait_for(limit) != std::future_status::ready) {
        std::cerr << "still waiting after " << limit.count() << " s: " << what << std::endl;
        std::_Exit(1);
    }
    return future.get();
}

// A plain HTTP server on the loopback address for one test, stopped at the end.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::Get().Reset();
        log_ = std::make_unique<VeskTest::LogCapture>();
        port_ = VeskTest::FreePort();
        ASSERT_NE(port_, 0);
        ASSERT_EQ(CHttpServer::StartHttpServer(handle_, "127.0.0.1", port_, &Recorder::Callback), 0);
    }
    void TearDown() override {
        CHttpServer::StopServer(handle_);
        Recorder::Get().Reset();
        log_.reset();
    }
    std::string U(const std::string& path) const { return Url(port_, path); }

    // Lives longer than the server, whose threads may log until it stops.
    std::unique_ptr<VeskTest::LogCapture> log_;
    long handle_ = 0;
    unsigned short port_ = 0;
};

}  // namespace ServerTest

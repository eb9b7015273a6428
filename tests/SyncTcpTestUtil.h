#pragma once

// Shared pieces of the synchronous TCP server tests: a frame builder of their own, hex, a
// callback that records requests and runs the test's handler, and a raw TCP connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VeskNet/SyncTcp.h"
#include "support/Peer.h"
#include "support/StdoutCapture.h"

namespace SyncTcpTest {

using namespace Vesk::Net;

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    // The unsigned type matters: a signed 0xAA would shift to a negative index, while here it
    // gives 10 and then 10, "aa".
    for (const unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text;
}

inline std::string Bytes(const std::string& hex) {
    std::string bytes;
    // Takes whole pairs only, so "abc" gives the single byte 0xab and an empty text gives nothing.
    // A pair that doesn't start with a hex digit makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A frame as the format defines it, written independently of the library's builder.
inline std::string Frame(int type, const std::string& data, int flag = 1) {
    // The length on the wire counts the header too: "first" gives 37.
    const auto total = static_cast<std::uint32_t>(data.size() + 32);
    std::string frame("\x11\x22\x33\x44", 4);
    // Most significant byte first, so 37 goes out as 00 00 00 25.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(total >> shift));
    // Keeps the low byte only; 0xFF is the largest type a frame can carry.
    frame.push_back(static_cast<char>(type));
    frame.push_back(static_cast<char>(flag));
    // Fills the header up to 32 bytes after 4 of start, 4 of length, 1 of type and 1 of flag.
    frame.append(22, '\0');
    return frame + data;
}

const std::string kOnReceive = "Vesk::Net::CSyncTcpServer::OnReceive";

// What a test keeps of one request, copied inside the callback.
struct Seen {
    long handle = 0;
    void* user = nullptr;
    // Taken from the header, not from the data, so that a test can check one against the other.
    std::int32_t bodyLength = 0;
    int type = 0;
    int flag = 0;
    // True only if both reserved areas, the header's 22 bytes and the request's own 16, are zero.
    bool reservedZero = false;
    std::string data;
    std::thread::id thread;
};

// One instance serves all servers of the process. Its mutex guards the list and the handler, which
// the test's thread and the server's threads both use.
class Recorder {
public:
    using Handler = std::function<void(long, SyncTcpServerReply&, const SyncTcpServerRecv&)>;

    static Recorder& Get() {
        static Recorder recorder;
        return recorder;
    }
    // Runs after the request is recorded, on the server's thread; the default echoes.
    void SetHandler(Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        handler_ = std::move(handler);
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
        // Brings the echo back as well as clearing the list.
        handler_ = nullptr;
    }
    // Returns a copy, so the caller can walk through it while the server records more.
    std::vector<Seen> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before waiting, so requests that came earlier count too. The
        // result is false if the time-out passes with fewer than count.
        return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
    }

    // Static, so that it converts to the plain function pointer the server takes; user is only
    // recorded.
    static void Callback(long handle, SyncTcpServerReply& reply, const SyncTcpServerRecv& request, void* user) {
        Get().OnRequest(handle, reply, request, user);
    }

private:
    void OnRequest(long handle, SyncTcpServerReply& reply, const SyncTcpServerRecv& request, void* user) {
        // The handler is copied under the lock and run outside it. A handler may thus call the
        // Recorder without deadlocking on the non-recursive mutex, and replacing it meanwhile
        // doesn't destroy the one that is running.
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Seen seen;
            seen.handle = handle;
            seen.user = user;
            seen.bodyLength = request.head.bodyLength;
            seen.type = request.head.type;
            seen.flag = request.head.flag;
            seen.reservedZero =
                std::string(reinterpret_cast<const char*>(request.head.reserved), 22) == std::string(22, '\0') &&
                std::string(request.reserved, 16) == std::string(16, '\0');
            seen.data = request.data;
            seen.thread = std::this_thread::get_id();
            seen_.push_back(std::move(seen));
            handler = handler_;
        }
        // Wakes waiters before the handler runs, so a recorded request may not have been answered
        // yet.
        changed_.notify_all();
        if (handler) {
            handler(handle, reply, request);
        } else {
            reply.type = request.head.type;
            reply.data = request.data;
        }
    }

    // Mutable, like the condition variable, because the const readers must lock too.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Seen> seen_;
    Handler handler_;
};

// A plain TCP connection of the test's own, for byte-exact sends and reads.
class RawConnection {
public:
    // A receive buffer given here is set before the connect, so the window stays that small.
    explicit RawConnection(unsigned short port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool Send(const std::string& bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads exactly count bytes within the time-out; fewer when the connection ends first.
    std::string Read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::string data;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[65536];
        while (data.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof(buffer), count - data.size()), 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return data;
    }
    // True when the server ends the connection (orderly or by reset) within the time-out.
    bool Ended(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    // True when the server resets the connection within the time-out, whether or not
    // unread bytes are still waiting here.
    bool WasReset(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        pollfd entry{fd_, 0, 0};  // only an error or a hang-up wakes it
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0 && (entry.revents & (POLLERR | POLLHUP)) != 0;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

inline TcpClientConnectParam Param(unsigned short port, int recvTimeout = 10000) {
    TcpClientConnectParam param;
    param.ip = "127.0.0.1";
    param.port = port;
    param.connectTimeout = 5000;
    param.sendTimeout = 5000;
    param.recvTimeout = recvTimeout;
    return param;
}

inline SyncTcpClientSendInfo Request(const std::string& data, std::int32_t type = 1) {
    SyncTcpClientSendInfo request;
    request.type = type;
    request.data = data;
    return request;
}

// Starts servers on free loopback ports and stops what is still running at the end.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override { Recorder::Get().Reset(); }
    void TearDown() override {
        // The servers go first, because their threads use the Recorder.
        for (const long handle : started_) SyncTcpStopServer(handle);
        Recorder::Get().Reset();
    }
    long Start(unsigned short port, SyncTcpServerCallBack callback = &Recorder::Callback, void* user = nullptr) {
        const long handle = SyncTcpStartServer("127.0.0.1", port, callback, user);
        // Only positive results are handles; a failed start leaves nothing to stop.
        if (handle > 0) started_.push_back(handle);
        return handle;
    }
    std::vector<long> started_;
};

}  // namespace SyncTcpTest

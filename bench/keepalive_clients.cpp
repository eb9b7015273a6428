// Keep-alive load for the spread benchmark (bench/server_spread.sh): CONNECTIONS connections to
// 127.0.0.1:PORT, plain or TLS, each one a thread sending "GET /" and reading the reply before
// the next, for SECONDS. "together" opens them all at once; "staggered" opens one after the
// other, each once the one before has had its first reply and a pause has passed, as clients
// arriving over time do. Prints the requests per second of the measured time.
//
// usage: keepalive_clients PORT CONNECTIONS SECONDS together|staggered [--tls]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace {

// Each worker thread opens its own Connection, proves it with one round trip and then waits on a
// condition variable until main has counted every worker in and sets go, which keeps connection
// setup out of the measured rate. From then on the workers add finished round trips to one atomic
// counter, which main samples through Bench::RateOver. The mutex guards opened, failed and go,
// while running and count are atomics used outside it. Main has to clear running and join the
// threads before it frees the TLS context they share.
const char kRequest[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class Connection {
public:
    // A step that fails returns with ok_ still false and leaves fd_ and ssl_ to the destructor, so
    // callers ask Ok() before RoundTrip().
    Connection(unsigned short port, SSL_CTX* tls) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd_);
            if (SSL_connect(ssl_) != 1) return;
        }
        ok_ = true;
    }
    ~Connection() {
        // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free does not
        // close it and the close below is still needed.
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }

    // One request and its whole reply.
    bool RoundTrip() {
        if (!Write(kRequest, sizeof(kRequest) - 1)) return false;
        for (;;) {
            const std::size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t at = buffer_.find("Content-Length: ");
                // Without the header, at is npos, which is not below end, so the body counts as
                // empty; a match inside the body is ignored the same way. For "HTTP/1.1 200 OK",
                // "Content-Length: 5" and the body "hello", at is 17 and end is 34, so the reply
                // is whole at 34 + 4 + 5 = 43 bytes.
                const std::size_t length = at < end ? std::strtoul(buffer_.c_str() + at + 16, nullptr, 10) : 0;
                if (buffer_.size() >= end + 4 + length) {
                    buffer_.erase(0, end + 4 + length);
                    return true;
                }
            }
            char chunk[4096];
            const int got = Read(chunk, sizeof(chunk));
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    bool Write(const char* data, std::size_t size) {
        if (ssl_ != nullptr) return SSL_write(ssl_, data, static_cast<int>(size)) == static_cast<int>(size);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the whole load.
        return ::send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    int Read(char* data, std::size_t size) {
        if (ssl_ != nullptr) return SSL_read(ssl_, data, static_cast<int>(size));
        return static_cast<int>(::recv(fd_, data, size, 0));
    }

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    bool ok_ = false;
    std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PORT CONNECTIONS SECONDS together|staggered [--tls]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int connections = std::atoi(argv[2]);
    const int seconds = std::atoi(argv[3]);
    const bool staggered = std::strcmp(argv[4], "staggered") == 0;
    SSL_CTX* tls = nullptr;
    if (argc > 5 && std::strcmp(argv[5], "--tls") == 0) {
        tls = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(tls, SSL_VERIFY_NONE, nullptr);
    }

    std::mutex mutex;
    std::condition_variable changed;
    int opened = 0;
    int failed = 0;
    bool go = false;
    std::atomic<bool> running{true};
    std::atomic<long> count{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, i] {
            {
                // Staggered: connection i waits until i connections are open and answered.
                std::unique_lock<std::mutex> lock(mutex);
                if (staggered) changed.wait(lock, [&] { return opened >= i; });
            }
            if (staggered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Connection connection(port, tls);
            const bool ok = connection.Ok() && connection.RoundTrip();
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Failed connections count as opened too; otherwise one failure would leave main
                // and the later staggered threads waiting forever.
                ++opened;
                if (!ok) ++failed;
                // One condition variable serves three different waits (the next staggered thread,
                // the threads waiting for go, and main), so waking a single waiter could pick the
                // wrong one.
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            if (!ok) return;
            while (running.load(std::memory_order_relaxed) && connection.RoundTrip()) {
                count.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return opened == connections; });
        go = true;
        changed.notify_all();
    }
    if (failed != 0) std::fprintf(stderr, "%d connections failed\n", failed);
    const double rate = Bench::RateOver(count, std::chrono::milliseconds(300), seconds);
    running = false;
    // Threads look at running only between round trips, so each join waits for the reply still
    // under way.
    for (auto& thread : threads) thread.join();
    if (tls != nullptr) SSL_CTX_free(tls);
    std::printf("%.0f\n", rate);
    return failed == 0 ? 0 : 1;
}

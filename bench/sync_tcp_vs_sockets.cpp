// Round trips per second of SyncTcpClientSend against SyncTcpStartServer, side by side with a
// plain blocking-socket client and server doing the same framing: one connection per call
// (connect, send a 64-byte request, receive the reply, close with a reset).
//
//   sync_tcp_vs_sockets [seconds per round (3)] [rounds (3)] [client threads (8)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VeskNet/SyncTcp.h"

#include "BenchSupport.h"

using namespace Vesk::Net;
using Clock = std::chrono::steady_clock;

namespace {

// Counts finished calls per second for the four pairings of the SyncTcp client and server with
// hand-written blocking ones. Frame, ReadExact, WriteAll and Total do the framing for the plain
// side: a head of kHead bytes that carries the total length, then the data. Measure runs a
// callable on several threads for a fixed time, and main runs the four pairings one after another
// in each round. Standard output points to /dev/null until the library's server has stopped; the
// table and the CSV rows follow after that.
constexpr std::size_t kHead = 32;

// Binds with port 0 and returns the number the kernel chose. The socket is closed again so that a
// server can bind that port.
unsigned short FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string Frame(int type, const std::string& data) {
    // The length counts the head as well: 64 bytes of data give 96, written below with the highest
    // byte first as 00 00 00 60.
    const auto total = static_cast<std::uint32_t>(data.size() + kHead);
    std::string frame("\x11\x22\x33\x44", 4);
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(total >> shift));
    frame.push_back(static_cast<char>(type));
    frame.push_back('\x01');
    // Fills the head up to kHead: 4 + 4 + 1 + 1 + 22 = 32 bytes. The readers take the data to
    // start right after it, so a new field must come out of this padding.
    frame.append(22, '\0');
    return frame + data;
}

// TCP may deliver a frame in pieces, so this reads until size bytes are there. It returns false
// when the peer closes or an error occurs, even with part of the data read. A size of 0 succeeds
// without touching the socket, which covers frames with no data.
bool ReadExact(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL matters here because clients close with a reset: writing to such a
        // connection must fail with an error, not raise SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t Total(const char* head) {
    std::uint32_t total = 0;
    // The cast to unsigned char stops sign extension: where char is signed, a byte of 0x80 or more
    // would set all the higher bits of the result. Bytes 00 00 01 20 give 288, which leaves 256
    // bytes of data after the head.
    for (int i = 4; i < 8; ++i) total = (total << 8) | static_cast<unsigned char>(head[i]);
    return total;
}

// Four threads blocking in accept, each serving its connection's frames until it ends.
class PlainServer {
public:
    explicit PlainServer(unsigned short port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0) {
            std::perror("plain server");
            std::exit(1);
        }
        // Started once the socket is listening, as each thread goes straight into accept on
        // listener_.
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { Serve(); });
    }
    ~PlainServer() {
        ::shutdown(listener_, SHUT_RDWR);  // wakes the accepts
        // Joined before the close, so no thread calls accept on a descriptor number that may have
        // been reused. A thread in the middle of a connection first serves it to its end.
        for (std::thread& thread : threads_) thread.join();
        ::close(listener_);
    }

private:
    void Serve() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // An interrupted call or a connection dropped before it was accepted is no reason
                // to stop. Other errors end the thread, including the one accept gives after the
                // destructor's shutdown.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            char head[kHead];
            // Declared outside the frame loop, so later frames on the connection reuse its memory.
            std::string body;
            while (ReadExact(fd, head, kHead)) {
                body.resize(Total(head) - kHead);
                if (!ReadExact(fd, &body[0], body.size())) break;
                if (!WriteAll(fd, Frame(static_cast<unsigned char>(head[8]), body))) break;
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    std::vector<std::thread> threads_;
};

int PlainCall(unsigned short port, const std::string& frame, std::string& reply) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays -1 unless the connect, the write and both reads succeed; Measure counts such a call as
    // failed.
    int result = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        // Lingering for zero seconds makes close send a reset, so the connection skips TIME_WAIT
        // and its local port is free at once. With a new connection per call, ports held in
        // TIME_WAIT would soon run out.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        char head[kHead];
        if (WriteAll(fd, frame) && ReadExact(fd, head, kHead)) {
            reply.resize(Total(head) - kHead);
            if (ReadExact(fd, &reply[0], reply.size())) result = 0;
        }
    }
    ::close(fd);
    return result;
}

// Returns type and data unchanged, as PlainServer does, so both servers give the same answer to a
// request.
void Echo(long, SyncTcpServerReply& reply, const SyncTcpServerRecv& request, void*) {
    reply.type = request.head.type;
    reply.data = request.data;
}

// Calls per second of `threads` threads calling for `seconds`.
template <class Call>
double Measure(int threads, double seconds, Call call) {
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0}, failures{0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int i = 0; i < threads; ++i) {
        // All workers share the same call object by reference, so it must be fit to run on several
        // threads at once. The lambdas in main keep their reply buffers local or thread_local for
        // this reason.
        workers.emplace_back([&] {
            // Counted per thread and added up at the end, so that the threads do not contend for
            // one shared counter during the measurement.
            long mine = 0, failed = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (call() == 0) {
                    ++mine;
                } else {
                    ++failed;
                }
            }
            calls += mine;
            failures += failed;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& worker : workers) worker.join();
    // Taken after the joins: a worker finishes the call it is in when stop is set, and that call
    // is counted, so its time has to be counted too.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failures > 0) std::fprintf(stderr, "  %ld failed calls\n", failures.load());
    return static_cast<double>(calls) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;

    // The library's server writes its lines to standard output: into /dev/null while measuring.
    std::fflush(stdout);
    // Keeps a copy of the real standard output for later. The redirect works on the descriptor, so
    // it catches output that bypasses this program's own printf calls.
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);

    const unsigned short libraryPort = FreePort();
    const long handle = SyncTcpStartServer("127.0.0.1", libraryPort, &Echo, nullptr);
    const unsigned short plainPort = FreePort();
    PlainServer plain(plainPort);
    if (handle <= 0) return 1;

    const std::string data(64, 'q');
    SyncTcpClientSendInfo request;
    request.type = 1;
    request.data = data;
    TcpClientConnectParam library;
    library.ip = "127.0.0.1";
    library.port = libraryPort;
    library.connectTimeout = 5000;
    library.sendTimeout = 5000;
    library.recvTimeout = 5000;
    // Same settings as for the library's server; only the port differs.
    TcpClientConnectParam libraryToPlain = library;
    libraryToPlain.port = plainPort;
    // Built once and shared read-only by the threads of both plain-client rows. It carries the
    // same type and data as request.
    const std::string frame = Frame(1, data);

    struct Row {
        const char* name;
        std::vector<double> rates;
    };
    // The order matters: the measurements, the final ratio and the CSV cases below all refer to
    // these rows by index.
    Row rows[] = {{"library client -> library server", {}},
                  {"plain client   -> plain server", {}},
                  {"library client -> plain server", {}},
                  {"plain client   -> library server", {}}};
    for (int round = 0; round < rounds; ++round) {
        rows[0].rates.push_back(Measure(threads, seconds, [&] {
            SyncTcpClientReplyInfo reply;
            return SyncTcpClientSend(reply, request, library);
        }));
        rows[1].rates.push_back(Measure(threads, seconds, [&] {
            // Each worker thread keeps one reply buffer across its calls, so its memory is reused.
            thread_local std::string reply;
            return PlainCall(plainPort, frame, reply);
        }));
        rows[2].rates.push_back(Measure(threads, seconds, [&] {
            SyncTcpClientReplyInfo reply;
            return SyncTcpClientSend(reply, request, libraryToPlain);
        }));
        rows[3].rates.push_back(Measure(threads, seconds, [&] {
            thread_local std::string reply;
            return PlainCall(libraryPort, frame, reply);
        }));
    }
    // Stopped while output is still redirected, so lines the server writes on stopping do not end
    // up in the results.
    SyncTcpStopServer(handle);

    // Pushes text still in the stdio buffer to /dev/null; after the dup2 it would appear in front
    // of the table.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(null);

    std::printf("%d client threads, 64-byte requests, one connection per call, %d rounds of %.1f s\n", threads, rounds,
                seconds);
    double means[4] = {};
    for (int r = 0; r < 4; ++r) {
        double sum = 0, best = 0;
        std::printf("%-34s", rows[r].name);
        for (const double rate : rows[r].rates) {
            std::printf(" %9.0f", rate);
            sum += rate;
            if (rate > best) best = rate;
        }
        means[r] = sum / static_cast<double>(rows[r].rates.size());
        std::printf("   mean %9.0f  best %9.0f calls/s\n", means[r], best);
    }
    std::printf("ratio library/plain: %.2f\n", means[0] / means[1]);
    // Side by side: each pairing with the library on one or both ends against plain on both.
    const std::pair<const char*, int> cases[] = {{"client and server", 0}, {"client", 2}, {"server", 3}};
    // Row 1, plain on both ends, is the partner in all three cases, so its rates are written three
    // times. Three rounds give 3 * 3 * 2 = 18 lines.
    for (const auto& [name, row] : cases)
        for (std::size_t round = 0; round < rows[row].rates.size(); ++round) {
            Bench::CsvRow("sync_tcp", name, static_cast<int>(round) + 1, "vesknet", "calls/s", rows[row].rates[round]);
            Bench::CsvRow("sync_tcp", name, static_cast<int>(round) + 1, "plain", "calls/s", rows[1].rates[round]);
        }
    return 0;
}

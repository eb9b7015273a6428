// WebSocket client messages per second against one Beast echo server on loopback (the
// ws_echo_server program beside this one), side by side with a Boost.Beast synchronous client
// doing the same exchange: write one message, read its echo, again. Then a one-way flood of
// 64-byte messages, timed until the server has counted them all.
//
// usage: ws_client_vs_beast [rounds (5)] [small]
// "small" runs the 64-byte echo only (short rounds, and a clean profile of the round trip).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VeskNet/WebSocket.h"

#include "BenchSupport.h"

extern char** environ;

namespace {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Vesk::Net::URL;
using Vesk::Net::WebSocket;

// The last table row spells this number out in its label, so change both together.
constexpr long kFlood = 100000;

unsigned short FreePort() {
    net::io_context io;
    // Port 0 lets the kernel choose. The acceptor closes when the function returns, which frees
    // the port for the echo server.
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

bool Accepts(unsigned short port) {
    net::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    // The overload with an error code reports a refused connection as a value; the one without it
    // would throw while the server is still starting.
    socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU seconds (user and system) of this process so far, from /proc: only one of the two
// clients runs at a time, so the difference over an exchange is that client's CPU.
double ProcessCpuSeconds() {
    std::FILE* file = std::fopen("/proc/self/stat", "r");
    if (file == nullptr) return 0;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[n] = '\0';
    // The fields after the command name (which may hold spaces) start after its ')'.
    const char* p = std::strrchr(text, ')');
    if (p == nullptr) return 0;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The Beast program beside this one, started and stopped by pid.
class EchoServer {
public:
    EchoServer(const std::string& program, unsigned short port) {
        const std::string port_text = std::to_string(port);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(port_text.c_str()), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        // Sleeps for up to 200 * 10 ms = 2 s. The loop also ends at once when the spawn failed, as
        // pid_ is then -1.
        for (int i = 0; i < 200 && pid_ > 0 && !Accepts(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~EchoServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The Boost.Beast synchronous client.
class BeastClient {
public:
    explicit BeastClient(unsigned short port) : ws_(io_) {
        // The TCP connection has to stand before the WebSocket handshake can run over it. These
        // overloads throw on failure.
        ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
        // The same socket option as the library's client.
        ws_.next_layer().set_option(tcp::no_delay(true));
        ws_.handshake("127.0.0.1", "/");
        // Stays in force for later writes, which is why Flood switches to text and back around its
        // command.
        ws_.binary(true);
    }
    double Exchange(const std::string& message, long count) {
        const auto start = Clock::now();
        for (long i = 0; i < count; ++i) {
            ws_.write(net::buffer(message));
            // read appends to the buffer. Without the clear, the second 64-byte echo would leave
            // 128 bytes and the size check would abort.
            buffer_.clear();
            ws_.read(buffer_);
            if (buffer_.size() != message.size()) std::abort();
        }
        return count / Seconds(start);
    }
    double Flood(const std::string& message, long count) {
        const auto start = Clock::now();
        ws_.text(true);
        ws_.write(net::buffer("flood " + std::to_string(count)));
        ws_.binary(true);
        for (long i = 0; i < count; ++i) ws_.write(net::buffer(message));
        buffer_.clear();
        // The flood messages are not answered one by one: a single message from the server ends
        // the measurement.
        ws_.read(buffer_);
        return Seconds(start);
    }

private:
    net::io_context io_;
    // Constructed from io_, so it must stay declared after it.
    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
};

// The library's client; the exchange runs from the receive callback, as a host writes it.
class VeskClient {
public:
    explicit VeskClient(unsigned short port) : ws_(URL("ws://127.0.0.1:" + std::to_string(port) + "/")) {
        // The callbacks are set before StartSync, so that they are in place when the connection
        // opens.
        ws_.SetReceiveMessageCallback([this](const std::string& data, WebSocket::DataType) { OnMessage(data); });
        // The echo server sends no pings: no keep-alive check (it would end the connection
        // after five intervals without one).
        ws_.SetKeepAliveInterval(0);
        ws_.SetErrorMessageCallback([](int code) {
            std::fprintf(stderr, "vesknet client: %d\n", code);
            std::abort();
        });
        if (ws_.StartSync() != WebSocket::ConnectionSuccess) std::abort();
    }
    // Closes the connection while all members still exist; the receive callback uses message_,
    // mutex_ and cv_, which are destroyed before ws_.
    ~VeskClient() { ws_.Close(); }
    double Exchange(const std::string& message, long count) {
        // OnMessage reads these three fields without a lock, so they are set before the first Send
        // and must not be changed while an exchange is running.
        message_ = message;
        remaining_ = count;
        flooding_ = false;
        const auto start = Clock::now();
        ws_.Send(message_, WebSocket::Binary);
        Wait();
        return count / Seconds(start);
    }
    double Flood(const std::string& message, long count) {
        // Makes OnMessage take the next message as the end of the flood, whatever its size.
        flooding_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = false;
        }
        const auto start = Clock::now();
        ws_.Send("flood " + std::to_string(count), WebSocket::Text);
        for (long i = 0; i < count; ++i) ws_.Send(message, WebSocket::Binary);
        Wait();
        return Seconds(start);
    }

private:
    void OnMessage(const std::string& data) {
        if (!flooding_) {
            if (data.size() != message_.size()) std::abort();
            // Counts the echoes still to come. For a count of 3, Exchange sends one message, the
            // first two echoes each send another, and the third brings the counter to 0 and wakes
            // the caller: three sends in all.
            if (--remaining_ > 0) {
                ws_.Send(message_, WebSocket::Binary);
                return;
            }
        }
        // done_ changes under the mutex, so the waiting thread cannot miss the wake-up between
        // testing it and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition covers spurious wake-ups and also the case where the last message arrived
        // before the wait began. done_ is then reset for the next call.
        cv_.wait(lock, [this] { return done_; });
        done_ = false;
    }

    WebSocket ws_;
    std::string message_;
    long remaining_ = 0;
    bool flooding_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

struct Row {
    std::vector<double> vesk, beast;
    // CPU microseconds per message of each exchange.
    std::vector<double> vesk_cpu, beast_cpu;
};

// Runs one exchange of count messages, which returns its messages per second, and keeps that
// rate and the CPU it cost per message.
template <class F>
void Measure(std::vector<double>& rates, std::vector<double>& cpu, long count, F&& exchange) {
    const double cpu_start = ProcessCpuSeconds();
    rates.push_back(exchange());
    cpu.push_back((ProcessCpuSeconds() - cpu_start) * 1e6 / static_cast<double>(count));
}

void Print(const char* what, Row& row, bool higher_is_better) {
    auto best = [&](std::vector<double>& v) {
        return higher_is_better ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end());
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double vm = median(row.vesk), bm = median(row.beast);
    const double ratio = higher_is_better ? vm / bm : bm / vm;
    const double vc = median(row.vesk_cpu), bc = median(row.beast_cpu);
    std::printf("| %s | %.0f (best %.0f) | %.0f (best %.0f) | %.2f | %.1f / %.1f = %.2f |\n", what, vm, best(row.vesk),
                bm, best(row.beast), ratio, vc, bc, vc / bc);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const bool small_only = argc > 2 && std::string(argv[2]) == "small";
    std::string dir = argv[0];
    dir = dir.substr(0, dir.rfind('/') + 1);
    const unsigned short port = FreePort();
    EchoServer server(dir + "ws_echo_server", port);
    if (!server.ok() || !Accepts(port)) {
        std::fprintf(stderr, "echo server did not start\n");
        return 1;
    }
    const std::string small(64, 's');
    const std::string large(64 * 1024, 'l');
    Row small_row, large_row, flood_row;
    {
        VeskClient vesk(port);
        BeastClient beast(port);
        // Warm-up of both.
        vesk.Exchange(small, 2000);
        beast.Exchange(small, 2000);
        for (int round = 0; round < rounds; ++round) {
            Measure(small_row.vesk, small_row.vesk_cpu, 50000, [&] { return vesk.Exchange(small, 50000); });
            Measure(small_row.beast, small_row.beast_cpu, 50000, [&] { return beast.Exchange(small, 50000); });
            if (small_only) {
                std::printf("round %d: 64 B %.0f / %.0f msg/s at %.1f / %.1f us CPU (vesknet / beast)\n", round + 1,
                            small_row.vesk.back(), small_row.beast.back(), small_row.vesk_cpu.back(),
                            small_row.beast_cpu.back());
                continue;
            }
            Measure(large_row.vesk, large_row.vesk_cpu, 5000, [&] { return vesk.Exchange(large, 5000); });
            Measure(large_row.beast, large_row.beast_cpu, 5000, [&] { return beast.Exchange(large, 5000); });
            Measure(flood_row.vesk, flood_row.vesk_cpu, kFlood, [&] { return kFlood / vesk.Flood(small, kFlood); });
            Measure(flood_row.beast, flood_row.beast_cpu, kFlood, [&] { return kFlood / beast.Flood(small, kFlood); });
            std::printf("round %d: 64 B %.0f / %.0f msg/s at %.1f / %.1f us CPU, 64 KiB %.0f / %.0f, flood %.0f / %.0f "
                        "msg/s (vesknet / beast)\n",
                        round + 1, small_row.vesk.back(), small_row.beast.back(), small_row.vesk_cpu.back(),
                        small_row.beast_cpu.back(), large_row.vesk.back(), large_row.beast.back(),
                        flood_row.vesk.back(), flood_row.beast.back());
            const std::pair<const char*, const Row*> cases[] = {
                {"64 B echo", &small_row}, {"64 KiB echo", &large_row}, {"64 B flood", &flood_row}};
            for (const auto& [name, row] : cases) {
                Bench::CsvRow("ws_client", name, round + 1, "vesknet", "msg/s", row->vesk.back());
                Bench::CsvRow("ws_client", name, round + 1, "beast", "msg/s", row->beast.back());
                Bench::CsvRow("ws_client", name, round + 1, "vesknet", "cpu us/msg", row->vesk_cpu.back());
                Bench::CsvRow("ws_client", name, round + 1, "beast", "cpu us/msg", row->beast_cpu.back());
            }
        }
    }
    std::printf("\n| exchange | vesknet msg/s, median | Beast sync msg/s, median | ratio | CPU us/msg vesknet / Beast |\n"
                "|---|---|---|---|---|\n");
    Print("64 B echo", small_row, true);
    if (small_only) return 0;
    Print("64 KiB echo", large_row, true);
    Print("flood of 100,000 x 64 B", flood_row, true);
    return 0;
}

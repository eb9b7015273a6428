// WebSocket server echo: this library's server, the host echoing from inside its WebSocket
// callback with SendWebSocketMsg, against a Boost.Beast asynchronous echo server written from
// the Beast API (one io_context run by as many threads as the library's server has, a strand
// per session, as Beast's own examples do). The same load runs against both: CONNECTIONS
// connections, each sending a MESSAGE-byte binary message and waiting for its echo before the
// next. A third server is Beast again in this library's arrangement, one io_context per thread.
// Rounds turn between the servers, each in a process of its own. The connections are opened one
// after the other (staggered, as clients arriving over time) or all at once (together); each
// run also reports how evenly the server's threads shared the work: the busiest thread's CPU
// over the mean of the eight busiest (ticks from /proc/PID/task/TID/stat).
//
// usage: ws_server_vs_beast [SECONDS (5)] [ROUNDS (3)] [CONNECTIONS (64)] [MESSAGE (64)]
//                           [staggered|together (staggered)] [interleaved|blocks (interleaved)]
//        ws_server_vs_beast --serve vesknet|beast|beast-sharded PORT   (started by the bench)
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "VeskNet/HttpServer.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Both Beast arrangements take their thread count from here. The library's start call is given no
// count, so changing this value alters only the Beast side and the comparison stops being thread
// for thread.
constexpr int kServerThreads = 8;

// ---- this library's server --------------------------------------------------------------

void HttpIgnored(long id, Vesk::Net::HttpServerRecv&) { Vesk::Net::CHttpServer::CloseHttpLink(id); }

// Passing recv.type back makes a text message return as text and a binary one as binary. Messages
// of other types get no answer here.
void Echo(long id, const Vesk::Net::WebsocketRecv& recv) {
    if (recv.type == Vesk::Net::WsMsgText || recv.type == Vesk::Net::WsMsgBinary) {
        Vesk::Net::CHttpServer::SendWebSocketMsg(id, recv.type, recv.data, recv.dataLen, false);
    }
}

int ServeVeskNet(unsigned short port) {
    long handle = 0;
    if (Vesk::Net::CHttpServer::StartHttpServer(handle, "127.0.0.1", port, &HttpIgnored) != 0) return 1;
    Vesk::Net::CHttpServer::SetWebSocketServerCallBack(handle, &Echo);
    // Serving happens in the library's threads, so this one only keeps the process alive. pause()
    // returns after a handled signal, hence the loop; the bench ends the process with SIGKILL.
    for (;;) pause();
}

// ---- Beast's asynchronous echo server ------------------------------------------------------

class BeastSession : public std::enable_shared_from_this<BeastSession> {
public:
    // The stream keeps the executor the socket was accepted with, a strand in BeastAccept or one
    // thread's io_context in ShardedAcceptor. That is why the same session class needs no lock in
    // either server.
    explicit BeastSession(tcp::socket&& socket) : ws_(std::move(socket)) {}
    void Run() {
        // The accept handler may run on another thread than the session's executor, so the setup
        // is dispatched there before the stream is first used.
        net::dispatch(ws_.get_executor(), [self = shared_from_this()] {
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
            self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
            self->ws_.async_accept([self](beast::error_code ec) {
                if (!ec) self->Read();
            });
        });
    }

private:
    // Each write starts after its read completes and each read after the write, so neither kind of
    // operation ever overlaps itself. The handlers hold the only lasting references: on an error
    // nothing new is started, the last one goes and the session is destroyed with its socket.
    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->ws_.text(self->ws_.got_text());
            self->ws_.async_write(self->buffer_.data(), [self](beast::error_code ec, std::size_t) {
                if (ec) return;
                // async_read appends to the buffer, so without this a second 64-byte message would
                // be echoed as 128 bytes. It has to wait for the write to complete, because the
                // write sends straight from this memory.
                self->buffer_.consume(self->buffer_.size());
                self->Read();
            });
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
};

// Beast in the library's own arrangement: one io_context per thread, connections dealt out in
// turn, so no strand is needed.
class ShardedAcceptor {
public:
    explicit ShardedAcceptor(unsigned short port) : acceptor_(main_, {net::ip::make_address("127.0.0.1"), port}) {
        for (int i = 0; i < kServerThreads; ++i) contexts_.push_back(std::make_unique<net::io_context>(1));
        // The threads start before any connection exists, and run() returns as soon as a context
        // has no work. The guards keep the idle contexts running.
        for (auto& io : contexts_) guards_.emplace_back(io->get_executor());
    }
    void Run() {
        Accept();
        std::vector<std::thread> threads;
        for (auto& io : contexts_) threads.emplace_back([&io] { io->run(); });
        main_.run();
    }

private:
    void Accept() {
        // Eight contexts are used in turn: next_ values 0 to 7 pick contexts 0 to 7 and 8 picks
        // context 0 again, so 64 accepts in a row give each one 8 sockets. The counter needs no
        // atomic, as only the thread running main_ touches it.
        net::io_context& io = *contexts_[next_++ % contexts_.size()];
        acceptor_.async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
            if (!ec) std::make_shared<BeastSession>(std::move(socket))->Run();
            Accept();
        });
    }

    // Members are built in this order, and acceptor_ needs main_ to exist already.
    net::io_context main_{1};
    tcp::acceptor acceptor_;
    std::vector<std::unique_ptr<net::io_context>> contexts_;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
    std::size_t next_ = 0;
};

// Every accepted socket gets a strand of its own, so one session's handlers never run at once
// although eight threads share the io_context. The next accept is started after an error too; io
// and acceptor are held by reference and must outlive the run.
void BeastAccept(net::io_context& io, tcp::acceptor& acceptor) {
    acceptor.async_accept(net::make_strand(io), [&io, &acceptor](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<BeastSession>(std::move(socket))->Run();
        BeastAccept(io, acceptor);
    });
}

int ServeBeastSharded(unsigned short port) {
    ShardedAcceptor(port).Run();
    return 0;
}

int ServeBeast(unsigned short port) {
    net::io_context io(kServerThreads);
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), port});
    BeastAccept(io, acceptor);
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread is the eighth to run the context.
    for (int i = 1; i < kServerThreads; ++i) threads.emplace_back([&io] { io.run(); });
    io.run();
    return 0;
}

// ---- the load -------------------------------------------------------------------------------

class LoadConnection : public std::enable_shared_from_this<LoadConnection> {
public:
    LoadConnection(net::io_context& io, std::size_t size, std::atomic<bool>& running, std::atomic<long>& count,
                   std::atomic<long>& threadCount)
        : ws_(io), message_(size, 'm'), running_(running), count_(count), threadCount_(threadCount) {}

    // Connects and shakes hands synchronously, before any load thread runs, so none of this falls
    // into the measured time.
    bool Connect(unsigned short port) {
        beast::error_code ec;
        ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port}, ec);
        if (ec) return false;
        ws_.next_layer().set_option(tcp::no_delay(true));
        ws_.binary(true);
        ws_.handshake("127.0.0.1", "/bench", ec);
        return !ec;
    }
    void Start() { Send(); }

private:
    void Send() {
        ws_.async_write(net::buffer(message_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->ws_.async_read(self->buffer_, [self](beast::error_code ec, std::size_t) {
                if (ec) return;
                self->buffer_.consume(self->buffer_.size());
                self->count_.fetch_add(1, std::memory_order_relaxed);
                self->threadCount_.fetch_add(1, std::memory_order_relaxed);
                if (self->running_.load(std::memory_order_relaxed)) self->Send();
            });
        });
    }

    websocket::stream<tcp::socket> ws_;
    std::string message_;
    beast::flat_buffer buffer_;
    std::atomic<bool>& running_;
    std::atomic<long>& count_;
    std::atomic<long>& threadCount_;
};

// Messages per second echoed by the server on the port; loadSpread is the busiest load thread's
// messages over the mean of the four. With blocks, the first quarter of the connections (in the
// order they are opened) goes to the first load thread and so on; otherwise they are dealt out in
// turn, and then connections i and i + 8, which a server that deals them out in turn over eight
// threads puts on one thread, always share a load thread as well: each server thread's work then
// follows one load thread's pace.
double RunLoad(unsigned short port, int seconds, int connections, std::size_t size, bool together, bool blocks,
               double& loadSpread) {
    constexpr int kLoadThreads = 4;
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (int i = 0; i < kLoadThreads; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
    std::atomic<bool> running{true};
    std::atomic<long> count{0};
    std::array<std::atomic<long>, kLoadThreads> threadCounts{};
    std::vector<std::shared_ptr<LoadConnection>> all;
    for (int i = 0; i < connections; ++i) {
        const int thread = blocks ? static_cast<int>(static_cast<long>(i) * kLoadThreads / connections) : i % kLoadThreads;
        all.push_back(std::make_shared<LoadConnection>(*contexts[thread], size, running, count, threadCounts[thread]));
    }
    std::atomic<int> failed{0};
    if (together) {
        std::vector<std::thread> openers;
        for (auto& connection : all) {
            openers.emplace_back([&failed, &connection, port] {
                if (!connection->Connect(port)) failed.fetch_add(1);
            });
        }
        for (auto& opener : openers) opener.join();
    } else {
        for (auto& connection : all) {
            if (!connection->Connect(port)) failed.fetch_add(1);
        }
    }
    if (failed.load() != 0) {
        std::fprintf(stderr, "%d connections to port %u failed\n", failed.load(), port);
        return 0;
    }
    for (auto& connection : all) connection->Start();
    std::vector<std::thread> threads;
    for (auto& io : contexts) threads.emplace_back([&io] { io->run(); });
    const double rate = Bench::RateOver(count, std::chrono::milliseconds(500), seconds);
    running = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto& io : contexts) io->stop();
    for (auto& thread : threads) thread.join();
    long most = 0;
    long sum = 0;
    for (const auto& threadCount : threadCounts) {
        most = std::max(most, threadCount.load());
        sum += threadCount.load();
    }
    loadSpread = sum > 0 ? static_cast<double>(most) * kLoadThreads / static_cast<double>(sum) : 0.0;
    return rate;
}

// Pins the calling process to cores [first, end) (as far as there are such cores).
void PinTo(int first, int end) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores < kServerThreads + 2) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = first; core < std::min(end, cores); ++core) CPU_SET(core, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// User plus system ticks of every thread of the process.
std::map<std::string, long> ThreadTicks(pid_t pid) {
    std::map<std::string, long> ticks;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return ticks;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos) continue;
        // After the name: state is field 3, utime and stime fields 14 and 15.
        std::vector<std::string> fields;
        std::size_t at = end + 2;
        while (at < text.size()) {
            const std::size_t next = text.find(' ', at);
            fields.push_back(text.substr(at, next - at));
            if (next == std::string::npos) break;
            at = next + 1;
        }
        if (fields.size() > 12) ticks[entry->d_name] = std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
    }
    closedir(dir);
    return ticks;
}

// The busiest thread's ticks over the mean of the eight busiest, between two snapshots.
double Spread(const std::map<std::string, long>& before, const std::map<std::string, long>& after,
              std::string& busiest) {
    std::vector<long> used;
    for (const auto& [thread, ticks] : after) {
        const auto found = before.find(thread);
        used.push_back(ticks - (found == before.end() ? 0 : found->second));
    }
    std::sort(used.begin(), used.end(), std::greater<long>());
    used.resize(std::min<std::size_t>(used.size(), kServerThreads));
    double sum = 0;
    busiest.clear();
    for (long u : used) {
        sum += u;
        busiest += (busiest.empty() ? "" : "/") + std::to_string(u);
    }
    return sum > 0 ? used.front() / (sum / used.size()) : 0.0;
}

pid_t StartServer(const char* self, const char* kind, unsigned short port) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The library's log lines (one per connection end) would cost the server its time.
        setenv("VESKNET_LOG", "none", 1);
        PinTo(0, kServerThreads);
        const std::string portText = std::to_string(port);
        execl(self, self, "--serve", kind, portText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !Bench::Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

void StopServer(pid_t pid) {
    kill(pid, SIGKILL);
    // Reaps the child, so it is gone before the next server is measured.
    waitpid(pid, nullptr, 0);
}

unsigned short FreePort() {
    net::io_context io;
    // Port 0 lets the kernel choose; the probe closes on return, leaving the number for the server
    // to bind.
    tcp::acceptor probe(io, {net::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) {
        const auto port = static_cast<unsigned short>(std::atoi(argv[3]));
        if (std::strcmp(argv[2], "beast") == 0) return ServeBeast(port);
        if (std::strcmp(argv[2], "beast-sharded") == 0) return ServeBeastSharded(port);
        return ServeVeskNet(port);
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int connections = argc > 3 ? std::atoi(argv[3]) : 64;
    const std::size_t size = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64;
    const bool together = argc > 5 && std::strcmp(argv[5], "together") == 0;
    const bool blocks = argc > 6 && std::strcmp(argv[6], "blocks") == 0;
    const char* kinds[] = {"vesknet", "beast", "beast-sharded"};
    std::vector<double> rates[3];
    std::vector<double> spreads[3];
    // The servers on the first eight cores (set in the child), the load on the others.
    PinTo(kServerThreads, 1 << 10);
    for (int round = 0; round < rounds; ++round) {
        // The order turns each round, so that no server always runs on a warmer machine.
        for (int turn = 0; turn < 3; ++turn) {
            const int kind = (round + turn) % 3;
            const unsigned short port = FreePort();
            const pid_t pid = StartServer(argv[0], kinds[kind], port);
            const auto before = ThreadTicks(pid);
            double loadSpread = 0;
            const double rate = RunLoad(port, seconds, connections, size, together, blocks, loadSpread);
            std::string busiest;
            const double spread = Spread(before, ThreadTicks(pid), busiest);
            StopServer(pid);
            rates[kind].push_back(rate);
            spreads[kind].push_back(spread);
            std::printf("round %d %-14s %10.0f messages/s  busiest/mean %.2f  (%s ticks)  load threads %.2f\n",
                        round + 1, kinds[kind], rate, spread, busiest.c_str(), loadSpread);
            std::fflush(stdout);
        }
    }
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0.0 : sum / v.size();
    };
    for (int kind = 0; kind < 3; ++kind) {
        std::printf("%-14s mean %10.0f  min %10.0f  max %10.0f  busiest/mean %.2f-%.2f\n", kinds[kind],
                    mean(rates[kind]), *std::min_element(rates[kind].begin(), rates[kind].end()),
                    *std::max_element(rates[kind].begin(), rates[kind].end()),
                    *std::min_element(spreads[kind].begin(), spreads[kind].end()),
                    *std::max_element(spreads[kind].begin(), spreads[kind].end()));
    }
    std::printf("ratio vesknet/beast %.2f  vesknet/beast-sharded %.2f\n", mean(rates[0]) / mean(rates[1]),
                mean(rates[0]) / mean(rates[2]));
    return 0;
}

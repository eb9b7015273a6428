// Small helpers shared by the benchmarks.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace Bench {

// True when something accepts TCP connections on 127.0.0.1:port.
inline bool Accepts(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// Appends one measured value to the results file that bench/chart.py draws: $VESKNET_BENCH_CSV,
// else bench-results.csv in the working directory. Every benchmark writes the same columns (the
// same as bench/csv.sh), so one run of several of them makes one file; a new file gets the header.
// side is "vesknet" or the name of the peer measured beside it.
inline void CsvRow(const std::string& bench, const std::string& kase, int round, const std::string& side,
                   const std::string& metric, double value) {
    const char* path = std::getenv("VESKNET_BENCH_CSV");
    if (path == nullptr || *path == '\0') path = "bench-results.csv";
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) return;
    std::fseek(file, 0, SEEK_END);
    if (std::ftell(file) == 0) std::fputs("bench,case,round,side,metric,value\n", file);
    std::fprintf(file, "%s,%s,%d,%s,%s,%.6g\n", bench.c_str(), kase.c_str(), round, side.c_str(), metric.c_str(),
                 value);
    std::fclose(file);
}

// How fast the count grows, per second, over the given seconds after a warm-up.
inline double RateOver(const std::atomic<long>& count, std::chrono::milliseconds warmUp, int seconds) {
    std::this_thread::sleep_for(warmUp);
    const long start = count.load();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long done = count.load() - start;
    return done / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace Bench

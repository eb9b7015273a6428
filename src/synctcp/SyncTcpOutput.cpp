#include "synctcp/SyncTcpOutput.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace Vesk::Net::SyncTcpOutput {
namespace {

// The server's threads print several lines per request; a thread that finds another one
// printing waits a little before it sleeps, since a line takes a few microseconds and a sleep
// and a wake-up cost more than that.
std::mutex printing;
constexpr int kSpins = 200;

void Lock() {
    for (int i = 0; i < kSpins; ++i) {
        if (printing.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    printing.lock();
}

// Holds the standard-output lock across the stream's write and flush, which would each take
// it again.
struct StdoutHold {
    StdoutHold() { flockfile(stdout); }
    ~StdoutHold() { funlockfile(stdout); }
    StdoutHold(const StdoutHold&) = delete;
    StdoutHold& operator=(const StdoutHold&) = delete;
};

void Write(const std::string& text) {
    Lock();
    std::lock_guard<std::mutex> ours(printing, std::adopt_lock);
    StdoutHold stdoutHold;
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

}  // namespace

void Line(const std::string& text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    Write(line);
}

void Text(const std::string& text) { Write(text); }

}  // namespace Vesk::Net::SyncTcpOutput

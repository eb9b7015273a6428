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

// The stream's write and flush under one hold of the standard-output lock, which they would
// each take again.
void Write(const std::string& text) {
    Lock();
    std::lock_guard<std::mutex> hold(printing, std::adopt_lock);
    flockfile(stdout);
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    funlockfile(stdout);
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

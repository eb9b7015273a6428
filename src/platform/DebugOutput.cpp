#include "platform/DebugOutput.h"

#include <atomic>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include "platform/SinkSlot.h"

namespace Vesk::Platform {
namespace {

using Slot = SinkSlot<DebugOutputSink>;

bool ReadTracerPid() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    const char* tracer = std::strstr(buffer, "TracerPid:");
    if (tracer == nullptr) return false;
    tracer += std::strlen("TracerPid:");
    while (*tracer == ' ' || *tracer == '\t') ++tracer;
    return *tracer != '0' && *tracer >= '1' && *tracer <= '9';
}

}  // namespace

bool IsDebuggerPresent() {
    // Reading /proc costs a few microseconds; a debugger attaching is rare, so the answer is
    // refreshed at most every quarter second.
    static std::atomic<long long> checked_at{-1};
    static std::atomic<bool> attached{false};
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const long long last = checked_at.load(std::memory_order_relaxed);
    if (last < 0 || now - last >= 250) {
        attached.store(ReadTracerPid(), std::memory_order_relaxed);
        checked_at.store(now, std::memory_order_relaxed);
    }
    return attached.load(std::memory_order_relaxed);
}

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    if (const Slot::Entry* slot = Slot::Instance().Get()) {
        slot->sink(slot->context, text, length);
        return;
    }
    if (!IsDebuggerPresent()) return;
    // One write keeps lines of different threads whole.
    ssize_t ignored = ::write(STDERR_FILENO, text, length);
    (void)ignored;
}

void SetDebugOutputSink(DebugOutputSink sink, void* context) { Slot::Instance().Set(sink, context); }

}  // namespace Vesk::Platform

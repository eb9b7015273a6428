#include "platform/DebugOutput.h"

#include <atomic>

#include <fcntl.h>
#include <pthread.h>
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

// When the tracer was last read (milliseconds of the steady clock, -1 never) and what it said.
std::atomic<long long> checkedAt{-1};
std::atomic<bool> attached{false};

// A forked child has a tracer of its own: it reads afresh.
void ForgetTracer() { checkedAt.store(-1, std::memory_order_relaxed); }

}  // namespace

bool IsDebuggerPresent() {
    // Reading /proc costs a few system calls; a debugger attaching is rare, so the answer is
    // refreshed at most once a second, by one thread, whatever the number of lines.
    static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, &ForgetTracer) == 0;
    (void)forkHandled;
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    long long last = checkedAt.load(std::memory_order_relaxed);
    if (last < 0) {
        // Not known yet: every thread that asks reads it, so no line goes missing meanwhile.
        const bool traced = ReadTracerPid();
        attached.store(traced, std::memory_order_relaxed);
        checkedAt.store(now, std::memory_order_relaxed);
        return traced;
    }
    if (now - last >= 1000 && checkedAt.compare_exchange_strong(last, now)) {
        attached.store(ReadTracerPid(), std::memory_order_relaxed);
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

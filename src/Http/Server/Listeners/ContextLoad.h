#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <time.h>

namespace Vesk::Net {

// How loaded one server thread is, as the accepting thread sees it when it places a new
// connection: the sessions living on the thread (see CountedConnection), the connections handed
// to it and not yet started there, and since when the host callback now running on it runs.
// Written by the thread itself (the hand-overs also by the accepting thread), read by the
// accepting thread.
struct ContextLoad {
    // A host callback that has run this long holds its thread: new connections go elsewhere.
    static constexpr std::int64_t kStalledCallbackMs = 100;

    // A coarse monotonic clock in milliseconds (a few milliseconds of resolution, no system
    // call), never 0.
    static std::int64_t NowMs() {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
    }

    std::atomic<int> connections{0};
    std::atomic<int> handovers{0};
    // NowMs() when the running host callback began; 0 while none runs.
    std::atomic<std::int64_t> callbackSince{0};

    int Connections() const {
        return connections.load(std::memory_order_relaxed) + handovers.load(std::memory_order_relaxed);
    }
    bool Stalled(std::int64_t now) const {
        const std::int64_t since = callbackSince.load(std::memory_order_relaxed);
        return since != 0 && now - since >= kStalledCallbackMs;
    }
};

// Counts one connection on its context for as long as it lives (a WebSocket session; an HTTP
// session counts itself, since an upgrade hands its count over before the session ends).
class CountedConnection {
public:
    explicit CountedConnection(ContextLoad& load) : load_(load) {
        load_.connections.fetch_add(1, std::memory_order_relaxed);
    }
    ~CountedConnection() { load_.connections.fetch_sub(1, std::memory_order_relaxed); }
    CountedConnection(const CountedConnection&) = delete;
    CountedConnection& operator=(const CountedConnection&) = delete;

private:
    ContextLoad& load_;
};

// Marks a host callback running on the thread whose load this is; a callback made from inside
// another keeps the outer one's start.
class HostCallbackMark {
public:
    explicit HostCallbackMark(ContextLoad& load)
        : load_(load), outer_(load.callbackSince.load(std::memory_order_relaxed) == 0) {
        if (outer_) load_.callbackSince.store(ContextLoad::NowMs(), std::memory_order_relaxed);
    }
    ~HostCallbackMark() {
        if (outer_) load_.callbackSince.store(0, std::memory_order_relaxed);
    }
    HostCallbackMark(const HostCallbackMark&) = delete;
    HostCallbackMark& operator=(const HostCallbackMark&) = delete;

private:
    ContextLoad& load_;
    const bool outer_;
};

}  // namespace Vesk::Net

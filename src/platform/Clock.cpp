/*
 * Reads the wall clock through a replaceable, atomically held function and converts seconds to
 * local calendar time.
 */
#include "platform/Clock.h"

#include <atomic>

namespace Vesk::Platform {
namespace {
std::atomic<RealtimeSource> g_source{nullptr};
}

timespec RealtimeNow() {
    // One load serves both the test and the call, so a concurrent reset cannot leave null here.
    if (RealtimeSource source = g_source.load(std::memory_order_acquire)) return source();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

struct tm LocalTime(time_t seconds) {
    struct tm local {};
    ::localtime_r(&seconds, &local);
    return local;
}

void SetRealtimeSource(RealtimeSource source) { g_source.store(source, std::memory_order_release); }

}  // namespace Vesk::Platform

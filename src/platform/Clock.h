#pragma once

#include <ctime>

namespace Vesk::Platform {

// One reading of the wall clock (seconds and nanoseconds since 1970-01-01 UTC).
timespec RealtimeNow();

// Local calendar time of the given seconds.
struct tm LocalTime(time_t seconds);

// Tests fix the clock with this; nullptr restores the system clock.
using RealtimeSource = timespec (*)();
void SetRealtimeSource(RealtimeSource source);

}  // namespace Vesk::Platform

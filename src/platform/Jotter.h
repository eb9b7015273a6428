#pragma once

#include <cstdarg>

namespace Vesk::Platform {

// Receives what the jotter entry point was called with; the arguments belong to the format.
using JotterSink = void (*)(void* context, int level, const char* module, const char* format, va_list args);

// The logging library's printf-style entry point: a level (2 to 6), a module tag, a format
// and its arguments. By default the formatted text goes to syslog(3) with a priority taken
// from the level and the module tag in front.
int JotterPrintf(int level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Replaces the sink (nullptr restores syslog); used by tests to capture calls.
void SetJotterSink(JotterSink sink, void* context);

}  // namespace Vesk::Platform

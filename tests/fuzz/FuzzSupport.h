#pragma once

// Included once by each fuzz target: no log output, and a check that stops the run with a
// message (libFuzzer then keeps the input as a crash).

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/DebugOutput.h"
#include "platform/Jotter.h"

namespace VeskFuzz {

inline void DiscardDebug(void*, const char*, std::size_t) {}
inline void DiscardJotter(void*, int, const char*, const char*, va_list) {}

// Log lines of failed parses would flood syslog and slow the run.
inline void QuietLog() {
    Vesk::Platform::SetDebugOutputSink(&DiscardDebug, nullptr);
    Vesk::Platform::SetJotterSink(&DiscardJotter, nullptr);
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace VeskFuzz

// libFuzzer calls this once before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VeskFuzz::QuietLog();
    return 0;
}

#define FUZZ_CHECK(condition)                                             \
    do {                                                                  \
        if (!(condition)) VeskFuzz::Fail(#condition, __FILE__, __LINE__); \
    } while (false)

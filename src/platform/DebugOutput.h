#pragma once

#include <cstddef>

namespace Vesk::Platform {

// Receives one finished line for the debugger output.
using DebugOutputSink = void (*)(void* context, const char* text, std::size_t length);

// Writes the text with a single write(2) to standard error while a debugger is attached
// to the process, and nowhere otherwise (the Windows debugger output behaves the same).
void OutputDebugStringA(const char* text);

// True while /proc/self/status names a tracer.
bool IsDebuggerPresent();

// Replaces the output (nullptr restores the default); used by tests to capture lines.
void SetDebugOutputSink(DebugOutputSink sink, void* context);

}  // namespace Vesk::Platform

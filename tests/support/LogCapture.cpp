/*
 * Collects what the platform log layer emits while a LogCapture lives. The constructor registers
 * two free functions as sinks with the object as their context; they turn each call into a stored
 * line or JotterCall. Writers and readers share one mutex, and the readers return copies, so a
 * test can inspect lines while other threads still log.
 */
#include "support/LogCapture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/DebugOutput.h"
#include "platform/Jotter.h"

namespace VeskTest {
namespace {

void DebugSink(void* context, const char* text, std::size_t length) {
    static_cast<LogCapture*>(context)->AddDebug(text, length);
}

void JotterSink(void* context, int level, const char* module, const char* format, va_list args) {
    JotterCall call;
    call.level = level;
    call.module = module != nullptr ? module : "";
    call.format = format != nullptr ? format : "";
    va_list copy;
    // vsnprintf uses up the list it is given, and args is read again below, so the formatting
    // works on a copy.
    va_copy(copy, args);
    char buffer[8192];
    // Text beyond 8191 bytes is cut to fit the buffer.
    std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    call.formatted = buffer;
    // The argument types are known for this exact format alone; reading them under another format
    // would be undefined behaviour, so those fields then keep their defaults.
    if (call.format == "[%s]%s[%s(%d)]") {
        call.function = va_arg(args, const char*);
        call.message = va_arg(args, const char*);
        call.source_path = va_arg(args, const char*);
        call.line = va_arg(args, int);
    }
    static_cast<LogCapture*>(context)->AddJotter(std::move(call));
}

}  // namespace

LogCapture::LogCapture() {
    Vesk::Platform::SetDebugOutputSink(&DebugSink, this);
    Vesk::Platform::SetJotterSink(&JotterSink, this);
}

LogCapture::~LogCapture() {
    // The sinks hold a pointer to this object, so they are replaced before its members are
    // destroyed.
    Vesk::Platform::SetDebugOutputSink(nullptr, nullptr);
    Vesk::Platform::SetJotterSink(nullptr, nullptr);
}

void LogCapture::AddDebug(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    debug_.emplace_back(text, length);
}

void LogCapture::AddJotter(JotterCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    jotter_.push_back(std::move(call));
}

std::vector<std::string> LogCapture::DebugLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return debug_;
}

std::vector<JotterCall> LogCapture::JotterCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jotter_;
}

std::vector<std::string> LogCapture::LinesContaining(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const std::string& line : debug_) {
        if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogCapture::LinesAt(const std::string& level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    const std::string mark = ":" + level + "(";
    for (const std::string& line : debug_) {
        // The prefix ends at the first ")]"; the level word stands right before the file name.
        const auto prefix_end = line.find(")]");
        if (prefix_end == std::string::npos) continue;
        // Searching back from the prefix end keeps a mark inside the message from counting. For
        // "[x:INFO(a.cc:7)] done", level INFO matches "done" but not "a.cc", since the text is
        // sought after ")]".
        const auto level_at = line.rfind(mark, prefix_end);
        if (level_at == std::string::npos) continue;
        if (line.find(text, prefix_end + 2) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    debug_.clear();
    jotter_.clear();
}

}  // namespace VeskTest

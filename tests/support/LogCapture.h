#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace VeskTest {

// What the jotter entry point received for one line.
struct JotterCall {
    int level = 0;
    std::string module;
    std::string format;
    // The four arguments of the library's format "[%s]%s[%s(%d)]".
    std::string function;
    std::string message;
    std::string source_path;
    int line = 0;
    // The formatted text, whatever the format.
    std::string formatted;
};

// Captures both log outputs while it lives (one at a time per process).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> DebugLines() const;
    std::vector<JotterCall> JotterCalls() const;
    // Debugger-output lines that contain the text.
    std::vector<std::string> LinesContaining(const std::string& text) const;
    bool Contains(const std::string& text) const { return !LinesContaining(text).empty(); }
    // Lines written at the level ("VERBOSE", "INFO", "WARNING", "ERROR"...) whose message
    // contains the text.
    std::vector<std::string> LinesAt(const std::string& level, const std::string& text) const;
    bool ContainsAt(const std::string& level, const std::string& text) const { return !LinesAt(level, text).empty(); }
    void Clear();

    // Called by the sinks.
    void AddDebug(const char* text, std::size_t length);
    void AddJotter(JotterCall call);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> debug_;
    std::vector<JotterCall> jotter_;
};

}  // namespace VeskTest

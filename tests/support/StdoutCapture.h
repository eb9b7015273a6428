#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace VeskTest {

// Sends the process's standard output (std::cout and stdout, from every thread) to a file
// while it lives; restores it at destruction and, when the test failed, shows what was caught.
// Given STDERR_FILENO, it catches standard error instead.
class StdoutCapture {
public:
    explicit StdoutCapture(int descriptor = 1);
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far.
    std::string Text() const;
    // The text split at line ends; a last piece without a line end is kept as it is.
    std::vector<std::string> Lines() const;
    // Waits until the text holds needle at least count times.
    bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 std::size_t count = 1) const;
    static std::size_t Count(const std::string& text, const std::string& needle);

private:
    int descriptor_;
    int saved_ = -1;
    int file_ = -1;
};

}  // namespace VeskTest

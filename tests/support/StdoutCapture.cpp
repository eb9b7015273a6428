/*
 * Points a descriptor at an unlinked temporary file and reads that file back while writers go on.
 * The constructor saves the old target with dup, and the destructor puts it back. Lines and
 * WaitFor build on Text, which first flushes the C and C++ buffers so that pending output is seen.
 */
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace VeskTest {

StdoutCapture::StdoutCapture(int descriptor) : descriptor_(descriptor) {
    // Output buffered before the capture belongs to the old target, so it must leave before the
    // descriptor is switched.
    std::cout.flush();
    std::fflush(stdout);
    char pattern[] = "/tmp/vesknet-stdout-XXXXXX";
    file_ = ::mkstemp(pattern);
    // With file_ at -1 nothing is redirected, Text returns "" and the destructor does nothing.
    if (file_ < 0) return;
    ::unlink(pattern);
    saved_ = ::dup(descriptor_);
    ::dup2(file_, descriptor_);
}

StdoutCapture::~StdoutCapture() {
    if (file_ < 0) return;
    // Read before the restore, because the flush inside Text must still land in the file.
    const std::string text = Text();
    ::dup2(saved_, descriptor_);
    ::close(saved_);
    ::close(file_);
    if (::testing::Test::HasFailure()) {
        constexpr std::size_t kShown = 16384;
        std::cout << "--- " << (descriptor_ == STDERR_FILENO ? "standard error" : "standard output")
                  << " of the test (" << text.size() << " bytes) ---\n"
                  << text.substr(0, kShown) << (text.size() > kShown ? "\n..." : "") << "\n---" << std::endl;
    }
}

std::string StdoutCapture::Text() const {
    std::cout.flush();
    std::fflush(stdout);
    std::string text;
    if (file_ < 0) return text;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread leaves the file offset alone. The redirected descriptor shares that offset, so
        // moving it here would change where the next write goes.
        const ssize_t n = ::pread(file_, buffer, sizeof(buffer), offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

std::vector<std::string> StdoutCapture::Lines() const {
    const std::string text = Text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::size_t StdoutCapture::Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Matches do not overlap: "aa" counts once in "aaa". The needle needs at least one character,
    // since the search advances by its length.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

bool StdoutCapture::WaitFor(const std::string& needle, std::chrono::milliseconds timeout, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so a zero timeout still looks once.
        if (Count(Text(), needle) >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace VeskTest

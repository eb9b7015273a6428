#include "platform/LogTarget.h"

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Vesk::Platform {
namespace {

// Synonyms share a number; -1 marks an unknown name, which no real level uses.
int LevelByName(const char* name) {
    static const struct {
        const char* name;
        int level;
    } kNames[] = {{"debug", 2}, {"verbose", 3},  {"info", 3}, {"warning", 4},
                  {"error", 5}, {"critical", 6}, {"fatal", 6}};
    for (const auto& entry : kNames) {
        if (::strcasecmp(name, entry.name) == 0) return entry.level;
    }
    return -1;
}

}  // namespace

LogTarget ParseLogTarget(const char* sink, const char* level, std::string* problem) {
    LogTarget target;
    std::string notes;
    if (sink != nullptr && *sink != '\0') {
        // Any named output is the only one: the system log named outright drops what it cannot take.
        target.stderr_fallback = false;
        if (::strcasecmp(sink, "none") == 0) {
            target.kind = LogTarget::None;
        } else if (::strcasecmp(sink, "stderr") == 0) {
            target.kind = LogTarget::Stderr;
            target.descriptor = STDERR_FILENO;
        } else if (::strncmp(sink, "file:", 5) == 0 && sink[5] != '\0') {
            const int descriptor = ::open(sink + 5, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (descriptor >= 0) {
                target.kind = LogTarget::File;
                target.descriptor = descriptor;
            } else {
                target.kind = LogTarget::Stderr;
                target.descriptor = STDERR_FILENO;
                notes += std::string("cannot open log file ") + (sink + 5) + ": " + std::strerror(errno) +
                         "; logging to standard error";
            }
        } else if (::strcasecmp(sink, "syslog") != 0) {
            target.stderr_fallback = true;
            notes += std::string("unknown VESKNET_LOG value \"") + sink +
                     "\" (syslog, stderr, file:PATH or none); logging to syslog, or to standard error without it";
        }
    }
    if (level != nullptr && *level != '\0') {
        const int minimum = LevelByName(level);
        if (minimum >= 0) {
            target.minimum_level = minimum;
        } else {
            if (!notes.empty()) notes += "; ";
            notes += std::string("unknown VESKNET_LOG_LEVEL value \"") + level +
                     "\" (debug, info, warning, error or critical); nothing dropped";
        }
    }
    if (problem != nullptr) *problem = notes;
    return target;
}

const LogTarget& CurrentLogTarget() {
    static const LogTarget target = [] {
        std::string problem;
        LogTarget parsed = ParseLogTarget(std::getenv("VESKNET_LOG"), std::getenv("VESKNET_LOG_LEVEL"), &problem);
        if (!problem.empty()) {
            // Said once, where a user starting the program looks first.
            const std::string line = "VeskNet: " + problem + "\n";
            // Written directly: JotterPrintf would call CurrentLogTarget again while its static is
            // still being initialised.
            WriteWholeLine(STDERR_FILENO, line.data(), line.size());
        }
        return parsed;
    }();
    return target;
}

void WriteWholeLine(int descriptor, const char* line, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(descriptor, line, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // a log line never fails its caller
        }
        // After a short write, say 30 of 100 bytes, the loop goes on with the remaining 70.
        line += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace Vesk::Platform

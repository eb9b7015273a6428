#pragma once

#include <cstddef>
#include <string>

namespace Vesk::Platform {

// Where the jotter stand-in sends its lines, as the environment of the process asks:
//   VESKNET_LOG        unset or empty: the system log daemon, and standard error for each line
//                      that the daemon cannot take (none listens, or it is too busy);
//                      "syslog": the system log daemon only;
//                      "stderr": standard error of the process;
//                      "file:PATH": appended to PATH, one write per line;
//                      "none": nowhere.
//   VESKNET_LOG_LEVEL  "debug", "info" (also "verbose"), "warning", "error" or "critical" (also
//                      "fatal"), in any case: lines below that level are dropped.
struct LogTarget {
    enum Kind { Syslog, Stderr, File, None };
    Kind kind = Syslog;
    // A Syslog target that writes to standard error what the daemon cannot take.
    bool stderr_fallback = true;
    // The open file of a File target (standard error for Stderr).
    int descriptor = -1;
    // The lowest jotter level that is written (2 lets everything through).
    int minimum_level = 2;
};

// Reads the two variables; an unknown value, or a file that cannot be opened, is described in
// problem (the target then falls back: the default for an unknown sink, standard error for a
// file that cannot be opened, no filter for an unknown level).
LogTarget ParseLogTarget(const char* sink, const char* level, std::string* problem);

// The target of this process, read from the environment at the first line and kept.
const LogTarget& CurrentLogTarget();

// Writes the whole line with as few write(2) calls as the descriptor allows (one for files
// opened for appending and for pipes up to PIPE_BUF), retrying after interruptions.
void WriteWholeLine(int descriptor, const char* line, std::size_t length);

}  // namespace Vesk::Platform

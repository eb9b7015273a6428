#pragma once

#include <cstdarg>

namespace Vesk::Platform {

// Receives what the jotter entry point was called with; the arguments belong to the format.
using JotterSink = void (*)(void* context, int level, const char* module, const char* format, va_list args);

// The logging library's printf-style entry point: a level (2 to 6), a module tag, a format
// and its arguments. The environment chooses the output (see LogTarget.h). By default the
// formatted text goes to the system log daemon (the socket /dev/log), with a priority taken from
// the level and the module tag in front, as syslog(3) sends it. The connection to the daemon is
// kept; while no daemon listens, a new connection is tried at most once a second, and a line that
// the daemon cannot take goes to standard error instead (after a notice there, once per process),
// or nowhere when the system log was named outright. To standard error or a file each line goes
// whole, with the date, the level word and the program in front.
int JotterPrintf(int level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Replaces the sink (nullptr restores the system log); used by tests to capture calls.
void SetJotterSink(JotterSink sink, void* context);

// Where the system log daemon listens (nullptr restores /dev/log), and how often a connection to
// it has been tried; for tests.
void SetSyslogPath(const char* path);
unsigned long SyslogConnectAttempts();

}  // namespace Vesk::Platform

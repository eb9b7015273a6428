#include "platform/Jotter.h"

#include <atomic>

#include <syslog.h>
#include <cstdio>
#include <string>
#include "platform/SinkSlot.h"

namespace Vesk::Platform {
namespace {

using Slot = SinkSlot<JotterSink>;

int SyslogPriority(int level) {
    switch (level) {
        case 3:
            return LOG_INFO;
        case 4:
            return LOG_WARNING;
        case 5:
            return LOG_ERR;
        case 6:
            return LOG_CRIT;
        default:
            return LOG_DEBUG;
    }
}

}  // namespace

int JotterPrintf(int level, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (const Slot::Entry* slot = Slot::Instance().Get()) {
        slot->sink(slot->context, level, module, format, args);
        va_end(args);
        return 0;
    }
    char stack_buffer[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
    va_end(copy);
    std::string heap_buffer;
    const char* text = stack_buffer;
    if (n >= static_cast<int>(sizeof(stack_buffer))) {
        heap_buffer.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(heap_buffer.data(), heap_buffer.size(), format, args);
        text = heap_buffer.c_str();
    }
    va_end(args);
    if (n < 0) return n;
    // The message is always an argument, never a format of its own.
    ::syslog(SyslogPriority(level), "%s: %s", module != nullptr ? module : "", text);
    return n;
}

void SetJotterSink(JotterSink sink, void* context) { Slot::Instance().Set(sink, context); }

}  // namespace Vesk::Platform

#include "platform/Jotter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/LogTarget.h"
#include "platform/SinkSlot.h"

namespace Vesk::Platform {
namespace {

using Slot = SinkSlot<JotterSink>;
using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultPath = "/dev/log";
constexpr auto kRetryPause = std::chrono::seconds(1);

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

// "<priority>Mmm dd hh:mm:ss program: " as syslog(3) starts its lines (user facility, local
// time, the month in English whatever the locale).
int LineHead(char* out, std::size_t size, int priority) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const struct tm local = LocalTime(RealtimeNow().tv_sec);
    return std::snprintf(out, size, "<%d>%s %2d %02d:%02d:%02d %.64s: ", LOG_USER | priority,
                         kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                         program_invocation_short_name);
}

// "2026-12-27 22:10:05.123 ERROR program[pid]: " for the text sinks: the full local date, since
// a file outlives the day, and the process, since several may append to one file.
int TextLineHead(char* out, std::size_t size, int level) {
    static const char* const kWords[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    const timespec now = RealtimeNow();
    const struct tm local = LocalTime(now.tv_sec);
    return std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %s %.64s[%ld]: ", local.tm_year + 1900,
                         local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<long>(now.tv_nsec / 1000000), kWords[level >= 3 && level <= 6 ? level - 2 : 0],
                         program_invocation_short_name, static_cast<long>(::getpid()));
}

// The connection to the system log daemon, shared by every thread that logs.
class SyslogLink {
public:
    static SyslogLink& Instance() {
        // Never destroyed, so threads that log during exit still find it.
        static SyslogLink* link = new SyslogLink;
        return *link;
    }

    void Send(const char* line, std::size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (descriptor_ < 0 && !Connect(false)) return;
        if (SendOnce(line, length)) return;
        // The daemon went away or was restarted: one new connection at once, then the pause.
        if (descriptor_ < 0 && Connect(true)) SendOnce(line, length);
    }

    void SetPath(const char* path) {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path != nullptr ? path : kDefaultPath;
        Disconnect();
        tried_ = false;
    }

    unsigned long Attempts() const { return attempts_.load(); }

private:
    // Sends the line; false when the connection is lost (and closed). A daemon that cannot take
    // the line now loses it: a logging thread never waits for it.
    bool SendOnce(const char* line, std::size_t length) {
        // A stream connection ends each line with a zero byte, as syslog(3) does.
        const ssize_t sent = ::send(descriptor_, line, length + (stream_ ? 1 : 0), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR) return true;
        Disconnect();
        return false;
    }

    bool Connect(bool afterLoss) {
        const auto now = Clock::now();
        if (!afterLoss && tried_ && now - lastAttempt_ < kRetryPause) return false;
        tried_ = true;
        lastAttempt_ = now;
        ++attempts_;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof(address.sun_path)) return false;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
            const int descriptor = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            if (descriptor < 0) return false;
            if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                descriptor_ = descriptor;
                stream_ = type == SOCK_STREAM;
                return true;
            }
            const int error = errno;
            ::close(descriptor);
            // A daemon on a stream socket refuses a datagram connection with EPROTOTYPE.
            if (error != EPROTOTYPE) return false;
        }
        return false;
    }

    void Disconnect() {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }

    std::mutex mutex_;
    std::string path_ = kDefaultPath;
    int descriptor_ = -1;
    bool stream_ = false;
    bool tried_ = false;
    Clock::time_point lastAttempt_{};
    std::atomic<unsigned long> attempts_{0};
};

}  // namespace

int JotterPrintf(int level, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (const Slot::Entry* slot = Slot::Instance().Get()) {
        slot->sink(slot->context, level, module, format, args);
        va_end(args);
        return 0;
    }
    const LogTarget& target = CurrentLogTarget();
    if (level < target.minimum_level) {
        va_end(args);
        return 0;
    }
    const bool toSyslog = target.kind == LogTarget::Syslog;
    // The head, then the module tag and the message: one line, one send or write.
    char stack_buffer[1024];
    const int head = toSyslog ? LineHead(stack_buffer, sizeof(stack_buffer), SyslogPriority(level))
                              : TextLineHead(stack_buffer, sizeof(stack_buffer), level);
    const int tag =
        std::snprintf(stack_buffer + head, sizeof(stack_buffer) - head, "%.64s: ", module != nullptr ? module : "");
    // Both parts are bounded, so the message always has room after them.
    const int prefix = head + tag;
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(stack_buffer + prefix, sizeof(stack_buffer) - prefix, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return n;
    }
    // A text line ends with a line end; a syslog datagram carries none.
    const std::size_t length = static_cast<std::size_t>(prefix + n) + (toSyslog ? 0 : 1);
    char* line = stack_buffer;
    std::string heap_buffer;
    if (length + 1 > sizeof(stack_buffer)) {
        heap_buffer.assign(stack_buffer, static_cast<std::size_t>(prefix));
        heap_buffer.resize(length + 1);
        std::vsnprintf(heap_buffer.data() + prefix, static_cast<std::size_t>(n) + 1, format, args);
        line = heap_buffer.data();
    }
    va_end(args);
    if (toSyslog) {
        SyslogLink::Instance().Send(line, length);
    } else {
        line[length - 1] = '\n';
        WriteWholeLine(target.descriptor, line, length);
    }
    return n;
}

void SetJotterSink(JotterSink sink, void* context) { Slot::Instance().Set(sink, context); }

void SetSyslogPath(const char* path) { SyslogLink::Instance().SetPath(path); }

unsigned long SyslogConnectAttempts() { return SyslogLink::Instance().Attempts(); }

}  // namespace Vesk::Platform

#include "platform/Jotter.h"

#include <algorithm>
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
// Room before the message for the longest line head: each output puts its own head in front of
// the same formatted text.
constexpr std::size_t kHeadRoom = 128;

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

    // True when the daemon took the line; false, with the reason in error, when it cannot take
    // it now: then none of the line was sent.
    bool Send(const char* line, std::size_t length, int* error) {
        std::lock_guard<std::mutex> lock(mutex_);
        Sent sent = (descriptor_ >= 0 || Connect(false)) ? SendOnce(line, length) : Sent::Refused;
        // The daemon went away or was restarted: one new connection at once, then the pause.
        if (sent == Sent::Lost && Connect(true)) sent = SendOnce(line, length);
        if (sent == Sent::Taken) return true;
        *error = lastError_;
        return false;
    }

    std::string Path() {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }

    void SetPath(const char* path) {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path != nullptr ? path : kDefaultPath;
        Disconnect();
        tried_ = false;
    }

    unsigned long Attempts() const { return attempts_.load(); }

private:
    enum class Sent { Taken, Refused, Lost };

    // Sends the line without waiting: a logging thread never waits for the daemon. Refused: the
    // daemon is busy, or the line too long for it, and the connection stays; Lost: the connection
    // is gone (and closed).
    Sent SendOnce(const char* line, std::size_t length) {
        // A stream connection ends each line with a zero byte, as syslog(3) does.
        const ssize_t sent = ::send(descriptor_, line, length + (stream_ ? 1 : 0), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A stream that took part of the line has it: the rest is not sent anywhere else.
        if (sent >= 0) return Sent::Taken;
        lastError_ = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR || errno == EMSGSIZE)
            return Sent::Refused;
        Disconnect();
        return Sent::Lost;
    }

    bool Connect(bool afterLoss) {
        const auto now = Clock::now();
        if (!afterLoss && tried_ && now - lastAttempt_ < kRetryPause) return false;
        tried_ = true;
        lastAttempt_ = now;
        ++attempts_;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof(address.sun_path)) {
            lastError_ = ENAMETOOLONG;
            return false;
        }
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
            const int descriptor = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            if (descriptor < 0) {
                lastError_ = errno;
                return false;
            }
            if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                descriptor_ = descriptor;
                stream_ = type == SOCK_STREAM;
                return true;
            }
            lastError_ = errno;
            ::close(descriptor);
            // A daemon on a stream socket refuses a datagram connection with EPROTOTYPE.
            if (lastError_ != EPROTOTYPE) return false;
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
    // Why the last connection or send failed.
    int lastError_ = 0;
    Clock::time_point lastAttempt_{};
    std::atomic<unsigned long> attempts_{0};
};

// The head just before the body; its length.
std::size_t PutHead(char* body, const char* head, int length) {
    const std::size_t n = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), kHeadRoom - 1);
    std::memcpy(body - n, head, n);
    return n;
}

// Said once, before the first line that the system log could not take, so that a user who finds
// no lines there, or unexpected ones on standard error, learns why.
void SayWhereLinesGo(bool toStandardError, int error) {
    static std::once_flag once;
    std::call_once(once, [toStandardError, error] {
        const std::string line =
            "VeskNet: the system log at " + SyslogLink::Instance().Path() + " cannot take log lines (" +
            std::strerror(error) + "); " +
            (toStandardError ? "they go to standard error while it cannot (VESKNET_LOG chooses another output)"
                             : "they are dropped, as VESKNET_LOG=syslog asks") +
            "\n";
        WriteWholeLine(STDERR_FILENO, line.data(), line.size());
    });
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
    const LogTarget& target = CurrentLogTarget();
    if (target.kind == LogTarget::None || level < target.minimum_level) {
        va_end(args);
        return 0;
    }
    // The module tag and the message, after room for the head: one line, one send or write.
    char stack_buffer[1024];
    char* body = stack_buffer + kHeadRoom;
    const std::size_t room = sizeof(stack_buffer) - kHeadRoom;
    const int tag = std::snprintf(body, room, "%.64s: ", module != nullptr ? module : "");
    // The tag is bounded, so the message always has room after it.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(body + tag, room - tag, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return n;
    }
    // One byte more after the body: a text line's line end, a stream's zero byte.
    const std::size_t length = static_cast<std::size_t>(tag + n);
    std::string heap_buffer;
    if (length + 1 > room) {
        heap_buffer.resize(kHeadRoom + length + 1);
        body = heap_buffer.data() + kHeadRoom;
        std::memcpy(body, stack_buffer + kHeadRoom, static_cast<std::size_t>(tag));
        std::vsnprintf(body + tag, static_cast<std::size_t>(n) + 1, format, args);
    }
    va_end(args);
    char head[kHeadRoom];
    int descriptor = target.descriptor;
    if (target.kind == LogTarget::Syslog) {
        // A syslog datagram carries no line end.
        const std::size_t syslogHead = PutHead(body, head, LineHead(head, sizeof(head), SyslogPriority(level)));
        int error = 0;
        if (SyslogLink::Instance().Send(body - syslogHead, syslogHead + length, &error)) return n;
        SayWhereLinesGo(target.stderr_fallback, error);
        if (!target.stderr_fallback) return n;
        descriptor = STDERR_FILENO;
    }
    const std::size_t textHead = PutHead(body, head, TextLineHead(head, sizeof(head), level));
    body[length] = '\n';
    WriteWholeLine(descriptor, body - textHead, textHead + length + 1);
    return n;
}

void SetJotterSink(JotterSink sink, void* context) { Slot::Instance().Set(sink, context); }

void SetSyslogPath(const char* path) { SyslogLink::Instance().SetPath(path); }

unsigned long SyslogConnectAttempts() { return SyslogLink::Instance().Attempts(); }

}  // namespace Vesk::Platform

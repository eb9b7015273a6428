#include "log/LogLine.h"

#include <cstring>
#include <iomanip>
#include <mutex>
#include <set>
#include <string>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Jotter.h"
#include "platform/ThreadId.h"

namespace Vesk::Net {
namespace {
constexpr const char* kModuleTag = "VeskNet";
}

std::ostream& operator<<(std::ostream& os, const boost::system::error_code& error) {
    os << error.category().name() << ':' << error.value() << '(' << error.message() << ')';
    return os;
}

const char* LevelWord(LogLevel level) {
    if (level < 0) return "VERBOSE";
    switch (level) {
        case INFO:
            return "INFO";
        case WARNING:
            return "WARNING";
        case ERROR:
            return "ERROR";
        case FATAL:
            return "FATAL";
        default:
            return "UNKNOWN";
    }
}

int JotterLevel(LogLevel level) {
    switch (level) {
        case VERBOSE:
        case INFO:
            return 3;
        case WARNING:
            return 4;
        case ERROR:
            return 5;
        case FATAL:
            return 6;
        default:
            return 2;
    }
}

const char* FileTag(const char* source_path) {
    if (source_path == nullptr) return "";
    const char* tag = source_path;
    for (const char* p = source_path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') tag = p + 1;
    }
    return tag;
}

const char* QualifiedFunctionName(const char* pretty_function) {
    const std::string pretty = pretty_function != nullptr ? pretty_function : "";
    std::string text = pretty;
    if (std::size_t with = text.find(" [with "); with != std::string::npos) text.erase(with);

    // The name starts after the last top-level space before the first top-level "(":
    // what stands before it is the return type and "static"/"virtual".
    std::size_t name_begin = 0;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' || c == '[')
            ++depth;
        else if (c == '>' || c == ']')
            --depth;
        else if (c == '(' && depth == 0)
            break;
        else if (c == ' ' && depth == 0)
            name_begin = i + 1;
    }

    // Copy the name without its top-level parameter lists; a lambda keeps its own
    // "<lambda(...)>" and qualifiers after the last list ("const", "&") are dropped.
    std::string name;
    depth = 0;
    int parens = 0;
    bool after_list = false;
    for (std::size_t i = name_begin; i < text.size(); ++i) {
        const char c = text[i];
        if (parens > 0) {
            if (c == '(')
                ++parens;
            else if (c == ')')
                --parens;
            continue;
        }
        if (depth == 0 && c == '(') {
            parens = 1;
            after_list = true;
            continue;
        }
        if (depth == 0 && after_list && c == ' ') {
            // "f() const::<lambda()>": qualifiers of an enclosing function are skipped; anything
            // else after the last list ends the name.
            const std::size_t scope = text.find("::", i);
            const std::string between = text.substr(i, scope == std::string::npos ? std::string::npos : scope - i);
            if (scope == std::string::npos || between.find_first_not_of(" &constvolatilenoexcept") != std::string::npos)
                break;
            i = scope - 1;
            continue;
        }
        if (c == '<' || c == '[')
            ++depth;
        else if (c == '>' || c == ']')
            --depth;
        name.push_back(c);
    }
    if (name.empty()) name = pretty;
    // Interned for the life of the process: log statements keep the pointer.
    static std::mutex mutex;
    static std::set<std::string>* const names = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(mutex);
    return names->insert(std::move(name)).first->c_str();
}

LogLine::LogLine(LogLevel level, const char* source_path, int line, const char* function)
    : level_(level),
      source_path_(source_path != nullptr ? source_path : ""),
      line_(line),
      function_(function != nullptr ? function : "") {
    WritePrefix(source_path_, line_);
}

void LogLine::WritePrefix(const char* source_path, int line) {
    // Seconds and milliseconds come from one reading so they always belong together.
    const timespec now = Platform::RealtimeNow();
    const struct tm local = Platform::LocalTime(now.tv_sec);
    const long milliseconds = now.tv_nsec / 1000000;
    stream_ << '[' << Platform::CurrentThreadId() << ':' << std::setfill('0') << std::setw(2) << local.tm_mon + 1 << '-'
            << std::setw(2) << local.tm_mday << 'T' << std::setw(2) << local.tm_hour << '-' << std::setw(2)
            << local.tm_min << '-' << std::setw(2) << local.tm_sec << '.' << std::setw(3) << milliseconds << ':'
            << LevelWord(level_) << '(' << FileTag(source_path) << ':' << line << ")]";
    prefix_length_ = static_cast<std::size_t>(stream_.tellp());
}

LogLine::~LogLine() {
    try {
        std::string whole = stream_.str();
        const std::string message = whole.substr(prefix_length_ <= whole.size() ? prefix_length_ : whole.size());
        whole.push_back('\n');
        Platform::OutputDebugStringA(whole.c_str());
        Platform::JotterPrintf(JotterLevel(level_), kModuleTag, "[%s]%s[%s(%d)]", function_, message.c_str(),
                               source_path_, line_);
    } catch (...) {
        // A log line never takes the caller down.
    }
}

}  // namespace Vesk::Net

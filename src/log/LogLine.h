#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>

namespace Vesk::Net {

using LogLevel = std::int32_t;
constexpr LogLevel VERBOSE = -1;
constexpr LogLevel INFO = 0;
constexpr LogLevel WARNING = 1;
constexpr LogLevel ERROR = 2;
constexpr LogLevel FATAL = 3;

// Category name, ":", value, "(" message ")". Boost's own template prints only the first
// two pieces, so every log statement goes through this one.
std::ostream& operator<<(std::ostream& os, const boost::system::error_code& error);

// One log statement: the prefix is written at construction, the message collected by <<,
// and the line emitted to the debugger output and to jotter when the statement ends.
class LogLine {
public:
    LogLine(LogLevel level, const char* source_path, int line, const char* function);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    std::ostream& stream() { return stream_; }

    template <class T>
    LogLine& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }
    LogLine& operator<<(const boost::system::error_code& error) {
        Vesk::Net::operator<<(stream_, error);
        return *this;
    }
    LogLine& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        manipulator(stream_);
        return *this;
    }

private:
    void WritePrefix(const char* source_path, int line);

    LogLevel level_;
    std::ostringstream stream_;
    std::size_t prefix_length_ = 0;
    const char* source_path_;
    int line_;
    const char* function_;
};

// The word a level prints in the prefix, and the level jotter receives.
const char* LevelWord(LogLevel level);
int JotterLevel(LogLevel level);
// What follows the last slash or backslash of a source path (the whole path without one).
const char* FileTag(const char* source_path);
// The qualified name of a function from the compiler's pretty signature ("void A::B::f(int)"
// gives "A::B::f"); the text lives as long as the process.
const char* QualifiedFunctionName(const char* pretty_function);

}  // namespace Vesk::Net

// The qualified name of the enclosing function, worked out once per statement.
#define VESK_FUNCTION_NAME                                                                                      \
    (__extension__({                                                                                            \
        static const char* const vesk_function_name_ = ::Vesk::Net::QualifiedFunctionName(__PRETTY_FUNCTION__); \
        vesk_function_name_;                                                                                    \
    }))

// VESK_LOG(WARNING) << "text" << value;
#define VESK_LOG(level) ::Vesk::Net::LogLine((level), __FILE__, __LINE__, VESK_FUNCTION_NAME)

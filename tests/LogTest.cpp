/*
 * Drives the logger through whole statements and reads back its two outputs: the line for a
 * debugger and the call to the jotter, both recorded by a LogCapture. The tests on the fixture
 * first replace the process-wide clock and time zone, so a complete line can be compared as text;
 * the others match a pattern or look at the message alone. Each LogLine is a temporary that ends
 * with its statement, and the capture is read after that, so the line has been handed over by
 * then. The last test forks a child with standard error on a pipe, to see the output with and
 * without a tracer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "log/LogLine.h"
#include "platform/Clock.h"
#include "platform/Jotter.h"
#include "platform/ThreadId.h"
#include "support/LogCapture.h"
#include "support/Peer.h"

namespace {

using Vesk::Net::LogLine;

// Written by SetTime and read by FixedClock. The clock source is a plain function pointer and
// carries no state, so the moment has to live at namespace scope.
timespec g_fixed_time{};
timespec FixedClock() { return g_fixed_time; }

// Runs with the local time zone set to UTC and the clock fixed at the given moment.
class FixedClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv points into the environment, which setenv may change, so the old value is copied
        // into a string before TZ is overwritten.
        const char* tz = std::getenv("TZ");
        saved_tz_ = tz != nullptr ? tz : "";
        // Kept beside the text because an unset TZ and an empty one are different settings:
        // TearDown removes the variable in the first case and writes it back in the second.
        had_tz_ = tz != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Vesk::Platform::SetRealtimeSource(&FixedClock);
    }
    void TearDown() override {
        // Takes FixedClock out again, so that tests outside this fixture do not log with the last
        // fixed moment.
        Vesk::Platform::SetRealtimeSource(nullptr);
        if (had_tz_)
            ::setenv("TZ", saved_tz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Takes the calendar values as people write them, with months from 1 to 12. SetTime(2026, 7,
    // 14, 9, 5, 3, 42) stores tm_year 126 and tm_mon 6, and a nanosecond part of 42999999, which
    // must still be logged as .042.
    static void SetTime(int year, int month, int day, int hour, int minute, int second, long millisecond) {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // timegm reads the fields as UTC whatever the zone is. The logger prints local time, and
        // the two agree because SetUp made UTC the local zone.
        g_fixed_time.tv_sec = ::timegm(&t);
        // A little under the next millisecond: milliseconds are truncated, never rounded.
        g_fixed_time.tv_nsec = millisecond * 1000000 + 999999;
    }
    std::string saved_tz_;
    bool had_tz_ = false;
};

// Gives the id of the thread that calls it, so it fits an expected prefix just when the same
// thread wrote the line.
std::string Tid() { return std::to_string(Vesk::Platform::CurrentThreadId()); }

TEST_F(FixedClockTest, PrefixCarriesThreadLocalTimeLevelFileAndLine) {
    VeskTest::LogCapture capture;
    SetTime(2026, 7, 14, 9, 5, 3, 42);
    { LogLine(Vesk::Net::WARNING, "..\\..\\src\\Http\\Client\\ClientCommon.cpp", 68, "Vesk::Net::F") << "a" << 1; }
    // A second moment with one-digit and zero fields: each must be padded to its full width, as in
    // 01-01T00-00-00.000. The year changes as well and leaves no trace in the line.
    SetTime(2027, 1, 1, 0, 0, 0, 0);
    { LogLine(Vesk::Net::INFO, "src/x/Y.cpp", 7, "Vesk::Net::G") << "b"; }

    const auto lines = capture.DebugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[" + Tid() + ":07-14T09-05-03.042:WARNING(ClientCommon.cpp:68)]a1\n");
    EXPECT_EQ(lines[1], "[" + Tid() + ":01-01T00-00-00.000:INFO(Y.cpp:7)]b\n");
}

// The debugger line shortens the path to its last part, but the jotter must get it whole, together
// with the function name and the line number as separate arguments.
TEST_F(FixedClockTest, JotterGetsMessageWithoutPrefixAndTheWholePath) {
    VeskTest::LogCapture capture;
    SetTime(2026, 7, 14, 9, 5, 3, 42);
    const char* path = "src/Http/Client/ClientCommon.cpp";
    { LogLine(Vesk::Net::ERROR, path, 68, "Vesk::Net::SetSocketOptionForForbidenTimeWait") << "msg %s %d"; }

    const auto calls = capture.JotterCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].level, 5);
    EXPECT_EQ(calls[0].module, "VeskNet");
    EXPECT_EQ(calls[0].format, "[%s]%s[%s(%d)]");
    EXPECT_EQ(calls[0].function, "Vesk::Net::SetSocketOptionForForbidenTimeWait");
    // A "%" in the message travels as an argument and is never read as a format.
    EXPECT_EQ(calls[0].message, "msg %s %d");
    EXPECT_EQ(calls[0].source_path, path);
    EXPECT_EQ(calls[0].line, 68);
    // This is the format filled with function, message, path and line, in that order. The "%s %d"
    // of the message comes out unchanged, since a filled-in argument is not scanned again.
    EXPECT_EQ(calls[0].formatted,
              "[Vesk::Net::SetSocketOptionForForbidenTimeWait]msg %s %d[" + std::string(path) + "(68)]");
}

TEST_F(FixedClockTest, LevelWordsAndJotterLevels) {
    struct Case {
        int level;
        const char* word;
        int jotter;
    };
    // The word alone does not settle the jotter level: -5 and -1 are both VERBOSE but go out as 2
    // and 3. Levels 0 to 3 map to 3 to 6, and the values above them become UNKNOWN with jotter
    // level 2.
    const Case cases[] = {{-5, "VERBOSE", 2}, {-1, "VERBOSE", 3}, {0, "INFO", 3},    {1, "WARNING", 4},
                          {2, "ERROR", 5},    {3, "FATAL", 6},    {4, "UNKNOWN", 2}, {7, "UNKNOWN", 2}};
    for (const Case& c : cases) {
        // A new capture for each case, so that the counts of one line and one call below hold for
        // this level alone.
        VeskTest::LogCapture capture;
        SetTime(2026, 3, 4, 5, 6, 7, 8);
        { LogLine(c.level, "f.cpp", 1, "fn") << "m"; }
        const auto lines = capture.DebugLines();
        const auto calls = capture.JotterCalls();
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(lines[0], "[" + Tid() + ":03-04T05-06-07.008:" + c.word + "(f.cpp:1)]m\n") << c.level;
        EXPECT_EQ(calls[0].level, c.jotter) << c.level;
    }
}

TEST_F(FixedClockTest, FileTagsAndEmptyMessage) {
    // The tag is what follows the last separator, slash or backslash, whichever comes later:
    // "mixed\\x/y\\z.cc" gives "z.cc". A path that ends in a separator gives an empty tag, and the
    // line number still follows it.
    const std::pair<const char*, const char*> cases[] = {
        {"plain.cpp", "plain.cpp"},   {"a/b/c.cpp", "c.cpp"}, {"..\\..\\src\\d.cpp", "d.cpp"},
        {"mixed\\x/y\\z.cc", "z.cc"}, {"ends/with/", ""},     {"", ""}};
    for (const auto& [path, tag] : cases) {
        VeskTest::LogCapture capture;
        // The 999 milliseconds plus the 999999 nanoseconds that SetTime adds make 999999999, the
        // largest valid nanosecond part. Rounding up here would carry into the next year.
        SetTime(2026, 12, 31, 23, 59, 59, 999);
        { LogLine(Vesk::Net::INFO, path, -3, "fn"); }
        const auto lines = capture.DebugLines();
        const auto calls = capture.JotterCalls();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "[" + Tid() + ":12-31T23-59-59.999:INFO(" + tag + ":-3)]\n") << path;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message, "");
        EXPECT_EQ(calls[0].source_path, path);
    }
}

TEST(Log, ErrorCodesPrintCategoryValueAndMessage) {
    VeskTest::LogCapture capture;
    const boost::system::error_code reset(ECONNRESET, boost::system::system_category());
    { VESK_LOG(Vesk::Net::WARNING) << "failed, error: " << reset; }
    std::ostringstream direct;
    // Called by its full name, because argument-dependent lookup for an error code searches
    // boost::system and not Vesk::Net. The text built here is then the expected tail of the logged
    // message.
    Vesk::Net::operator<<(direct, reset);
    EXPECT_EQ(direct.str(), "system:" + std::to_string(ECONNRESET) + "(" + reset.message() + ")");
    const auto calls = capture.JotterCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, "failed, error: " + direct.str());
}

// The statement sets a width but no fill character, so the zeros in "0007" come from the fill that
// the stream still has when the message begins.
TEST(Log, ZeroFillStaysSetAfterThePrefix) {
    VeskTest::LogCapture capture;
    { VESK_LOG(Vesk::Net::INFO) << std::setw(4) << 7; }
    const auto calls = capture.JotterCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, "0007");
}

namespace Outer {
// Sits in a named namespace inside the unnamed one, so the names expected below show how both
// levels, the struct and a lambda in a member are spelled.
struct Widget {
    static std::string Member(int) {
        VeskTest::LogCapture capture;
        { VESK_LOG(Vesk::Net::INFO) << "m"; }
        // at(0) throws when nothing was captured, which fails the test instead of reading past an
        // empty list. The name is returned as a string and outlives the capture.
        return capture.JotterCalls().at(0).function;
    }
    std::string Lambda() const {
        VeskTest::LogCapture capture;
        auto f = [](int) { VESK_LOG(Vesk::Net::INFO) << "l"; };
        f(1);
        return capture.JotterCalls().at(0).function;
    }
};
}  // namespace Outer

TEST(Log, FunctionNameIsTheQualifiedName) {
    EXPECT_EQ(Outer::Widget::Member(1), "{anonymous}::Outer::Widget::Member");
    EXPECT_EQ(Outer::Widget().Lambda(), "{anonymous}::Outer::Widget::Lambda::<lambda(int)>");

    // Signatures with the parts that must go: return types, "static" and "virtual", parameter
    // lists, a trailing "const" and the "[with T = int]" note. Template arguments within the name
    // stay, as in C<T>, and so does the parameter list of a lambda. The space inside
    // "std::pair<int, int> >" must not be taken for the end of the return type, and text without
    // parentheses comes back as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"void Vesk::Net::SetSocketOptionForForbidenTimeWait(boost::asio::ip::tcp::socket&)",
         "Vesk::Net::SetSocketOptionForForbidenTimeWait"},
        {"static const Vesk::Net::URL Vesk::Net::URL::FromStdString(const string&, bool*)",
         "Vesk::Net::URL::FromStdString"},
        {"Vesk::Net::HttpClient::HttpClient(int)", "Vesk::Net::HttpClient::HttpClient"},
        {"virtual void Vesk::Net::A::Run() const", "Vesk::Net::A::Run"},
        {"std::vector<std::pair<int, int> > Vesk::Net::B::Get(std::map<int, int>)", "Vesk::Net::B::Get"},
        {"void Vesk::Net::C<T>::Do(T) [with T = int]", "Vesk::Net::C<T>::Do"},
        {"Vesk::Net::D::Go()::<lambda(const error_code&)>", "Vesk::Net::D::Go::<lambda(const error_code&)>"},
        {"void Vesk::Net::E::F() const::<lambda()>", "Vesk::Net::E::F::<lambda()>"},
        {"main", "main"}};
    for (const auto& [pretty, name] : cases) EXPECT_STREQ(Vesk::Net::QualifiedFunctionName(pretty), name) << pretty;
}

TEST(Log, LinesOfManyThreadsArriveWhole) {
    VeskTest::LogCapture capture;
    constexpr int kThreads = 16;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop goes on changing t while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) VESK_LOG(Vesk::Net::INFO) << "thread " << t << " line " << i << " end";
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = capture.DebugLines();
    // 16 threads with 500 lines each make 8000 entries. The count finds lost lines, and the
    // pattern below has to match a whole entry, so it finds mixed or joined ones.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    const std::regex whole(
        R"(\[\d+:\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}:INFO\(LogTest\.cpp:\d+\)\]thread \d+ line \d+ end\n)");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// The real debugger output: a child that has a tracer writes its lines to standard error,
// each with one write, so lines of many threads never interleave; without a tracer nothing.
std::string LogInChild(bool traced, int threads, int lines_per_thread) {
    int pipe_fds[2];
    // This text fails both callers: one expects an empty output, the other matches each line
    // against a pattern.
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // Makes the parent the tracer of this child. It comes before the first log line, so that
        // all of them are written under a tracer.
        if (traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // The other output keeps out of the way: without a system log it writes to standard error too.
        Vesk::Platform::SetJotterSink([](void*, int, const char*, const char*, va_list) {}, nullptr);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t, lines_per_thread] {
                for (int i = 0; i < lines_per_thread; ++i)
                    VESK_LOG(Vesk::Net::INFO) << "child " << t << " " << std::string(200, 'x') << " " << i;
            });
        }
        for (auto& worker : workers) worker.join();
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string output;
    // Reads while the child is running. A pipe holds a limited amount, 65536 bytes by default on
    // Linux, and the traced run writes 320000 characters of "x" alone; without a reader the child
    // would block in its write and waitpid would not see it end. The waiting stays on the calling
    // thread because ptrace requests must come from the tracer thread.
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        // read returns 0 when no write end is open any more. This process closed its own copy
        // above, and the child's go away when it exits; with one left open the loop would hang.
        while ((n = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0)
            output.append(buffer, static_cast<std::size_t>(n));
    });
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, 0) < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (WIFSTOPPED(status)) {
            // A traced child stops at a signal until its tracer lets it go on. The signal is
            // passed on to the child, except SIGTRAP, which is replaced by 0 so that the child
            // continues without it.
            const int sig = WSTOPSIG(status);
            ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(sig == SIGTRAP ? 0 : sig)));
        }
    }
    // The child has ended, but the pipe may still hold text, so output is complete only after this
    // join.
    reader.join();
    ::close(pipe_fds[0]);
    return output;
}

TEST(Log, DebuggerOutputGoesToStandardErrorOnlyWhileTraced) {
    EXPECT_EQ(LogInChild(false, 2, 10), "");

    const std::string traced = LogInChild(true, 8, 200);
    std::istringstream in(traced);
    std::string line;
    int count = 0;
    const std::regex whole(R"(\[\d+:\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}:INFO\(LogTest\.cpp:\d+\)\]child \d x{200} \d+)");
    // getline strips the line end, so this pattern has no "\n", unlike the one for captured lines.
    // A single digit is enough for the thread number, as the threads are 0 to 7.
    while (std::getline(in, line)) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
        ++count;
    }
    EXPECT_EQ(count, 8 * 200);
}

}  // namespace

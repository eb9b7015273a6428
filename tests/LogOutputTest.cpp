// Where log lines go as the environment chooses: a child process of this test binary writes real
// log lines with VESKNET_LOG and VESKNET_LOG_LEVEL set, and the test reads the file or the
// child's standard error. The child's system log is a path where nothing listens, whatever the
// machine has at /dev/log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VeskNet/HttpClient.h"
#include "log/LogLine.h"
#include "platform/Jotter.h"
#include "platform/LogTarget.h"
#include "support/NginxPeer.h"
#include "support/Peer.h"

namespace {

using namespace Vesk::Net;

constexpr int kThreads = 8;
// Divisible by the six entries of kLevels, so each thread writes 60 / 6 = 10 lines of each level;
// TheLevelDropsLinesBelowIt relies on that. Parent and child are the same binary and therefore
// agree on this number, while the thread count has to be passed along.
constexpr int kLinesPerThread = 60;
// Each level the log facility knows, and one beyond them (jotter level 2).
const LogLevel kLevels[] = {VERBOSE, INFO, WARNING, ERROR, FATAL, 7};

// The child's system log socket, where the parent says.
void UseChildSyslogPath() {
    if (const char* path = std::getenv("CHILD_SYSLOG")) Vesk::Platform::SetSyslogPath(path);
}

// The child: every thread writes lines at each level, some longer than a formatting buffer.
TEST(LogOutputChild, DISABLED_WriteLines) {
    UseChildSyslogPath();
    const char* count = std::getenv("CHILD_THREADS");
    const int threads = count != nullptr ? std::atoi(count) : 1;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                const LogLevel level = kLevels[i % 6];
                const std::string filler(i % 10 == 9 ? 3000 : 10, 'x');
                VESK_LOG(level) << "line " << t << '/' << i << " level " << level << ' ' << filler;
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
}

// The child: one HTTPS request to a plain HTTP server, which fails in the TLS handshake.
TEST(LogOutputChild, DISABLED_FailARequest) {
    UseChildSyslogPath();
    Vesk::Net::CHttpClientRequest request("GET", Vesk::Net::URL(std::getenv("CHILD_URL")));
    Vesk::Net::HttpClient client;
    Vesk::Net::CHttpClientResponse response;
    Vesk::Net::HttpClient::Error error;
    EXPECT_FALSE(client.SendRequest(request, &response, &error));
}

std::string SelfPath() {
    char path[PATH_MAX] = {};
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure returns -1 and gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Runs one child test with the two variables (empty: unset) and more of the environment, and
// returns its standard error.
std::string RunChildTest(const VeskTest::TempDir& dir, const std::string& test, const std::string& sink,
                         const std::string& level, const std::vector<std::string>& environment) {
    const std::string errors = dir.File("stderr");
    std::vector<std::string> argv = {"env", "-u", "VESKNET_LOG", "-u", "VESKNET_LOG_LEVEL"};
    if (!sink.empty()) argv.push_back("VESKNET_LOG=" + sink);
    if (!level.empty()) argv.push_back("VESKNET_LOG_LEVEL=" + level);
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {"CHILD_SYSLOG=" + dir.File("no-syslog"), "CHILD_ERRORS=" + errors, "/bin/sh", "-c",
                             "exec \"$0\" \"$@\" 2>\"$CHILD_ERRORS\"", SelfPath(), "--gtest_filter=LogOutputChild." + test,
                             "--gtest_also_run_disabled_tests"});
    int status = -1;
    const std::string out = VeskTest::RunCommand(argv, &status);
    EXPECT_EQ(status, 0) << out;
    return VeskTest::ReadFile(errors);
}

// The child that writes lines from threads.
std::string RunChild(const VeskTest::TempDir& dir, const std::string& sink, const std::string& level, int threads) {
    return RunChildTest(dir, "DISABLED_WriteLines", sink, level, {"CHILD_THREADS=" + std::to_string(threads)});
}

// A final newline adds no empty entry and an empty text gives an empty vector, so the size is the
// number of lines written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Parsed {
    std::string word;
    std::string key;  // "thread/index"
    LogLevel level = 0;
};

// Checks one line of a text sink and takes it apart.
bool ParseLine(const std::string& line, Parsed* parsed) {
    // Static, so the pattern is compiled once and not for each line. The groups are the level
    // word, the thread/index key and the level number, whose optional minus sign is there for
    // VERBOSE.
    static const std::regex shape(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (DEBUG|INFO|WARNING|ERROR|CRITICAL) LogOutputTest\[\d+\]: )"
        R"(VeskNet: \[[^\]]*WriteLines[^\]]*\]line (\d+/\d+) level (-?\d+) x+\[tests/LogOutputTest\.cpp\(\d+\)\])");
    std::smatch match;
    // regex_match has to cover the whole line, so two lines run together fail. *parsed is then
    // left untouched, and CheckLines counts such a line under an empty key.
    if (!std::regex_match(line, match, shape)) return false;
    parsed->word = match[1];
    parsed->key = match[2];
    parsed->level = std::stoi(match[3]);
    return true;
}

// VERBOSE shares the word INFO, and a level outside the named ones, such as 7, becomes DEBUG.
const char* WordOf(LogLevel level) {
    switch (level) {
        case VERBOSE:
        case INFO:
            return "INFO";
        case WARNING:
            return "WARNING";
        case ERROR:
            return "ERROR";
        case FATAL:
            return "CRITICAL";
        default:
            return "DEBUG";
    }
}

// Every line whole and well formed, each at its own level word; the count of each message.
std::map<std::string, int> CheckLines(const std::vector<std::string>& lines, std::set<LogLevel>* levels = nullptr) {
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
        Parsed parsed;
        EXPECT_TRUE(ParseLine(line, &parsed)) << line.substr(0, 300);
        EXPECT_EQ(parsed.word, WordOf(parsed.level)) << line.substr(0, 300);
        // Callers read two things from the map: its size is the number of distinct messages, and a
        // value above 1 shows a message that arrived more than once.
        ++seen[parsed.key];
        if (levels != nullptr) levels->insert(parsed.level);
    }
    return seen;
}

TEST(LogOutput, AFileIsAppendedWithWholeLinesFromManyThreadsAndProcesses) {
    VeskTest::TempDir dir;
    const std::string file = dir.File("vesknet.log");
    // The newline at the end matters: the first appended line would otherwise be glued to this
    // one.
    dir.Write("vesknet.log", "an earlier line\n");
    // Two runs append to the one file; nothing reaches standard error.
    EXPECT_EQ(RunChild(dir, "file:" + file, "", kThreads), "");
    EXPECT_EQ(RunChild(dir, "file:" + file, "", kThreads), "");

    std::vector<std::string> lines = Lines(VeskTest::ReadFile(file));
    // Stops here on an empty file, since front() and erase() below need at least one element.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "an earlier line");
    lines.erase(lines.begin());
    // 2 runs * 8 threads * 60 lines = 960.
    EXPECT_EQ(lines.size(), 2u * kThreads * kLinesPerThread);
    const std::map<std::string, int> seen = CheckLines(lines);
    // Both runs write the same 480 keys, so each key has to appear exactly twice. A lost, doubled
    // or torn line disturbs one of the two checks.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 2) << key;
}

TEST(LogOutput, StandardErrorGetsEveryLine) {
    VeskTest::TempDir dir;
    const std::vector<std::string> lines = Lines(RunChild(dir, "stderr", "", 2));
    EXPECT_EQ(lines.size(), 2u * kLinesPerThread);
    // Two threads write 120 lines, and 120 distinct keys show that none is repeated.
    EXPECT_EQ(CheckLines(lines).size(), 2u * kLinesPerThread);
}

// A new user without a system log daemon (a container, a CI runner) still sees why a request
// failed: the default output falls back to standard error, after one notice. The system log named
// outright drops what it cannot take, and says so once; "none" writes nothing at all.
TEST(LogOutput, WithoutASystemLogAFailedRequestIsExplainedOnStandardError) {
    VeskTest::NginxPeer nginx;
    ASSERT_TRUE(nginx.ok());
    // HTTPS to the plain port: the TLS handshake fails.
    const std::string url = "CHILD_URL=https://127.0.0.1:" + std::to_string(nginx.port()) + "/";
    const std::regex failed(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR LogOutputTest\[\d+\]: VeskNet: \[[^\]]+\])"
        R"(Send https msg, ssl hand shake failed, error: .+\[.+\(\d+\)\])");
    const struct {
        const char* sink;
        const char* notice;  // what the notice says became of the lines; nullptr: no output at all
        bool lines;          // the log lines follow it
    } cases[] = {
        {"", "they go to standard error", true},
        {"syslog", "they are dropped", false},
        {"none", nullptr, false},
        {"NONE", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("VESKNET_LOG=") + c.sink);
        VeskTest::TempDir dir;
        std::vector<std::string> lines = Lines(RunChildTest(dir, "DISABLED_FailARequest", c.sink, "", {url}));
        if (c.notice == nullptr) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_FALSE(lines.empty());
        const std::string notice = "VeskNet: the system log at " + dir.File("no-syslog") + " cannot take log lines (";
        EXPECT_EQ(lines.front().rfind(notice, 0), 0u) << lines.front();
        EXPECT_NE(lines.front().find(c.notice), std::string::npos) << lines.front();
        lines.erase(lines.begin());
        bool explained = false;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("VeskNet: the system log"), std::string::npos) << "said again: " << line;
            explained = explained || std::regex_match(line, failed);
        }
        EXPECT_EQ(explained, c.lines);
        if (!c.lines) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
}

TEST(LogOutput, WithoutASystemLogEveryLineOfManyThreadsReachesStandardErrorOnce) {
    VeskTest::TempDir dir;
    std::vector<std::string> lines = Lines(RunChild(dir, "", "", kThreads));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("VeskNet: the system log at ", 0), 0u) << lines.front();
    lines.erase(lines.begin());
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
    EXPECT_EQ(CheckLines(lines).size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
}

TEST(LogOutput, TheLevelDropsLinesBelowIt) {
    // Level names are accepted in any of the letter cases used here. "verbose" and "INFO" set the
    // same threshold, as do "critical" and "fatal". Level 7 ranks below VERBOSE, so only "debug"
    // keeps it.
    const struct {
        const char* level;
        std::set<LogLevel> kept;
    } cases[] = {
        {"debug", {VERBOSE, INFO, WARNING, ERROR, FATAL, 7}},
        {"INFO", {VERBOSE, INFO, WARNING, ERROR, FATAL}},
        {"verbose", {VERBOSE, INFO, WARNING, ERROR, FATAL}},
        {"warning", {WARNING, ERROR, FATAL}},
        {"Error", {ERROR, FATAL}},
        {"critical", {FATAL}},
        {"fatal", {FATAL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        VeskTest::TempDir dir;
        std::set<LogLevel> levels;
        const std::vector<std::string> lines = Lines(RunChild(dir, "stderr", c.level, 1));
        CheckLines(lines, &levels);
        EXPECT_EQ(levels, c.kept);
        // Ten lines per kept level: "warning" keeps three levels, hence 30 lines.
        EXPECT_EQ(lines.size(), kLinesPerThread / 6 * c.kept.size());
    }
}

TEST(LogOutput, AWrongSettingIsSaidOnceOnStandardError) {
    VeskTest::TempDir dir;
    // A file that cannot be opened: the lines go to standard error after one notice.
    std::vector<std::string> lines = Lines(RunChild(dir, "file:" + dir.File("missing/dir/log"), "", 1));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("VeskNet: cannot open log file " + dir.File("missing/dir/log")), std::string::npos)
        << lines.front();
    lines.erase(lines.begin());
    // With the notice taken off, 60 well-formed lines remain, so it was printed once and no log
    // line was lost.
    EXPECT_EQ(CheckLines(lines).size(), static_cast<std::size_t>(kLinesPerThread));

    // An unknown level filters nothing.
    lines = Lines(RunChild(dir, "stderr", "loud", 1));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("unknown VESKNET_LOG_LEVEL value \"loud\""), std::string::npos) << lines.front();
    // One notice and all 60 lines, those of level 7 included.
    EXPECT_EQ(lines.size(), 1u + kLinesPerThread);
}

TEST(LogOutput, SettingsAreReadAsWritten) {
    const struct {
        const char* sink;
        const char* level;
        Vesk::Platform::LogTarget::Kind kind;
        bool fallback;  // standard error takes what the system log cannot
        int minimum;
        bool problem;
    } cases[] = {
        {nullptr, nullptr, Vesk::Platform::LogTarget::Syslog, true, 2, false},
        {"", "", Vesk::Platform::LogTarget::Syslog, true, 2, false},
        {"syslog", "warning", Vesk::Platform::LogTarget::Syslog, false, 4, false},
        {"SysLog", nullptr, Vesk::Platform::LogTarget::Syslog, false, 2, false},
        {"stderr", "error", Vesk::Platform::LogTarget::Stderr, false, 5, false},
        {"none", nullptr, Vesk::Platform::LogTarget::None, false, 2, false},
        {"None", "error", Vesk::Platform::LogTarget::None, false, 5, false},
        {"file:", nullptr, Vesk::Platform::LogTarget::Syslog, true, 2, true},
        {"journal", nullptr, Vesk::Platform::LogTarget::Syslog, true, 2, true},
        {"stderr", "7", Vesk::Platform::LogTarget::Stderr, false, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sink != nullptr ? c.sink : "(unset)") + " " + (c.level != nullptr ? c.level : ""));
        std::string problem;
        const Vesk::Platform::LogTarget target = Vesk::Platform::ParseLogTarget(c.sink, c.level, &problem);
        EXPECT_EQ(target.kind, c.kind);
        EXPECT_EQ(target.stderr_fallback, c.fallback);
        EXPECT_EQ(target.minimum_level, c.minimum);
        EXPECT_EQ(!problem.empty(), c.problem) << problem;
    }
}

}  // namespace

// The system-log output of the log facility against a log daemon of the test's own: a datagram
// socket bound where the daemon would listen. What the daemon cannot take goes to standard error.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Jotter.h"
#include "platform/LogTarget.h"
#include "support/Peer.h"
#include "support/StdoutCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A log daemon: a bound datagram socket that the test reads.
class FakeDaemon {
public:
    explicit FakeDaemon(const std::string& path) : path_(path) {
        descriptor_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the copy stops one byte short, so the path stays terminated;
        // a longer path would be cut. The unlink that follows matters because bind fails when the
        // name already exists.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ::unlink(path.c_str());
        bound_ = ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    // Closing the socket leaves its name in the file system, so the file is removed separately.
    ~FakeDaemon() {
        ::close(descriptor_);
        ::unlink(path_.c_str());
    }
    bool Bound() const { return bound_; }
    // The next line, or empty when none came in time.
    std::string Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        // A timeout and a poll error both give an empty string. Each recv takes one whole
        // datagram, which is one log line; the part of a datagram beyond the buffer would be lost.
        pollfd ready{descriptor_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::string();
        char line[65536];
        const ssize_t n = ::recv(descriptor_, line, sizeof(line), 0);
        return n > 0 ? std::string(line, static_cast<std::size_t>(n)) : std::string();
    }

private:
    std::string path_;
    int descriptor_ = -1;
    bool bound_ = false;
};

// How often each "line N" was written to standard error, in the text form.
std::map<int, int> CountOnStandardError(const std::string& text, const char* word = "line") {
    const std::regex whole(std::string(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR )") +
                           program_invocation_short_name + R"(\[\d+\]: VeskNet: )" + word + R"( (\d+))");
    std::map<int, int> seen;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The notice that lines go here is no line of the library.
        if (line.rfind("VeskNet: the system log at ", 0) == 0) continue;
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, whole)) << line;
        if (!match.empty()) ++seen[std::stoi(match[1])];
    }
    return seen;
}

class Jotter : public ::testing::Test {
protected:
    void SetUp() override {
        const Vesk::Platform::LogTarget& target = Vesk::Platform::CurrentLogTarget();
        if (target.kind != Vesk::Platform::LogTarget::Syslog || !target.stderr_fallback || target.minimum_level > 2)
            GTEST_SKIP() << "VESKNET_LOG or VESKNET_LOG_LEVEL is set; these tests need the default output";
        Vesk::Platform::SetSyslogPath(path_.c_str());
    }
    void TearDown() override { Vesk::Platform::SetSyslogPath(nullptr); }

    // Must stay declared before path_, which is built from it.
    VeskTest::TempDir dir_;
    const std::string path_ = dir_.File("log");
};

TEST_F(Jotter, LinesReachTheDaemonOverOneKeptConnection) {
    FakeDaemon daemon(path_);
    ASSERT_TRUE(daemon.Bound());
    // The counter runs on across tests, so only differences from this value are compared.
    const unsigned long before = Vesk::Platform::SyslogConnectAttempts();
    // The jotter level gives the priority, in the user facility.
    const struct {
        int level;
        // The number is the facility, 1 for user, times 8 plus the severity: debug gives 8 + 7 =
        // 15 and error 8 + 3 = 11. Notice, 13, has no level here.
        const char* priority;
    } levels[] = {{2, "<15>"}, {3, "<14>"}, {4, "<12>"}, {5, "<11>"}, {6, "<10>"}};
    for (int round = 0; round < 20; ++round) {
        for (const auto& level : levels) {
            Vesk::Platform::JotterPrintf(level.level, "VeskNet", "[%s]%s[%s(%d)]", "f", "message", "path", round);
            // Read after every line, so that unread datagrams cannot fill the socket's queue.
            const std::string line = daemon.Receive();
            ASSERT_EQ(line.rfind(level.priority, 0), 0u) << line;
            const std::string tail = ": VeskNet: [f]message[path(" + std::to_string(round) + ")]";
            ASSERT_GE(line.size(), tail.size()) << line;
            EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        }
    }
    // "<pri>Mmm dd hh:mm:ss program: ", as syslog(3) writes it.
    Vesk::Platform::JotterPrintf(5, "VeskNet", "%s", "x");
    const std::string line = daemon.Receive();
    // The day is padded with a blank, not a zero, so its first character may be either a blank or
    // a digit.
    const std::regex head(std::string(R"(<11>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )") + program_invocation_short_name +
                          ": VeskNet: x");
    EXPECT_TRUE(std::regex_match(line, head)) << line;

    // A line longer than the formatting buffer arrives whole.
    const std::string longText(5000, 'y');
    Vesk::Platform::JotterPrintf(3, "VeskNet", "%s", longText.c_str());
    const std::string longLine = daemon.Receive();
    ASSERT_GE(longLine.size(), longText.size());
    // The 9 is the length of "VeskNet: ".
    EXPECT_EQ(longLine.substr(longLine.size() - longText.size() - 9), "VeskNet: " + longText);
    // 20 rounds of 5 levels and the two single lines make 102 lines, all over one connection.
    EXPECT_EQ(Vesk::Platform::SyslogConnectAttempts() - before, 1u);
}

TEST_F(Jotter, WithoutADaemonLinesGoToStandardErrorAndAConnectionIsTriedAtMostOnceASecond) {
    VeskTest::StdoutCapture errors(STDERR_FILENO);
    const unsigned long before = Vesk::Platform::SyslogConnectAttempts();
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) Vesk::Platform::JotterPrintf(5, "VeskNet", "kept %d", i);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    EXPECT_LE(Vesk::Platform::SyslogConnectAttempts() - before, static_cast<unsigned long>(seconds) + 1);
    const std::map<int, int> kept = CountOnStandardError(errors.Text(), "kept");
    EXPECT_EQ(kept.size(), 2000u);
    for (const auto& [number, times] : kept) EXPECT_EQ(times, 1) << number;

    // Once a daemon listens, lines arrive again, at the latest a second after the last attempt,
    // and no longer reach standard error.
    FakeDaemon daemon(path_);
    ASSERT_TRUE(daemon.Bound());
    const auto listening = Clock::now();
    std::string line;
    for (int i = 0; line.empty() && Clock::now() - listening < std::chrono::seconds(3); ++i) {
        Vesk::Platform::JotterPrintf(5, "VeskNet", "back %d", i);
        line = daemon.Receive(std::chrono::milliseconds(50));
    }
    EXPECT_NE(line.find("VeskNet: back"), std::string::npos) << line;
    const std::string written = errors.Text();
    for (int i = 0; i < 20; ++i) {
        Vesk::Platform::JotterPrintf(5, "VeskNet", "again %d", i);
        EXPECT_NE(daemon.Receive().find("VeskNet: again " + std::to_string(i)), std::string::npos);
    }
    EXPECT_EQ(errors.Text(), written);
}

// A line goes to the daemon or, when the daemon cannot take it, to standard error: never to both
// and never to neither, while the daemon is there, gone, back, or too busy to read.
TEST_F(Jotter, EachLineReachesTheDaemonOrStandardErrorOnce) {
    VeskTest::StdoutCapture errors(STDERR_FILENO);
    std::map<int, int> received;
    int next = 0;
    const auto write = [&next](int count) {
        for (int i = 0; i < count; ++i) Vesk::Platform::JotterPrintf(5, "VeskNet", "line %d", next++);
    };
    const auto drain = [&received](FakeDaemon& daemon) {
        const std::regex numbered(R"(<11>.*: VeskNet: line (\d+))");
        for (std::string line; !(line = daemon.Receive(std::chrono::milliseconds(200))).empty();) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, numbered)) << line;
            if (!match.empty()) ++received[std::stoi(match[1])];
        }
    };
    // Waits until lines reach the daemon again; the lines written meanwhile count as well.
    const auto reconnect = [&](FakeDaemon& daemon) {
        const std::size_t before = received.size();
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (received.size() == before && Clock::now() < deadline) {
            write(1);
            drain(daemon);
        }
        return received.size() > before;
    };
    {
        FakeDaemon daemon(path_);
        ASSERT_TRUE(daemon.Bound());
        ASSERT_TRUE(reconnect(daemon));
        write(50);
        drain(daemon);
    }
    const std::size_t beforeAway = received.size();
    write(50);  // gone: the socket is closed and its path removed
    EXPECT_EQ(received.size(), beforeAway);
    {
        FakeDaemon busy(path_);
        ASSERT_TRUE(busy.Bound());
        ASSERT_TRUE(reconnect(busy));
        write(2000);  // unread, its queue fills up and it refuses the rest
        drain(busy);
    }

    std::map<int, int> everywhere = CountOnStandardError(errors.Text());
    EXPECT_GE(everywhere.size(), 50u);
    for (const auto& [number, times] : received) everywhere[number] += times;
    EXPECT_EQ(everywhere.size(), static_cast<std::size_t>(next));
    for (const auto& [number, times] : everywhere) ASSERT_EQ(times, 1) << "line " << number;
    EXPECT_GT(received.size(), static_cast<std::size_t>(beforeAway));
}

TEST_F(Jotter, ARestartedDaemonGetsTheNextLine) {
    {
        FakeDaemon first(path_);
        ASSERT_TRUE(first.Bound());
        Vesk::Platform::JotterPrintf(5, "VeskNet", "%s", "to the first");
        EXPECT_NE(first.Receive().find("to the first"), std::string::npos);
    }
    // The first daemon's socket is closed and its file gone, so the kept connection leads nowhere.
    // The line below is printed just once: the log facility has to connect anew for that same
    // line, without losing it or waiting out the second between attempts.
    FakeDaemon second(path_);
    ASSERT_TRUE(second.Bound());
    Vesk::Platform::JotterPrintf(5, "VeskNet", "%s", "to the second");
    EXPECT_NE(second.Receive().find("to the second"), std::string::npos);
}

}  // namespace

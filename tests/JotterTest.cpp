// The system-log output of the log facility against a log daemon of the test's own: a datagram
// socket bound where the daemon would listen.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "platform/Jotter.h"
#include "support/Peer.h"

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

class Jotter : public ::testing::Test {
protected:
    void SetUp() override { Vesk::Platform::SetSyslogPath(path_.c_str()); }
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

TEST_F(Jotter, WithoutADaemonLinesAreDroppedAndAConnectionTriedAtMostOnceASecond) {
    const unsigned long before = Vesk::Platform::SyslogConnectAttempts();
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) Vesk::Platform::JotterPrintf(5, "VeskNet", "lost %d", i);
    // The cast rounds down, so the 1 covers the attempt at the very start: a loop of 1.9 seconds
    // allows 2 attempts, at 0 and at 1 second.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    EXPECT_LE(Vesk::Platform::SyslogConnectAttempts() - before, static_cast<unsigned long>(seconds) + 1);

    // Once a daemon listens, lines arrive again, at the latest a second after the last attempt.
    FakeDaemon daemon(path_);
    ASSERT_TRUE(daemon.Bound());
    const auto listening = Clock::now();
    std::string line;
    // Lines printed before the next attempt is due are lost, so the loop keeps printing until one
    // arrives. Which number gets through is open, so only the text is checked.
    for (int i = 0; line.empty() && Clock::now() - listening < std::chrono::seconds(3); ++i) {
        Vesk::Platform::JotterPrintf(5, "VeskNet", "back %d", i);
        line = daemon.Receive(std::chrono::milliseconds(50));
    }
    EXPECT_NE(line.find("VeskNet: back"), std::string::npos) << line;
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

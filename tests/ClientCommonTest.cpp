#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <map>
#include <set>
#include <thread>

#include "Http/Client/ClientCommon.h"
#include "Http/Client/HttpClient/HttpClientError.h"
#include "platform/WinError.h"
#include "support/LogCapture.h"
#include "support/Peer.h"
#include "support/SocketOptions.h"

namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

// Connects to the reset probe, optionally applies the option function, closes, and returns
// what the probe saw and whether a TIME_WAIT entry for the port is left.
struct CloseOutcome {
    std::string peer_saw;
    bool time_wait = false;
};

CloseOutcome CloseAgainstProbe(bool apply_options) {
    VeskTest::TempDir dir;
    const unsigned short port = VeskTest::FreePort();
    VeskTest::PeerProcess probe;
    const std::string log = dir.File("probe.log");
    EXPECT_TRUE(probe.Start({VeskTest::kPython, VeskTest::PeerScript("reset_probe.py"), std::to_string(port)}, log));

    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    do {
        if (socket.is_open()) socket.close();
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
        if (error) std::this_thread::sleep_for(20ms);
    } while (error && std::chrono::steady_clock::now() < deadline);
    EXPECT_FALSE(error) << error.message();
    // Only this connection's own entry counts: other tests may have used the port before.
    const unsigned short local_port = error ? 0 : socket.local_endpoint().port();
    if (apply_options) {
        Vesk::Net::SetSocketOptionForForbidenTimeWait(socket);
        VeskTest::ExpectResetAndKeepAliveOptions(socket.native_handle());
    }
    socket.close();

    // The probe exits once it has seen the end of the connection.
    const auto wait_until = std::chrono::steady_clock::now() + 15s;
    while (probe.Running() && std::chrono::steady_clock::now() < wait_until) std::this_thread::sleep_for(10ms);
    CloseOutcome outcome;
    outcome.peer_saw = VeskTest::ReadFile(log);
    const std::string filter = "( sport = :" + std::to_string(local_port) + " and dport = :" + std::to_string(port) + " )";
    const std::string listing = VeskTest::RunCommand({"ss", "-tanH", "state", "time-wait", filter});
    outcome.time_wait = !listing.empty();
    return outcome;
}

TEST(ClientCommon, CloseAfterTheOptionsResetsAndLeavesNoTimeWait) {
    VeskTest::LogCapture capture;
    const CloseOutcome with = CloseAgainstProbe(true);
    EXPECT_EQ(with.peer_saw, "RESET\n");
    EXPECT_FALSE(with.time_wait);
    EXPECT_TRUE(capture.LinesContaining("WARNING").empty());

    // Without them the same close is orderly and the closing side waits in TIME_WAIT.
    const CloseOutcome without = CloseAgainstProbe(false);
    EXPECT_EQ(without.peer_saw, "EOF\n");
    EXPECT_TRUE(without.time_wait);
}

TEST(ClientCommon, SocketNeverOpenedGivesTwoWarnings) {
    VeskTest::LogCapture capture;
    boost::asio::io_context io;
    tcp::socket socket(io);
    Vesk::Net::SetSocketOptionForForbidenTimeWait(socket);

    const auto lines = capture.DebugLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string bad_descriptor = "system:" + std::to_string(EBADF) + "(" +
                                       boost::system::error_code(EBADF, boost::system::system_category()).message() +
                                       ")\n";
    EXPECT_NE(lines[0].find(":WARNING(ClientCommon.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(")]set socket linger failed, error: " + bad_descriptor), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(")]set socket keep_alive failed, error: " + bad_descriptor), std::string::npos) << lines[1];
    const auto calls = capture.JotterCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "Vesk::Net::SetSocketOptionForForbidenTimeWait");
    EXPECT_EQ(calls[0].level, 4);
    EXPECT_EQ(calls[0].source_path, "src/Http/Client/ClientCommon.cpp");
}

TEST(ClientCommon, ConnectionLostTable) {
    const auto& system = boost::system::system_category();
    const struct {
        boost::system::error_code error;
        bool lost;
    } cases[] = {
        {{ECONNRESET, system}, true},
        {{ECONNABORTED, system}, true},
        {{ENETDOWN, system}, true},
        {{ENETRESET, system}, true},
        {{ETIMEDOUT, system}, true},
        {{EPIPE, system}, true},
        {{10054, system}, false},  // a system error on Linux is an errno value, and 10054 is none
        {{ECONNREFUSED, system}, false},
        {{EBADF, system}, false},
        {{EREMOTEIO, system}, false},  // 121 on Linux, but not the Windows 121
        {{0, system}, false},
        {boost::asio::error::eof, false},
        {{10054, boost::asio::error::get_misc_category()}, false},
        {{ECONNRESET, boost::system::generic_category()}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Vesk::Net::IsConnectionLost(c.error), c.lost) << c.error.message();
}

// Every Linux error either maps to the Windows number of the same meaning or to none that
// the library compares against (the connection-lost test, the stale-connection retry, the
// time-out and the Beast values 1 and 14 that share the comparison).
TEST(WinError, UnmappedLinuxErrorsNeverLookLikeTestedWindowsNumbers) {
    const std::map<int, int> meant = {
        {EBADF, 10009},      {EAGAIN, 10035}, {ENETDOWN, 10050},  {ENETRESET, 10052},    {ECONNABORTED, 10053},
        {ECONNRESET, 10054}, {EPIPE, 10054},  {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {ECANCELED, 995},
    };
    const std::set<int> tested = {1, 14, 121, 995, 1236, 10009, 10035, 10050, 10052, 10053, 10054, 10060, 10061};
    for (int value = 1; value < 4096; ++value) {
        const int windows = Vesk::Platform::ToWindowsError(value);
        if (tested.count(windows) == 0) continue;
        const auto it = meant.find(value);
        EXPECT_TRUE(it != meant.end() && it->second == windows) << "errno " << value << " gives " << windows;
    }
    const boost::system::error_code remote_io(EREMOTEIO, boost::system::system_category());
    const auto mapped = Vesk::Net::ToHttpClientError(remote_io);
    EXPECT_EQ(mapped.module, 3);
    EXPECT_NE(mapped.code, 121);
    EXPECT_EQ(mapped.code, Vesk::Platform::ToWindowsError(remote_io));
    EXPECT_FALSE(Vesk::Net::IsStaleConnectionError({EPERM, boost::system::system_category()}));
    EXPECT_TRUE(Vesk::Net::IsStaleConnectionError(boost::beast::http::error::end_of_stream));
    EXPECT_TRUE(Vesk::Net::IsStaleConnectionError({ECONNRESET, boost::system::system_category()}));
}

}  // namespace

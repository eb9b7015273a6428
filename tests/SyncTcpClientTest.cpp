// SyncTcpClientSend against a Python framed-message server: replies whole however they are
// split, the results and lines of every failure, time-outs, and no descriptor left behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <netdb.h>
#include <boost/asio/error.hpp>

#include "SyncTcpTestUtil.h"
#include "VeskNet/SyncTcp.h"
#include "platform/WinError.h"
#include "support/Exports.h"
#include "support/Peer.h"
#include "support/StdoutCapture.h"

using namespace Vesk::Net;
using VeskTest::StdoutCapture;
using Clock = std::chrono::steady_clock;

namespace {

// The Python server of tests/peers in one mode, with its report lines in a file.
class PythonServer {
public:
    explicit PythonServer(const std::string& mode) : port_(VeskTest::FreePort()) {
        ok_ = process_.StartAndWait(
            {VeskTest::kPython, VeskTest::PeerScript("sync_tcp_server.py"), std::to_string(port_), mode}, "127.0.0.1",
            port_, std::chrono::seconds(15), dir_.File("peer.log"));
    }
    bool ok() const { return ok_; }
    unsigned short port() const { return port_; }
    // Waits until the server has reported a line holding the text.
    bool Reported(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // The log is read before the clock is checked, so a line already written counts even with
        // a timeout of zero. The text may sit anywhere in the file.
        const auto deadline = Clock::now() + timeout;
        while (VeskTest::ReadFile(dir_.File("peer.log")).find(text) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::string Log() const { return VeskTest::ReadFile(dir_.File("peer.log")); }

private:
    // Members are destroyed in reverse order, so the process object goes before the directory that
    // holds its peer.log. Keep this one declared first.
    VeskTest::TempDir dir_;
    VeskTest::PeerProcess process_;
    unsigned short port_;
    bool ok_ = false;
};

// Times are in milliseconds. The receive limit comes before the connect limit: Param(port, 5000,
// 300) allows 5 seconds for the reply and 300 ms for the connect.
TcpClientConnectParam Param(unsigned short port, int recvTimeout = 5000, int connectTimeout = 5000) {
    TcpClientConnectParam param;
    param.ip = "127.0.0.1";
    param.port = port;
    param.connectTimeout = connectTimeout;
    param.sendTimeout = 5000;
    param.recvTimeout = recvTimeout;
    return param;
}

SyncTcpClientSendInfo Request(const std::string& data, std::int32_t type = 3) {
    SyncTcpClientSendInfo request;
    request.type = type;
    request.data = data;
    return request;
}

long Elapsed(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Skipping names that start with a dot leaves one entry per open descriptor. The one opendir uses
// for this listing is counted too, in every call alike, so two results can still be compared.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

TEST(SyncTcpClient, RepliesArriveWholeHoweverTheyAreSplit) {
    struct Case {
        const char* mode;
        std::string data;
        std::string expected;
        int recvTimeout;
    };
    // 3145745 bytes. 131 and 251 share no factor, so the bytes run through 251 different values
    // before repeating: 0, 131, 11, 142 and so on. A piece lost or out of place shows up unless
    // the shift is a multiple of 251.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    const Case cases[] = {
        {"echo", "hello", "hello", 5000},
        {"echo", big, big, 5000},
        {"empty", "ignored", "", 5000},
        {"split", "one byte at a time", "one byte at a time", 5000},
        // A receive time-out below one second still waits for the reply.
        {"late", "after 100 ms", "after 100 ms", 600},
    };
    for (const Case& c : cases) {
        PythonServer server(c.mode);
        ASSERT_TRUE(server.ok());
        StdoutCapture out;
        SyncTcpClientReplyInfo reply;
        // Text from an earlier call must be replaced, not added to; in the empty case it has to be
        // gone although no data arrives.
        reply.data = "previous";
        EXPECT_EQ(SyncTcpClientSend(reply, Request(c.data), Param(server.port(), c.recvTimeout)), 0) << c.mode;
        EXPECT_TRUE(reply.data == c.expected) << c.mode << ": " << reply.data.size() << " bytes";
        EXPECT_EQ(out.Text(), "") << c.mode;
        // The connection ends with a reset, not an orderly close.
        EXPECT_TRUE(server.Reported("DONE RESET")) << c.mode << ": " << server.Log();
    }
}

TEST(SyncTcpClient, InvalidHeaderAndOrderlyCloseGiveTheirResultAndLine) {
    struct Case {
        const char* mode;
        int result;
        std::string line;
    };
    // The bad reply has the marker bytes in reverse order, 44 33 22 11 where a valid header has 11
    // 22 33 44. The printed chunk is that header alone: 10 bytes from the hex digits and 22 zero
    // bytes make 32.
    const Case cases[] = {
        {"marker", -4,
         "Vesk::Net::CTCPSyncClient::SendData144, error socket data:" +
             SyncTcpTest::Bytes("4433221100000021"
                                "0501") +
             std::string(22, '\0')},
        {"close", 2, "End of file, len:0"},
    };
    for (const Case& c : cases) {
        PythonServer server(c.mode);
        ASSERT_TRUE(server.ok());
        StdoutCapture out;
        SyncTcpClientReplyInfo reply;
        reply.data = "untouched";
        EXPECT_EQ(SyncTcpClientSend(reply, Request("x"), Param(server.port())), c.result) << c.mode;
        EXPECT_EQ(reply.data, "untouched") << c.mode;
        EXPECT_EQ(out.Text(), c.line + "\n") << c.mode;
    }
}

TEST(SyncTcpClient, NoReplyWithinTheReceiveTimeout) {
    PythonServer server("silent");
    ASSERT_TRUE(server.ok());
    StdoutCapture out;
    SyncTcpClientReplyInfo reply;
    const auto start = Clock::now();
    EXPECT_EQ(SyncTcpClientSend(reply, Request("anyone?"), Param(server.port(), 300)), -3);
    const long elapsed = Elapsed(start);
    // Elapsed cuts down to whole milliseconds, so the lower bound leaves room below 300. The
    // connect and send limits are 5000 ms, so an end before 3000 can be put down to the receive
    // limit.
    EXPECT_GE(elapsed, 295);
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(out.Text(), "read timeout\n");
    EXPECT_TRUE(server.Reported("DONE RESET"));
}

TEST(SyncTcpClient, ConnectThatCannotCompleteEndsAtItsDeadline) {
    // A listener that never accepts, its one-place queue already taken: the next connect
    // hangs until the deadline.
    const unsigned short port = VeskTest::FreePort();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    StdoutCapture out;
    SyncTcpClientReplyInfo reply;
    const auto start = Clock::now();
    EXPECT_EQ(SyncTcpClientSend(reply, Request("x"), Param(port, 5000, 300)), 10035);
    const long elapsed = Elapsed(start);
    EXPECT_GE(elapsed, 295);
    EXPECT_LT(elapsed, 3000);
    // No connect time-out: the connect is not waited for at all.
    EXPECT_EQ(SyncTcpClientSend(reply, Request("x"), Param(port, 5000, 0)), 10035);
    EXPECT_EQ(out.Text(), "");
    ::close(queued);
    ::close(listener);
}

TEST(SyncTcpClient, RefusedConnect) {
    StdoutCapture out;
    SyncTcpClientReplyInfo reply;
    reply.data = "untouched";
    // Nothing listens on the free port, so loopback refuses at once. The result is the Windows
    // number 10061, while the printed text is the Linux message for the same error.
    EXPECT_EQ(SyncTcpClientSend(reply, Request("x"), Param(VeskTest::FreePort())), 10061);
    EXPECT_EQ(reply.data, "untouched");
    EXPECT_EQ(out.Text(), "Vesk::Net::CTCPSyncClient::OnConnect278,socket error:Connection refused\n");
}

TEST(SyncTcpClient, SequentialCallsLeaveNoDescriptorBehind) {
    PythonServer server("echo");
    ASSERT_TRUE(server.ok());
    const TcpClientConnectParam param = Param(server.port());
    SyncTcpClientReplyInfo reply;
    // One call before the count, so that descriptors opened once and kept for the process are in
    // the starting figure and do not look like a leak.
    ASSERT_EQ(SyncTcpClientSend(reply, Request("warm-up"), param), 0);
    const std::size_t before = OpenDescriptors();
    for (int i = 0; i < 2000; ++i) {
        const std::string data = "call " + std::to_string(i);
        ASSERT_EQ(SyncTcpClientSend(reply, Request(data), param), 0) << i;
        ASSERT_EQ(reply.data, data);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SyncTcpClient, ReadinessWaitHoldsForDescriptorsAbove1024) {
    PythonServer server("silent");
    ASSERT_TRUE(server.ok());
    // Take every descriptor up to 1100, so the call's socket lands above 1024.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is raised, and only where the hard limit allows it. 1200 leaves room
    // above 1100 for what the call itself opens.
    if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
        limit.rlim_cur = 1200;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> held;
    for (;;) {
        // open returns the lowest free number, so once 1100 comes back every number below it is
        // taken and the next socket lands higher. An fd_set holds 0 to 1023, so a wait built on
        // select could not serve it.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        if (fd >= 1100) break;
    }
    StdoutCapture out;
    SyncTcpClientReplyInfo reply;
    const auto start = Clock::now();
    EXPECT_EQ(SyncTcpClientSend(reply, Request("x"), Param(server.port(), 300)), -3);
    EXPECT_LT(Elapsed(start), 3000);
    EXPECT_EQ(out.Text(), "read timeout\n");
    for (const int fd : held) ::close(fd);
}

TEST(SyncTcpClient, DataTooLargeForOneFrameIsNotSent) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "2 GiB of data is too much for the thread sanitizer's shadow memory";
#else
    PythonServer server("echo");
    ASSERT_TRUE(server.ok());
    // 2147483616 bytes: with the 32-byte header the frame would be 2^31 long, one more than the
    // largest accepted total of 2147483647.
    const std::size_t size = 0x80000000u - 32;
    StdoutCapture out;
    SyncTcpClientReplyInfo reply;
    {
        const SyncTcpClientSendInfo request = Request(std::string(size, 'z'));
        EXPECT_EQ(SyncTcpClientSend(reply, request, Param(server.port())), -6);
    }
    EXPECT_EQ(out.Text(), "Vesk::Net::CTCPSyncClient::SendData190socket error data of " + std::to_string(size) +
                              " bytes does not fit in one frame\n");
    EXPECT_TRUE(server.Reported("GONE 0 RESET")) << server.Log();
#endif
}

TEST(SyncTcpClient, ANameIsResolvedAndItsFirstAddressConnected) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    ASSERT_EQ(::getaddrinfo("localhost", "1", &hints, &found), 0);
    char first[64] = {};
    ::getnameinfo(found->ai_addr, found->ai_addrlen, first, sizeof(first), nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    if (std::string(first) != "127.0.0.1") GTEST_SKIP() << "localhost resolves to " << first << " first";

    PythonServer server("echo");
    ASSERT_TRUE(server.ok());
    TcpClientConnectParam param = Param(server.port());
    param.ip = "localhost";
    SyncTcpClientReplyInfo reply;
    EXPECT_EQ(SyncTcpClientSend(reply, Request("by name"), param), 0);
    EXPECT_EQ(reply.data, "by name");
}

TEST(SyncTcpClient, NameResolutionFailuresSpeakTheWindowsNumbers) {
    // Linux numbers them 1 to 4, where 2 would read as an orderly close.
    namespace error = boost::asio::error;
    // The category counts as well as the number: on Linux host_not_found_try_again and eof both
    // hold the value 2, yet the first must become 11002 and the second stay 2, the result of an
    // orderly close.
    const struct {
        boost::system::error_code code;
        int expected;
    } cases[] = {
        {error::host_not_found, 11001},
        {error::host_not_found_try_again, 11002},
        {error::no_recovery, 11003},
        {error::no_data, 11004},
        {error::service_not_found, 10109},
        {error::socket_type_not_supported, 10044},
        {error::eof, 2},
        {error::connection_refused, 10061},
    };
    for (const auto& c : cases) EXPECT_EQ(Vesk::Platform::ToWindowsError(c.code), c.expected) << c.code.message();
}

TEST(SyncTcpClient, CallsAndRecordsAreExported) {
    const auto names = VeskTest::ExportedSymbols();
    // The first and last entries carry their full parameter lists, so a changed parameter type
    // fails here too. SyncTcpStartServer is given up to its opening bracket, which leaves its
    // parameters unchecked.
    for (const char* name : {"Vesk::Net::SyncTcpClientSend(Vesk::Net::SyncTcpClientReplyInfo&, "
                             "Vesk::Net::SyncTcpClientSendInfo const&, Vesk::Net::TcpClientConnectParam const&)",
                             "Vesk::Net::SyncTcpStartServer(", "Vesk::Net::SyncTcpStopServer(long)"}) {
        EXPECT_TRUE(VeskTest::IsExported(names, name)) << name;
    }
}

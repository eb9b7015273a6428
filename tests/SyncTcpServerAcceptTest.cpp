// Accepting while the process has no descriptor to spare: the server waits instead of trying
// again at once, and takes the waiting connections once descriptors are free again.
#include "SyncTcpTestUtil.h"
#include "support/PreparedConnections.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

using namespace SyncTcpTest;
using VeskTest::StdoutCapture;

namespace {

const std::string kOutOfDescriptors = "Vesk::Net::CSyncTcpServer::OnAccecpt226, socket err:Too many open files";

// Runs in a child process, whose descriptors it uses up. Exits 0 when the failed accepts were
// reported at a calm pace and the server answers again once descriptors are back.
[[noreturn]] void AcceptWithoutDescriptors() {
    StdoutCapture out;
    const unsigned short port = VeskTest::FreePort();
    const long handle = SyncTcpStartServer("127.0.0.1", port, &Recorder::Callback, nullptr);
    if (handle <= 0) std::_Exit(3);
    // One exchange first: its lines are the process's first use of the output stream and of the
    // system error texts, which the undefined-behaviour checks must look at while they still
    // have descriptors to do it with.
    SyncTcpClientReplyInfo reply;
    if (SyncTcpClientSend(reply, Request("before"), Param(port)) != 0) std::_Exit(4);
    if (!out.WaitFor("120,socket err:Connection reset by peer")) std::_Exit(5);
    // Made now, connected once descriptors are short, so that the server meets them then.
    VeskTest::PreparedConnections waiting(20);
    if (!waiting.Ready()) std::_Exit(6);
    // Every descriptor but two in use: the server takes two connections, then runs short.
    rlimit limit;
    limit.rlim_cur = 256;
    limit.rlim_max = 256;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(7);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    if (fillers.size() < 2) std::_Exit(8);
    for (int i = 0; i < 2; ++i) {
        ::close(fillers.back());
        fillers.pop_back();
    }
    if (waiting.ConnectAll(port) != 20) std::_Exit(11);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t failures = StdoutCapture::Count(out.Text(), kOutOfDescriptors);
    for (int fd : fillers) ::close(fd);

    // The connections that waited are taken, and a new one is answered.
    const int after = SyncTcpClientSend(reply, Request("after"), Param(port));
    SyncTcpStopServer(handle);
    std::fprintf(stderr, "%zu failed accepts reported; the call after: %d\n", failures, after);
    // About ten a second while descriptors are short: one line per pause of the server, where a
    // line per try of each of its four threads would be some forty a second, and a spinning
    // loop writes many thousands.
    if (failures < 1 || failures >= 40) std::_Exit(10 + static_cast<int>(failures > 2000 ? 2000 : failures) / 20);
    std::_Exit(after == 0 && reply.data == "after" ? 0 : 9);
}

}  // namespace

TEST(SyncTcpServerAccept, OutOfDescriptorsPausesAndRecovers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AcceptWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

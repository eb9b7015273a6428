// Many WebSocket objects started and closed over and over from four threads, in every stage
// of their connection: no thread, descriptor or memory is left behind.
#include <gtest/gtest.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime (its header does not come with GCC here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <memory>

#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

using namespace WsTest;

namespace {

std::size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct Usage {
    std::size_t threads = CountEntries("/proc/self/task");
    std::size_t descriptors = CountEntries("/proc/self/fd");
    std::size_t memory = AllocatedBytes();
};

}  // namespace

TEST(WebSocketMany, ObjectsStartedAndClosedFromFourThreadsLeaveNothingBehind) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    // A sanitizer may start a thread of its own with the first thread: that one is there first.
    std::thread([] {}).join();
    constexpr int kObjects = 50;
    constexpr int kRounds = 20;
    constexpr int kThreads = 4;
    const Usage before;
    std::vector<std::unique_ptr<WebSocket>> sockets;
    for (int i = 0; i < kObjects; ++i) {
        sockets.push_back(std::make_unique<WebSocket>(URL(peer.Url())));
        sockets.back()->SetErrorMessageCallback([](int) {});
        sockets.back()->SetReceiveMessageCallback([](const std::string&, WebSocket::DataType) {});
    }
    std::atomic<int> failures{0};
    // Each thread owns every fourth object; the kind of round varies by object and round, so
    // closes meet every stage from resolving to open with messages in flight.
    auto rounds = [&](int first_round, int last_round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = first_round; round < last_round; ++round) {
                    for (int i = t; i < kObjects; i += kThreads) {
                        WebSocket& ws = *sockets[i];
                        switch ((i + round) % 3) {
                            case 0:
                                if (!ws.Start()) ++failures;
                                break;
                            case 1:
                                if (ws.StartSync() != WebSocket::ConnectionSuccess) ++failures;
                                ws.Send("hello", WebSocket::Text);
                                break;
                            default:
                                if (ws.StartSync() != WebSocket::ConnectionSuccess) ++failures;
                                if (!ws.SendSync(std::string(1000, 'x'), WebSocket::Binary)) ++failures;
                                break;
                        }
                    }
                    for (int i = t; i < kObjects; i += kThreads) sockets[i]->Close();
                }
            });
        }
        for (auto& thread : threads) thread.join();
    };
    rounds(0, 1);
    const Usage warmed;
    rounds(1, kRounds);
    const Usage after;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(after.threads, warmed.threads);
    EXPECT_EQ(after.descriptors, warmed.descriptors);
    EXPECT_LT(after.memory, warmed.memory + 4 * 1024 * 1024) << warmed.memory << " -> " << after.memory;
    sockets.clear();
    const Usage gone;
    EXPECT_EQ(gone.threads, before.threads);
    EXPECT_EQ(gone.descriptors, before.descriptors);
}

// Peers that stop in the middle of an exchange: replies they never read, frames they never
// finish. Neither may hold a server thread or the connection's memory for ever.
#include "SyncTcpTestUtil.h"

#include <memory>

#include "synctcp/SyncTcpTimeouts.h"

using namespace SyncTcpTest;
using namespace std::chrono_literals;
using VeskTest::StdoutCapture;

namespace {

const std::string kTimedOut = kOnReceive + "120,socket err:Connection timed out";
constexpr std::size_t kBigReply = 8u << 20;  // far more than the socket buffers of both ends hold

std::string Head(int type, const std::string& data) { return Frame(type, data).substr(0, 32); }

// A header announcing a body of this many bytes.
std::string HeadFor(std::uint32_t bodyLength) {
    std::string head = Head(1, "");
    const std::uint32_t total = bodyLength + 32;
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<char>(total >> (24 - 8 * i));
    return head;
}

// Answers "big" with kBigReply bytes, "huge" with four times as many, and echoes anything else.
void BigOrEcho() {
    Recorder::Get().SetHandler([](long, SyncTcpServerReply& reply, const SyncTcpServerRecv& request) {
        reply.type = request.head.type;
        if (request.data == "big") {
            reply.data.assign(kBigReply, 'r');
        } else if (request.data == "huge") {
            reply.data.assign(4 * kBigReply, 'h');
        } else {
            reply.data = request.data;
        }
    });
}

std::size_t CountOf(const std::vector<Seen>& seen, const std::string& data) {
    std::size_t count = 0;
    for (const Seen& request : seen) count += request.data == data ? 1 : 0;
    return count;
}

// Runs that many library clients at once; true when every one got its own data back.
bool AllAnswered(unsigned short port, int clients) {
    std::vector<int> results(static_cast<std::size_t>(clients), -100);
    std::vector<std::string> data(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            SyncTcpClientReplyInfo reply;
            results[i] = SyncTcpClientSend(reply, Request("other " + std::to_string(i)), Param(port, 20000));
            data[i] = reply.data;
        });
    }
    for (std::thread& thread : threads) thread.join();
    bool all = true;
    for (int i = 0; i < clients; ++i) {
        EXPECT_EQ(results[i], 0) << "client " << i;
        EXPECT_EQ(data[i], "other " + std::to_string(i));
        all = all && results[i] == 0;
    }
    return all;
}

class SyncTcpStuckPeer : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        saved_ = Vesk::Net::GetSyncTcpTimeouts();
    }
    void TearDown() override {
        ServerFixture::TearDown();
        Vesk::Net::SetSyncTcpTimeouts(saved_);
    }
    // For the servers started after it.
    void Bound(std::chrono::milliseconds frame, std::chrono::milliseconds write) {
        Vesk::Net::SyncTcpTimeouts shortened = saved_;
        shortened.frameProgress = frame;
        shortened.writeProgress = write;
        Vesk::Net::SetSyncTcpTimeouts(shortened);
    }
    // Twice as many peers as the server has threads ask for a big reply and do not read it;
    // each has its next request queued behind it.
    static constexpr int kStuck = 8;
    std::vector<std::unique_ptr<RawConnection>> NonReaders(unsigned short port) {
        std::vector<std::unique_ptr<RawConnection>> stuck;
        for (int i = 0; i < kStuck; ++i) {
            stuck.push_back(std::make_unique<RawConnection>(port, 4096));
            EXPECT_TRUE(stuck.back()->Send(Frame(1, "big") + Frame(2, "after")));
        }
        return stuck;
    }

    Vesk::Net::SyncTcpTimeouts saved_;
};

}  // namespace

TEST_F(SyncTcpStuckPeer, RepliesThatAreNotReadHoldOnlyTheirOwnConnections) {
    const unsigned short port = VeskTest::FreePort();
    ASSERT_GT(Start(port), 0);
    BigOrEcho();
    StdoutCapture out;
    const auto stuck = NonReaders(port);
    EXPECT_TRUE(Recorder::Get().WaitForRequests(kStuck)) << "callbacks run: " << Recorder::Get().Requests().size();

    // Everyone else is answered meanwhile.
    if (!AllAnswered(port, 16)) return;  // the threads are held: what follows would only wait

    // A connection's next request waits until its reply was written.
    EXPECT_EQ(CountOf(Recorder::Get().Requests(), "after"), 0u);
    const std::string big = Frame(1, std::string(kBigReply, 'r'));
    for (int i = 0; i < kStuck; ++i) {
        const std::string first = stuck[i]->Read(big.size(), 20s);
        EXPECT_TRUE(first == big) << "connection " << i << " read " << first.size() << " of " << big.size();
        EXPECT_EQ(stuck[i]->Read(37), Frame(2, "after")) << "connection " << i;
    }
    EXPECT_EQ(CountOf(Recorder::Get().Requests(), "after"), static_cast<std::size_t>(kStuck));
}

TEST_F(SyncTcpStuckPeer, AReplyThatMakesNoProgressEndsItsConnection) {
    Bound(60s, 1s);
    const unsigned short port = VeskTest::FreePort();
    ASSERT_GT(Start(port), 0);
    BigOrEcho();
    StdoutCapture out;
    const auto stuck = NonReaders(port);
    // A peer that reads in pauses well inside the bound gets its whole reply, which takes some
    // times the bound, and then its next answer. The server sees progress only when the peer
    // has emptied a good part of the socket's send buffer (up to 4 MiB): hence a peer that reads
    // fast between its pauses.
    RawConnection slow(port);
    ASSERT_TRUE(slow.Send(Frame(1, "huge") + Frame(2, "slow")));
    ASSERT_TRUE(Recorder::Get().WaitForRequests(kStuck + 1));
    const std::string huge = Frame(1, std::string(4 * kBigReply, 'h'));
    std::string got;
    while (got.size() < huge.size()) {
        const std::string piece = slow.Read(std::min<std::size_t>(1 << 20, huge.size() - got.size()), 10s);
        if (piece.empty()) break;
        got += piece;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(got == huge) << "read " << got.size() << " of " << huge.size();
    EXPECT_EQ(slow.Read(36), Frame(2, "slow"));

    // The others are reset once their replies have stalled for the bound, having had part of
    // them and none of their next answer.
    for (int i = 0; i < kStuck; ++i) {
        ASSERT_TRUE(stuck[i]->WasReset()) << "connection " << i;
        EXPECT_LT(stuck[i]->Read(kBigReply + 32 + 37).size(), kBigReply + 32) << "connection " << i;
    }
    EXPECT_EQ(CountOf(Recorder::Get().Requests(), "after"), 0u);
    EXPECT_TRUE(AllAnswered(port, 4));
}

TEST_F(SyncTcpStuckPeer, AFrameThatMakesNoProgressEndsItsConnection) {
    Bound(600ms, 60s);
    const unsigned short port = VeskTest::FreePort();
    ASSERT_GT(Start(port), 0);
    // Released before the checks, so their messages are not lost among the chunk lines.
    auto out = std::make_unique<StdoutCapture>();
    struct Case {
        const char* name;
        std::string sent;
    };
    const Case cases[] = {
        {"part of a header", Head(1, "0123456789").substr(0, 10)},
        {"the header of the largest frame", HeadFor(0x7FFFFFFFu - 32)},
        {"the largest frame's header and 1 MiB of its body", HeadFor(0x7FFFFFFFu - 32) + std::string(1 << 20, 'b')},
        {"all of a body but its last byte", Head(1, std::string(5000, 'c')) + std::string(4999, 'c')},
    };
    // Many connections of each kind at once, so every server thread has some.
    constexpr int kEach = 8;
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (const Case& c : cases) {
        for (int i = 0; i < kEach; ++i) {
            silent.push_back(std::make_unique<RawConnection>(port));
            ASSERT_TRUE(silent.back()->Send(c.sent)) << c.name;
        }
    }
    // A frame that keeps coming, one byte at a time, takes longer than the bound and is answered;
    // so is a frame that follows a pause between frames.
    RawConnection trickle(port);
    const std::string frame = Frame(3, "trickled");
    for (const char byte : frame) {
        ASSERT_TRUE(trickle.Send(std::string(1, byte)));
        std::this_thread::sleep_for(100ms);
    }
    const std::string trickled = trickle.Read(frame.size());
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(trickle.Send(Frame(4, "after a pause")));
    const std::string afterPause = trickle.Read(45);

    std::vector<bool> ended;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (const auto& connection : silent) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ended.push_back(connection->Ended(std::max(left, 0ms)));
    }
    out->WaitFor(kTimedOut, 10s, silent.size());
    const std::size_t timedOut = StdoutCapture::Count(out->Text(), kTimedOut);
    const bool othersAnswered = AllAnswered(port, 4);
    out.reset();

    EXPECT_EQ(trickled, frame);
    EXPECT_EQ(afterPause, Frame(4, "after a pause"));
    for (std::size_t i = 0; i < silent.size(); ++i) {
        EXPECT_TRUE(ended[i]) << cases[i / kEach].name << ", connection " << i % kEach;
    }
    EXPECT_EQ(timedOut, silent.size());
    EXPECT_EQ(Recorder::Get().Requests().size(), 2u + 4u);
    EXPECT_TRUE(othersAnswered);
}

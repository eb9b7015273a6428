// The server's side of the wire: requests from a Python client and from the library's own
// client, split and joined in every way TCP may deliver them, and the lines on standard output.
#include "SyncTcpTestUtil.h"

using namespace SyncTcpTest;
using VeskTest::StdoutCapture;

namespace {

// Answers with a fixed type and data whatever the request holds. It doesn't go through Recorder,
// so the table case that uses it expects an empty list of recorded requests.
void Type7(long, SyncTcpServerReply& reply, const SyncTcpServerRecv&, void*) {
    reply.type = 7;
    reply.data = "ab";
}

// The line expected for one receive. Up to 256 bytes appear whole; a 2048-byte chunk appears as
// its first 256 bytes followed by " ... (2048 bytes)".
std::string Line134(const std::string& chunk) {
    if (chunk.size() <= 256) return kOnReceive + "134, receive socket data:" + chunk;
    return kOnReceive + "134, receive socket data:" + chunk.substr(0, 256) + " ... (" + std::to_string(chunk.size()) +
           " bytes)";
}

// The lines of a header and of its body in receives of at most 2048 bytes.
std::vector<std::string> BodyLines(const std::string& head, const std::string& body) {
    // The header has a line to itself even when its body came in the same segment.
    std::vector<std::string> lines = {Line134(head)};
    // A 20000-byte body gives nine lines of 2048 bytes and one of 1568. An empty body gives none
    // here, so the case with empty data lists its blank line itself.
    for (std::size_t at = 0; at < body.size(); at += 2048) lines.push_back(Line134(body.substr(at, 2048)));
    return lines;
}

// The header that Frame(type, data) begins with.
std::string Head(int type, const std::string& data) { return Frame(type, data).substr(0, 32); }

// Built from kOnReceive, which the header defines earlier in this same translation unit and which
// is therefore initialised first.
const std::string kEndOfFile = kOnReceive + "120,socket err:End of file";

// Runs the Python client: sends the chunks, reads that many replies; returns its output lines.
std::vector<std::string> PythonClient(unsigned short port, int replies, const std::vector<std::string>& chunks) {
    std::vector<std::string> argv = {VeskTest::kPython, VeskTest::PeerScript("sync_tcp_client.py"),
                                     std::to_string(port), std::to_string(replies)};
    // Frames hold zero bytes, which would cut a command-line argument short, so each chunk is
    // passed as hex.
    for (const std::string& chunk : chunks) argv.push_back(Hex(chunk));
    // Starts as a failure, so a run that never sets the status can't pass for a success.
    int status = -1;
    const std::string output = VeskTest::RunCommand(argv, &status);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text that ends in a newline becomes a line; an unfinished last piece is dropped. With
    // no output the result is empty, which is what a case without replies expects.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(output.substr(start, end - start));
    }
    return lines;
}

class SyncTcpServer : public ServerFixture {};

}  // namespace

// Runs each case against a server of its own and checks it from three sides: the bytes the client
// reads, the lines the server prints and the requests the callback saw.
TEST_F(SyncTcpServer, RequestsAreTakenApartAndAnsweredWhatever) {
    std::string body(5000, '\0');
    // The period of 26 doesn't divide 2048, so neighbouring chunks differ: the second one starts
    // at 'u', because 2048 % 26 is 20. A swapped or repeated chunk would show in the comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    std::string big(20000, '\0');
    // With a period of 23 each 2048-byte chunk starts one letter after the one before, since 2048
    // % 23 is 1.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 23);
    // Exactly one header long and without the four bytes Frame starts with. Skipping it whole
    // leaves the valid frame behind it aligned.
    const std::string garbage(32, '\xAA');
    struct Case {
        const char* name;
        SyncTcpServerCallBack callback;
        std::vector<std::string> sent;      // one sendall each
        std::vector<std::string> replies;   // the frames the client reads
        // Empty both when no request was completed and when the case's callback isn't the
        // recorder's.
        std::vector<std::string> requests;  // the data the callback sees
        std::vector<std::string> lines;     // standard output, the end of the connection left out
    };
    const Case cases[] = {
        {"5000-byte body, receives of at most 2048",
         &Recorder::Callback,
         {Frame(9, body)},
         {Frame(9, body)},
         {body},
         {Line134(Head(9, body)), Line134(body.substr(0, 2048)), Line134(body.substr(2048, 2048)),
          Line134(body.substr(4096))}},
        {"two frames in one segment",
         &Recorder::Callback,
         {Frame(1, "first") + Frame(2, "second")},
         {Frame(1, "first"), Frame(2, "second")},
         {"first", "second"},
         {Line134(Head(1, "first")), Line134("first"), Line134(Head(2, "second")), Line134("second")}},
        {"empty data", &Recorder::Callback, {Frame(4, "")}, {Frame(4, "")}, {""}, {Line134(Head(4, "")), Line134("")}},
        {"20000-byte body, more than one receive reads ahead",
         &Recorder::Callback,
         {Frame(8, big)},
         {Frame(8, big)},
         {big},
         BodyLines(Head(8, big), big)},
        {"a body cut short by the client's close",
         &Recorder::Callback,
         {Head(2, "0123456789") + "01234"},
         {},
         {},
         {Line134(Head(2, "0123456789")), Line134("01234")}},
        {"an invalid header is skipped in 32-byte steps",
         &Recorder::Callback,
         {garbage + Frame(3, "ok")},
         {Frame(3, "ok")},
         {"ok"},
         {Line134(garbage), kOnReceive + "144, error socket data:" + garbage, Line134(Head(3, "ok")), Line134("ok")}},
        {"no callback: a reply of type 0xFF without data",
         nullptr,
         {Frame(5, "unanswered")},
         {Frame(0xFF, "")},
         {},
         {Line134(Head(5, "unanswered")), Line134("unanswered")}},
        {"the callback's type and data",
         &Type7,
         {Frame(5, "question")},
         {Frame(7, "ab")},
         {},
         {Line134(Head(5, "question")), Line134("question")}},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole test, so the loop must clear the requests of the case
        // before.
        Recorder::Get().Reset();
        const unsigned short port = VeskTest::FreePort();
        StdoutCapture out;
        // The address of out doubles as the user pointer; the check of seen[i].user below shows
        // that it reaches the callback unchanged.
        const long handle = Start(port, c.callback, &out);
        ASSERT_GT(handle, 0) << c.name;

        std::vector<std::string> expected;
        for (const std::string& reply : c.replies) expected.push_back(Hex(reply));
        // Returns once the script has ended, so the client's side of the connection is over before
        // the server's output is examined.
        EXPECT_EQ(PythonClient(port, static_cast<int>(c.replies.size()), c.sent), expected) << c.name;

        // The server notices the client's close on its own thread, some time after the script
        // ends. Comparing the lines before this one has appeared would be a race.
        ASSERT_TRUE(out.WaitFor(kEndOfFile)) << c.name;
        std::vector<std::string> lines = c.lines;
        lines.push_back(kEndOfFile);
        EXPECT_EQ(out.Lines(), lines) << c.name;

        const auto seen = Recorder::Get().Requests();
        // Must stop the test on a mismatch, because the loop below indexes c.requests by the
        // positions in seen.
        ASSERT_EQ(seen.size(), c.requests.size()) << c.name;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Compared as a bool, so a mismatch in the 20000-byte case doesn't print both bodies.
            EXPECT_TRUE(seen[i].data == c.requests[i]) << c.name << " request " << i;
            EXPECT_EQ(seen[i].bodyLength, static_cast<std::int32_t>(c.requests[i].size())) << c.name;
            EXPECT_EQ(seen[i].flag, 1) << c.name;
            EXPECT_TRUE(seen[i].reservedZero) << c.name;
            EXPECT_EQ(seen[i].handle, handle) << c.name;
            EXPECT_EQ(seen[i].user, &out) << c.name;
        }
        // The handle stays in the fixture's list, so TearDown stops it a second time and ignores
        // that result.
        EXPECT_EQ(SyncTcpStopServer(handle), 0) << c.name;
    }
}

TEST_F(SyncTcpServer, AHeaderSplitOverSegmentsIsGatheredWhole) {
    const unsigned short port = VeskTest::FreePort();
    StdoutCapture out;
    ASSERT_GT(Start(port), 0);
    RawConnection client(port);
    ASSERT_TRUE(client.connected());
    // Sent with flag 0, unlike the other frames here, so the request's flag can be told from the
    // reply's.
    const std::string frame = Frame(6, "split", 0);
    // Each piece is sent only once the server has taken the one before; the server asks for
    // no more than the header's missing bytes, so the last header byte comes alone.
    const std::string pieces[] = {frame.substr(0, 10), frame.substr(10, 21), frame.substr(31, 1), frame.substr(32, 2),
                                  frame.substr(34)};
    // Grows with each piece and is waited for as a whole, which also proves that no receive was
    // split or joined differently. The pieces are 10, 21, 1, 2 and 3 bytes of a 37-byte frame.
    std::string expected;
    for (const std::string& piece : pieces) {
        ASSERT_TRUE(client.Send(piece));
        expected += Line134(piece) + "\n";
        ASSERT_TRUE(out.WaitFor(expected)) << out.Text();
    }
    EXPECT_EQ(client.Read(frame.size()), Frame(6, "split"));  // every built frame has the flag 1
    // The client is still connected, so no line about the end of the connection may follow.
    EXPECT_EQ(out.Text(), expected);
    const auto seen = Recorder::Get().Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].data, "split");
    EXPECT_EQ(seen[0].type, 6);
    EXPECT_EQ(seen[0].flag, 0);
}

TEST_F(SyncTcpServer, AHeaderBegunBehindTheFrameBeforeIsTakenAsItArrives) {
    const unsigned short port = VeskTest::FreePort();
    StdoutCapture out;
    ASSERT_GT(Start(port), 0);
    RawConnection client(port);
    ASSERT_TRUE(client.connected());
    // The next header's first bytes come with the frame before, the rest after its reply: the
    // connection takes what has come, as a receive of the missing 32 bytes would.
    const std::string second = Frame(2, "second");
    // One send of 47 bytes: a whole frame of 37 and the first 10 bytes of the next header.
    ASSERT_TRUE(client.Send(Frame(1, "first") + second.substr(0, 10)));
    EXPECT_EQ(client.Read(37), Frame(1, "first"));
    // The rest may go out only after these 10 bytes were logged; sent earlier, it could join them
    // and give a single line of 32 bytes.
    ASSERT_TRUE(out.WaitFor(Line134(second.substr(0, 10))));
    // Carries the 22 missing header bytes and the 6 of the body, which the server still logs as
    // two receives.
    ASSERT_TRUE(client.Send(second.substr(10)));
    EXPECT_EQ(client.Read(second.size()), second);
    EXPECT_EQ(out.Lines(),
              (std::vector<std::string>{Line134(Head(1, "first")), Line134("first"), Line134(second.substr(0, 10)),
                                        Line134(second.substr(10, 22)), Line134("second")}));
    const auto seen = Recorder::Get().Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].data, "second");
}

TEST_F(SyncTcpServer, TheLibrarysOwnClientIsAnsweredAndResetsAfterItsReply) {
    const unsigned short port = VeskTest::FreePort();
    StdoutCapture out;
    ASSERT_GT(Start(port), 0);
    SyncTcpClientReplyInfo reply;
    // The frame has one byte for the type, so 0x1234 arrives as 0x34 in the logged header and in
    // the recorded request.
    EXPECT_EQ(SyncTcpClientSend(reply, Request("ping", 0x1234), Param(port)), 0);
    EXPECT_EQ(reply.data, "ping");
    // This client's connection ends with a reset, so the last line differs from the one the Python
    // client causes.
    const std::string reset = kOnReceive + "120,socket err:Connection reset by peer";
    ASSERT_TRUE(out.WaitFor(reset));
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{Line134(Head(0x34, "ping")), Line134("ping"), reset}));
    ASSERT_EQ(Recorder::Get().Requests().size(), 1u);
    EXPECT_EQ(Recorder::Get().Requests()[0].type, 0x34);
}

TEST_F(SyncTcpServer, ALongChunkIsShownByItsStartAndSize) {
    const unsigned short port = VeskTest::FreePort();
    StdoutCapture out;
    ASSERT_GT(Start(port), 0);
    // 256 bytes that are shown and 11 that aren't, which makes the 267 in the expected line.
    const std::string data = std::string(256, 'x') + "never shown";
    SyncTcpClientReplyInfo reply;
    EXPECT_EQ(SyncTcpClientSend(reply, Request(data), Param(port)), 0);
    EXPECT_EQ(reply.data, data);
    // Matches only the start of the line, so it holds whichever way the connection ends.
    ASSERT_TRUE(out.WaitFor("120,socket err:"));
    const auto lines = out.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], kOnReceive + "134, receive socket data:" + std::string(256, 'x') + " ... (267 bytes)");
}

TEST_F(SyncTcpServer, AReplyTooLargeForOneFrameClosesItsConnection) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "2 GiB of data is too much for the thread sanitizer's shadow memory";
#else
    const unsigned short port = VeskTest::FreePort();
    ASSERT_GT(Start(port), 0);
    Recorder::Get().SetHandler([](long, SyncTcpServerReply& reply, const SyncTcpServerRecv& request) {
        // With the 32 header bytes the frame would be 0x80000000 bytes long, one more than a
        // signed 32-bit length can hold.
        if (request.data == "too much") reply.data.assign(0x80000000u - 32, 'r');
    });
    StdoutCapture out;
    SyncTcpClientReplyInfo reply;
    EXPECT_EQ(SyncTcpClientSend(reply, Request("too much"), Param(port)), 2);
    EXPECT_TRUE(out.Text().find("End of file, len:0\n") != std::string::npos);
    // The handler leaves this reply as it came. Success here shows that the oversized one ended
    // its own connection and not the server.
    EXPECT_EQ(SyncTcpClientSend(reply, Request("next"), Param(port)), 0);
#endif
}

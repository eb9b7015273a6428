// Frames that python websockets will not send, written raw: the server closes or answers each
// as the WebSocket protocol asks, reports what the host should hear, and goes on serving.

#include "WsServerTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

namespace ServerTest {
namespace {

using Vesk::Net::WsMsgClosed;
using Vesk::Net::WsMsgOpened;
using Vesk::Net::WsMsgText;

// A client frame in hex, masked with a fixed key unless told otherwise.
std::string Frame(unsigned opcode, const std::string& payload, bool fin = true, unsigned rsv = 0, bool masked = true) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | opcode);
    const char mask = masked ? static_cast<char>(0x80) : 0;
    if (payload.size() < 126) {
        out += static_cast<char>(mask | static_cast<char>(payload.size()));
    } else {
        out += static_cast<char>(mask | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xff);
    }
    const unsigned char key[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked) out.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    }
    return Hex(out);
}

std::string CloseFrame(unsigned code, const std::string& reason = std::string()) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xff);
    return Frame(8, payload + reason);
}

struct FrameCase {
    const char* name;
    std::vector<std::string> frames;
    // What the server writes back, in order (the close frame's code first in its payload).
    std::vector<std::string> answers;
    std::vector<std::string> texts;
    // The log line that tells how the session ended.
    const char* endLine;
};

class WsFrameTest : public WsServerFixture {};

TEST_F(WsFrameTest, EachFrameIsClosedOrAnsweredAsTheProtocolSays) {
    const std::vector<FrameCase> cases{
        {"unmasked", {Frame(1, "hi", true, 0, false)}, {"FRAME 8 03ea"}, {}, "exec OnRead failed, error: "},
        {"reserved bit", {Frame(1, "hi", true, 4)}, {"FRAME 8 03ea"}, {}, "exec OnRead failed, error: "},
        {"ping between fragments",
         {Frame(1, "abc", false), Frame(9, "p"), Frame(0, "def"), CloseFrame(1000)},
         {"FRAME 10 " + Hex("p"), "FRAME 8 03e8"},
         {"abcdef"},
         "websocket closed, session id:"},
        {"control frame over 125 bytes",
         {Frame(9, std::string(126, 'p'))},
         {"FRAME 8 03ea"},
         {},
         "exec OnRead failed, error: "},
        {"invalid utf-8", {Frame(1, "\xff\xfe")}, {"FRAME 8 03ef"}, {}, "exec OnRead failed, error: "},
        {"close with a reason", {CloseFrame(1001, "bye")}, {"FRAME 8 03e9"}, {}, "websocket closed, session id:"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        WsRecorder::Get().Reset();
        log_->Clear();
        std::vector<std::string> argv{VeskTest::kPython, VeskTest::PeerScript("ws_raw_client.py"),
                                      std::to_string(port_)};
        argv.insert(argv.end(), c.frames.begin(), c.frames.end());
        const std::string output = VeskTest::RunCommand(argv);
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "HTTP/1.1 101 Switching Protocols");
        std::vector<std::string> answers(lines.begin() + 1, lines.end());
        std::vector<std::string> expected = c.answers;
        expected.push_back("EOF");
        // A close frame's payload starts with its code; its reason is the server's own.
        ASSERT_EQ(answers.size(), expected.size()) << output;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(answers[i].substr(0, expected[i].size()), expected[i]) << output;
        }
        ASSERT_TRUE(WsRecorder::Get().WaitFor(WsMsgClosed));
        const std::vector<WsEvent> events = WsRecorder::Get().Events();
        ASSERT_EQ(events.size(), c.texts.size() + 2);
        EXPECT_EQ(events.front().type, WsMsgOpened);
        EXPECT_EQ(events.front().target, "raw");
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(events[i + 1].type, WsMsgText);
            EXPECT_EQ(events[i + 1].data, c.texts[i]);
        }
        EXPECT_EQ(events.back().type, WsMsgClosed);
        EXPECT_TRUE(WaitUntil([&] { return ErrorLogged(*log_, c.endLine); }));
    }
    // The server still serves a well-behaved client.
    WsRecorder::Get().Reset();
    WsRecorder::Get().SetHandler([](long id, const WebsocketRecv& recv) {
        if (recv.type == WsMsgText) CHttpServer::SendWebSocketMsg(id, WsMsgText, recv.data, recv.dataLen, false);
    });
    auto client = Client({"text:" + Hex("still"), "wait:1", "close"});
    ASSERT_TRUE(client->WaitLine("DONE")) << client->Output();
    EXPECT_TRUE(client->Has("TEXT " + Hex("still")));
}

}  // namespace
}  // namespace ServerTest

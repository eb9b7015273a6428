// The WebSocket client against python websockets over ws and wss: echoed messages of every
// size and kind in the order sent, frames cut at the write size, the blocking send, the
// upgrade request as the server saw it, and the schema and port chosen from the URL.
#include <gtest/gtest.h>

#include <sstream>

#include "Http/Client/WebSocket/WebSocketImpl.h"
#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

using namespace WsTest;

namespace {

// Sends messages to an echo peer and compares what comes back, byte for byte and in order. Besides
// echoing, the peer answers queries sent as ordinary messages: "?frames" gives the number of
// frames of the message before it, and "?request" the upgrade request as it arrived. Those answers
// reach the recorder like any echo, so the expected message counts include them. The remaining
// tests need no echo: they check which transport and port a URL selects, which calls are refused
// in which state, and the printed forms of errors and states.
std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    // The i / 7 term stretches the period from 256 to 896 bytes: bytes 0, 1 and 7 are 0, 31 and
    // 218. As 64 KiB is no multiple of 896, neighbouring frames differ and swapping them would
    // show.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
    return text;
}

// Splits at line feeds. A final line feed adds no empty line, so "a\nb\n" gives two lines, and
// empty text gives none; callers therefore check the count before indexing.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(WebSocketEcho, MessagesOfEverySizeComeBackInOrderOverPlainAndTls) {
    VeskTest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        EchoPeer::Options options;
        if (tls) options.pki = &pki;
        EchoPeer peer(options);
        ASSERT_TRUE(peer.ok());
        WebSocket ws{URL(peer.Url("/echo", tls ? "localhost" : "127.0.0.1"))};
        ws.SetRootCertificateFile(pki.File("ca.crt"));
        // Set before the start, because settings are taken over when a connection is started. This
        // size is what turns the 10 MiB message into 10240 / 64 = 160 frames.
        ws.SetWriteMessageMaxSize(64 * 1024);
        Recorder recorder;
        recorder.Attach(ws);
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);

        // Type 7 is no named DataType; whatever is not Text is expected back as Binary. Its data
        // is built with an explicit length of 2, because the leading zero byte would otherwise end
        // the string at once. The 10 MiB message stands last so that the frame query below refers
        // to it.
        const std::vector<std::pair<std::string, WebSocket::DataType>> sent = {
            {"", WebSocket::Text},
            {"a", WebSocket::Text},
            {"", WebSocket::Binary},
            {std::string("\x00\xff", 2), static_cast<WebSocket::DataType>(7)},
            {Pattern(1024 * 1024), WebSocket::Binary},
            {Pattern(10 * 1024 * 1024), WebSocket::Binary},
        };
        // Handed over one after the other: the queue writes them in this order.
        for (const auto& [data, type] : sent) ASSERT_TRUE(ws.Send(data, type));
        ASSERT_TRUE(recorder.WaitMessages(sent.size(), std::chrono::seconds(60)));
        const auto got = recorder.Messages();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // Compared inside EXPECT_TRUE so that a mismatch prints the index and size instead of
            // megabytes of binary data.
            EXPECT_TRUE(got[i].data == sent[i].first) << "message " << i << " size " << got[i].data.size();
            EXPECT_EQ(got[i].type, sent[i].second == WebSocket::Text ? WebSocket::Text : WebSocket::Binary) << i;
        }
        // 10 MiB in frames of at most 64 KiB.
        EXPECT_EQ(Ask(ws, recorder, "?frames"), "160");

        EXPECT_TRUE(ws.SendSync("sync", WebSocket::Text));
        // Six echoes, the answer to "?frames" and the echo of "sync" make eight. SendSync reports
        // only that the message was written, so its echo still has to be waited for.
        ASSERT_TRUE(recorder.WaitMessages(sent.size() + 2));
        EXPECT_EQ(recorder.Messages().back().data, "sync");
        ws.Close();
        EXPECT_EQ(recorder.Codes(), std::vector<int>({}));
    }
}

TEST(WebSocketEcho, ABurstOfMessagesHoldsNothingBackOnceItIsWritten) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    WebSocket ws{URL(peer.Url())};
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    // Queued faster than written: the writer packs them into whole segments meanwhile.
    constexpr int kBurst = 3000;
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(ws.Send("burst " + std::to_string(i), WebSocket::Text));
    ASSERT_TRUE(recorder.WaitMessages(kBurst, std::chrono::seconds(30)));
    const auto burst = recorder.Messages();
    for (int i = 0; i < kBurst; ++i) ASSERT_EQ(burst[i].data, "burst " + std::to_string(i));
    // Then one message at a time: each goes out at once, none waits for a segment to fill.
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(ws.Send("single", WebSocket::Text));
        // The next message goes out only after this echo is in, so nothing queued behind a message
        // could push it out. The count continues from the burst: 3001 for the first, 3020 for the
        // last.
        ASSERT_TRUE(recorder.WaitMessages(kBurst + i + 1));
    }
    // Twenty round trips in 2 s leave 100 ms for each; a delay in every small write would add up
    // and break the bound.
    EXPECT_LT(MillisSince(start), 2000);
    ws.Close();
}

TEST(WebSocketEcho, UpgradeRequestCarriesTheFieldsInOrder) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    const std::string base = "ws://127.0.0.1:" + std::to_string(peer.port());
    struct Case {
        const char* what;
        std::string url;
        std::map<std::string, std::string> headers;
        std::string target;
        std::vector<std::string> names;  // the fields after Sec-WebSocket-Key
        std::string user_agent;
    };
    // The headers are held in a map, so B and A given in that order are sent as A, B. A custom
    // User-Agent replaces the default value and keeps its place as the last field, which is why it
    // does not appear in names.
    const std::vector<Case> cases = {
        {"no custom headers", base + "/a?b=1", {}, "/a?b=1", {"Sec-WebSocket-Version"}, "Boost.Beast/167"},
        {"custom headers in name order",
         base + "/a?b=1",
         {{"B", "2"}, {"A", "1"}},
         "/a?b=1",
         {"Sec-WebSocket-Version", "A", "B"},
         "Boost.Beast/167"},
        {"own user agent", base + "/x", {{"User-Agent", "mine/1"}}, "/x", {"Sec-WebSocket-Version"}, "mine/1"},
        {"empty target", base, {}, "/", {"Sec-WebSocket-Version"}, "Boost.Beast/167"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WebSocket ws{URL(c.url)};
        ws.SetCustomeHeaders(c.headers);
        Recorder recorder;
        recorder.Attach(ws);
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
        const auto lines = Lines(Ask(ws, recorder, "?request"));
        ws.Close();
        // The smallest request has seven lines: the target, four fixed fields,
        // Sec-WebSocket-Version and User-Agent. Fewer would make the indexing below run past the
        // end.
        ASSERT_GE(lines.size(), 7u);
        EXPECT_EQ(lines[0], c.target);
        EXPECT_EQ(lines[1], "Host: 127.0.0.1");
        EXPECT_EQ(lines[2], "Upgrade: websocket");
        EXPECT_EQ(lines[3], "Connection: upgrade");
        // The key is random for each connection, so only the field name can be compared.
        EXPECT_EQ(lines[4].rfind("Sec-WebSocket-Key: ", 0), 0u) << lines[4];
        std::vector<std::string> rest;
        // Takes the names between the key and the last line. With headers A and B there are nine
        // lines, so indexes 5 to 7 give Sec-WebSocket-Version, A and B, and index 8 is left for
        // the User-Agent check.
        for (std::size_t i = 5; i + 1 < lines.size(); ++i) rest.push_back(lines[i].substr(0, lines[i].find(':')));
        EXPECT_EQ(rest, c.names);
        EXPECT_EQ(lines.back(), "User-Agent: " + c.user_agent);
    }
}

TEST(WebSocketEcho, CustomHostFieldIsSentBesideTheHostField) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    WebSocket ws{URL(peer.Url("/"))};
    ws.SetCustomeHeaders({{"host", "second"}});
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    const auto lines = Lines(Ask(ws, recorder, "?request"));
    ws.Close();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Host: 127.0.0.1");
    // The lower-case name neither replaces nor merges with the generated Host, and it comes
    // directly after it, not behind Sec-WebSocket-Version like other custom fields.
    EXPECT_EQ(lines[2], "host: second");
}

TEST(WebSocketEcho, SchemaChoosesTheTransportAndThePort) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    const std::string port = std::to_string(peer.port());
    struct Case {
        std::string url;
        WebSocket::Errors first;
    };
    // All URLs lead to the same plain server, so the result reveals the transport: a plain client
    // connects, while a TLS client fails in its handshake.
    const std::vector<Case> cases = {
        {"ws://127.0.0.1:" + port + "/", WebSocket::ConnectionSuccess},
        {"http://127.0.0.1:" + port + "/", WebSocket::ConnectionSuccess},
        // Compared case and all: capitals are not the TLS schema.
        {"WSS://127.0.0.1:" + port + "/", WebSocket::ConnectionSuccess},
        {"wss://127.0.0.1:" + port + "/", WebSocket::HandshakeError},
        {"https://127.0.0.1:" + port + "/", WebSocket::HandshakeError},
    };
    for (const auto& c : cases) {
        WebSocket ws{URL(c.url)};
        ws.SetVerifyPeer(false);
        EXPECT_EQ(ws.StartSync(), c.first) << c.url;
        ws.Close();
    }

    struct PortCase {
        std::string url;
        std::string logged;
    };
    // No server is needed here, since the line is written when the attempt begins. Without a port
    // in the URL ws gives 80, an explicit port is kept, and the unrecognised WSS gives 0.
    const std::vector<PortCase> ports = {
        {"ws://127.0.0.1/chat", "WebSocket start to connect: 127.0.0.1:80 path: /chat"},
        {"wss://127.0.0.1:444/a?b=1", "WebSocket start to connect: 127.0.0.1:444 path: /a?b=1"},
        {"WSS://127.0.0.1/x", "WebSocket start to connect: 127.0.0.1:0 path: /x"},
    };
    for (const auto& c : ports) {
        VeskTest::LogCapture log;
        WebSocket ws{URL(c.url)};
        ASSERT_TRUE(ws.Start());
        ws.Close();
        EXPECT_TRUE(log.Contains(c.logged)) << c.url;
    }
}

TEST(WebSocketEcho, CallsOutsideTheStartedStateAreRefused) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    WebSocket ws{URL(peer.Url())};
    EXPECT_FALSE(ws.Send("x", WebSocket::Text));
    EXPECT_FALSE(ws.SendSync("x", WebSocket::Text));
    ws.Close();  // never started: nothing happens
    Recorder recorder;
    recorder.Attach(ws);
    ASSERT_TRUE(ws.Start());
    EXPECT_FALSE(ws.Start());
    // Both refused starts must leave the running attempt alone: exactly one ConnectionSuccess
    // still arrives below. It goes to the recorder because Start, unlike StartSync, has no caller
    // waiting for the result.
    EXPECT_EQ(ws.StartSync(), WebSocket::InvokeFunctionError);
    ASSERT_TRUE(recorder.WaitCodes(1));
    EXPECT_EQ(recorder.Codes(), std::vector<int>({WebSocket::ConnectionSuccess}));
    ws.Close();
    // A second Close on a closed object has to return without effect.
    ws.Close();
    EXPECT_FALSE(ws.Send("x", WebSocket::Text));
}

TEST(WebSocketEcho, PrintedForms) {
    // Fixes the numeric values together with the texts, since the codes reach callbacks as plain
    // numbers. Values without a name, here 12 and -1, print an empty message.
    const std::vector<std::pair<int, std::string>> errors = {
        {0, "WebSocket Error(0, msg: Connection success)"},
        {1, "WebSocket Error(1, msg: Unknown error)"},
        {2, "WebSocket Error(2, msg: Resolve host name error)"},
        {3, "WebSocket Error(3, msg: Connection error)"},
        {4, "WebSocket Error(4, msg: Hand shark error)"},
        {5, "WebSocket Error(5, msg: Write data error)"},
        {6, "WebSocket Error(6, msg: Read data error)"},
        {7, "WebSocket Error(7, msg: Disconnected)"},
        {8, "WebSocket Error(8, msg: Invoke function error)"},
        {9, "WebSocket Error(9, msg: Start to reconnect)"},
        {12, "WebSocket Error(12, msg: )"},
        {-1, "WebSocket Error(-1, msg: )"},
    };
    for (const auto& [value, text] : errors) {
        std::ostringstream out;
        out << static_cast<WebSocket::Errors>(value);
        EXPECT_EQ(out.str(), text);
    }
    using Vesk::Net::WebSocketImpl;
    // State 7 has no name and prints empty parentheses. These texts are also what other tests wait
    // for in the log, so changing one breaks them.
    const std::vector<std::pair<int, std::string>> states = {
        {0, "WebSocket State(Idle)"},      {1, "WebSocket State(Resolve)"},   {2, "WebSocket State(Connecting)"},
        {3, "WebSocket State(Handshark)"}, {4, "WebSocket State(Connected)"}, {5, "WebSocket State(Closing)"},
        {7, "WebSocket State()"},
    };
    for (const auto& [value, text] : states) {
        std::ostringstream out;
        out << static_cast<WebSocketImpl::State>(value);
        EXPECT_EQ(out.str(), text);
    }
}

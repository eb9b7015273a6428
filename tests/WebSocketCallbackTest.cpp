// The host's callbacks on the work thread: what they throw, calls they make back into their
// own WebSocket (the waiting ones refused, Send allowed even while another thread closes),
// the destructor called from one of them, and callbacks that block for long.
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <stdexcept>

#include "WebSocketTestUtil.h"
#include "support/PythonModules.h"

// The python peers these tests talk to.
VESKTEST_REQUIRE_PYTHON_MODULES("websockets.exceptions", "websockets.frames", "websockets.legacy.server",
                                "websockets.legacy.client");

using namespace WsTest;

// Covers both callbacks and two kinds of exception: a std::runtime_error from the error callback
// and a system_error from the receive callback. Neither may end the work thread.
TEST(WebSocketCallback, WhatACallbackThrowsIsLoggedAndTheConnectionGoesOn) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    // Created before the WebSocket, so it outlives it and also catches what the destructor logs.
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    ws.SetErrorMessageCallback([&](int code) {
        if (code == WebSocket::ConnectionSuccess) throw std::runtime_error("host failure");
    });
    ws.SetReceiveMessageCallback([](const std::string&, WebSocket::DataType) {});
    ASSERT_TRUE(ws.Start());
    ASSERT_TRUE(WaitForLog(log, "Raise Exception, unkow exception "));
    // This line follows the callback's return, so it shows that the thread went on after the
    // exception.
    ASSERT_TRUE(WaitForLog(log, "Send errorcode finish"));
    // The first run has to be over before the callbacks are replaced for the next start.
    ws.Close();

    // The receive callback of the next start throws for its first message.
    std::atomic<int> seen{0};
    ws.SetErrorMessageCallback(nullptr);
    ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType) {
        // Throws for the first echo only. The second one must still arrive, over the same
        // connection.
        if (++seen == 1) throw boost::system::system_error(boost::asio::error::connection_reset);
        EXPECT_EQ(data, "two");
    });
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    ASSERT_TRUE(ws.Send("one", WebSocket::Text));
    ASSERT_TRUE(ws.SendSync("two", WebSocket::Text));
    // The echo of "two" comes after SendSync has returned, so it needs a wait of its own.
    EXPECT_TRUE(WaitUntil([&] { return seen == 2; }));
    ws.Close();
    EXPECT_EQ(seen, 2);
    // Only the system_error is logged in this form, 104 being Linux's number for a connection
    // reset; the runtime_error gave the other text above.
    EXPECT_EQ(log.LinesContaining("] exit abnormally, system:104(Connection reset by peer)").size(), 1u);
}

TEST(WebSocketCallback, WaitingCallsFromInsideACallbackAreRefused) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> done{false};
    // This and the flags below start as the opposite of what is expected, so a call that never ran
    // can't pass for a correct one.
    WebSocket::Errors start_sync = WebSocket::ConnectionSuccess;
    bool send_sync = true, start = true, send = false;
    ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType) {
        {
            // The test's thread polls this list while the work thread adds to it.
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(data);
        }
        // The echo of "reply" comes through here as well and must not start the calls again.
        if (data != "go") return;
        start_sync = ws.StartSync();
        send_sync = ws.SendSync("x", WebSocket::Text);
        // Returns nothing, so its refusal shows only in the count of log lines at the end and in
        // the Send below still working.
        ws.Close();
        start = ws.Start();
        // Doesn't wait for the work thread, so it is allowed here; its echo is the second message
        // in the list.
        send = ws.Send("reply", WebSocket::Text);
        done = true;
    });
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    ASSERT_TRUE(ws.Send("go", WebSocket::Text));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size() == 2;
    }));
    // From this thread the call does wait for the work thread. After that the plain variables the
    // callback wrote can be read without a lock.
    ws.Close();
    EXPECT_TRUE(done);
    EXPECT_EQ(start_sync, WebSocket::InvokeFunctionError);
    EXPECT_FALSE(send_sync);
    EXPECT_FALSE(start);
    EXPECT_TRUE(send);
    EXPECT_EQ(seen, std::vector<std::string>({"go", "reply"}));
    EXPECT_EQ(log.LinesContaining("would wait for its own work thread, refused").size(), 3u);
}

TEST(WebSocketCallback, SendFromACallbackWhileAnotherThreadClosesDoesNotDeadlock) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    // The test's own thread, which calls Close further down; the callback watches for it to fall
    // asleep.
    const pid_t closer = CurrentTid();
    std::atomic<bool> in_callback{false};
    // -1 means the callback never got as far as Send, 0 that Send refused and 1 that it accepted.
    std::atomic<int> sent{-1};
    ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType) {
        if (data != "go") return;
        in_callback = true;
        // The closer now holds the api mutex and waits for this very thread.
        WaitUntil([&] { return log.Contains("WebSocket start to close") && ThreadSleeping(closer); });
        // If Send needed the mutex the closer holds, each thread would wait for the other and
        // Close would never return.
        sent = ws.Send("late", WebSocket::Text) ? 1 : 0;
    });
    ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess);
    ASSERT_TRUE(ws.Send("go", WebSocket::Text));
    // Close may start only once the callback occupies the work thread; otherwise it could finish
    // before the two ever meet.
    ASSERT_TRUE(WaitUntil([&] { return in_callback.load(); }));
    const auto start = Clock::now();
    ws.Close();
    EXPECT_LT(MillisSince(start), 5000);
    // Handed over, and written, before the close step ran.
    EXPECT_EQ(sent, 1);
}

TEST(WebSocketCallback, SendsFromCallbacksAgainstACloseFromTheHost) {
    // Every message comes back and is sent again from the receive callback, so callbacks and
    // sends run without a pause while the host closes, after a different delay each round.
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    for (int round = 0; round < 20; ++round) {
        WebSocket ws{URL(peer.Url())};
        std::atomic<int> received{0};
        ws.SetReceiveMessageCallback([&](const std::string& data, WebSocket::DataType) {
            ++received;
            ws.Send(data, WebSocket::Text);
        });
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess) << round;
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(ws.Send("round " + std::to_string(round), WebSocket::Text));
        ASSERT_TRUE(WaitUntil([&] { return received > 0; })) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        ws.Close();
    }
}

TEST(WebSocketCallback, SendFromTheErrorCallbackOfAFailureThatEndsAWaitingClose) {
    // The close waits for a write that the server does not read; then the server resets the
    // connection. The failed write ends the connection, which answers the waiting Close, and
    // only then is the failure reported: the error callback sends while the host's thread
    // goes on with its close.
    for (int round = 0; round < 5; ++round) {
        RawPeer peer("stall");
        ASSERT_TRUE(peer.ok());
        VeskTest::LogCapture log;
        WebSocket ws{URL(peer.Url())};
        ws.SetCloseTimeout(20000);
        std::atomic<int> code{-1};
        std::atomic<int> sent{-1};
        ws.SetErrorMessageCallback([&](int reported) {
            code = reported;
            sent = ws.Send("after the failure", WebSocket::Text) ? 1 : 0;
        });
        ASSERT_EQ(ws.StartSync(), WebSocket::ConnectionSuccess) << round;
        ASSERT_TRUE(ws.Send(std::string(16 * 1024 * 1024, 'b'), WebSocket::Binary));
        std::atomic<pid_t> closer{0};
        std::thread thread([&] {
            closer = CurrentTid();
            ws.Close();
        });
        ASSERT_TRUE(WaitUntil(
            [&] { return log.Contains("WebSocket start to close") && closer != 0 && ThreadSleeping(closer); }));
        // The work thread only waits for the write: the close step it was handed runs at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(peer.Tell("reset"));
        thread.join();
        EXPECT_TRUE(code == WebSocket::WriteDataError || code == WebSocket::Disconnected) << round << ": " << code;
        // The host's close was under way: nothing more is accepted.
        EXPECT_EQ(sent, 0) << round;
    }
}

TEST(WebSocketCallback, DestructorCalledInsideACallbackDoesNotWaitForItself) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    const std::string closed_port = "ws://127.0.0.1:" + std::to_string(VeskTest::FreePort()) + "/";
    // A sanitizer may start a thread of its own with the first thread: that one is there first.
    std::thread([] {}).join();
    const std::size_t threads_before = CountEntries("/proc/self/task");
    struct Case {
        const char* what;
        std::string url;
        int reconnect_interval;
        int delete_on;  // the code whose error callback deletes; -1: the receive callback
    };
    const std::vector<Case> cases = {
        {"receive callback of an open connection", peer.Url(), -1, -1},
        {"error callback of the opening", peer.Url(), -1, WebSocket::ConnectionSuccess},
        {"error callback of a lost connection", peer.Url(), -1, WebSocket::Disconnected},
        {"error callback of a failed connect", closed_port, -1, WebSocket::ConnectionError},
        {"error callback with a reconnection armed", closed_port, 50, WebSocket::ConnectionError},
        {"error callback right before a new attempt", closed_port, 50, WebSocket::StartToReconnect},
    };
    for (const auto& c : cases) {
        VeskTest::LogCapture log;
        auto* ws = new WebSocket(URL(c.url));
        ws->SetAutoReconnectionInterval(c.reconnect_interval);
        std::atomic<bool> deleted{false};
        ws->SetReceiveMessageCallback(
            [ws, &deleted, on_message = c.delete_on < 0](const std::string&, WebSocket::DataType) {
                if (!on_message) return;
                delete ws;
                deleted = true;
            });
        ws->SetErrorMessageCallback([ws, &deleted, code = c.delete_on](int reported) {
            if (reported != code || deleted) return;
            delete ws;
            deleted = true;
        });
        ASSERT_TRUE(ws->Start()) << c.what;
        if (c.delete_on < 0 || c.delete_on == WebSocket::Disconnected) {
            ASSERT_TRUE(WaitForLog(log, "Send errorcode finish")) << c.what;
            ASSERT_TRUE(ws->Send(c.delete_on < 0 ? "bye" : "?reset", WebSocket::Text)) << c.what;
        }
        EXPECT_TRUE(WaitUntil([&] { return deleted.load(); })) << c.what;
        EXPECT_TRUE(WaitForLog(log, "] will stop")) << c.what;
        EXPECT_TRUE(log.Contains("~WebSocket called inside a callback")) << c.what;
        // The deletion closed the connection for good: the last state it reached is Idle, and no
        // new attempt began.
        const auto lines = log.DebugLines();
        std::string last_state;
        bool after = false, attempt = false;
        for (const auto& line : lines) {
            after = after || line.find("~WebSocket called inside a callback") != std::string::npos;
            if (after && line.find("It's time to restart connection") != std::string::npos) attempt = true;
            if (line.find(")->WebSocket State(") != std::string::npos) last_state = line;
        }
        EXPECT_NE(last_state.find("->WebSocket State(Idle)"), std::string::npos) << c.what << ": " << last_state;
        EXPECT_FALSE(attempt) << c.what;
        EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads_before; })) << c.what;
    }
}

TEST(WebSocketCallback, CallbacksThatBlockForLongAreReported) {
    EchoPeer peer;
    ASSERT_TRUE(peer.ok());
    VeskTest::LogCapture log;
    WebSocket ws{URL(peer.Url())};
    std::atomic<bool> received{false};
    // Sleeps at least 1.1 seconds, which is also the lower bound for the time reported below.
    ws.SetErrorMessageCallback([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); });
    ws.SetReceiveMessageCallback([&](const std::string&, WebSocket::DataType) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        received = true;
    });
    ASSERT_TRUE(ws.Start());
    // The slow error callback has to be over before the message is sent, so the two delays don't
    // run into each other.
    ASSERT_TRUE(WaitForLog(log, "Send errorcode finish"));
    ASSERT_TRUE(ws.Send("slow", WebSocket::Text));
    ASSERT_TRUE(WaitUntil([&] { return received.load(); }));
    ASSERT_TRUE(WaitForLog(log, "Receiving message callback block too long: "));
    ws.Close();

    const auto lines = log.DebugLines();
    // Keeps just the three texts about the error callback, in the order logged, so that unrelated
    // lines between them don't matter.
    std::vector<std::string> order;
    for (const auto& line : lines) {
        for (const char* text : {"Send errorcode: WebSocket Error(0, msg: Connection success)",
                                 "Receiving error code callback block too long: ", "Send errorcode finish"}) {
            if (line.find(text) != std::string::npos) order.push_back(text);
        }
    }
    EXPECT_EQ(order,
              std::vector<std::string>({"Send errorcode: WebSocket Error(0, msg: Connection success)",
                                        "Receiving error code callback block too long: ", "Send errorcode finish"}));
    for (const char* warning :
         {"Receiving error code callback block too long: ", "Receiving message callback block too long: "}) {
        const auto found = log.LinesContaining(warning);
        // One warning for each slow call; the search for its text in found[0] below relies on
        // there being a line.
        ASSERT_EQ(found.size(), 1u) << warning;
        const std::string rest = found[0].substr(found[0].find(warning) + std::string(warning).size());
        // std::stod reads the number and stops at the unit, so "1.1003s\n" gives 1.1003.
        const double seconds = std::stod(rest);
        EXPECT_GE(seconds, 1.1) << rest;
        // Leaves room for a busy machine while still catching a wrong unit, such as milliseconds.
        EXPECT_LT(seconds, 3.0) << rest;
        // Only the unit and the line's end may follow the number.
        EXPECT_EQ(rest.substr(rest.find_first_not_of("0123456789.")), "s\n") << rest;
    }
}

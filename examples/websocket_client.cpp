// Opens a WebSocket connection, sends each message given and prints what comes back.
//   websocket_client ws://HOST:PORT/PATH MESSAGE...
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "VeskNet/WebSocket.h"

using namespace Vesk::Net;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL MESSAGE...\n", argv[0]);
        return 2;
    }
    bool ok = false;
    const URL url = URL::FromStdString(argv[1], &ok);
    if (!ok) {
        std::fprintf(stderr, "not a URL: %s\n", argv[1]);
        return 2;
    }
    WebSocket socket(url);
    std::mutex mutex;
    std::condition_variable changed;
    int received = 0;
    // Both callbacks run on the connection's own thread: they only record and signal.
    socket.SetReceiveMessageCallback([&](const std::string& message, WebSocket::DataType) {
        std::lock_guard<std::mutex> lock(mutex);
        std::printf("received: %s\n", message.c_str());
        ++received;
        changed.notify_all();
    });
    socket.SetErrorMessageCallback([](int code) {
        if (code != WebSocket::ConnectionSuccess) std::fprintf(stderr, "connection event %d\n", code);
    });
    socket.SetPingInterval(2000);

    const WebSocket::Errors result = socket.StartSync();
    if (result != WebSocket::ConnectionSuccess) {
        std::fprintf(stderr, "connect failed: %d\n", static_cast<int>(result));
        return 1;
    }
    const int messages = argc - 2;
    for (int i = 2; i < argc; ++i) {
        if (!socket.SendSync(argv[i], WebSocket::Text)) return 1;
    }
    std::unique_lock<std::mutex> lock(mutex);
    const bool all = changed.wait_for(lock, std::chrono::seconds(10), [&] { return received == messages; });
    lock.unlock();
    // Close waits for the connection's thread; never call it from inside a callback.
    socket.Close();
    return all ? 0 : 1;
}

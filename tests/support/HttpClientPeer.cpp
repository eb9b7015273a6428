/*
 * Launches a scripted peer process and follows it through an events file in the object's own
 * temporary directory, which the constructor polls for readiness in one mode and WaitForEvent
 * polls for reported lines.
 */
#include "support/HttpClientPeer.h"

#include <sstream>
#include <thread>

namespace VeskTest {

HttpClientPeer::HttpClientPeer(const std::string& mode, const std::string& certificate, const std::string& key)
    : port_(FreePort()), tls_(!certificate.empty()) {
    // The backlog peer writes its readiness there, the others what they did.
    const std::string events = dir_.File("events");
    std::vector<std::string> argv = {kPython, PeerScript("http_client_peer.py"), mode, std::to_string(port_), events};
    // The certificate alone decides on TLS; a key given without one is ignored.
    if (tls_) argv.insert(argv.end(), {"--tls", certificate, key});
    if (mode != "backlog") {
        ok_ = process_.StartAndWait(argv, "127.0.0.1", port_);
        return;
    }
    // The backlog peer accepts nothing; it says when its queue is full.
    ok_ = process_.Start(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ok_ && ReadFile(events).empty()) {
        // A script that exits early ends the wait without using up the 15 seconds.
        if (std::chrono::steady_clock::now() > deadline || !process_.Running()) ok_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool HttpClientPeer::WaitForEvent(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each pass rereads the file from its start, so a line reported before the call counts
        // too.
        std::istringstream lines(ReadFile(dir_.File("events")));
        for (std::string seen; std::getline(lines, seen);) {
            // The whole line must match: "stray 1" is not found in "stray 12".
            if (seen == line) return true;
        }
        // Checked after the read, so even a zero timeout looks once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace VeskTest

/*
 * Starts the Python peer in the given mode and leaves in ok_ whether it became ready, judged by
 * its port or, for "backlog", by text in a ready file.
 */
#include "support/HttpClientPeer.h"

#include <chrono>
#include <thread>

namespace VeskTest {

HttpClientPeer::HttpClientPeer(const std::string& mode) : port_(FreePort()) {
    const std::vector<std::string> argv = {kPython, PeerScript("http_client_peer.py"), mode, std::to_string(port_)};
    if (mode != "backlog") {
        ok_ = process_.StartAndWait(argv, "127.0.0.1", port_);
        return;
    }
    // The backlog peer accepts nothing; it says when its queue is full.
    const std::string ready = dir_.File("ready");
    std::vector<std::string> with_ready = argv;
    with_ready.push_back(ready);
    ok_ = process_.Start(with_ready);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // An empty file means not ready yet; a peer that exits or takes over 15 seconds ends the wait
    // with ok_ false.
    while (ok_ && ReadFile(ready).empty()) {
        if (std::chrono::steady_clock::now() > deadline || !process_.Running()) ok_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace VeskTest

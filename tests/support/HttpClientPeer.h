#pragma once

#include <chrono>
#include <string>

#include "support/Peer.h"

namespace VeskTest {

// A misbehaving HTTP server of tests/peers/http_client_peer.py (what nginx will not do),
// started on a free port of 127.0.0.1 and stopped by its pid; over TLS when given a
// certificate and key.
class HttpClientPeer {
public:
    explicit HttpClientPeer(const std::string& mode, const std::string& certificate = std::string(),
                            const std::string& key = std::string());
    HttpClientPeer(const HttpClientPeer&) = delete;
    HttpClientPeer& operator=(const HttpClientPeer&) = delete;

    bool ok() const { return ok_; }
    unsigned short port() const { return port_; }
    std::string Url(const std::string& path = "/") const {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
    }
    // Waits until the peer has reported this line (e.g. "stray 1"); false when it does not
    // come in time.
    bool WaitForEvent(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    TempDir dir_;
    PeerProcess process_;
    unsigned short port_;
    bool tls_ = false;
    bool ok_ = false;
};

}  // namespace VeskTest

#pragma once

#include <string>

#include "support/Peer.h"

namespace VeskTest {

// A misbehaving HTTP server of tests/peers/http_client_peer.py (what nginx will not do),
// started on a free port of 127.0.0.1 and stopped by its pid.
class HttpClientPeer {
public:
    explicit HttpClientPeer(const std::string& mode);
    HttpClientPeer(const HttpClientPeer&) = delete;
    HttpClientPeer& operator=(const HttpClientPeer&) = delete;

    bool ok() const { return ok_; }
    unsigned short port() const { return port_; }
    std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    TempDir dir_;
    PeerProcess process_;
    unsigned short port_;
    bool ok_ = false;
};

}  // namespace VeskTest

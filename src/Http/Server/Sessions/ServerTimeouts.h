#pragma once

#include <chrono>

namespace Vesk::Net {

// How long a server connection waits for its peer before it is closed. One set for the process:
// the defaults are the library's; tests shorten them before they start a server.
struct ServerTimeouts {
    // To receive a request header; also how long a kept connection may stay idle.
    std::chrono::milliseconds requestHeader{std::chrono::seconds(60)};
    // Between two reads of a request body.
    std::chrono::milliseconds bodyRead{std::chrono::seconds(60)};
    // For a write to make progress.
    std::chrono::milliseconds writeProgress{std::chrono::seconds(60)};
    // For a WebSocket message whose first bytes have come to make progress.
    std::chrono::milliseconds wsMessageProgress{std::chrono::seconds(60)};
    // How long a close waits for replies already handed over to be written.
    std::chrono::milliseconds closeGrace{std::chrono::seconds(5)};
    // For a TLS connection to complete its handshake, as the client's TLS stage.
    std::chrono::milliseconds tlsHandshake{std::chrono::seconds(15)};
};

// The bounds that sessions take when they are made.
ServerTimeouts GetServerTimeouts();
void SetServerTimeouts(const ServerTimeouts& timeouts);

}  // namespace Vesk::Net

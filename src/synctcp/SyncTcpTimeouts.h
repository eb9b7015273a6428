#pragma once

#include <chrono>

namespace Vesk::Net {

// How long a framed TCP server connection may make no progress before it is ended. One set for
// the process: the defaults are the library's; tests shorten them before they start a server.
struct SyncTcpTimeouts {
    // For a request frame that has begun to arrive (header or body) to receive more bytes.
    std::chrono::milliseconds frameProgress{std::chrono::seconds(60)};
    // For a reply being written to be taken by the peer.
    std::chrono::milliseconds writeProgress{std::chrono::seconds(60)};
};

// The bounds that a server takes when it starts.
SyncTcpTimeouts GetSyncTcpTimeouts();
void SetSyncTcpTimeouts(const SyncTcpTimeouts& timeouts);

}  // namespace Vesk::Net

#pragma once

#include <string>

#include "Http/Server/ServerTimeouts.h"
#include "Http/Server/StopSignal.h"

namespace Vesk::Net {

// What every session of one server shares: the server's key, its stop, and the bounds on how
// long a connection may wait for its peer, taken when the server starts.
struct ServerState {
    explicit ServerState(std::string serverKey) : key(std::move(serverKey)), timeouts(GetServerTimeouts()) {}
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    const std::string key;
    const ServerTimeouts timeouts;
    StopSignal stop;
};

}  // namespace Vesk::Net

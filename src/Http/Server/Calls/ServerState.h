#pragma once

#include <atomic>
#include <string>

#include "Http/Server/Sessions/ServerTimeouts.h"
#include "Http/Server/Calls/StopSignal.h"
#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

// What every session of one server shares: the server's key, its stop, the bounds on how long a
// connection may wait for its peer, taken when the server starts, and the host's callback.
struct ServerState {
    explicit ServerState(std::string serverKey) : key(std::move(serverKey)), timeouts(GetServerTimeouts()) {}
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    const std::string key;
    const ServerTimeouts timeouts;
    StopSignal stop;
    // The callback recorded for the key when the server started, before its first accept: the
    // one every session of it finds when it is made (the stop erases it, after which no
    // request reaches the host).
    std::atomic<HttpServerCallBack> callback{nullptr};
};

}  // namespace Vesk::Net

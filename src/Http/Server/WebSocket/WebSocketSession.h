#pragma once

#include <memory>
#include <string>

#include "Http/Server/Records/RequestRecord.h"
#include "Http/Server/Listeners/ServerContexts.h"
#include "Http/Server/Listeners/ServerSocket.h"
#include "Http/Server/Calls/ServerState.h"

namespace Vesk::Net {

class CHttpSessionBase;

// What the host is told of an upgrade request's target: all of it but its first character.
inline std::string WebSocketTarget(const StringRequest& request) {
    std::string target(request.target());
    if (!target.empty()) target.erase(0, 1);
    return target;
}

// Hands the connection of a plain HTTP session that read an upgrade request to a new
// CWebsocketSession: registers it and starts its handshake with that request, on the calling
// session's thread. The new session's id, or 0 when the registry refuses it; the connection is
// then closed.
int StartWebsocketSession(const std::shared_ptr<ServerContext>& context, const std::shared_ptr<ServerState>& server,
                          ServerSocket&& socket, int httpSessionId, const CHttpSessionBase* httpSession,
                          std::string target, std::string peerAddress, StringRequest&& request);

}  // namespace Vesk::Net

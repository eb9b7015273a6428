#pragma once

#include <memory>
#include <string>

#include "Http/Server/RequestRecord.h"
#include "Http/Server/ServerContexts.h"
#include "Http/Server/ServerSocket.h"
#include "Http/Server/ServerState.h"

namespace Vesk::Net {

class CHttpSessionBase;

// Hands the connection of a plain HTTP session that read an upgrade request to a new
// CWebsocketSession: registers it and starts its handshake with that request, on the calling
// session's thread. False when the registry refuses it; the connection is then closed.
bool StartWebsocketSession(const std::shared_ptr<ServerContext>& context, const std::shared_ptr<ServerState>& server,
                           ServerSocket&& socket, int httpSessionId, const CHttpSessionBase* httpSession,
                           std::string target, std::string peerAddress, StringRequest&& request);

}  // namespace Vesk::Net

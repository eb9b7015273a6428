/*
 * Runs the shared WebSocket session over a plain TCP socket and takes over connections whose HTTP
 * session read an upgrade request. Starting one goes in a fixed order: construct, register, store
 * the id, then begin the handshake.
 */
#include "Http/Server/WebSocketSession.h"

#include "Http/Server/ServerSocketTeardown.h"
#include "Http/Server/WebSocketSessionCommon.h"

namespace Vesk::Net {

template class WebSocketSessionCommon<ServerSocket>;

// A WebSocket session over the plain TCP connection of an upgraded HTTP session.
class CWebsocketSession final : public WebSocketSessionCommon<ServerSocket> {
public:
    using WebSocketSessionCommon<ServerSocket>::WebSocketSessionCommon;
};

// The socket is moved out before registration, so after a false result the caller no longer has a
// usable connection.
bool StartWebsocketSession(const std::shared_ptr<ServerContext>& context, const std::shared_ptr<ServerState>& server,
                           ServerSocket&& socket, int httpSessionId, const CHttpSessionBase* httpSession,
                           std::string target, std::string peerAddress, StringRequest&& request) {
    auto session = std::make_shared<CWebsocketSession>(context, server, std::move(socket), httpSessionId, httpSession,
                                                       std::move(target), std::move(peerAddress));
    int id = 0;
    // Refused: dropping the session closes the connection.
    if (!WebSocketSessions().AddSession(session, id)) return false;
    // The id has to be stored before the handshake starts, or later handlers could still read the
    // initial 0.
    session->SetSessionId(id);
    session->DoAccept(std::move(request));
    return true;
}

}  // namespace Vesk::Net

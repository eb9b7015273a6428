/*
 * Binds the shared session template to the bare TCP socket and starts such sessions for upgraded
 * HTTP connections. With ServerSocket as the next layer kTls is false, so the host's close sends
 * no close frame.
 */
#include "Http/Server/WebSocket/WebSocketSession.h"

#include "Http/Server/Listeners/ServerSocketTeardown.h"
#include "Http/Server/WebSocket/WebSocketSessionCommon.h"

namespace Vesk::Net {

// Instantiates the template's members for this socket type in this unit, including those the class
// below never names.
template class WebSocketSessionCommon<ServerSocket>;

void WebSocketFail(const boost::system::error_code& error, const char* what) {
    VESK_LOG(ERROR) << "exec " << what << " failed, error: " << error;
}

// A WebSocket session over the plain TCP connection of an upgraded HTTP session.
class CWebsocketSession final : public WebSocketSessionCommon<ServerSocket> {
public:
    using WebSocketSessionCommon<ServerSocket>::WebSocketSessionCommon;
};

int StartWebsocketSession(const std::shared_ptr<ServerContext>& context, const std::shared_ptr<ServerState>& server,
                          ServerSocket&& socket, int httpSessionId, const CHttpSessionBase* httpSession,
                          std::string target, std::string peerAddress, StringRequest&& request) {
    // The concrete type is named explicitly, while the socket type is deduced from the moved
    // argument.
    return StartSession<CWebsocketSession>(context, server, std::move(socket), httpSessionId, httpSession,
                                           std::move(target), std::move(peerAddress), std::move(request));
}

}  // namespace Vesk::Net

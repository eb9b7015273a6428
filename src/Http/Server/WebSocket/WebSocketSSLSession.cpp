/*
 * Binds the shared session template to the TLS stream and starts such sessions for upgraded HTTPS
 * connections. The behaviour comes from WebSocketSessionCommon, where this stream type makes kTls
 * true and so selects the close handshake.
 */
#include "Http/Server/WebSocket/WebSocketSSLSession.h"

#include <boost/beast/websocket/ssl.hpp>

#include "Http/Server/WebSocket/WebSocketSessionCommon.h"

namespace Vesk::Net {

using TlsServerStream = boost::asio::ssl::stream<ServerSocket>;

template class WebSocketSessionCommon<TlsServerStream>;

// Only logs; ending the session is left to the caller.
void WebSSLSocketFail(const boost::system::error_code& error, const char* what) {
    VESK_LOG(ERROR) << "exec " << what << " failed, error: " << error;
}

// A WebSocket session over the TLS stream of an upgraded HTTPS session.
class CWebsocketSSLSession final : public WebSocketSessionCommon<TlsServerStream> {
public:
    using WebSocketSessionCommon<TlsServerStream>::WebSocketSessionCommon;
};

// The stream moves into the new session before the registry is asked, so the caller's stream is
// spent even when the result is 0.
int StartWebsocketSSLSession(const std::shared_ptr<ServerContext>& context,
                             const std::shared_ptr<ServerState>& server, TlsServerStream&& stream, int httpSessionId,
                             const CHttpSessionBase* httpSession, std::string target, std::string peerAddress,
                             StringRequest&& request) {
    return StartSession<CWebsocketSSLSession>(context, server, std::move(stream), httpSessionId, httpSession,
                                              std::move(target), std::move(peerAddress), std::move(request));
}

}  // namespace Vesk::Net

#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/stream.hpp>

#include "Http/Server/Records/RequestRecord.h"
#include "Http/Server/Listeners/ServerContexts.h"
#include "Http/Server/Listeners/ServerSocket.h"
#include "Http/Server/Calls/ServerState.h"

namespace Vesk::Net {

class CHttpSessionBase;

// Hands the TLS stream of an HTTPS session that read an upgrade request, its TLS handshake done,
// to a new CWebsocketSSLSession, as StartWebsocketSession does for a plain connection.
int StartWebsocketSSLSession(const std::shared_ptr<ServerContext>& context,
                             const std::shared_ptr<ServerState>& server, boost::asio::ssl::stream<ServerSocket>&& stream,
                             int httpSessionId, const CHttpSessionBase* httpSession, std::string target,
                             std::string peerAddress, StringRequest&& request);

}  // namespace Vesk::Net

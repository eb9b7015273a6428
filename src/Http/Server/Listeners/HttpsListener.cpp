/*
 * Turns an accepted connection into a TLS session, registered under an id before it starts.
 */
#include "Http/Server/Listeners/HttpsListener.h"

#include "Http/Server/Sessions/HttpsSession.h"
#include "Http/Server/Calls/SessionRegistry.h"

namespace Vesk::Net {

HttpsListener::HttpsListener(std::shared_ptr<ServerContexts> contexts, std::shared_ptr<ServerState> server,
                             std::shared_ptr<boost::asio::ssl::context> tlsContext,
                             const boost::asio::ip::tcp::endpoint& endpoint)
    : HttpListenerCommon(std::move(contexts), std::move(server), endpoint), tlsContext_(std::move(tlsContext)) {}

void HttpsListener::StartSession(const std::shared_ptr<ServerContext>& context, ServerSocket socket,
                                 std::string peerAddress) {
    // The session is passed a reference to the TLS context, which cannot be copied; tlsContext_
    // holds the listener's share of its ownership.
    auto session =
        std::make_shared<CHttpsSession>(context, server_, std::move(socket), *tlsContext_, std::move(peerAddress));
    int id = 0;
    // A full registry refuses the session; dropping it closes the connection.
    if (!HttpSessions().AddSession(session, id)) return;
    // AddSession filled in the id; the session has it before Start sets its work going.
    session->SetSessionId(id);
    session->Start();
}

}  // namespace Vesk::Net

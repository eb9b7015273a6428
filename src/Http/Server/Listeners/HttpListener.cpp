#include "Http/Server/Listeners/HttpListener.h"

#include "Http/Server/Sessions/HttpSession.h"
#include "Http/Server/Calls/SessionRegistry.h"

namespace Vesk::Net {

void HttpListener::StartSession(const std::shared_ptr<ServerContext>& context, ServerSocket socket,
                                std::string peerAddress) {
    auto session = std::make_shared<CHttpSession>(context, server_, std::move(socket), std::move(peerAddress));
    int id = 0;
    // A full registry refuses the session; dropping it closes the connection.
    if (!HttpSessions().AddSession(session, id)) return;
    session->SetSessionId(id);
    session->SetBigBodyMode(bigBodyMode_);
    session->Start();
}

}  // namespace Vesk::Net

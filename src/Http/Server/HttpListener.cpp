#include "Http/Server/HttpListener.h"

#include "Http/Server/HttpSession.h"
#include "Http/Server/SessionRegistry.h"

namespace Vesk::Net {

void HttpListener::StartSession(ServerSocket socket) {
    auto session = std::make_shared<CHttpSession>(ioc_, stop_, std::move(socket), ServerKey());
    int id = 0;
    // A full registry refuses the session; dropping it closes the connection.
    if (!HttpSessions().AddSession(session, id)) return;
    session->SetSessionId(id);
    session->SetBigBodyMode(bigBodyMode_);
    session->Start();
}

}  // namespace Vesk::Net

/*
 * Keeps one process-wide registry for HTTP sessions and one for WebSocket sessions, each built
 * thread-safely on its first use.
 */
#include "Http/Server/Calls/SessionRegistry.h"

#include "Http/Server/Sessions/HttpSessionBase.h"
#include "Http/Server/WebSocket/WebSocketSessionBase.h"

namespace Vesk::Net {

SessionRegistry<CHttpSessionBase>& HttpSessions() {
    static SessionRegistry<CHttpSessionBase> registry;
    return registry;
}

WebSocketSessionRegistry& WebSocketSessions() {
    static WebSocketSessionRegistry registry;
    return registry;
}

}  // namespace Vesk::Net

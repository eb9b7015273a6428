/*
 * Holds the two process-wide session registries, each created on its first use, which C++ makes
 * safe between threads.
 */
#include "Http/Server/SessionRegistry.h"

#include "Http/Server/HttpSessionBase.h"
#include "Http/Server/WebSocketSessionBase.h"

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

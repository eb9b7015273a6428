#pragma once

#include <string>

#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

// What the registry and the exported calls see of a server-side WebSocket session, plain or TLS.
class CWebsocketSessionBase {
public:
    virtual int Send(const char* data, unsigned long length, WebsocketMsgtype type) = 0;
    virtual std::string GetClientIp() = 0;
    virtual int CloseSession(bool unregister) = 0;
    virtual std::string GetServerKey() = 0;

protected:
    ~CWebsocketSessionBase() = default;
};

}  // namespace Vesk::Net

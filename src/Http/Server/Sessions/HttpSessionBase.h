#pragma once

#include <string>

#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

// What the registry and the exported calls see of an HTTP session, plain or TLS.
class CHttpSessionBase {
public:
    virtual int SendRawMsg(const char* data, unsigned long length) = 0;
    virtual int SendRspMsg(const HttpResponse& response, unsigned long length, const char* body, bool synchronous) = 0;
    virtual int SendBigRspMsg(const HttpResponse& response, const char* data, unsigned long length,
                              unsigned long long total) = 0;
    virtual int SendChunkRspMsg(const char* data, unsigned long length, bool last) = 0;
    virtual int CloseSession(bool unregister) = 0;
    virtual std::string GetServerKey() = 0;
    virtual std::string GetClientIp() = 0;

protected:
    ~CHttpSessionBase() = default;
};

}  // namespace Vesk::Net

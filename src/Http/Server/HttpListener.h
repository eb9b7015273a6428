#pragma once

#include "Http/Server/ServerSocket.h"

#include "Http/Server/HttpListenerCommon.h"

namespace Vesk::Net {

// The listener of a plain HTTP server.
class HttpListener : public HttpListenerCommon {
public:
    using HttpListenerCommon::HttpListenerCommon;
    void SetBigBodyMode(bool bigBody) override { bigBodyMode_ = bigBody; }

protected:
    void StartSession(ServerSocket socket) override;

private:
    bool bigBodyMode_ = false;
};

}  // namespace Vesk::Net

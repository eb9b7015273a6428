/*
 * Holds the read mode of a plain HTTP server until a session is made for an accepted connection
 * and is given it.
 */
#pragma once

#include "Http/Server/Listeners/ServerSocket.h"

#include "Http/Server/Listeners/HttpListenerCommon.h"

namespace Vesk::Net {

// The listener of a plain HTTP server.
class HttpListener : public HttpListenerCommon {
public:
    using HttpListenerCommon::HttpListenerCommon;
    void SetBigBodyMode(bool bigBody) override { bigBodyMode_ = bigBody; }

protected:
    void StartSession(const std::shared_ptr<ServerContext>& context, ServerSocket socket,
                      std::string peerAddress) override;

private:
    // Not atomic: HttpStart sets it before DoAccept begins the accept loops.
    bool bigBodyMode_ = false;
};

}  // namespace Vesk::Net

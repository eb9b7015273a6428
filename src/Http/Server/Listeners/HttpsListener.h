#pragma once

#include "Http/Server/Listeners/ServerSocket.h"

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "Http/Server/Listeners/HttpListenerCommon.h"

namespace Vesk::Net {

// The listener of an HTTPS server: every connection gets a TLS session on the server's one
// TLS context. TLS sessions always read whole messages, so the read mode is not kept.
class HttpsListener : public HttpListenerCommon {
public:
    HttpsListener(std::shared_ptr<ServerContexts> contexts, std::shared_ptr<ServerState> server,
                  std::shared_ptr<boost::asio::ssl::context> tlsContext,
                  const boost::asio::ip::tcp::endpoint& endpoint);
    void SetBigBodyMode(bool) override {}

protected:
    void StartSession(const std::shared_ptr<ServerContext>& context, ServerSocket socket,
                      std::string peerAddress) override;

private:
    const std::shared_ptr<boost::asio::ssl::context> tlsContext_;
};

}  // namespace Vesk::Net

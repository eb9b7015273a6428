#pragma once

#include "Http/Client/HttpClient/ClientConnection.h"
#include "Http/Client/HttpClient/TimedSocket.h"

namespace Vesk::Net {

// The plain HTTP twin.
class HttpClientConnection : public ClientConnection {
public:
    explicit HttpClientConnection(std::shared_ptr<boost::asio::io_context> context);
    ~HttpClientConnection() override;

    bool Send(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response, bool* retry,
              HttpClient::Error* error) override;
    void Close() override;
    bool HoldsUnreadInput() override;

    TimedSocket& socket() { return socket_; }

private:
    TimedSocket socket_;
};

}  // namespace Vesk::Net

#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "Http/Client/WebSocketImplBase.h"

namespace Vesk::Net {

using PlainWebSocketStream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// The plain transport: the upgrade handshake right after the TCP connect.
class WebSocketHttpImpl : public WebSocketBase<PlainWebSocketStream> {
public:
    explicit WebSocketHttpImpl(boost::asio::io_context& io);

    void DoCloseConnection() override;
    // Builds and installs a fresh stream.
    void Reset();

protected:
    void OnConnected() override { DoWebSocketHandShake(); }
};

}  // namespace Vesk::Net

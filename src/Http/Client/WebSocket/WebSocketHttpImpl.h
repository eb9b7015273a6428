#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "Http/Client/WebSocket/WebSocketImplBase.h"
#include "Http/Client/WebSocket/WebSocketSocket.h"

namespace Vesk::Net {

// The socket carries the I/O context's own executor: no type-erased executor to copy in every
// operation.
using WebSocketSocket = WatchedSocket<boost::asio::io_context::executor_type>;
using PlainWebSocketStream = boost::beast::websocket::stream<WebSocketSocket>;

// The plain transport: the upgrade handshake right after the TCP connect.
class WebSocketHttpImpl : public WebSocketBase<PlainWebSocketStream> {
public:
    explicit WebSocketHttpImpl(boost::asio::io_context& io);

    void DoCloseConnection() override;
    // Builds and installs a fresh stream.
    void Reset();

protected:
    bool CanWriteAtOnce() const override { return true; }
    void OnConnected() override { DoWebSocketHandShake(); }
};

}  // namespace Vesk::Net

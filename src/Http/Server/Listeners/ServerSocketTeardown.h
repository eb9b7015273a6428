#pragma once

#include <utility>

#include <boost/beast/websocket/teardown.hpp>

#include "Http/Server/Listeners/ServerSocket.h"

namespace Vesk::Net {

// The WebSocket stream ends its connection through these, found by argument-dependent lookup:
// a server socket tears down as the TCP socket it is.
inline void teardown(boost::beast::role_type role, ServerSocket& socket, boost::system::error_code& error) {
    boost::beast::websocket::teardown(role, static_cast<ServerSocket::Base&>(socket), error);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, ServerSocket& socket, TeardownHandler&& handler) {
    boost::beast::websocket::async_teardown(role, static_cast<ServerSocket::Base&>(socket),
                                            std::forward<TeardownHandler>(handler));
}

}  // namespace Vesk::Net

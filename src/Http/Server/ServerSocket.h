#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace Vesk::Net {

// An accepted connection, bound to the server's I/O context by its concrete executor type
// rather than the type-erased default, which every operation on it would otherwise go through.
using ServerSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

}  // namespace Vesk::Net

#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace Vesk::Net {

// Lingering on with a zero time-out (a close then resets instead of leaving TIME_WAIT) and
// TCP keep-alive on. Failures are logged as warnings; the caller goes on either way.
void SetSocketOptionForForbidenTimeWait(boost::asio::ip::tcp::socket& socket);
// The same for a socket on the I/O context's own executor.
void SetSocketOptionForForbidenTimeWait(
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>& socket);

// True when a failed read or handshake means that the connection itself is gone.
bool IsConnectionLost(const boost::system::error_code& error);

}  // namespace Vesk::Net

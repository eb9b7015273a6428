#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Http/Server/Sessions/DrainingReceive.h"

namespace Vesk::Net {

// An accepted connection, bound to its server thread's I/O context by the concrete executor
// type rather than the type-erased default, which every operation on it would otherwise go
// through.
class ServerSocket
    : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type> {
public:
    using Base = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using Base::Base;

    // Takes over a descriptor that accept4 made non-blocking and close-on-exec. Asio is told so
    // rather than finding out with system calls of its own: it sets no mode before its first
    // operation, and, since no other descriptor shares the connection, the close needs no
    // reactor call.
    void Adopt(const boost::asio::ip::tcp& protocol, int descriptor, boost::system::error_code& error);

    // Receives what has arrived into the buffer through the operation, which stays with its owner.
    template <class Handler>
    void AsyncReceive(DrainingReceive<Handler>& operation, boost::asio::detail::reactor& reactor,
                      boost::asio::mutable_buffer buffer, Handler handler, bool waitForReport) {
        auto& impl = impl_.get_implementation();
        operation.Start(reactor, impl.socket_, impl.reactor_data_, buffer.data(), buffer.size(), std::move(handler),
                        true, waitForReport);
    }
};

}  // namespace Vesk::Net

#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <utility>

namespace Vesk::Net {

// The TCP socket under a client's WebSocket stream. It counts the writes started on it and
// tells its owner of each, so that the transport sees what the stream does on its own: a
// closing handshake that a read began (the server's close frame answered, a message refused),
// and whether a long message write still makes progress.
template <class Executor>
class WatchedSocket : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor> {
public:
    using Base = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
    using Base::Base;

    void OnWrite(std::function<void()> on_write) { on_write_ = std::move(on_write); }
    std::uint64_t WritesStarted() const { return writes_started_; }

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
        ++writes_started_;
        if (on_write_) on_write_();
        return Base::async_write_some(buffers, std::forward<WriteHandler>(handler));
    }

private:
    std::function<void()> on_write_;
    std::uint64_t writes_started_ = 0;
};

// The stream's end of a connection on such a socket is that of the plain socket.
template <class Executor>
void teardown(boost::beast::role_type role, WatchedSocket<Executor>& socket, boost::system::error_code& ec) {
    boost::beast::websocket::teardown(role, static_cast<typename WatchedSocket<Executor>::Base&>(socket), ec);
}

template <class Executor, class TeardownHandler>
void async_teardown(boost::beast::role_type role, WatchedSocket<Executor>& socket, TeardownHandler&& handler) {
    boost::beast::websocket::async_teardown(role, static_cast<typename WatchedSocket<Executor>::Base&>(socket),
                                            std::forward<TeardownHandler>(handler));
}

}  // namespace Vesk::Net

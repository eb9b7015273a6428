#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <utility>

#include "Http/Client/WebSocket/DrainingReadOp.h"

namespace Vesk::Net {

// The TCP socket under a client's WebSocket stream. It counts the writes started on it and
// tells its owner of each, so that the transport sees what the stream does on its own: a
// closing handshake that a read began (the server's close frame answered, a message refused),
// and whether a long message write still makes progress. Its receives count a short one as
// the socket drained (DrainingReadOp), so the read that follows a message waits for the
// reactor's report instead of first trying the empty socket.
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

    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
        return boost::asio::async_initiate<ReadHandler, void(boost::system::error_code, std::size_t)>(
            [this](auto&& ready, const MutableBufferSequence& into) { StartRead(into, ready); }, handler, buffers);
    }

private:
    template <class MutableBufferSequence, class ReadHandler>
    void StartRead(const MutableBufferSequence& buffers, ReadHandler& handler) {
        auto& impl = this->impl_.get_implementation();
        // Until Asio has set its own mode (the first operation does), and for what Asio completes
        // at once, its own receive.
        if ((impl.state_ & boost::asio::detail::socket_ops::non_blocking) == 0 ||
            boost::asio::buffer_size(buffers) == 0) {
            Base::async_read_some(buffers, std::move(handler));
            return;
        }
        if (reactor_ == nullptr) {
            reactor_ = &boost::asio::use_service<boost::asio::detail::reactor>(
                boost::asio::query(this->get_executor(), boost::asio::execution::context));
        }
        using Op = DrainingReadOp<MutableBufferSequence, std::decay_t<ReadHandler>, typename Base::executor_type>;
        Op::Start(*reactor_, impl.socket_, impl.reactor_data_, buffers, handler, this->impl_.get_executor());
    }

    boost::asio::detail::reactor* reactor_ = nullptr;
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

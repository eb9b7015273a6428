#pragma once

#include <boost/asio/io_context.hpp>
// After the context: the reactor's header needs the scheduler that io_context.hpp declares.
#include <boost/asio/detail/bind_handler.hpp>
#include <boost/asio/detail/buffer_sequence_adapter.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/memory.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>

#include <utility>

namespace Vesk::Net {

// Asio's socket receive with one difference: a receive that returns less than it asked for tells
// the reactor that the socket is drained, so the next one waits for the reactor's report instead
// of first trying the socket (Asio 1.74 counts a socket drained only at its end). A client that
// writes a message and waits for the answer thus makes one receive per answer instead of two; data
// that arrives after the short receive is reported by the edge-triggered reactor as before.
//
// Built on Asio's reactor operations of the version in use (Boost 1.74 on epoll); the allocation,
// work tracking and completion are those of Asio's own receive operation.
template <class MutableBuffers, class Handler, class IoExecutor>
class DrainingReadOp : public boost::asio::detail::reactor_op {
public:
    BOOST_ASIO_DEFINE_HANDLER_PTR(DrainingReadOp);

    DrainingReadOp(int socket, const MutableBuffers& buffers, Handler& handler, const IoExecutor& io_ex)
        : reactor_op(boost::system::error_code(), &DrainingReadOp::Perform, &DrainingReadOp::Complete),
          socket_(socket),
          buffers_(buffers),
          handler_(std::move(handler)),
          work_(handler_, io_ex) {}

    // Starts the receive on a socket that the reactor knows and that is in non-blocking mode.
    static void Start(boost::asio::detail::reactor& reactor, int socket,
                      boost::asio::detail::reactor::per_descriptor_data& descriptor, const MutableBuffers& buffers,
                      Handler& handler, const IoExecutor& io_ex) {
        const bool is_continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
        typename DrainingReadOp::ptr p = {boost::asio::detail::addressof(handler), ptr::allocate(handler), nullptr};
        p.p = new (p.v) DrainingReadOp(socket, buffers, handler, io_ex);
        reactor.start_op(boost::asio::detail::reactor::read_op, socket, descriptor, p.p, is_continuation, true);
        p.v = p.p = nullptr;
    }

private:
    using Buffers = boost::asio::detail::buffer_sequence_adapter<boost::asio::mutable_buffer, MutableBuffers>;

    static status Perform(reactor_op* base) {
        auto* self = static_cast<DrainingReadOp*>(base);
        Buffers buffers(self->buffers_);
        if (!boost::asio::detail::socket_ops::non_blocking_recv(self->socket_, buffers.buffers(), buffers.count(), 0,
                                                                true, self->ec_, self->bytes_transferred_)) {
            return not_done;
        }
        // An error is reported and nothing more is assumed of the socket.
        if (self->ec_) return done;
        return self->bytes_transferred_ < buffers.total_size() ? done_and_exhausted : done;
    }

    static void Complete(void* owner, boost::asio::detail::scheduler_operation* base,
                         const boost::system::error_code& /*ec*/, std::size_t /*bytes*/) {
        auto* self = static_cast<DrainingReadOp*>(base);
        ptr p = {boost::asio::detail::addressof(self->handler_), self, self};
        boost::asio::detail::handler_work<Handler, IoExecutor> work(std::move(self->work_));
        // The memory goes back before the call, which may start the next receive; the handler
        // (the true owner of that memory, perhaps) is moved out first.
        boost::asio::detail::binder2<Handler, boost::system::error_code, std::size_t> handler(
            self->handler_, self->ec_, self->bytes_transferred_);
        p.h = boost::asio::detail::addressof(handler.handler_);
        p.reset();
        if (owner == nullptr) return;  // destroyed with the context's queued work
        boost::asio::detail::fenced_block fence(boost::asio::detail::fenced_block::half);
        work.complete(handler, handler.handler_);
    }

    int socket_;
    MutableBuffers buffers_;
    Handler handler_;
    boost::asio::detail::handler_work<Handler, IoExecutor> work_;
};

}  // namespace Vesk::Net

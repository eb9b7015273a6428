#pragma once

#include <cstddef>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
// After the context: the reactor's header needs the scheduler that io_context.hpp declares.
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/error.hpp>

namespace Vesk::Net {

// One receive of whatever has arrived, as the reactor performs it, kept inside its owner (which has
// one such read at a time, so reading allocates nothing). It differs from Asio's own receive in
// two respects. A receive that returns less than it asked for tells the reactor the socket is
// drained, so the next one waits for the reactor's report instead of first trying the socket
// (Asio 1.74 counts a socket drained only at its end): a connection that sends a request and
// waits for its reply thus costs one receive per request instead of two. And the memory the bytes
// go to is asked of the handler only when the socket is tried (ReceiveArea; empty when there is
// none, and the receive then completes with no_memory having read nothing), and handed back when
// nothing was there (ReceiveAreaUnused), so a connection that waits holds none.
//
// Built on Asio's reactor operations of the version in use (Boost 1.74 on epoll).
template <class Handler>
class DrainingReceive : public boost::asio::detail::reactor_op {
public:
    DrainingReceive()
        : reactor_op(boost::system::error_code(), &DrainingReceive::Perform, &DrainingReceive::Complete) {}
    DrainingReceive(const DrainingReceive&) = delete;
    DrainingReceive& operator=(const DrainingReceive&) = delete;

    // Starts the receive on a socket registered with the reactor; the handler is called with the
    // error and the bytes received, on the reactor's context. With waitForReport the socket is not
    // tried first: only right after it was registered, in the same handler, since the reactor then
    // reports whatever is or will be there (a new connection's request has rarely arrived yet).
    void Start(boost::asio::detail::reactor& reactor, int socket,
               boost::asio::detail::reactor::per_descriptor_data& descriptor, Handler handler, bool isContinuation,
               bool waitForReport) {
        skipTry_ = waitForReport;
        ec_ = boost::system::error_code();
        bytes_transferred_ = 0;
        socket_ = socket;
        handler_ = std::move(handler);
        reactor.start_op(boost::asio::detail::reactor::read_op, socket, descriptor, this, isContinuation, true);
    }

private:
    static status Perform(reactor_op* base) {
        auto* self = static_cast<DrainingReceive*>(base);
        if (self->skipTry_) {
            // The try on starting: nothing is asked of the socket, the reactor's report is awaited.
            self->skipTry_ = false;
            return not_done;
        }
        const boost::asio::mutable_buffer area = self->handler_.ReceiveArea();
        if (area.size() == 0) {
            self->ec_ = boost::asio::error::no_memory;
            return done;
        }
        if (!boost::asio::detail::socket_ops::non_blocking_recv1(self->socket_, area.data(), area.size(), 0, true,
                                                                 self->ec_, self->bytes_transferred_)) {
            self->handler_.ReceiveAreaUnused();
            return not_done;
        }
        return self->ec_ || self->bytes_transferred_ < area.size() ? done_and_exhausted : done;
    }

    static void Complete(void* owner, boost::asio::detail::scheduler_operation* base, const boost::system::error_code&,
                         std::size_t) {
        auto* self = static_cast<DrainingReceive*>(base);
        // Taken out first: the handler may start the next receive, or hold the last reference to
        // the owner, whose member this operation is.
        Handler handler = std::move(self->handler_);
        if (owner == nullptr) return;  // destroyed with the context's queued work
        const boost::system::error_code error = self->ec_;
        const std::size_t bytes = self->bytes_transferred_;
        boost::asio::detail::fenced_block fence(boost::asio::detail::fenced_block::half);
        handler(error, bytes);
    }

    int socket_ = -1;
    bool skipTry_ = false;
    // Empty (moved from) while no receive is outstanding.
    Handler handler_{};
};

}  // namespace Vesk::Net

#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Http/Server/Sessions/DrainingReceive.h"

namespace Vesk::Net {

// A write that a thread makes on a connection of another server thread, which is not there to
// wait for the socket: for as long as one lives, the socket's synchronous writes on this thread
// wait for room themselves, each at most the progress bound (then timed_out), and give up
// (operation_aborted) once abandoned() says so. Anywhere else they never wait.
class ForeignWrite {
public:
    ForeignWrite(std::chrono::milliseconds progress, std::function<bool()> abandoned);
    ~ForeignWrite();
    ForeignWrite(const ForeignWrite&) = delete;
    ForeignWrite& operator=(const ForeignWrite&) = delete;

    // After a write on the descriptor that would block: true once it may be tried again,
    // false (with the error set) when the write is to end with the error it has.
    static bool WaitForRoom(int descriptor, boost::system::error_code& error,
                            std::chrono::steady_clock::time_point& deadline);

private:
    const std::chrono::milliseconds progress_;
    const std::function<bool()> abandoned_;
    ForeignWrite* const previous_;
};

// A write that a TLS session makes on its own thread, encrypting a reply record by record: the
// records must leave whole and in order, and nothing may wait. For as long as one lives, the
// socket's synchronous writes on this thread send what the socket takes now; what it does not
// take, and everything written after that, is appended to the spill and counted as written. The
// owner sends the spill asynchronously before anything else is written.
class SpillingWrite {
public:
    explicit SpillingWrite(std::string& spill);
    ~SpillingWrite();
    SpillingWrite(const SpillingWrite&) = delete;
    SpillingWrite& operator=(const SpillingWrite&) = delete;

    // The one in effect on this thread, if any.
    static SpillingWrite* Current();

    // Keeps what the socket did not take of the buffers, from the first skip bytes on.
    template <class ConstBufferSequence>
    void Keep(const ConstBufferSequence& buffers, std::size_t skip) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const boost::asio::const_buffer buffer(*it);
            const std::size_t part = skip < buffer.size() ? skip : buffer.size();
            skip -= part;
            spill_.append(static_cast<const char*>(buffer.data()) + part, buffer.size() - part);
        }
    }
    // Once something waits in the spill, everything after it must wait behind it.
    bool Spilling() const { return !spill_.empty(); }

private:
    std::string& spill_;
    SpillingWrite* const previous_;
};

// An accepted connection, bound to its server thread's I/O context by the concrete executor
// type rather than the type-erased default, which every operation on it would otherwise go
// through.
class ServerSocket
    : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type> {
public:
    using Base = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using Base::Base;
    using Base::write_some;

    // Writes what the socket takes now, would_block when it takes nothing; within a
    // ForeignWrite it waits for room as that says (also as the next layer of a TLS stream).
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& error) {
        if (SpillingWrite* const spilling = SpillingWrite::Current()) return SpillSome(*spilling, buffers, error);
        std::chrono::steady_clock::time_point deadline{};
        for (;;) {
            const std::size_t written = Base::write_some(buffers, error);
            if (!error || !ForeignWrite::WaitForRoom(native_handle(), error, deadline)) return written;
        }
    }

    // Within a SpillingWrite: the socket takes what it can, the spill the rest; all counted.
    template <class ConstBufferSequence>
    std::size_t SpillSome(SpillingWrite& spilling, const ConstBufferSequence& buffers, boost::system::error_code& error) {
        const std::size_t size = boost::asio::buffer_size(buffers);
        std::size_t written = 0;
        if (!spilling.Spilling()) {
            written = Base::write_some(buffers, error);
            if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
                error.clear();
                written = 0;
            }
            if (error) return written;
        }
        spilling.Keep(buffers, written);
        return size;
    }

    // Takes over a descriptor that accept4 made non-blocking and close-on-exec. Asio is told so
    // rather than finding out with system calls of its own: it sets no mode before its first
    // operation, and, since no other descriptor shares the connection, the close needs no
    // reactor call.
    void Adopt(const boost::asio::ip::tcp& protocol, int descriptor, boost::system::error_code& error);

    // Receives what has arrived, into the area the handler gives once there is something, through
    // the operation, which stays with its owner.
    template <class Handler>
    void AsyncReceive(DrainingReceive<Handler>& operation, boost::asio::detail::reactor& reactor, Handler handler,
                      bool waitForReport) {
        auto& impl = impl_.get_implementation();
        operation.Start(reactor, impl.socket_, impl.reactor_data_, std::move(handler), true, waitForReport);
    }
};

}  // namespace Vesk::Net

#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/uio.h>

#include <cstddef>

#include "Http/Client/HttpClient/ThrowingStreamCalls.h"

namespace Vesk::Net {

// The TCP socket of a client connection with reads and writes that really end after the
// send or receive time-out (Asio's own synchronous calls wait without a limit once the
// socket is non-blocking). Used directly and as the next layer of the TLS stream. A wait
// that runs out fails with ETIMEDOUT; writes never raise SIGPIPE.
class TimedSocket : public ThrowingStreamCalls<TimedSocket> {
public:
    using ThrowingStreamCalls::read_some;
    using ThrowingStreamCalls::write_some;
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;
    using lowest_layer_type = socket_type::lowest_layer_type;
    using next_layer_type = socket_type;

    explicit TimedSocket(boost::asio::io_context& context) : socket_(context) {}

    socket_type& socket() { return socket_; }
    next_layer_type& next_layer() { return socket_; }
    lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
    executor_type get_executor() { return socket_.get_executor(); }

    // Limits of one wait for readiness, in milliseconds.
    void SetWaitLimits(int send_ms, int receive_ms) {
        send_ms_ = send_ms;
        receive_ms_ = receive_ms;
    }
    int send_limit() const { return send_ms_; }
    int receive_limit() const { return receive_ms_; }

    // Whether SO_SNDTIMEO/SO_RCVTIMEO already hold these values on the current descriptor,
    // so that a kept connection does not set them again on every exchange.
    bool OptionsApplied(int send_ms, int receive_ms) {
        return applied_fd_ == socket_.native_handle() && applied_send_ms_ == send_ms &&
               applied_receive_ms_ == receive_ms;
    }
    void MarkOptionsApplied(int send_ms, int receive_ms) {
        applied_fd_ = socket_.native_handle();
        applied_send_ms_ = send_ms;
        applied_receive_ms_ = receive_ms;
    }
    void ForgetOptions() { applied_fd_ = -1; }

    // True when the descriptor has something to read at this moment: data, the peer's end
    // or an error. Reads nothing.
    bool Readable();

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& error) {
        IoVector vector;
        Collect(buffers, vector);
        return Receive(vector, error);
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& error) {
        IoVector vector;
        Collect(buffers, vector);
        return Transmit(vector, error);
    }

private:
    static constexpr std::size_t kMaxPieces = 16;
    struct IoVector {
        iovec pieces[kMaxPieces];
        std::size_t count = 0;
        std::size_t total = 0;
    };

    template <class BufferSequence>
    static void Collect(const BufferSequence& buffers, IoVector& vector) {
        auto it = boost::asio::buffer_sequence_begin(buffers);
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (; it != end && vector.count < kMaxPieces; ++it) {
            const boost::asio::const_buffer piece(*it);
            if (piece.size() == 0) continue;
            vector.pieces[vector.count].iov_base = const_cast<void*>(piece.data());
            vector.pieces[vector.count].iov_len = piece.size();
            vector.total += piece.size();
            ++vector.count;
        }
    }

    std::size_t Receive(IoVector& vector, boost::system::error_code& error);
    std::size_t Transmit(IoVector& vector, boost::system::error_code& error);
    // Waits until the descriptor is ready for events or the limit has passed.
    bool Wait(short events, int limit_ms, boost::system::error_code& error);

    socket_type socket_;
    int send_ms_ = 15000;
    int receive_ms_ = 15000;
    int applied_fd_ = -1;
    int applied_send_ms_ = 0;
    int applied_receive_ms_ = 0;
    // After a write the answer is rarely there yet: wait first instead of a receive that
    // would only say "not yet".
    bool wait_before_receive_ = false;
};

}  // namespace Vesk::Net

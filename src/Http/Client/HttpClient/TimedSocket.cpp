#include "Http/Client/HttpClient/TimedSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace Vesk::Net {
namespace {
boost::system::error_code SystemError(int value) { return {value, boost::system::system_category()}; }
}  // namespace

bool TimedSocket::Wait(short events, int limit_ms, boost::system::error_code& error) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    pollfd entry{socket_.native_handle(), events, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int rc = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0) return true;  // ready, or an error the next call reports
        if (rc == 0) {
            error = SystemError(ETIMEDOUT);
            return false;
        }
        if (errno != EINTR) {
            error = SystemError(errno);
            return false;
        }
    }
}

bool TimedSocket::Readable() {
    pollfd entry{socket_.native_handle(), POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&entry, 1, 0);
        if (rc >= 0) return rc > 0;
        if (errno != EINTR) return true;  // a descriptor poll cannot watch is no use either
    }
}

std::size_t TimedSocket::Receive(IoVector& vector, boost::system::error_code& error) {
    error.clear();
    if (!socket_.is_open()) {
        error = boost::asio::error::bad_descriptor;
        return 0;
    }
    if (vector.total == 0) return 0;
    if (wait_before_receive_) {
        wait_before_receive_ = false;
        if (!Wait(POLLIN, receive_ms_, error)) return 0;
    }
    for (;;) {
        msghdr message{};
        message.msg_iov = vector.pieces;
        message.msg_iovlen = vector.count;
        const ssize_t n = ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            error = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = SystemError(errno);
            return 0;
        }
        if (!Wait(POLLIN, receive_ms_, error)) return 0;
    }
}

std::size_t TimedSocket::Transmit(IoVector& vector, boost::system::error_code& error) {
    error.clear();
    if (!socket_.is_open()) {
        error = boost::asio::error::bad_descriptor;
        return 0;
    }
    if (vector.total == 0) return 0;
    for (;;) {
        msghdr message{};
        message.msg_iov = vector.pieces;
        message.msg_iovlen = vector.count;
        const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            wait_before_receive_ = true;
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = SystemError(errno);
            return 0;
        }
        if (!Wait(POLLOUT, send_ms_, error)) return 0;
    }
}

}  // namespace Vesk::Net

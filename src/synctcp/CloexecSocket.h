#pragma once

// Asio opens and accepts sockets without close-on-exec; a process the host starts must not
// keep the subsystem's ports or connections open.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Vesk::Net {

// Hands a new descriptor to the socket, or closes it and throws with what leading the text.
template <class Socket>
void AssignOrThrow(Socket& socket, const boost::asio::ip::tcp& protocol, int descriptor, const char* what) {
    if (descriptor < 0) {
        throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), what);
    }
    boost::system::error_code error;
    socket.assign(protocol, descriptor, error);
    if (error) {
        ::close(descriptor);
        throw boost::system::system_error(error, what);
    }
}

// Opens a TCP socket or acceptor for the protocol, close-on-exec from the start. Throws like
// Asio's own open, with "open" leading the text.
template <class Socket>
void OpenCloexec(Socket& socket, const boost::asio::ip::tcp& protocol) {
    AssignOrThrow(socket, protocol, ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol()),
                  "open");
}

// Gives target a close-on-exec duplicate of source's descriptor.
template <class Socket>
void AssignDuplicate(Socket& target, Socket& source, const boost::asio::ip::tcp& protocol) {
    AssignOrThrow(target, protocol, ::fcntl(source.native_handle(), F_DUPFD_CLOEXEC, 0), "dup");
}

// Takes a connection that waits on a non-blocking listening socket, close-on-exec and
// non-blocking from the start (Asio's accept would need a call for each). Returns -1 with the
// error when none was taken: would_block when nothing waits any more.
inline int AcceptCloexec(int listener, boost::system::error_code& error) {
    for (;;) {
        const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) return descriptor;
        if (errno == EINTR) continue;
        // A connection that went away before it was taken is nothing to report.
        const int failure = errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO ? EAGAIN : errno;
        error = boost::system::error_code(failure, boost::system::system_category());
        return -1;
    }
}

}  // namespace Vesk::Net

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

// Opens a TCP socket or acceptor for the protocol, close-on-exec from the start. Throws like
// Asio's own open, with "open" leading the text.
template <class Socket>
void OpenCloexec(Socket& socket, const boost::asio::ip::tcp& protocol) {
    const int descriptor = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
    if (descriptor < 0) {
        throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), "open");
    }
    boost::system::error_code error;
    socket.assign(protocol, descriptor, error);
    if (error) {
        ::close(descriptor);
        throw boost::system::system_error(error, "open");
    }
}

// Gives target a close-on-exec duplicate of source's descriptor. Throws like Asio's assign.
template <class Socket>
void AssignDuplicate(Socket& target, Socket& source) {
    const int descriptor = ::fcntl(source.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), "dup");
    }
    boost::system::error_code error;
    target.assign(source.local_endpoint().protocol(), descriptor, error);
    if (error) {
        ::close(descriptor);
        throw boost::system::system_error(error, "assign");
    }
}

// For a descriptor that Asio's accept made; close-on-exec is the only descriptor flag.
inline void SetCloseOnExec(int descriptor) { ::fcntl(descriptor, F_SETFD, FD_CLOEXEC); }

}  // namespace Vesk::Net

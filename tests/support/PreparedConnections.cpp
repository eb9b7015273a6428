/*
 * Opens TCP sockets in the constructor and keeps them in fds_, so that ConnectAll later needs no
 * new descriptor on the client side.
 */
#include "support/PreparedConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VeskTest {

PreparedConnections::PreparedConnections(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            // The sockets made so far stay in fds_, and the destructor still closes them.
            ready_ = false;
            return;
        }
        fds_.push_back(fd);
    }
}

PreparedConnections::~PreparedConnections() {
    for (int fd : fds_) ::close(fd);
}

std::size_t PreparedConnections::ConnectAll(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t connected = 0;
    // The listener's backlog completes the handshake whether or not the server accepts.
    for (int fd : fds_) {
        // The sockets are blocking, so each connect succeeds or fails before the next one begins.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) ++connected;
    }
    return connected;
}

}  // namespace VeskTest

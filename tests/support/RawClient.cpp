#include "support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace VeskTest {

bool RawClient::Connect(unsigned short port) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Must come before connect, because the TCP window scale is settled in the handshake. Zero
    // keeps the system's default size.
    if (receiveBuffer_ > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof(receiveBuffer_));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        Close();
        return false;
    }
    return true;
}

bool RawClient::Send(const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a
        // SIGPIPE that would end the test process. A call may take only part of the bytes, hence
        // the offset.
        const ssize_t n = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        offset += static_cast<std::size_t>(n);
    }
    return true;
}

long RawClient::ReadSome(std::string& into, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed on every turn, so interrupted calls do not extend the
        // wait.
        if (left.count() <= 0) return -1;
        pollfd waited{fd_, POLLIN, 0};
        const int ready = ::poll(&waited, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        // A reset counts as closed, like an orderly end where recv returns 0.
        if (n < 0) return errno == ECONNRESET ? 0 : -1;
        into.append(buffer, static_cast<std::size_t>(n));
        return n;
    }
}

std::string RawClient::ReadUntil(const std::string& marker, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    // Searches the whole text again after each read, because a marker can arrive split over two
    // reads.
    while (received.find(marker) == std::string::npos) {
        if (ReadSome(received, deadline) <= 0) break;
    }
    return received;
}

bool RawClient::WaitForClose(std::string& received, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const long n = ReadSome(received, deadline);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

void RawClient::ShutdownWrite() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void RawClient::Reset() {
    if (fd_ < 0) return;
    // Lingering on with zero seconds makes close drop unsent data and send a reset.
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    Close();
}

void RawClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace VeskTest

/*
 * Hands out received bytes in chunks of the size the request needs next, from a buffer that is
 * topped up without blocking. Wanted gives the size, TakeChunk the bytes, and an error met by a
 * top-up waits in pending until the buffer is empty.
 */
#include "synctcp/AccecptSocket.h"

#include <boost/asio/error.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Vesk::Net {

AccecptSocket::~AccecptSocket() { CloseSocket(); }

void AccecptSocket::Reset() {
    request.head.bodyLength = -1;
    request.data.clear();
    headLength = 0;
}

void AccecptSocket::CloseSocket() {
    if (!socket.is_open()) return;
    boost::system::error_code ignored;
    socket.close(ignored);
}

std::size_t AccecptSocket::Wanted() const {
    if (request.head.bodyLength < 0) return kSyncTcpHeadSize - headLength;
    // A body of 5000 bytes is asked for as 2048, 2048 and 904; once it is complete the answer is
    // 0.
    return std::min(static_cast<std::size_t>(request.head.bodyLength) - request.data.size(), kBufferSize);
}

AccecptSocket::Take AccecptSocket::TakeChunk(std::size_t wanted, const char*& data, std::size_t& size,
                                             boost::system::error_code& error) {
    // An empty buffer is not topped up, so the caller gets Empty without a system call.
    if (end - begin < wanted && end > begin && !pending) TopUp();
    const std::size_t staged = end - begin;
    if (staged == 0 && wanted > 0) {
        if (!pending) return Take::Empty;
        error = pending;
        return Take::Failed;
    }
    // The chunk points into readAhead and holds only until the next top-up or receive overwrites
    // it.
    data = readAhead + begin;
    size = std::min(wanted, staged);
    begin += size;
    if (begin == end) begin = end = 0;
    return Take::Chunk;
}

void AccecptSocket::TopUp() {
    // A receive now would give what is here and what has arrived since, up to the size wanted.
    std::memmove(readAhead, readAhead + begin, end - begin);
    end -= begin;
    begin = 0;
    ssize_t got;
    do {
        // Some room must be left: a recv of length zero returns 0, which would pass for the end of
        // the stream.
        got = ::recv(socket.native_handle(), readAhead + end, kBufferSize - end, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        end += static_cast<std::size_t>(got);
    } else if (got == 0) {
        pending = boost::asio::error::eof;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        pending = boost::system::error_code(errno, boost::system::system_category());
    }
}

}  // namespace Vesk::Net

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <string>

#include "platform/WinError.h"
#include "synctcp/SyncTcpOutput.h"
#include "synctcp/TCPSyncClient.h"
#include "synctcp/TcpFrame.h"

namespace Vesk::Net {
namespace {

const std::string kSendData = "Vesk::Net::CTCPSyncClient::SendData";
// A reply body grows with what arrives rather than with what its header announces.
constexpr std::size_t kFirstBodyPiece = 64 * 1024;

// A blocking call that ran out of its socket time-out says EAGAIN on Linux.
boost::system::error_code SocketError(int value) {
    if (value == EAGAIN || value == EWOULDBLOCK) value = ETIMEDOUT;
    return {value, boost::system::system_category()};
}

}  // namespace

int CTCPSyncClient::SendData(SyncTcpClientReplyInfo& reply, const SyncTcpClientSendInfo& request) {
    try {
        std::string frame;
        if (!CombineTcpMsg(frame, request)) {
            SyncTcpOutput::Line(kSendData + "190socket error data of " + std::to_string(request.data.size()) +
                                " bytes does not fit in one frame");
            return -6;
        }
        boost::system::error_code error;
        std::size_t sent = 0;
        if (!SendAll(frame, error, sent)) {
            SyncTcpOutput::Line(error.message() + ",len:" + std::to_string(frame.size()) + ",writelen" +
                                std::to_string(sent));
            return Platform::ToWindowsError(error);
        }
        if (!WaitReadable()) {
            SyncTcpOutput::Line("read timeout");
            return -3;
        }
        std::string head(kSyncTcpHeadSize, '\0');
        std::size_t received = 0;
        if (!ReceiveAll(&head[0], head.size(), error, received)) {
            SyncTcpOutput::Line(error.message() + ", len:" + std::to_string(received));
            return Platform::ToWindowsError(error);
        }
        SyncTcpHead decoded;
        if (!ParseTcpHead(decoded, head)) {
            SyncTcpOutput::Line(kSendData + "144, error socket data:" + head);
            return -4;
        }
        std::string body;
        const int result = ReceiveBody(body, static_cast<std::size_t>(decoded.bodyLength));
        if (result != 0) return result;
        reply.data = std::move(body);
        return 0;
    } catch (const std::exception& e) {
        SyncTcpOutput::Line(kSendData + "190socket error " + e.what());
        return -6;
    }
}

bool CTCPSyncClient::SendAll(const std::string& frame, boost::system::error_code& error, std::size_t& sent) {
    const int descriptor = socket_.native_handle();
    while (sent < frame.size()) {
        const ssize_t n = ::send(descriptor, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            error = SocketError(errno);
            return false;
        }
    }
    return true;
}

bool CTCPSyncClient::WaitReadable() {
    using Clock = std::chrono::steady_clock;
    const int limit = param_.recvTimeout > 0 ? param_.recvTimeout : -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(limit, 0));
    pollfd entry{socket_.native_handle(), POLLIN, 0};
    for (;;) {
        int wait = -1;
        if (limit >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int rc = ::poll(&entry, 1, wait);
        if (rc > 0) return true;
        if (rc == 0) return false;
        // Any failure but an interruption is left to the receive to report.
        if (errno != EINTR) return true;
    }
}

std::size_t CTCPSyncClient::ReceiveSome(char* data, std::size_t size, boost::system::error_code& error) {
    const int descriptor = socket_.native_handle();
    for (;;) {
        const ssize_t n = ::recv(descriptor, data, size, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            error = boost::asio::error::eof;
            return 0;
        }
        if (errno != EINTR) {
            error = SocketError(errno);
            return 0;
        }
    }
}

bool CTCPSyncClient::ReceiveAll(char* data, std::size_t size, boost::system::error_code& error, std::size_t& received) {
    while (received < size) {
        received += ReceiveSome(data + received, size - received, error);
        if (error) return false;
    }
    return true;
}

int CTCPSyncClient::ReceiveBody(std::string& body, std::size_t length) {
    std::size_t received = 0;
    while (received < length) {
        if (received == body.size()) body.resize(std::min(length, std::max(received * 2, kFirstBodyPiece)));
        boost::system::error_code error;
        received += ReceiveSome(&body[received], body.size() - received, error);
        if (error) {
            SyncTcpOutput::Line(error.message());
            return Platform::ToWindowsError(error);
        }
    }
    body.resize(length);
    return 0;
}

}  // namespace Vesk::Net

/*
 * Carries one request and its reply over the socket that Connect opened. SendData builds the
 * frame, sends it, waits for the first reply bytes, gathers and checks the header, then reads the
 * body. SendAll and ReceiveSome try the system call first and wait in poll only when the socket is
 * not ready. The time-outs bound each single wait, not the whole exchange, so a peer that keeps
 * sending a little can stretch it.
 */
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include "platform/WinError.h"
#include "synctcp/SyncTcpOutput.h"
#include "synctcp/TCPSyncClient.h"
#include "synctcp/TcpFrame.h"

namespace Vesk::Net {
namespace {

const std::string kSendData = "Vesk::Net::CTCPSyncClient::SendData";
// The first receive takes the header and, for a small reply, its data as well.
constexpr std::size_t kFirstReceive = 4096;
// A reply body grows with what arrives rather than with what its header announces.
constexpr std::size_t kFirstBodyPiece = 64 * 1024;

boost::system::error_code SystemError(int value) { return {value, boost::system::system_category()}; }

}  // namespace

// Needs a successful Connect first. reply is written only after the whole body has arrived, so a
// failed call leaves it as it was.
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
        // The readiness wait: the reply's first bytes within the receive time-out.
        if (!Wait(POLLIN, param_.recvTimeout)) {
            SyncTcpOutput::Line("read timeout");
            return -3;
        }
        // The header, from as many receives as it takes.
        char first[kFirstReceive];
        std::size_t received = 0;
        while (received < kSyncTcpHeadSize) {
            // Asks for all the room left in first, so body bytes may come along. On an error
            // ReceiveSome returns 0, which keeps the count right for the message.
            received += ReceiveSome(first + received, sizeof(first) - received, error);
            if (error) {
                SyncTcpOutput::Line(error.message() + ", len:" + std::to_string(std::min(received, kSyncTcpHeadSize)));
                return Platform::ToWindowsError(error);
            }
        }
        const std::string head(first, kSyncTcpHeadSize);
        SyncTcpHead decoded;
        if (!ParseTcpHead(decoded, head)) {
            SyncTcpOutput::Line(kSendData + "144, error socket data:" + head);
            return -4;
        }
        // Bytes after the reply frame, which a server should not send, are not looked at.
        const auto length = static_cast<std::size_t>(decoded.bodyLength);
        // The part of the body that is already here: with 132 bytes received and a length of 100,
        // early is 100 and ReceiveBody has nothing left to read. The min drops bytes beyond the
        // frame.
        const std::size_t early = std::min(received - kSyncTcpHeadSize, length);
        std::string body(first + kSyncTcpHeadSize, early);
        const int result = ReceiveBody(body, length, early);
        if (result != 0) return result;
        reply.data = std::move(body);
        return 0;
    } catch (const std::exception& e) {
        SyncTcpOutput::Line(kSendData + "190socket error " + e.what());
        return -6;
    }
}

// The deadline is a point in time, so a poll restarted after a signal waits only for the
// remainder.
bool CTCPSyncClient::WaitUntil(short events, std::optional<std::chrono::steady_clock::time_point> deadline,
                               short* revents) {
    pollfd entry{socket_, events, 0};
    for (;;) {
        int wait = -1;
        if (deadline) {
            // Cast down to whole milliseconds: with less than one left, or a deadline already
            // passed, poll looks once without waiting, and a ready socket still counts.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now())
                    .count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int rc = ::poll(&entry, 1, wait);
        if (revents != nullptr) *revents = entry.revents;
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return true;
    }
}

bool CTCPSyncClient::Wait(short events, int limit_ms) {
    if (limit_ms <= 0) return WaitUntil(events, std::nullopt);
    return WaitUntil(events, std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms));
}

// sent is the caller's and must start at 0; it also tells how much went out before a failure. Each
// partial send moves it on, and sendTimeout starts anew with every wait.
bool CTCPSyncClient::SendAll(const std::string& frame, boost::system::error_code& error, std::size_t& sent) {
    while (sent < frame.size()) {
        // MSG_NOSIGNAL makes a connection closed by the peer an EPIPE error instead of a SIGPIPE,
        // which would by default end the process.
        const ssize_t n = ::send(socket_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!Wait(POLLOUT, param_.sendTimeout)) {
                error = SystemError(ETIMEDOUT);
                return false;
            }
        } else if (errno != EINTR) {
            error = SystemError(errno);
            return false;
        }
    }
    return true;
}

// Returns as soon as some bytes are there, or 0 with error set. size must not be 0, since recv
// would then return 0 and be taken for the peer's close.
std::size_t CTCPSyncClient::ReceiveSome(char* data, std::size_t size, boost::system::error_code& error) {
    for (;;) {
        const ssize_t n = ::recv(socket_, data, size, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            error = boost::asio::error::eof;
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!Wait(POLLIN, param_.recvTimeout)) {
                error = SystemError(ETIMEDOUT);
                return 0;
            }
        } else if (errno != EINTR) {
            error = SystemError(errno);
            return 0;
        }
    }
}

// On entry body must hold exactly the received bytes, as SendData passes it.
int CTCPSyncClient::ReceiveBody(std::string& body, std::size_t length, std::size_t received) {
    while (received < length) {
        // Grows only when full, so the receive below has room. For a length of 200000 with 4064
        // bytes here, the size goes to 65536, 131072 and 200000; capped at length, it never reads
        // past the frame.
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

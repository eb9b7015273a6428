/*
 * Opens the client's connection: the address is resolved, a non-blocking connect is started and
 * waited for until a deadline, and the socket options are set. Connect drives these steps and
 * returns 0, a negative result of its own or a Windows error code. The descriptor in socket_ is
 * shared with the exchange that follows a successful Connect. closed_ records that it was given
 * up, so that Disconnect, CheckDeadline and the destructor close it only once.
 */
#include "synctcp/TCPSyncClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <exception>

#include "platform/WinError.h"
#include "synctcp/SyncTcpOutput.h"

namespace Vesk::Net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

boost::system::error_code SystemError(int value) { return {value, boost::system::system_category()}; }

// Throws instead of returning an error; Connect catches it and returns -6.
void SetOption(int descriptor, int name, const void* value, socklen_t size) {
    if (::setsockopt(descriptor, SOL_SOCKET, name, value, size) != 0) {
        throw boost::system::system_error(SystemError(errno), "set_option");
    }
}

}  // namespace

CTCPSyncClient::CTCPSyncClient(const TcpClientConnectParam& param) : param_(param) {}

// Covers the paths on which Connect fails and leaves the socket open, as after a refused connect.
CTCPSyncClient::~CTCPSyncClient() {
    if (!closed_ && socket_ >= 0) ::close(socket_);
}

void CTCPSyncClient::Disconnect() {
    if (closed_ || socket_ < 0) return;
    ::close(socket_);
    // socket_ keeps its old number, which the system may give to another descriptor, so this flag
    // must stop any second close.
    closed_ = true;
}

int CTCPSyncClient::Resolve(tcp::endpoint& endpoint) {
    boost::system::error_code error;
    const net::ip::address address = net::ip::make_address(param_.ip, error);
    // A numeric address, IPv4 or IPv6, needs no lookup.
    if (!error) {
        endpoint = tcp::endpoint(address, param_.port);
        return 0;
    }
    // No time limit; a name is connected at the first of its addresses only.
    net::io_context io(1);
    tcp::resolver resolver(io);
    const auto endpoints =
        resolver.resolve(param_.ip, std::to_string(param_.port), tcp::resolver::address_configured, error);
    if (error) return Platform::ToWindowsError(error);
    if (endpoints.empty()) return -9;
    endpoint = endpoints.begin()->endpoint();
    return 0;
}

int CTCPSyncClient::Connect() {
    try {
        tcp::endpoint endpoint;
        const int resolved = Resolve(endpoint);
        if (resolved != 0) return resolved;

        // The deadline counts from here, after the name is resolved.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(param_.connectTimeout);
        // Non-blocking, so that connect returns at once with EINPROGRESS and the deadline can be
        // kept by the wait below.
        socket_ = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (socket_ < 0) {
            OnConnect(SystemError(errno));
            return Platform::ToWindowsError(connectResult_);
        }
        if (::connect(socket_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
            if (errno != EINPROGRESS) {
                OnConnect(SystemError(errno));
                return Platform::ToWindowsError(connectResult_);
            }
            short revents = 0;
            // False means that the deadline passed; the socket is then closed and the result is
            // "would block".
            if (!WaitUntil(POLLOUT, deadline, &revents)) {
                CheckDeadline();
                return Platform::kWsaWouldBlock;
            }
            // Writable alone is a completed connect; anything else carries the connect's error.
            int failure = 0;
            // Compared as a whole and not tested for the one bit: a refused connect reports
            // POLLOUT together with POLLERR and POLLHUP. SO_ERROR then holds the reason.
            if (revents != POLLOUT) {
                socklen_t size = sizeof(failure);
                if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
            }
            if (failure != 0) {
                OnConnect(SystemError(failure));
                return Platform::ToWindowsError(connectResult_);
            }
        }
        connectResult_.clear();
        // A failure here throws, so Connect returns -6 although the connection was made; the
        // destructor then closes the socket.
        SetSocketOptions();
        return 0;
    } catch (const std::exception& e) {
        SyncTcpOutput::Line(std::string("socket error ") + e.what());
        return -6;
    }
}

void CTCPSyncClient::OnConnect(const boost::system::error_code& error) {
    connectResult_ = error;
    if (error) SyncTcpOutput::Line("Vesk::Net::CTCPSyncClient::OnConnect278,socket error:" + error.message());
}

void CTCPSyncClient::CheckDeadline() {
    // The connect did not complete in time: it is abandoned with its socket.
    ::close(socket_);
    // Keeps Disconnect and the destructor from closing the same number again.
    closed_ = true;
}

void CTCPSyncClient::SetSocketOptions() {
    // A close after the exchange resets the connection instead of leaving it in TIME_WAIT.
    const linger reset{1, 0};
    SetOption(socket_, SO_LINGER, &reset, sizeof(reset));
    const int on = 1;
    SetOption(socket_, SO_KEEPALIVE, &on, sizeof(on));
}

}  // namespace Vesk::Net

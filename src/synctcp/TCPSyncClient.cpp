#include "synctcp/TCPSyncClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <exception>
#include <string>

#include "platform/WinError.h"
#include "synctcp/CloexecSocket.h"
#include "synctcp/SyncTcpOutput.h"

namespace Vesk::Net {
namespace {

timeval ToTimeval(int milliseconds) {
    timeval value{};
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    return value;
}

}  // namespace

CTCPSyncClient::CTCPSyncClient(const TcpClientConnectParam& param)
    : param_(param), io_(1), socket_(io_.get_executor()), deadline_(io_.get_executor()) {}

CTCPSyncClient::~CTCPSyncClient() {
    if (!closed_ && socket_.is_open()) {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
}

void CTCPSyncClient::Disconnect() {
    if (closed_ || !socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.close(ignored);
    closed_ = true;
}

int CTCPSyncClient::Connect() {
    namespace net = boost::asio;
    using tcp = net::ip::tcp;
    try {
        tcp::resolver resolver(io_);
        boost::system::error_code error;
        const auto endpoints =
            resolver.resolve(param_.ip, std::to_string(param_.port), tcp::resolver::address_configured, error);
        if (error) return Platform::ToWindowsError(error);
        if (endpoints.empty()) return -9;

        // The deadline counts from here, after the name is resolved.
        deadline_.expires_after(std::chrono::milliseconds(param_.connectTimeout));
        deadline_.async_wait([this](const boost::system::error_code& e) { CheckDeadline(e); });
        connectResult_ = net::error::would_block;
        const tcp::endpoint endpoint = endpoints.begin()->endpoint();
        OpenCloexec(socket_, endpoint.protocol());
        socket_.async_connect(endpoint, [this](const boost::system::error_code& e) { OnConnect(e); });
        while (connectResult_ == net::error::would_block && !timedOut_) {
            if (io_.run_one() == 0) break;
        }
        if (timedOut_ && !connectResult_) return Platform::kWsaWouldBlock;
        if (connectResult_ || timedOut_) return Platform::ToWindowsError(connectResult_);

        // Parks the timer; its cancelled wait never runs, the context is not run again.
        deadline_.expires_at(Timer::time_point::max());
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
    if (!socket_.is_open()) timedOut_ = true;
}

void CTCPSyncClient::CheckDeadline(const boost::system::error_code& error) {
    if (error) return;
    if (deadline_.expiry() <= std::chrono::steady_clock::now()) {
        boost::system::error_code ignored;
        socket_.close(ignored);
        timedOut_ = true;
        closed_ = true;
    }
    deadline_.expires_at(Timer::time_point::max());
}

void CTCPSyncClient::SetSocketOptions() {
    namespace net = boost::asio;
    // A close after the exchange resets the connection instead of leaving it in TIME_WAIT.
    socket_.set_option(net::socket_base::linger(true, 0));
    socket_.set_option(net::socket_base::keep_alive(true));
    const int descriptor = socket_.native_handle();
    const timeval send = ToTimeval(param_.sendTimeout);
    const timeval receive = ToTimeval(param_.recvTimeout);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
    // The exchange uses blocking calls bounded by these time-outs; the asynchronous connect
    // left the descriptor non-blocking.
    socket_.native_non_blocking(false);
}

}  // namespace Vesk::Net

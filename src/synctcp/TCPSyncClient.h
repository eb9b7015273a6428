#pragma once

// One exchange of SyncTcpClientSend: connect within a deadline, send one frame, wait for and
// read one reply frame. Lives for one call; everything runs on the caller's thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

#include "VeskNet/SyncTcp.h"

namespace Vesk::Net {

class CTCPSyncClient {
public:
    explicit CTCPSyncClient(const TcpClientConnectParam& param);
    ~CTCPSyncClient();
    CTCPSyncClient(const CTCPSyncClient&) = delete;
    CTCPSyncClient& operator=(const CTCPSyncClient&) = delete;

    // 0 when connected, else the call's result.
    int Connect();
    // 0 when the reply was received into reply, else the call's result.
    int SendData(SyncTcpClientReplyInfo& reply, const SyncTcpClientSendInfo& request);
    void Disconnect();

private:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                    boost::asio::wait_traits<std::chrono::steady_clock>,
                                                    boost::asio::io_context::executor_type>;

    void OnConnect(const boost::system::error_code& error);
    void CheckDeadline(const boost::system::error_code& error);
    void SetSocketOptions();

    // The blocking steps of the exchange; each reports a failure in error.
    bool SendAll(const std::string& frame, boost::system::error_code& error, std::size_t& sent);
    bool WaitReadable();
    std::size_t ReceiveSome(char* data, std::size_t size, boost::system::error_code& error);
    bool ReceiveAll(char* data, std::size_t size, boost::system::error_code& error, std::size_t& received);
    int ReceiveBody(std::string& body, std::size_t length);

    TcpClientConnectParam param_;
    boost::asio::io_context io_;
    Socket socket_;
    Timer deadline_;
    boost::system::error_code connectResult_;
    bool timedOut_ = false;
    bool closed_ = false;
};

}  // namespace Vesk::Net

#pragma once

// One exchange of SyncTcpClientSend: connect within a deadline, send one frame, wait for and
// read one reply frame. Lives for one call; everything runs on the caller's thread.
//
// The socket stays non-blocking from its creation to its close: the connect deadline and the
// send and receive time-outs are all waits in poll, which a descriptor of any value can use
// and which fail with ETIMEDOUT as a socket time-out would.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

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
    // Closes the socket; once connected, with a reset.
    void Disconnect();

private:
    // The server's address: a numeric one as it stands, a name through the resolver.
    int Resolve(boost::asio::ip::tcp::endpoint& endpoint);
    void OnConnect(const boost::system::error_code& error);
    void CheckDeadline();
    void SetSocketOptions();

    // The blocking steps of the exchange; each reports a failure in error.
    bool SendAll(const std::string& frame, boost::system::error_code& error, std::size_t& sent);
    std::size_t ReceiveSome(char* data, std::size_t size, boost::system::error_code& error);
    // Waits until the socket is ready for events or the deadline has passed (none: no limit);
    // false when the deadline passed. A failed wait is left to the next call to report.
    bool WaitUntil(short events, std::optional<std::chrono::steady_clock::time_point> deadline,
                   short* revents = nullptr);
    // The same for a time-out in milliseconds, where 0 or below waits without a limit.
    bool Wait(short events, int limit_ms);
    int ReceiveBody(std::string& body, std::size_t length, std::size_t received);

    TcpClientConnectParam param_;
    int socket_ = -1;
    boost::system::error_code connectResult_;
    bool closed_ = false;
};

}  // namespace Vesk::Net

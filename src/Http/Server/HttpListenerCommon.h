#pragma once

#include "Http/Server/ServerSocket.h"

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Http/Server/HttpListenerBase.h"
#include "Http/Server/StopSignal.h"

namespace Vesk::Net {

// The accept loop that the plain and TLS listeners share; each twin only makes its own kind of
// session for an accepted connection.
class HttpListenerCommon : public CHttpListenerBase, public std::enable_shared_from_this<HttpListenerCommon> {
public:
    HttpListenerCommon(const std::shared_ptr<boost::asio::io_context>& ioc, std::shared_ptr<StopSignal> stop,
                       const boost::asio::ip::tcp::endpoint& endpoint);
    virtual ~HttpListenerCommon();
    HttpListenerCommon(const HttpListenerCommon&) = delete;
    HttpListenerCommon& operator=(const HttpListenerCommon&) = delete;

    // Open, configure, bind and listen: 0, or 1 after logging the failed step.
    int Init();
    bool IsOpen() const { return acceptor_.is_open(); }
    // Starts the asynchronous accept loop.
    void DoAccept();
    // From now on a stop also closes the sessions that carry this listener's key; a listener
    // whose start was refused leaves the running server of the same key alone.
    void MarkRegistered() { registered_ = true; }
    int Stop() override;
    const std::string& ServerKey() const { return serverKey_; }

protected:
    // Makes, registers and starts the session of one accepted connection.
    virtual void StartSession(ServerSocket socket) = 0;

    const std::shared_ptr<boost::asio::io_context> ioc_;
    // The stop of the server, which every session of it shares.
    const std::shared_ptr<StopSignal> stop_;

private:
    void OnAccept(const boost::system::error_code& error, ServerSocket socket);
    int CloseAcceptor();

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retryTimer_;
    boost::asio::ip::tcp::endpoint endpoint_;
    std::string serverKey_;
    bool registered_ = false;
};

}  // namespace Vesk::Net

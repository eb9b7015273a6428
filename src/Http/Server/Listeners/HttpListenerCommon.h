#pragma once

#include "Http/Server/Listeners/ServerSocket.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "Http/Server/Listeners/HttpListenerBase.h"
#include "Http/Server/Listeners/ServerContexts.h"
#include "Http/Server/Calls/ServerState.h"

namespace Vesk::Net {

// The accept loop that the plain and TLS listeners share; each twin only makes its own kind of
// session for an accepted connection.
//
// One listening socket serves all of a server's threads: each thread's context accepts on a
// duplicate of its descriptor, so a connection goes to a thread that is free to take it, and
// lives there; a thread held up by a long host callback takes no new connection meanwhile.
class HttpListenerCommon : public CHttpListenerBase, public std::enable_shared_from_this<HttpListenerCommon> {
public:
    HttpListenerCommon(std::shared_ptr<ServerContexts> contexts, std::shared_ptr<ServerState> server,
                       const boost::asio::ip::tcp::endpoint& endpoint);
    virtual ~HttpListenerCommon();
    HttpListenerCommon(const HttpListenerCommon&) = delete;
    HttpListenerCommon& operator=(const HttpListenerCommon&) = delete;

    // The key "address:port" of the endpoint, with the address as the networking library prints it.
    static std::string KeyOf(const boost::asio::ip::tcp::endpoint& endpoint);

    // Open, configure, bind and listen: 0, or 1 after logging the failed step.
    int Init();
    bool IsOpen() const;
    // Starts the asynchronous accept loops.
    void DoAccept();
    // From now on a stop also closes the sessions that carry this listener's key; a listener
    // whose start was refused leaves the running server of the same key alone.
    void MarkRegistered() { registered_ = true; }
    int Stop() override;

protected:
    // Makes, registers and starts the session of one accepted connection; runs on the thread of
    // the context that accepted it.
    virtual void StartSession(const std::shared_ptr<ServerContext>& context, ServerSocket socket,
                              std::string peerAddress) = 0;

    const std::shared_ptr<ServerContexts> contexts_;
    // The key, stop and time-outs of the server, which every session of it shares.
    const std::shared_ptr<ServerState> server_;

private:
    class ContextAcceptor;

    // A failed accept is logged, but no more often than every pause: with descriptors short
    // every thread's accept fails at once.
    bool LogFailureNow();

    std::vector<std::shared_ptr<ContextAcceptor>> acceptors_;
    boost::asio::ip::tcp::endpoint endpoint_;
    std::atomic<std::chrono::steady_clock::rep> lastFailureLog_{0};
    bool registered_ = false;
};

}  // namespace Vesk::Net

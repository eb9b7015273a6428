#pragma once

#include "Http/Server/Listeners/ServerSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "Http/Server/Listeners/HttpListenerBase.h"
#include "Http/Server/Listeners/ServerContexts.h"
#include "Http/Server/Calls/ServerState.h"

namespace Vesk::Net {

// The accept loop that the plain and TLS listeners share; each twin only makes its own kind of
// session for an accepted connection.
//
// One thread of the listener's own accepts every connection, in a blocking accept, and hands
// it to the server thread that carries the fewest connections, where its session lives for its
// whole life. So a new connection wakes that one thread only, and the connections are spread
// evenly however they arrive. The accepting thread runs no handler and no host callback, so a
// callback that blocks its thread never stops accepting; a thread whose callback has run for
// long gets no new connection meanwhile. The listening socket is not registered with any
// thread's reactor: nothing else wakes for a new connection.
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
    bool IsOpen() const { return descriptor_ >= 0; }
    // Starts the accepting thread; false when it cannot be made (logged) or the listener has
    // been stopped already.
    bool DoAccept();
    // From now on a stop also closes the sessions that carry this listener's key; a listener
    // whose start was refused leaves the running server of the same key alone.
    void MarkRegistered() { registered_ = true; }
    // Ends accepting (the accepting thread is joined), closes the server's sessions and the
    // listening socket. Connections handed to a thread and not yet started there are closed
    // when that thread next runs.
    int Stop() override;

protected:
    // Makes, registers and starts the session of one accepted connection; runs on the thread of
    // the context it was handed to.
    virtual void StartSession(const std::shared_ptr<ServerContext>& context, ServerSocket socket,
                              std::string peerAddress) = 0;

    const std::shared_ptr<ServerContexts> contexts_;
    // The key, stop and time-outs of the server, which every session of it shares.
    const std::shared_ptr<ServerState> server_;

private:
    class Handover;

    void AcceptLoop();
    void HandOver(int descriptor, const boost::asio::ip::tcp::endpoint& peer);
    // On the context's thread: the session of a connection handed over.
    void StartHandedOver(const std::shared_ptr<ServerContext>& context, int descriptor,
                         const boost::asio::ip::tcp::endpoint& peer, std::string peerAddress);
    // After an accept failure that a new accept at once would meet again: a pause, cut short by
    // the stop.
    void Pause();
    // A failed accept is logged, but no more often than every pause.
    bool LogFailureNow();

    int descriptor_ = -1;
    boost::asio::ip::tcp::endpoint endpoint_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    // Orders the start of accepting and the stop, which may come from another thread.
    std::mutex lifecycleMutex_;
    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
    // Touched by the accepting thread only.
    std::size_t nextContext_ = 0;
    std::chrono::steady_clock::time_point lastFailureLog_{};
    bool registered_ = false;
};

}  // namespace Vesk::Net

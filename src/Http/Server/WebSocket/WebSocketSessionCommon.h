#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "Http/Server/Sessions/HttpSessionBase.h"
#include "Http/Server/Records/RequestRecord.h"
#include "Http/Server/Listeners/ServerContexts.h"
#include "Http/Server/Calls/ServerState.h"
#include "Http/Server/Listeners/ServerSocket.h"
#include "Http/Server/Calls/SessionRegistry.h"
#include "Http/Server/Calls/SyncWaiter.h"
#include "Http/Server/WebSocket/WebSocketEvents.h"
#include "Http/Server/WebSocket/WebSocketSessionBase.h"
#include "log/LogLine.h"

namespace Vesk::Net {

// Everything a server-side WebSocket session does above its stream, shared by the plain and TLS
// twins, which differ in the layer under the WebSocket stream: the handshake with the request
// the HTTP session has read, the read loop that hands each message to the host, the keep-alive
// pings, the send queue and the close.
//
// A session lives on the server thread of the HTTP session it came from, and only that thread
// touches its stream: handlers, the host's callback, writes and the close all run there. A host
// thread's Send hands its message over and waits for the write's result, at most one keep-alive
// interval; a Send made on a server thread (inside a callback, for this session or another)
// queues the message and returns, and a write that fails later ends the session. Writes leave
// one at a time from the queue, which owns their bytes; at most one ping is in flight beside
// them, and a close handshake starts only once no ping is.
//
// Messages are read piece by piece: one whose first bytes have come must go on coming, or the
// session ends once the server's bound has passed without progress, as for a failed read.
//
// The host's close ends a plain session at once, without a close frame. A TLS session sends a
// close frame first and a host thread waits for the handshake, at most one interval (a server
// thread does not wait); the socket is closed at the latest one interval after the close began.
// A server stop closes every socket at once, plain or TLS.
template <class NextLayer>
class WebSocketSessionCommon : public CWebsocketSessionBase,
                               public std::enable_shared_from_this<WebSocketSessionCommon<NextLayer>> {
public:
    using Clock = std::chrono::steady_clock;
    using Executor = boost::asio::io_context::executor_type;
    // A message of up to this size leaves as one frame.
    static constexpr std::size_t kWriteBufferBytes = 0xA00000;
    // The most one read takes in: the read buffer grows with what has come, not with what a
    // frame announces.
    static constexpr std::size_t kReadPieceBytes = 0x10000;
    // Bytes the send queue may hold beyond the message in flight: a peer that reads nothing
    // makes later sends fail instead of growing the queue. A message alone in the queue is
    // taken whatever its size.
    static constexpr std::size_t kQueuedBytesLimit = 0x4000000;
    // The TLS twin: a close handshake, and its own results and log lines where they differ.
    static constexpr bool kTls = !std::is_same_v<NextLayer, ServerSocket>;

    // httpSession names the upgraded HTTP session, which stays registered until this one ends;
    // it is only compared, never called.
    WebSocketSessionCommon(std::shared_ptr<ServerContext> context, std::shared_ptr<ServerState> server,
                           NextLayer&& next, int httpSessionId, const CHttpSessionBase* httpSession,
                           std::string target, std::string peerAddress);
    virtual ~WebSocketSessionCommon() = default;
    WebSocketSessionCommon(const WebSocketSessionCommon&) = delete;
    WebSocketSessionCommon& operator=(const WebSocketSessionCommon&) = delete;

    void SetSessionId(int id) { sessionId_.store(id); }
    int SessionId() const { return sessionId_.load(); }
    // Starts the session with the upgrade request already read; on the session's thread.
    void DoAccept(StringRequest&& request);

    int Send(const char* data, unsigned long length, WebsocketMsgtype type) override;
    std::string GetClientIp() override { return closed_.load() ? std::string() : peerAddress_; }
    int CloseSession(bool unregister) override;
    std::string GetServerKey() override { return server_->key; }

protected:
    bool OnSessionThread() const { return executor_.running_in_this_thread(); }

private:
    using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Executor>;

    struct SendJob {
        std::string data;
        bool binary = false;
        // A host thread waits for the result: 0 written, else 5 with the error.
        std::shared_ptr<SyncWaiter> waiter;
        boost::system::error_code error;
        // Handed to the stream; a message dropped before that was never written.
        bool started = false;
    };

    std::shared_ptr<WebSocketSessionCommon> Self() { return this->shared_from_this(); }
    static std::chrono::seconds Interval();

    void OnAccept(const boost::system::error_code& error);
    void DoRead();
    void OnRead(const boost::system::error_code& error, std::size_t bytes);
    // A message in progress made no progress within the bound.
    void OnStalled();
    // The session ends by itself on a failure: closed, and the host hears WsMsgClosed.
    void EndOnFailure();
    void Deliver(WebsocketMsgtype type, char* data, std::size_t size);

    void Arm(Clock::time_point when);
    void OnTimer(const boost::system::error_code& error);
    void OnPing(const boost::system::error_code& error);
    void Fail(const boost::system::error_code& error, const char* what);
    // A ping, pong or close frame came from the client.
    void ResetKeepAlive();

    // Counts a message handed over against the bound on queued bytes; false when refused.
    bool Reserve(std::size_t bytes);
    std::shared_ptr<SendJob> SpareJob();
    // False when the session has closed; the job's result is given.
    bool Enqueue(std::shared_ptr<SendJob> job);
    void WriteNext();
    void OnWrite(const boost::system::error_code& error, std::size_t bytes);
    void Finish(std::shared_ptr<SendJob> job, const boost::system::error_code& error);
    // On the session's thread: ends the session at once, without a close frame; with unregister
    // both ids are released.
    void CloseSocket(bool unregister);
    // On the session's thread: ends the session with a close handshake (TLS), which the waiter,
    // if any, hears the end of; the socket is closed at the latest one interval later.
    void StartClose(bool unregister, std::shared_ptr<SyncWaiter> waiter);
    void StartCloseHandshake();
    void OnClose(const boost::system::error_code& error);
    // Sets closed, drops the messages not yet started, stops watching a message in progress and
    // releases the ids when asked.
    void EndSession(bool unregister);
    // Shuts the TCP connection down and closes it, when still open; step names the failure lines
    // of the TLS twin (the plain twin ignores failures).
    void CloseTcp(const char* step);

    const std::shared_ptr<ServerContext> context_;
    const Executor executor_;
    // The connection counts on its thread's load for the session's whole life.
    CountedConnection counted_{context_->load};
    const std::shared_ptr<ServerState> server_;
    boost::beast::websocket::stream<NextLayer> ws_;
    boost::beast::flat_buffer readBuffer_;
    std::unique_ptr<StringRequest> request_;
    Timer keepAliveTimer_;
    // Listed on the thread's deadlines while a message is partly read (a read is then
    // outstanding, which keeps the session alive); after context_, so it leaves that list
    // before the context can go.
    class StalledMessage : public SessionDeadlines::Entry {
    public:
        explicit StalledMessage(WebSocketSessionCommon& session) : session_(session) {}

    private:
        void OnDeadline() override { session_.OnStalled(); }
        WebSocketSessionCommon& session_;
    };
    StalledMessage stalled_{*this};
    // When the next keep-alive check is due, and what the timer waits for: a check moved later
    // only moves this, the waiting timer finds it and waits again.
    Clock::time_point expiry_ = Clock::time_point::max();
    Clock::time_point armedFor_ = Clock::time_point::max();
    int pingFailures_ = 0;
    std::uint8_t pingState_ = 0;
    bool pinging_ = false;
    bool waitPending_ = false;
    std::deque<std::shared_ptr<SendJob>> queue_;
    std::vector<std::shared_ptr<SendJob>> spare_;
    bool writing_ = false;
    // Bytes of the messages handed over and not yet written or dropped, those still on their way
    // to this thread included.
    std::atomic<std::size_t> queuedBytes_{0};
    // A close handshake waits for the ping in flight, then runs; its waiter hears the end.
    bool closeAfterPing_ = false;
    bool closeInFlight_ = false;
    std::shared_ptr<SyncWaiter> closeWaiter_;

    std::atomic<int> sessionId_{0};
    const int httpSessionId_;
    const CHttpSessionBase* const httpSession_;
    const WebSocketServerCallBack wsCallback_;
    const std::string target_;
    const std::string peerAddress_;
    std::atomic<bool> open_{false};
    std::atomic<bool> closed_{false};
    // Guards the hand-over of messages against a close, so nothing is posted once it was asked for.
    std::mutex sessionMutex_;
    bool closing_ = false;
};

// Makes a session of the concrete type over the connection of an upgraded HTTP session,
// registers it and starts its handshake with the request, on that session's thread. The id
// given, or 0 when the registry refuses it (dropping it then closes the connection).
template <class Session, class NextLayer>
int StartSession(const std::shared_ptr<ServerContext>& context, const std::shared_ptr<ServerState>& server,
                 NextLayer&& next, int httpSessionId, const CHttpSessionBase* httpSession, std::string target,
                 std::string peerAddress, StringRequest&& request) {
    auto session = std::make_shared<Session>(context, server, std::move(next), httpSessionId, httpSession,
                                             std::move(target), std::move(peerAddress));
    int id = 0;
    if (!WebSocketSessions().AddSession(session, id)) return 0;
    session->SetSessionId(id);
    session->DoAccept(std::move(request));
    return id;
}

}  // namespace Vesk::Net

// The implementation, by topic; the first brings in what the others use.
#include "Http/Server/WebSocket/WebSocketSessionCommon.ipp"
#include "Http/Server/WebSocket/WebSocketSessionKeepAlive.ipp"
#include "Http/Server/WebSocket/WebSocketSessionSend.ipp"
#include "Http/Server/WebSocket/WebSocketSessionClose.ipp"

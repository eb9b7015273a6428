// The implementation of WebSocketSessionCommon, included by its header for each stream it is
// made over.
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>

#include "Http/Server/Calls/HttpServerInternal.h"
#include "Http/Server/Calls/RunningServer.h"

namespace Vesk::Net {

inline WebSocketServerCallBack WebSocketCallbackOf(const std::string& key) {
    WebSocketServerCallBack callback = nullptr;
    HttpServerInternal::Instance().GetWsCallBack(key, callback);
    return callback;
}

template <class NextLayer>
WebSocketSessionCommon<NextLayer>::WebSocketSessionCommon(std::shared_ptr<ServerContext> context,
                                                          std::shared_ptr<ServerState> server, NextLayer&& next,
                                                          int httpSessionId, const CHttpSessionBase* httpSession,
                                                          std::string target, std::string peerAddress)
    : context_(std::move(context)),
      executor_(context_->io.get_executor()),
      server_(std::move(server)),
      ws_(std::move(next)),
      keepAliveTimer_(executor_),
      httpSessionId_(httpSessionId),
      httpSession_(httpSession),
      // A session takes the server's WebSocket callback once, when it is made.
      wsCallback_(WebSocketCallbackOf(server_->key)),
      target_(std::move(target)),
      peerAddress_(std::move(peerAddress)) {
    namespace websocket = boost::beast::websocket;
    ws_.write_buffer_bytes(kWriteBufferBytes);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(boost::beast::http::field::server, "Boost.Beast/167"); }));
    // Messages are answered one by one: none waits for the acknowledgement of the one before.
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

template <class NextLayer>
std::chrono::seconds WebSocketSessionCommon<NextLayer>::Interval() {
    // Read at every use, so a change reaches running sessions at their next step.
    return std::chrono::seconds(std::max(1, static_cast<int>(WebSocketSessions().pingInterval.load())));
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::DoAccept(StringRequest&& request) {
    namespace websocket = boost::beast::websocket;
    request_ = std::make_unique<StringRequest>(std::move(request));
    // The stream that calls it is a member of the session.
    ws_.control_callback([this](websocket::frame_type, boost::beast::string_view) { ResetKeepAlive(); });
    // The first check comes one interval from now; it also bounds the handshake.
    expiry_ = Clock::now() + Interval();
    Arm(expiry_);
    ws_.async_accept(*request_, [self = Self()](const boost::system::error_code& error) { self->OnAccept(error); });
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::OnAccept(const boost::system::error_code& error) {
    request_.reset();
    if (closed_.load()) return;
    if (error) {
        Fail(error, "OnAccept");
        CloseSocket(true);
        return;
    }
    open_.store(true);
    Deliver(WsMsgOpened, const_cast<char*>(target_.data()), target_.size());
    DoRead();
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::DoRead() {
    if (closed_.load()) return;
    ws_.async_read_some(readBuffer_, kReadPieceBytes,
                        [self = Self()](const boost::system::error_code& error, std::size_t bytes) {
                            self->OnRead(error, bytes);
                        });
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::OnRead(const boost::system::error_code& error, std::size_t) {
    if (closed_.load()) {
        if constexpr (kTls) {
            VESK_LOG(INFO) << "already closed, exit read, session: " << SessionId();
            // A close handshake in flight closes the socket when it ends.
            if (!closeInFlight_) CloseTcp("DoInternalClose");
        }
        return;
    }
    if (error == boost::beast::websocket::error::closed) {
        // The client's close frame, which the stream has answered.
        if constexpr (kTls) {
            // The host hears of the end once both ids are released.
            CloseSocket(true);
            Deliver(WsMsgClosed, nullptr, 0);
        } else {
            Deliver(WsMsgClosed, nullptr, 0);
            CloseSocket(true);
            VESK_LOG(ERROR) << "websocket closed, session id:" << SessionId();
        }
        return;
    }
    if (error) {
        Fail(error, "OnRead");
        EndOnFailure();
        return;
    }
    if (!ws_.is_message_done()) {
        // Part of a message: the rest must go on coming.
        context_->deadlines.Schedule(stalled_, Clock::now() + server_->timeouts.wsMessageProgress);
        DoRead();
        return;
    }
    context_->deadlines.Remove(stalled_);
    const std::size_t size = readBuffer_.size();
    char* data = nullptr;
    if (size != 0) {
        // The host sees the message followed by a zero byte, right in the read buffer.
        readBuffer_.prepare(1);
        data = static_cast<char*>(readBuffer_.data().data());
    }
    Deliver(ws_.got_binary() ? WsMsgBinary : WsMsgText, data, size);
    readBuffer_.consume(readBuffer_.size());
    // A buffer that grew for a large message is not kept at that size.
    constexpr std::size_t kKeptReadBytes = 64 * 1024;
    if (readBuffer_.capacity() > kKeptReadBytes) readBuffer_.shrink_to_fit();
    DoRead();
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::OnStalled() {
    if (closed_.load()) return;
    // The host's callback may let go of the registry's hold.
    const auto self = Self();
    Fail(make_error_code(boost::asio::error::timed_out), "OnRead");
    EndOnFailure();
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::EndOnFailure() {
    if constexpr (kTls) {
        // The host hears of the end once both ids are released.
        CloseSocket(true);
        Deliver(WsMsgClosed, nullptr, 0);
    } else {
        Deliver(WsMsgClosed, nullptr, 0);
        CloseSocket(true);
    }
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::Deliver(WebsocketMsgtype type, char* data, std::size_t size) {
    // Once the server's stop has begun the host has let go of it.
    if (wsCallback_ == nullptr || server_->stop.Begun()) return;
    const int id = SessionId();
    WebSocketCallbackScope scope(this, id);
    CallWebsocketCallBack(id, type, wsCallback_, data, size);
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::Arm(Clock::time_point when) {
    armedFor_ = when;
    waitPending_ = true;
    keepAliveTimer_.expires_at(when);
    keepAliveTimer_.async_wait([self = Self()](const boost::system::error_code& error) { self->OnTimer(error); });
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::OnTimer(const boost::system::error_code& error) {
    waitPending_ = false;
    const auto now = Clock::now();
    if (closed_.load()) {
        if constexpr (kTls) {
            // The bound of a close handshake: a moved expiry waits again, a passed one ends it.
            if (closeInFlight_ && now < expiry_) {
                Arm(expiry_);
                return;
            }
            VESK_LOG(INFO) << "already closed, exit keep-alive, session: " << SessionId();
            CloseTcp("DoInternalClose");
        }
        return;
    }
    if (error && error != boost::asio::error::operation_aborted) {
        // The keep-alive of this session ends; the session goes on.
        Fail(error, "OnTimer");
        return;
    }
    if (now < expiry_) {
        Arm(expiry_);
        return;
    }
    if (!ws_.is_open()) {
        // The handshake has not completed within one interval, or the stream has failed.
        Deliver(WsMsgClosed, nullptr, 0);
        if constexpr (!kTls) VESK_LOG(ERROR) << "websocket not open, session id:" << SessionId();
        CloseSocket(true);
        return;
    }
    if (pingState_ != 0) {
        ++pingFailures_;
        if (pingFailures_ >= WebSocketSessions().maxPingFailures.load()) {
            Deliver(WsMsgClosed, nullptr, 0);
            if constexpr (kTls) {
                StartClose(true, nullptr);
            } else {
                VESK_LOG(ERROR) << "websocket ping expired, session id:" << SessionId()
                                << ", failed times:" << pingFailures_;
                CloseSocket(true);
            }
            return;
        }
    }
    pingState_ = 1;
    expiry_ = now + Interval();
    // One ping at a time: one still unwritten counts as failed, and no second one follows it.
    if (!pinging_) {
        pinging_ = true;
        ws_.async_ping({}, [self = Self()](const boost::system::error_code& pinged) { self->OnPing(pinged); });
    }
    Arm(expiry_);
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::OnPing(const boost::system::error_code& error) {
    pinging_ = false;
    if (closeAfterPing_) {
        closeAfterPing_ = false;
        StartCloseHandshake();
    }
    if (error == boost::asio::error::operation_aborted) {
        if constexpr (!kTls) WebSocketFail(error, "OnPingAborted");
        return;
    }
    if (error) {
        Fail(error, kTls ? "ping" : "OnPing");
        return;
    }
    pingFailures_ = 0;
    if (pingState_ == 1) pingState_ = 2;
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::Fail(const boost::system::error_code& error, const char* what) {
    if constexpr (kTls) {
        WebSSLSocketFail(error, what);
    } else {
        WebSocketFail(error, what);
    }
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::ResetKeepAlive() {
    pingFailures_ = 0;
    pingState_ = 0;
    expiry_ = Clock::now() + Interval();
    // A shorter interval set meanwhile: the waiting timer is moved nearer; its cancelled wait
    // waits again for the new expiry.
    if (closed_.load()) return;
    if (expiry_ < armedFor_) {
        armedFor_ = expiry_;
        keepAliveTimer_.expires_at(expiry_);
    }
}

template <class NextLayer>
int WebSocketSessionCommon<NextLayer>::Send(const char* data, unsigned long length, WebsocketMsgtype type) {
    if (!open_.load() || closed_.load()) {
        VESK_LOG(ERROR) << "websocket not open: " << SessionId();
        return 6;
    }
    if (type != WsMsgText && type != WsMsgBinary) {
        if constexpr (!kTls) return 1;
        VESK_LOG(ERROR) << "websocket write failed, session id:" << SessionId();
        return 5;
    }
    if (length != 0 && data == nullptr) return 5;
    if (!Reserve(length)) {
        VESK_LOG(ERROR) << "websocket write failed, session id:" << SessionId() << " error: "
                        << make_error_code(boost::asio::error::no_buffer_space);
        return 5;
    }
    if (OnSessionThread()) {
        // Made inside a callback on this thread: waiting would wait on ourselves. The message is
        // queued and written after the callback.
        std::shared_ptr<SendJob> job = SpareJob();
        job->data.assign(data, length);
        job->binary = type == WsMsgBinary;
        if (Enqueue(std::move(job))) return 0;
        VESK_LOG(ERROR) << "websocket not open: " << SessionId();
        return 6;
    }
    // A stopping server may never run this session's handlers again.
    if (server_->stop.Begun()) {
        queuedBytes_ -= length;
        return 5;
    }
    auto job = std::make_shared<SendJob>();
    job->data.assign(data, length);
    job->binary = type == WsMsgBinary;
    // Another server thread does not wait either: it would hold up the sessions that live on
    // it, and this session's thread may be waiting for it in turn.
    if (!OnServerThread()) job->waiter = std::make_shared<SyncWaiter>();
    const std::shared_ptr<SyncWaiter> waiter = job->waiter;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (closing_) {
            queuedBytes_ -= length;
            VESK_LOG(ERROR) << "websocket not open: " << SessionId();
            return 6;
        }
        boost::asio::post(executor_, [self = Self(), job]() mutable { self->Enqueue(std::move(job)); });
    }
    if (!waiter) return 0;
    int result = 0;
    if (!waiter->WaitFor(Interval(), result)) {
        // The message stays queued and may still leave; its result goes to no one.
        VESK_LOG(ERROR) << "websocket write timeout, session id:" << SessionId();
        return 5;
    }
    if (result != 0) {
        VESK_LOG(ERROR) << "websocket write failed, session id:" << SessionId() << " error: " << job->error;
        return 5;
    }
    return 0;
}

template <class NextLayer>
bool WebSocketSessionCommon<NextLayer>::Reserve(std::size_t bytes) {
    // A message alone is taken whatever its size.
    std::size_t held = queuedBytes_.load();
    do {
        if (held != 0 && held + bytes > kQueuedBytesLimit) return false;
    } while (!queuedBytes_.compare_exchange_weak(held, held + bytes));
    return true;
}

template <class NextLayer>
std::shared_ptr<typename WebSocketSessionCommon<NextLayer>::SendJob> WebSocketSessionCommon<NextLayer>::SpareJob() {
    if (spare_.empty()) return std::make_shared<SendJob>();
    std::shared_ptr<SendJob> job = std::move(spare_.back());
    spare_.pop_back();
    return job;
}

template <class NextLayer>
bool WebSocketSessionCommon<NextLayer>::Enqueue(std::shared_ptr<SendJob> job) {
    if (closed_.load()) {
        Finish(std::move(job), boost::asio::error::operation_aborted);
        return false;
    }
    queue_.push_back(std::move(job));
    if (!writing_) WriteNext();
    return true;
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::WriteNext() {
    if (queue_.empty() || closed_.load()) return;
    writing_ = true;
    SendJob& job = *queue_.front();
    job.started = true;
    ws_.binary(job.binary);
    ws_.async_write(boost::asio::buffer(job.data),
                    [self = Self()](const boost::system::error_code& error, std::size_t bytes) {
                        self->OnWrite(error, bytes);
                    });
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
    writing_ = false;
    std::shared_ptr<SendJob> job = std::move(queue_.front());
    queue_.pop_front();
    boost::system::error_code result = error;
    if (!result && bytes < job->data.size()) result = boost::asio::error::message_size;
    Finish(std::move(job), result);
    WriteNext();
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::Finish(std::shared_ptr<SendJob> job, const boost::system::error_code& error) {
    queuedBytes_ -= job->data.size();
    if constexpr (kTls) {
        // Messages dropped by a close never reached the stream.
        if (error && !(closed_.load() && error == boost::asio::error::operation_aborted && !job->started)) {
            VESK_LOG(ERROR) << "Write failed, error: " << error;
            if (error == boost::asio::error::operation_aborted) {
                VESK_LOG(WARNING) << "Writing data is aborted";
            } else {
                Fail(error, "OnWrite");
            }
        }
    }
    if (job->waiter) {
        job->error = error;
        job->waiter->Complete(error ? 5 : 0);
        return;
    }
    // Nobody waits for a message queued from a server thread: its failure is logged, and the
    // session, whose stream writes nothing more, ends.
    if (error && !closed_.load()) {
        VESK_LOG(ERROR) << "websocket write failed, session id:" << SessionId() << " error: " << error;
        EndOnFailure();
    }
    constexpr std::size_t kSpareJobs = 4;
    constexpr std::size_t kKeptJobBytes = 64 * 1024;
    if (spare_.size() < kSpareJobs && job->data.capacity() <= kKeptJobBytes) {
        job->data.clear();
        job->started = false;
        spare_.push_back(std::move(job));
    }
}

template <class NextLayer>
int WebSocketSessionCommon<NextLayer>::CloseSession(bool unregister) {
    if (!unregister) {
        // A server stop: its threads no longer run handlers, and the stop runs this close itself
        // right after. The socket is closed at once, also under a close handshake in progress.
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            closing_ = true;
        }
        boost::asio::post(executor_, [self = Self()] { self->CloseSocket(false); });
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (closing_) return 0;
        closing_ = true;
    }
    if constexpr (kTls) {
        if (!server_->stop.Begun()) {
            if (OnSessionThread() || OnServerThread()) {
                // Inside a callback the handshake starts once the running handler has returned;
                // another server thread does not wait for it either (as a send does not). The
                // socket is closed at the latest one interval later.
                boost::asio::post(executor_, [self = Self()] { self->StartClose(true, nullptr); });
                return 0;
            }
            auto waiter = std::make_shared<SyncWaiter>();
            boost::asio::post(executor_, [self = Self(), waiter] { self->StartClose(true, waiter); });
            int result = 0;
            if (waiter->WaitFor(Interval(), result)) return 0;
            VESK_LOG(ERROR) << "websocket close timeout, session id:" << SessionId();
            // The peer never answered: the connection ends now.
            boost::asio::post(executor_, [self = Self()] { self->CloseTcp("DoInternalClose"); });
            return 7;
        }
    }
    // Also from inside a callback: the close takes effect once the running handler has returned.
    boost::asio::post(executor_, [self = Self(), unregister] { self->CloseSocket(unregister); });
    return 0;
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::EndSession(bool unregister) {
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        closing_ = true;
    }
    if (!closed_.exchange(true)) {
        open_.store(false);
        // Messages not yet started will never leave; the one in flight ends with an error.
        while (queue_.size() > (writing_ ? 1u : 0u)) {
            std::shared_ptr<SendJob> job = std::move(queue_.back());
            queue_.pop_back();
            Finish(std::move(job), boost::asio::error::operation_aborted);
        }
        context_->deadlines.Remove(stalled_);
    }
    if (unregister) {
        WebSocketSessions().RemoveSession(SessionId(), this);
        HttpSessions().RemoveSession(httpSessionId_, httpSession_);
    }
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::CloseSocket(bool unregister) {
    EndSession(unregister);
    CloseTcp(nullptr);
    keepAliveTimer_.cancel();
    if (closeWaiter_) closeWaiter_->Complete(0);
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::StartClose(bool unregister, std::shared_ptr<SyncWaiter> waiter) {
    if (closed_.load()) {
        // Ended meanwhile, by itself or by a stop.
        if (waiter) waiter->Complete(0);
        return;
    }
    EndSession(unregister);
    closeWaiter_ = std::move(waiter);
    closeInFlight_ = true;
    // Bounds the handshake: the keep-alive wait ends it one interval from now.
    expiry_ = Clock::now() + Interval();
    if (waitPending_) {
        // The waiting timer is moved; its cancelled wait finds the new expiry and waits again.
        armedFor_ = expiry_;
        keepAliveTimer_.expires_at(expiry_);
    } else {
        Arm(expiry_);
    }
    if (pinging_) {
        closeAfterPing_ = true;
        return;
    }
    StartCloseHandshake();
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::StartCloseHandshake() {
    ws_.async_close(boost::beast::websocket::close_code::normal,
                    [self = Self()](const boost::system::error_code& error) { self->OnClose(error); });
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::OnClose(const boost::system::error_code&) {
    closeInFlight_ = false;
    if (closeWaiter_) closeWaiter_->Complete(0);
    closeWaiter_.reset();
    CloseTcp("OnClose");
    keepAliveTimer_.cancel();
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::CloseTcp(const char* step) {
    auto& socket = boost::beast::get_lowest_layer(ws_);
    if (!socket.is_open()) return;
    boost::system::error_code error;
    socket.shutdown(boost::asio::socket_base::shutdown_both, error);
    if (kTls && step != nullptr && error) {
        VESK_LOG(ERROR) << step << " shutdown failed, session id: " << SessionId() << " error: " << error;
    }
    socket.close(error);
    if (kTls && step != nullptr && error) {
        VESK_LOG(ERROR) << step << " close failed, session id: " << SessionId() << " error: " << error;
    }
}

}  // namespace Vesk::Net

// WebSocketSessionCommon's life from the upgrade on: construction, the handshake with the request
// already read, the read loop and the delivery of events to the host. Included by its header for
// each stream it is made over, with its keep-alive, send and close parts.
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
    HostCallbackMark mark(context_->load);
    CallWebsocketCallBack(id, type, wsCallback_, data, size);
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::Fail(const boost::system::error_code& error, const char* what) {
    if constexpr (kTls) {
        WebSSLSocketFail(error, what);
    } else {
        WebSocketFail(error, what);
    }
}

}  // namespace Vesk::Net

#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <memory>
#include <string>

#include "Http/Client/ClientCommon.h"
#include "Http/Client/WebSocket/WebSocketImpl.h"
#include "log/LogLine.h"

namespace Vesk::Net {

// The stream work shared by the plain and the TLS transport, over Beast's WebSocket stream in
// the client role: stream set-up, the TCP connect, the upgrade handshake and the read loop
// here; writes, pings and the close handshake in WebSocketImplBaseSend.h. Every handler holds
// the object and the stream it started on, and does nothing once that stream was replaced.
template <class Stream>
class WebSocketBase : public WebSocketImpl {
public:
    explicit WebSocketBase(boost::asio::io_context& io) : WebSocketImpl(io) {}
    ~WebSocketBase() override { stream_.reset(); }

    // The stream refuses a write size below 8 (std::invalid_argument).
    void SetWriteMessageMaxSize(std::size_t size) override {
        write_size_ = size;
        stream_->write_buffer_bytes(size);
    }
    void SetReceiveMessageMaxSize(std::size_t size) override {
        receive_size_ = size;
        receive_size_set_ = true;
        stream_->read_message_max(size);
    }
    void DoConnect(Results results) override;
    void DoWriteData() override;
    void DoClose() override;
    void DoPing() override;
    void SetControlCallback(ControlCallback callback) override { stream_->control_callback(std::move(callback)); }
    bool IsOpen() const override { return stream_ && stream_->is_open(); }
    bool WriteMovedSinceLastLook() override;
    bool WriteAtOnce(const std::string& message, WebSocket::DataType type) override;

protected:
    using StreamPtr = std::shared_ptr<Stream>;

    // What follows a TCP connect: the TLS handshake, or the upgrade handshake at once.
    virtual void OnConnected() = 0;
    // Whether WriteAtOnce may use the stream's blocking write: not over TLS, where that write may
    // have to read from the socket first and would wait for it without a limit.
    virtual bool CanWriteAtOnce() const = 0;
    // Prepares a freshly installed stream like the first one.
    void InitStream();
    void DoWebSocketHandShake();
    // The stage, the peer and the reason of a failed upgrade, with the server's answer if any.
    void LogUpgradeRefusal(const boost::system::error_code& ec, const boost::beast::websocket::response_type& response,
                           const std::string& target);
    void DoRead();
    // Closes the current stream's socket so that the close resets the connection.
    void CloseSocket(const char* failure_text);
    // Closes the socket, runs what the transport adds (the TLS shutdown, the fresh stream), and
    // logs what either throws.
    template <class F>
    void DropConnection(const char* failure_text, F&& then);
    bool IsCurrent(const StreamPtr& stream) const { return stream == stream_; }
    // The first of a timed stage's completion and time-out to run on the stream it started on
    // claims the stage (true) and ends it; the other one then finds the claim and does nothing.
    bool ClaimStage(const StreamPtr& stream, bool& claim) {
        if (claim || !IsCurrent(stream)) return false;
        claim = true;
        busy_ = false;
        return true;
    }

    StreamPtr stream_;

private:
    // A close that waits for the write or ping in progress gives it the close time-out, then
    // drops the connection under it.
    void BoundCloseWait();
    // Holds partial segments back while more messages are queued; off flushes them.
    void Cork(bool on);
    // A write on the socket of this stream: one while the stream is open no more, in an open
    // connection, means that a read began the closing handshake.
    void OnSocketWrite(const void* socket);
    // The closing handshake began inside a read (the server's close frame answered, or a
    // message refused): the stream now waits for the server to end the connection, which the
    // close time-out bounds.
    void BoundClosingHandshake();

    bool receive_size_set_ = false;
    bool corked_ = false;
    // What WriteMovedSinceLastLook saw last: the socket writes started, the bytes the socket
    // still held.
    std::uint64_t seen_writes_ = 0;
    int seen_unsent_ = -1;
};

// Adds the host's fields (beside any field of the same name) and the default User-Agent.
struct UpgradeDecorator {
    std::map<std::string, std::string> headers;
    void operator()(boost::beast::websocket::request_type& request) const {
        for (const auto& [name, value] : headers) request.insert(name, value);
        if (request.find(boost::beast::http::field::user_agent) == request.end()) {
            request.set(boost::beast::http::field::user_agent, "Boost.Beast/167");
        }
    }
};

template <class Stream>
void WebSocketBase<Stream>::InitStream() {
    SetControlCallback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
        // The stream answers it and then waits for the server to end the connection.
        if (kind == boost::beast::websocket::frame_type::close) BoundClosingHandshake();
        OnControlFrame(kind, payload);
    });
    auto& socket = boost::beast::get_lowest_layer(*stream_);
    socket.OnWrite([this, watched = static_cast<const void*>(&socket)] { OnSocketWrite(watched); });
    seen_writes_ = 0;
    seen_unsent_ = -1;
    if (write_size_ != 0) stream_->write_buffer_bytes(write_size_);
    if (receive_size_ != 0 || receive_size_set_) stream_->read_message_max(receive_size_);
    writing_ = false;
    ping_in_flight_ = false;
    close_sent_ = false;
    reading_ = false;
    close_wait_bounded_ = false;
    corked_ = false;
    lost_pong_count_ = 0;
}

template <class Stream>
void WebSocketBase<Stream>::OnSocketWrite(const void* socket) {
    if (state_ != Connected || socket != &boost::beast::get_lowest_layer(*stream_) || stream_->is_open()) return;
    BoundClosingHandshake();
}

template <class Stream>
void WebSocketBase<Stream>::BoundClosingHandshake() {
    if (state_ != Connected) return;
    // No supervision while the connection ends.
    CancelPingTimers();
    SetState(Closing);
    auto self = shared_from_this();
    StreamPtr stream = stream_;
    StartTimeoutCheckTimer(CloseStageTimeout(), [this, self, stream](const boost::system::error_code& ec) {
        // Cancelled when the read reports the end, or when the connection is dropped.
        if (IsOperationAborted(ec) || !IsCurrent(stream) || state_ != Closing || close_sent_) return;
        VESK_LOG(ERROR) << "The closing handshake did not end within the close time-out: the server keeps the "
                           "connection open, it is dropped";
        HandleError(WebSocket::HandshakeError);
    });
}

template <class Stream>
bool WebSocketBase<Stream>::WriteMovedSinceLastLook() {
    auto& socket = boost::beast::get_lowest_layer(*stream_);
    int unsent = -1;
    if (socket.is_open() && ::ioctl(socket.native_handle(), SIOCOUTQ, &unsent) != 0) unsent = -1;
    const bool moved = socket.WritesStarted() != seen_writes_ || unsent != seen_unsent_;
    seen_writes_ = socket.WritesStarted();
    seen_unsent_ = unsent;
    return moved;
}

template <class Stream>
void WebSocketBase<Stream>::CloseSocket(const char* failure_text) {
    auto& socket = boost::beast::get_lowest_layer(*stream_);
    if (!socket.is_open()) return;
    SetSocketOptionForForbidenTimeWait(socket);
    boost::system::error_code ec;
    socket.close(ec);
    if (ec) {
        VESK_LOG(WARNING) << failure_text << ec;
    }
}

template <class Stream>
template <class F>
void WebSocketBase<Stream>::DropConnection(const char* failure_text, F&& then) {
    try {
        CloseSocket(failure_text);
        then();
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoCloseConnection error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "DoCloseConnection error, unkow exception ";
    }
}

template <class Stream>
void WebSocketBase<Stream>::DoConnect(Results results) {
    auto self = shared_from_this();
    StreamPtr stream = stream_;
    auto claim = std::make_shared<bool>(false);
    StartTimeoutCheckTimer(kConnectStageMs, [this, self, stream, claim](const boost::system::error_code& ec) {
        if (IsOperationAborted(ec)) {
            VESK_LOG(VERBOSE) << "Connect timeout is aborted";
            return;
        }
        if (!ClaimStage(stream, *claim)) return;
        VESK_LOG(ERROR) << "Connect is timeout";
        VESK_LOG(ERROR) << "connect to " << PeerText() << " timed out after " << kConnectStageMs << " ms";
        HandleError(WebSocket::ConnectionError);
    });
    SetState(Connecting);
    busy_ = true;
    try {
        boost::asio::async_connect(
            boost::beast::get_lowest_layer(*stream_), results,
            [this, self, stream, claim](const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint&) {
                if (!ClaimStage(stream, *claim)) return;
                CancelTimeoutCheckTimer();
                if (ec) {
                    VESK_LOG(ERROR) << "Connect response failed, error: " << ec;
                    VESK_LOG(ERROR) << "connect to " << PeerText() << " failed: " << ec.message();
                    HandleError(WebSocket::ConnectionError);
                    return;
                }
                if (close_requested_) {
                    DoClose();
                    return;
                }
                // Every write is a whole message or frame: holding its last segment back
                // until the peer acknowledges the rest (which it may delay) only adds latency.
                boost::system::error_code ignored;
                boost::beast::get_lowest_layer(*stream_).set_option(boost::asio::ip::tcp::no_delay(true), ignored);
                OnConnected();
            });
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoConnect error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "DoConnect error, unkow exception ";
    }
}

template <class Stream>
void WebSocketBase<Stream>::DoWebSocketHandShake() {
    auto self = shared_from_this();
    StreamPtr stream = stream_;
    auto claim = std::make_shared<bool>(false);
    // An empty target would make an invalid request line.
    const std::string target = target_.empty() ? std::string("/") : target_;
    StartTimeoutCheckTimer(kUpgradeStageMs, [this, self, stream, claim, target](const boost::system::error_code& ec) {
        if (IsOperationAborted(ec)) {
            VESK_LOG(VERBOSE) << "WebSocket hand shark timer canceled. error code: " << ec;
            return;
        }
        if (!ClaimStage(stream, *claim)) return;
        VESK_LOG(ERROR) << "WebSocket hand shark timer timeout";
        VESK_LOG(ERROR) << "upgrade handshake with " << PeerText() << " for " << target << " timed out after "
                        << kUpgradeStageMs << " ms";
        HandleError(WebSocket::HandshakeError);
    });
    SetState(Handshark);
    try {
        busy_ = true;
        stream_->set_option(boost::beast::websocket::stream_base::decorator(UpgradeDecorator{custom_headers_}));
        // Kept for the failure line only: status 0 until the stream has read an answer.
        auto response = std::make_shared<boost::beast::websocket::response_type>();
        response->result(0);
        stream_->async_handshake(
            *response, host_, target,
            [this, self, stream, claim, response, target](const boost::system::error_code& ec) {
                if (!ClaimStage(stream, *claim)) return;
                CancelTimeoutCheckTimer();
                if (ec) {
                    VESK_LOG(ERROR) << "WebSocket hand shark failed, error: " << ec;
                    LogUpgradeRefusal(ec, *response, target);
                    HandleError(IsConnectionLost(ec) ? WebSocket::Disconnected : WebSocket::HandshakeError);
                    return;
                }
                SetState(Connected);
                HandleError(WebSocket::ConnectionSuccess);
                if (close_requested_) {
                    DoClose();
                } else if (!send_queue_.empty()) {
                    DoWriteData();
                }
                DoRead();
            });
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoWebSocketHandShake error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "DoWebSocketHandShake error, unkow exception ";
    }
}

template <class Stream>
void WebSocketBase<Stream>::LogUpgradeRefusal(const boost::system::error_code& ec,
                                              const boost::beast::websocket::response_type& response,
                                              const std::string& target) {
    std::string answer;
    if (response.result_int() != 0) {
        answer = "; the server answered " + std::to_string(response.result_int());
        if (!response.reason().empty()) answer += " " + std::string(response.reason());
    }
    VESK_LOG(ERROR) << "upgrade handshake with " << PeerText() << " for " << target << " failed: " << ec.message()
                    << answer;
}

template <class Stream>
void WebSocketBase<Stream>::DoRead() {
    if (reading_) return;
    if (state_ != Connected && state_ != Closing) {
        VESK_LOG(WARNING) << "Current status " << state_ << "can not read data from websocket.";
        return;
    }
    try {
        // Empty again; a large message's memory is not kept.
        read_buffer_.consume(read_buffer_.size());
        if (read_text_.capacity() > kReadBufferKept) std::string().swap(read_text_);
        reading_ = true;
        auto self = shared_from_this();
        StreamPtr stream = stream_;
        stream_->async_read(read_buffer_, [this, self, stream](const boost::system::error_code& ec, std::size_t) {
            if (!IsCurrent(stream)) return;
            reading_ = false;
            if (IsOperationAborted(ec)) {
                VESK_LOG(VERBOSE) << "Read failed, error: " << ec;
                return;
            }
            if (ec) {
                VESK_LOG(ERROR) << "Read failed, error: " << ec;
                HandleError(IsConnectionLost(ec) ? WebSocket::Disconnected : WebSocket::HandshakeError);
                return;
            }
            if (receive_callback_) {
                const WebSocket::DataType type = stream_->got_binary() ? WebSocket::Binary : WebSocket::Text;
                CallHost("Receiving message callback block too long: ", [&] { receive_callback_(read_text_, type); });
            }
            DoRead();
        });
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoRead error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "DoRead error, unkow exception ";
    }
}

}  // namespace Vesk::Net

#include "Http/Client/WebSocket/WebSocketImplBaseSend.h"

#pragma once

// What WebSocketBase sends on an open connection: the next queued message, a ping, and the
// close handshake. At most one of each is outstanding per stream; after a write completes, a
// requested close goes first, then a due ping, then the next message.
#include "Http/Client/WebSocket/WebSocketImplBase.h"

namespace Vesk::Net {

template <class Stream>
void WebSocketBase<Stream>::DoWriteData() {
    // One message write at a time: the running write's completion starts the next.
    if (writing_ || send_queue_.empty()) return;
    current_ = send_queue_.front();
    send_queue_.pop_front();
    GiveQueueRoom(current_->payload.size());
    // More messages wait behind this one: let TCP fill whole segments until the queue is empty.
    if (!send_queue_.empty()) Cork(true);
    stream_->binary(current_->type != WebSocket::Text);
    auto self = shared_from_this();
    StreamPtr stream = stream_;
    DataPtr data = current_;
    writing_ = true;
    try {
        stream_->async_write(boost::asio::buffer(data->payload),
                             [this, self, stream, data](const boost::system::error_code& ec, std::size_t) {
                                 if (!IsCurrent(stream)) {
                                     // The connection was dropped; the close answered the message unless a later
                                     // one has taken its place.
                                     if (current_ == data) AnswerCurrent(false);
                                     return;
                                 }
                                 writing_ = false;
                                 if (ec) {
                                     VESK_LOG(ERROR) << "Write failed, error: " << ec;
                                     AnswerCurrent(false);
                                     if (IsOperationAborted(ec)) {
                                         VESK_LOG(WARNING) << "Writing data is aborted";
                                     } else {
                                         HandleError(WebSocket::WriteDataError);
                                     }
                                 } else {
                                     AnswerCurrent(true);
                                 }
                                 // The failure ended the connection: nothing follows on this one.
                                 if (!IsCurrent(stream)) return;
                                 if (!close_requested_ && !ping_due_ && !send_queue_.empty()) {
                                     DoWriteData();
                                     return;
                                 }
                                 // Nothing more to write: what the cork held goes out now.
                                 Cork(false);
                                 if (close_requested_) {
                                     DoClose();
                                 } else if (ping_due_) {
                                     DoPing();
                                 }
                             });
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoWriteData error:" << e.code();
        AnswerCurrent(false);
        writing_ = false;
    } catch (...) {
        VESK_LOG(ERROR) << "DoWriteData error, unkow exception ";
        AnswerCurrent(false);
        writing_ = false;
    }
}

template <class Stream>
bool WebSocketBase<Stream>::WriteAtOnce(const std::string& message, WebSocket::DataType type) {
    // One frame from the stream's write buffer, so one socket write.
    if (!CanWriteAtOnce() || message.size() > kWriteAtOnceMax || (write_size_ != 0 && message.size() > write_size_)) {
        return false;
    }
    // Anything in progress on the stream's write side, or a read that may answer a ping or a
    // close frame meanwhile, keeps the message in the queue's order.
    if (state_ != Connected || close_requested_ || reading_ || writing_ || ping_in_flight_ || ping_due_ ||
        close_sent_ || corked_ || current_ || !send_queue_.empty() || !IsOpen()) {
        return false;
    }
    auto& socket = boost::beast::get_lowest_layer(*stream_);
    int unsent = -1;
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
    stream_->binary(type != WebSocket::Text);
    boost::system::error_code ec;
    stream_->write(boost::asio::buffer(message), ec);
    if (ec) {
        // Reported as a queued write's failure is, once the host's callback has returned.
        boost::asio::post(io_, [this, self = shared_from_this(), stream = stream_, ec] {
            if (!IsCurrent(stream)) return;
            VESK_LOG(ERROR) << "Write failed, error: " << ec;
            HandleError(WebSocket::WriteDataError);
        });
    }
    return true;
}

template <class Stream>
void WebSocketBase<Stream>::Cork(bool on) {
    if (corked_ == on) return;
    corked_ = on;
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(*stream_).set_option(
        boost::asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_CORK>(on), ignored);
}

template <class Stream>
void WebSocketBase<Stream>::DoPing() {
    if (ping_in_flight_) {
        // The last ping has not even been written: that counts as a lost pong, and no second
        // ping is started beside it.
        VESK_LOG(WARNING) << "Last send ping spends to much time, ";
        CountLostPong();
        return;
    }
    auto self = shared_from_this();
    StreamPtr stream = stream_;
    ping_in_flight_ = true;
    try {
        stream_->async_ping({}, [this, self, stream](const boost::system::error_code& ec) {
            if (IsCurrent(stream)) OnPing(ec);
        });
        pong_timer_.expires_after(std::chrono::milliseconds(PongTimeout(ping_timeout_, ping_interval_)));
        pong_timer_.async_wait([this, self, generation = supervision_generation_](const boost::system::error_code& ec) {
            if (generation == supervision_generation_) DoTimerPongTimeout(ec);
        });
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoPing error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "DoPing error, unkow exception ";
    }
}

template <class Stream>
void WebSocketBase<Stream>::DoClose() {
    try {
        if (state_ == Idle) {
            DidClose(boost::system::error_code());
            return;
        }
        close_requested_ = true;
        CancelPingTimers();
        if (!IsOpen()) {
            // Nothing to hand shake on: a resolve, connect or handshake still outstanding ends
            // with the dropped stream.
            DidClose(boost::system::error_code());
            return;
        }
        if (state_ == Closing && close_sent_) return;
        if (state_ != Connected && busy_) return;
        if (state_ == Connected && (ping_in_flight_ || writing_ || close_sent_)) {
            BoundCloseWait();
            return;
        }
        CancelReconnectTimer();
        auto self = shared_from_this();
        StreamPtr stream = stream_;
        auto claim = std::make_shared<bool>(false);
        StartTimeoutCheckTimer(CloseStageTimeout(), [this, self, stream, claim](const boost::system::error_code& ec) {
            if (!IsCurrent(stream) || *claim) return;
            *claim = true;
            if (IsOperationAborted(ec)) {
                VESK_LOG(VERBOSE) << "Close timer is aborted";
                return;
            }
            DoCloseTimeout(ec);
        });
        SetState(Closing);
        close_sent_ = true;
        stream_->async_close(boost::beast::websocket::close_code::normal,
                             [this, self, stream, claim](const boost::system::error_code& ec) {
                                 if (*claim || !IsCurrent(stream)) return;
                                 *claim = true;
                                 DidClose(ec);
                             });
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoClose error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "DoClose error, unkow exception ";
    }
}

template <class Stream>
void WebSocketBase<Stream>::BoundCloseWait() {
    if (close_wait_bounded_) return;
    close_wait_bounded_ = true;
    auto self = shared_from_this();
    StreamPtr stream = stream_;
    StartTimeoutCheckTimer(CloseStageTimeout(), [this, self, stream](const boost::system::error_code& ec) {
        // Cancelled when the close handshake starts or the close has ended.
        if (IsOperationAborted(ec) || !IsCurrent(stream) || close_sent_ || !close_wait_bounded_) return;
        VESK_LOG(ERROR)
            << "Using too much time to finish the write or ping before the close, the connection is dropped";
        DidClose(boost::system::error_code());
    });
}

}  // namespace Vesk::Net

// Watching an open connection: pings with a wait for their pongs, or a count of the
// intervals in which the server sent no ping.
#include "Http/Client/WebSocket/WebSocketImpl.h"
#include "log/LogLine.h"

namespace Vesk::Net {

int WebSocketImpl::PongTimeout(int ping_timeout, int ping_interval) {
    int timeout = (ping_timeout > 0 && ping_timeout < ping_interval) ? ping_timeout : ping_interval / 2;
    if (timeout <= 0) timeout = 3000;
    return timeout;
}

void WebSocketImpl::DoTimerPing(const boost::system::error_code& ec) {
    if (IsOperationAborted(ec)) return;
    if (ec) {
        VESK_LOG(ERROR) << "Ping timer raises exception: " << ec;
        return;
    }
    if (HasExpired(ping_timer_)) {
        ping_due_ = true;
        const bool write_moved = WriteMovedSinceLastLook();
        if (!writing_) {
            DoPing();
        } else if (!write_moved) {
            // While a message is written the ping waits: the write's completion sends it. A
            // write that moved nothing for a whole interval holds it back for good, so that
            // interval counts as a lost pong.
            VESK_LOG(WARNING) << "No ping sent: the ping waits behind a write that made no progress for an interval";
            CountLostPong();
        }
    }
    // A ping that could not be sent may have ended the connection just now.
    if (close_requested_ || state_ != Connected) return;
    ArmTimer(ping_timer_, ping_interval_, &WebSocketImpl::DoTimerPing);
}

void WebSocketImpl::OnPing(const boost::system::error_code& ec) {
    ping_due_ = false;
    ping_in_flight_ = false;
    if (close_requested_) {
        DoClose();
        return;
    }
    if (state_ == Connected && !send_queue_.empty() && !writing_) DoWriteData();
    if (ec) {
        VESK_LOG(ERROR) << "Send ping failed, error: " << ec;
        DoTimerPongTimeout(boost::system::error_code());
    }
}

void WebSocketImpl::DoTimerPongTimeout(const boost::system::error_code& ec) {
    if (IsOperationAborted(ec)) return;
    // The ping-in-flight flag stays as it is: it marks the ping write, which only its own
    // completion ends.
    if (ec) {
        VESK_LOG(ERROR) << "Check pong timeout timer has exception: " << ec;
        return;
    }
    CountLostPong();
}

void WebSocketImpl::CountLostPong() {
    ++lost_pong_count_;
    if (lost_pong_count_ > 3) {
        VESK_LOG(WARNING) << "times of lost pong beyond limitation!";
        HandleError(WebSocket::Disconnected);
    }
}

void WebSocketImpl::OnKeepAliveTimeOut(const boost::system::error_code& ec) {
    if (IsOperationAborted(ec)) return;
    if (ec) {
        VESK_LOG(ERROR) << "keep alive timer raises exception: " << ec;
        return;
    }
    if (HasExpired(keep_alive_timer_)) {
        ++keep_alive_miss_count_;
        if (keep_alive_miss_count_ > 4) {
            VESK_LOG(WARNING) << "times of lost keep alive beyond limitation!";
            HandleError(WebSocket::Disconnected);
            return;
        }
    }
    ArmTimer(keep_alive_timer_, keep_alive_interval_, &WebSocketImpl::OnKeepAliveTimeOut);
}

void WebSocketImpl::OnControlFrame(boost::beast::websocket::frame_type kind, boost::beast::string_view /*payload*/) {
    switch (kind) {
        case boost::beast::websocket::frame_type::pong:
            pong_timer_.cancel();
            lost_pong_count_ = 0;
            break;
        case boost::beast::websocket::frame_type::ping:
            keep_alive_miss_count_ = 0;
            break;
        case boost::beast::websocket::frame_type::close:
            break;
    }
}

void WebSocketImpl::CancelPingTimers() {
    ++supervision_generation_;
    ping_timer_.cancel();
    ping_due_ = false;
    pong_timer_.cancel();
    keep_alive_timer_.cancel();
    keep_alive_miss_count_ = 0;
}

}  // namespace Vesk::Net

// The end of a connection: the host's close, the one way back to Idle, and reconnection.
#include <boost/asio/post.hpp>

#include "Http/Client/WebSocket/WebSocketImpl.h"
#include "log/LogLine.h"

namespace Vesk::Net {

void WebSocketImpl::Close() {
    VESK_LOG(VERBOSE) << "WebSocket start to close";
    const auto answer = std::make_shared<SyncAnswer>();
    const auto watch = watch_;
    {
        auto lock = watch->Lock();
        BeginClose([watch, answer] { watch->Answer(*answer, 0); });
        watch->Wait(lock, *answer);
    }
    VESK_LOG(VERBOSE) << "WebSocket Close is finished";
}

void WebSocketImpl::BeginClose(std::function<void()> on_closed) {
    boost::asio::post(io_,
                      [this, self = shared_from_this(), on_closed = std::move(on_closed)] { OnCloseStep(on_closed); });
}

void WebSocketImpl::OnCloseStep(const std::function<void()>& on_closed) {
    close_requested_ = true;
    if (state_ == Idle) {
        CancelReconnectTimer();
        on_closed();
        return;
    }
    close_completion_ = on_closed;
    // An attempt that has not reached the open connection ends at once (the resolver is not
    // waited for); an open one starts its close handshake, or bounds its wait for the write or
    // ping in progress by the close time-out.
    DoClose();
}

void WebSocketImpl::DidClose(const boost::system::error_code& ec) {
    if (state_ == Idle) {
        ClearSendQueue();
        VESK_LOG(INFO) << "Already reset to idle";
        return;
    }
    if (state_ == Resolve) {
        // Its completion, whenever it comes, finds another generation.
        ++resolve_generation_;
        resolver_.cancel();
    }
    SetState(Idle);
    CancelTimeoutCheckTimer();
    CancelReconnectTimer();
    auto completion = std::move(close_completion_);
    close_completion_ = nullptr;
    close_sent_ = false;
    // The host's close is the end of this transport: a send from a callback that still runs
    // is refused. After a failure the next attempt takes messages again.
    close_requested_ = static_cast<bool>(completion);
    error_close_ = false;
    close_wait_bounded_ = false;
    busy_ = false;
    ClearSendQueue();
    // The connection is dropped below, so a write still outstanding will not complete; its
    // message is answered now, before a waiting Close is released.
    AnswerCurrent(false);
    if (completion) completion();
    if (ec) {
        VESK_LOG(INFO) << "Close failed, error: " << ec;
    }
    DoCloseConnection();
    if (!completion) DoReconnect();
}

void WebSocketImpl::DoCloseTimeout(const boost::system::error_code& ec) {
    if (close_sent_) {
        VESK_LOG(ERROR) << "Using too much time to close the WebSocket version, "
                        << "Current is open: " << (IsOpen() ? 1 : 0);
        DidClose(boost::system::error_code());
    } else {
        VESK_LOG(VERBOSE) << "Has closed, nothing to do." << ec;
    }
}

void WebSocketImpl::DoReconnect() {
    if (reconnect_interval_ <= 0) {
        VESK_LOG(VERBOSE) << "Reconnection is not required";
        return;
    }
    try {
        reconnect_timer_.expires_after(std::chrono::milliseconds(reconnect_interval_));
        VESK_LOG(VERBOSE) << "Start a timer for reconnect";
        reconnect_timer_.async_wait(
            [this, self = shared_from_this()](const boost::system::error_code& ec) { OnReconnectTimer(ec); });
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "do reconnect error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "do reconnect error, unkow exception ";
    }
}

void WebSocketImpl::OnReconnectTimer(const boost::system::error_code& ec) {
    if (IsOperationAborted(ec)) {
        VESK_LOG(VERBOSE) << "Reconnection timer is cancel";
        return;
    }
    if (close_requested_) {
        // Expired just before a close: its handler was already queued when the close cancelled
        // the timer.
        VESK_LOG(VERBOSE) << "Reconnection is dropped, a close has been requested";
        return;
    }
    if (state_ != Idle) {
        VESK_LOG(ERROR) << "Reconnection state error: " << state_;
        return;
    }
    if (ec) {
        VESK_LOG(ERROR) << "Reconnection timer raise exception: " << ec;
        return;
    }
    VESK_LOG(VERBOSE) << "It's time to restart connection";
    HandleError(WebSocket::StartToReconnect);
    DoResolve();
}

void WebSocketImpl::CancelReconnectTimer() {
    try {
        reconnect_timer_.cancel();
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "Cancel Reconnection timer failed, error: " << e.code();
    }
}

}  // namespace Vesk::Net

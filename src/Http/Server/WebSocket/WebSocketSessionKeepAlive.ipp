// The keep-alive of WebSocketSessionCommon: one timer per session, pings every interval and the
// count of intervals in which the client gave no sign. Included by WebSocketSessionCommon.h.

namespace Vesk::Net {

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

}  // namespace Vesk::Net

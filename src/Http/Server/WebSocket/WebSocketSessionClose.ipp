// The ends of a WebSocketSessionCommon: a close asked for by the host or a stop, the closing
// handshake and the socket's close. Included by WebSocketSessionCommon.h.

namespace Vesk::Net {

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

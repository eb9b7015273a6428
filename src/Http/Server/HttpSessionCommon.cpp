#include "Http/Server/HttpSessionCommon.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Http/Server/HttpServerInternal.h"
#include "Http/Server/SessionRegistry.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;

namespace {

// A session takes its server's callback once, when it is made.
HttpServerCallBack LookUpCallback(const std::string& serverKey) {
    HttpServerCallBack callback = nullptr;
    HttpServerInternal::Instance().GetHttpCallBack(serverKey, callback);
    return callback;
}

}  // namespace

CHttpSessionCommon::CHttpSessionCommon(const std::shared_ptr<net::io_context>& ioc, std::shared_ptr<StopSignal> stop,
                                       const std::string& serverKey, std::string peerAddress)
    : ioc_(ioc),
      strand_(net::make_strand(*ioc)),
      stop_(std::move(stop)),
      timeouts_(GetServerTimeouts()),
      deadlineTimer_(strand_),
      hostCallback_(LookUpCallback(serverKey)),
      serverKey_(serverKey),
      peerAddress_(std::move(peerAddress)) {}

CHttpSessionCommon::~CHttpSessionCommon() = default;

void CHttpSessionCommon::Start() {
    net::post(strand_, [self = shared_from_this()] { self->BeginSession(); });
}

std::string CHttpSessionCommon::GetClientIp() { return closed_.load() ? std::string() : peerAddress_; }

void CHttpSessionCommon::HandOverUpgrade(StringRequest&&) {
    VESK_LOG(ERROR) << "websocket upgrade is not available on this server, session " << SessionId() << " closed";
    DoClose(true);
}

int CHttpSessionCommon::CloseSession(bool unregister) {
    if (!unregister) {
        // A server stop: its I/O context no longer runs handlers, and the starter thread runs
        // this close itself. No send-mutex here, since a waiting reply holds it until then.
        {
            std::lock_guard<std::mutex> lock(submitMutex_);
            closing_ = true;
        }
        net::post(strand_, [self = shared_from_this()] { self->DoClose(false); });
        return 0;
    }
    // No send lock: a host thread may hold it for as long as its write to a peer that reads
    // nothing takes, and the close is what ends such a write. Replies handed over before the
    // close are still written first (CloseWhenWritten).
    {
        std::lock_guard<std::mutex> lock(submitMutex_);
        if (closing_) return 0;
        closing_ = true;
    }
    net::post(strand_, [self = shared_from_this()] { self->CloseWhenWritten(true); });
    return 0;
}

std::unique_lock<std::mutex> CHttpSessionCommon::LockSend() {
    // On the session's own strand (inside its callback) the strand already orders the replies;
    // taking the mutex there would deadlock with a host thread that holds it while it waits for
    // this very strand.
    if (strand_.running_in_this_thread()) return std::unique_lock<std::mutex>();
    return std::unique_lock<std::mutex>(sendMutex_);
}

void CHttpSessionCommon::CloseWhenWritten(bool unregister) {
    // Replies handed over before the close still reach the peer, unless it stops reading them:
    // after a grace period the connection is closed anyway.
    if (writing_ && !closed_.load()) {
        closeRequested_ = true;
        closeUnregister_ = closeUnregister_ || unregister;
        closeTimer_ = std::make_shared<net::steady_timer>(strand_, timeouts_.closeGrace);
        closeTimer_->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error && !self->closed_.load()) self->DoClose(self->closeUnregister_);
        });
        return;
    }
    DoClose(unregister);
}

void CHttpSessionCommon::DoClose(bool unregister) {
    if (!closed_.exchange(true)) {
        CloseTransport();
        if (closeTimer_) closeTimer_->cancel();
        deadlineTimer_.cancel();
        // Jobs not yet started will never be written; the one in flight completes with an error.
        while (writeQueue_.size() > (writing_ ? 1u : 0u)) {
            writeQueue_.back()->Finish(5);
            writeQueue_.pop_back();
        }
    }
    if (unregister) HttpSessions().RemoveSession(SessionId(), this);
}

void CHttpSessionCommon::SetDeadline(Clock::time_point& deadline, Clock::duration bound) {
    deadline = Clock::now() + bound;
    if (timerArmed_ && timerExpiry_ <= deadline) return;
    ArmTimer(deadline);
}

void CHttpSessionCommon::ArmTimer(Clock::time_point expiry) {
    if (closed_.load()) return;
    timerArmed_ = true;
    timerExpiry_ = expiry;
    // A wait that this replaces still completes; its generation tells it apart.
    const unsigned generation = ++timerGeneration_;
    deadlineTimer_.expires_at(expiry);
    deadlineTimer_.async_wait(
        [self = shared_from_this(), generation](const boost::system::error_code&) { self->OnTimer(generation); });
}

void CHttpSessionCommon::OnTimer(unsigned generation) {
    if (generation != timerGeneration_) return;
    timerArmed_ = false;
    if (closed_.load()) return;
    const auto now = Clock::now();
    // Closing ends the outstanding read or write, whose completion logs the time-out.
    if (readDeadline_ <= now) {
        readTimedOut_ = true;
        DoClose(true);
        return;
    }
    if (writeDeadline_ <= now) {
        writeTimedOut_ = true;
        DoClose(true);
        return;
    }
    const auto next = std::min(readDeadline_, writeDeadline_);
    if (next != Clock::time_point::max()) ArmTimer(next);
}

}  // namespace Vesk::Net

#include "Http/Server/Sessions/HttpSessionCommon.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Http/Server/Calls/RunningServer.h"
#include "Http/Server/Calls/SessionRegistry.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;

CHttpSessionCommon::CHttpSessionCommon(std::shared_ptr<ServerContext> context, std::shared_ptr<ServerState> server,
                                       std::string peerAddress)
    : context_(std::move(context)),
      server_(std::move(server)),
      // A session takes its server's callback once, when it is made.
      hostCallback_(server_->callback.load()),
      peerAddress_(std::move(peerAddress)) {
    context_->load.connections.fetch_add(1, std::memory_order_relaxed);
}

CHttpSessionCommon::~CHttpSessionCommon() { ReleaseCount(); }

void CHttpSessionCommon::ReleaseCount() {
    if (std::exchange(counted_, false)) context_->load.connections.fetch_sub(1, std::memory_order_relaxed);
}

void CHttpSessionCommon::Start() {
    if (OnSessionThread()) {
        startedByAccept_ = true;
        BeginSession();
        return;
    }
    net::post(SessionExecutor(), [self = shared_from_this()] { self->BeginSession(); });
}

std::string CHttpSessionCommon::GetClientIp() { return closed_.load() ? std::string() : peerAddress_; }

void CHttpSessionCommon::HandOverUpgrade(StringRequest&&) {
    VESK_LOG(ERROR) << "websocket upgrade is not available on this server, session " << SessionId() << " closed";
    DoClose(true);
}

int CHttpSessionCommon::CloseSession(bool unregister) {
    if (!unregister) {
        // A server stop: its I/O contexts no longer run handlers, and the starter thread runs
        // this close itself. No send-mutex here, since a waiting reply holds it until then.
        {
            std::lock_guard<std::mutex> lock(submitMutex_);
            closing_ = true;
        }
        net::post(SessionExecutor(), [self = shared_from_this()] { self->DoClose(false); });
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
    net::post(SessionExecutor(), [self = shared_from_this()] { self->CloseWhenWritten(true); });
    return 0;
}

std::unique_lock<std::mutex> CHttpSessionCommon::LockSend() {
    // On the session's own thread (inside a callback) the thread already orders the replies;
    // taking the mutex there would deadlock with a host thread that holds it while it waits for
    // this very thread.
    if (OnSessionThread()) return std::unique_lock<std::mutex>();
    if (OnServerThread()) return std::unique_lock<std::mutex>(sendMutex_, std::try_to_lock);
    return std::unique_lock<std::mutex>(sendMutex_);
}

void CHttpSessionCommon::CloseWhenWritten(bool unregister) {
    // Replies handed over before the close still reach the peer, unless it stops reading them:
    // after a grace period the connection is closed anyway. A reply that another server thread
    // writes counts as one in flight.
    if ((writing_ || !ClaimTransport()) && !closed_.load()) {
        closeRequested_ = true;
        closeUnregister_ = closeUnregister_ || unregister;
        closeTimer_ = std::make_unique<net::steady_timer>(SessionExecutor(), server_->timeouts.closeGrace);
        closeTimer_->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error && !self->closed_.load()) self->DoClose(self->closeUnregister_);
        });
        return;
    }
    DoClose(unregister);
}

void CHttpSessionCommon::DoClose(bool unregister) {
    if (!closed_.load() && DeferCloseWhileLent(unregister)) return;
    if (!closed_.exchange(true)) {
        CloseTransport();
        if (closeTimer_) closeTimer_->cancel();
        context_->deadlines.Remove(*this);
        // Jobs not yet started will never be written; the one in flight completes with an error.
        while (writeQueue_.size() > (writing_ ? 1u : 0u)) {
            writeQueue_.back()->Finish(5);
            writeQueue_.pop_back();
        }
        pendingUpgrade_.reset();
    }
    // Also after the close: a read that was outstanding gives the storage back from here.
    ReleaseStorage();
    if (unregister) HttpSessions().RemoveSession(SessionId(), this);
}

void CHttpSessionCommon::ReleaseStorage() noexcept {
    if (handling_ || storageReading_ || !storage_) return;
    if (storage_->Buffer().size() != 0 && !closed_.load()) {
        // The next request has begun: its bytes stay, its parser is made when it is read.
        storage_->DropParser();
        return;
    }
    storage_->Buffer().consume(storage_->Buffer().size());
    RequestStorage::Release(std::move(storage_));
}

void CHttpSessionCommon::SetDeadline(Clock::time_point& deadline, Clock::duration bound) {
    deadline = Clock::now() + bound;
    UpdateDeadlines();
}

void CHttpSessionCommon::ClearDeadline(Clock::time_point& deadline) {
    if (deadline == Clock::time_point::max()) return;
    deadline = Clock::time_point::max();
    UpdateDeadlines();
}

void CHttpSessionCommon::UpdateDeadlines() {
    if (closed_.load()) return;
    const auto next = std::min(readDeadline_, writeDeadline_);
    if (next == Clock::time_point::max()) {
        context_->deadlines.Remove(*this);
    } else {
        context_->deadlines.Schedule(*this, next);
    }
}

void CHttpSessionCommon::OnDeadline() {
    if (closed_.load()) return;
    // Listed only while a read or write is outstanding, whose completion holds the session.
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
    UpdateDeadlines();
}

}  // namespace Vesk::Net

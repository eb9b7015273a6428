// A reply that another server thread makes for this session: that thread must not wait for this
// session's thread, which may be running a callback that waits for it in turn. While the
// session waits for its answer and nothing uses its transport, the calling thread borrows the
// transport, writes the reply itself, bounded like any write, and gives the transport back; the
// session's thread then does what the write leaves to do (the next read, a close).
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "Http/Server/Listeners/ServerSocket.h"
#include "Http/Server/Records/HttpCommonMethod.h"
#include "Http/Server/Sessions/HttpSessionCommon.h"
#include "platform/WinError.h"

namespace Vesk::Net {

namespace net = boost::asio;

bool CHttpSessionCommon::TryBorrow() {
    std::lock_guard<std::mutex> lock(submitMutex_);
    // Jobs posted before would be overtaken.
    if (!transportIdle_ || lent_ || closing_ || pendingPosts_ != 0 || closed_.load()) return false;
    lent_ = true;
    return true;
}

int CHttpSessionCommon::WriteBorrowed(const std::shared_ptr<WriteJob>& job) {
    // The session's context keeps running until the return is posted to it, also when its
    // server is winding down.
    auto work = net::make_work_guard(SessionExecutor());
    boost::system::error_code error;
    {
        ForeignWrite bound(server_->timeouts.writeProgress,
                           [this] { return lendAbandoned_.load() || server_->stop.Begun(); });
        WriteBorrowedBuffers(job->parts, error);
    }
    int result = 0;
    if (error) {
        const bool ends = error == net::error::timed_out || error == net::error::operation_aborted;
        result = job->kind == WriteJob::Kind::SyncReply && !ends ? Platform::ToWindowsError(error) : 5;
        // As for a reply whose write a host thread waits for: the request still waits.
        answer_.store(Answer::Due);
    }
    {
        std::lock_guard<std::mutex> lock(submitMutex_);
        lent_ = false;
    }
    net::post(SessionExecutor(), [self = shared_from_this(), job, error] { self->OnTransportReturned(*job, error); });
    return result;
}

void CHttpSessionCommon::OnTransportReturned(WriteJob& job, const boost::system::error_code& error) {
    if (closed_.load()) return;
    if (closeAfterLend_) {
        closeAfterLend_ = false;
        DoClose(closeAfterLendUnregister_);
        return;
    }
    if (!error) {
        AfterWrite(job, error);
    } else if (error == net::error::timed_out) {
        // The peer stopped taking the reply.
        DoClose(true);
        HttpFail(error, "write");
        return;
    }
    // Otherwise the caller learned of the failure and decides; the session stays as it was.
    if (readAfterLend_) {
        readAfterLend_ = false;
        DoRead();
    }
    // What was handed over meanwhile, or a close that waits for the writes.
    if (!writing_ && ClaimTransport()) WriteNext();
    RefreshIdle();
}

bool CHttpSessionCommon::ClaimTransport() {
    std::lock_guard<std::mutex> lock(submitMutex_);
    transportIdle_ = false;
    return !lent_;
}

void CHttpSessionCommon::RefreshIdle() {
    const bool idle = !closed_.load() && !upgraded_ && !reading_ && !writing_ && writeQueue_.empty() && !bigBody_ &&
                      !closeRequested_ && !readAfterHandling_ && !readAfterBody_ && !readAfterLend_ &&
                      !closeAfterLend_;
    std::lock_guard<std::mutex> lock(submitMutex_);
    transportIdle_ = idle;
}

bool CHttpSessionCommon::DeferCloseWhileLent(bool unregister) {
    std::lock_guard<std::mutex> lock(submitMutex_);
    transportIdle_ = false;
    if (!lent_) return false;
    closing_ = true;
    closeAfterLend_ = true;
    closeAfterLendUnregister_ = closeAfterLendUnregister_ || unregister;
    lendAbandoned_ = true;
    return true;
}

}  // namespace Vesk::Net

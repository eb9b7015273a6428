#include <boost/asio/post.hpp>

#include "Http/Server/Calls/RunningServer.h"
#include "Http/Server/Records/HttpCommonMethod.h"
#include "Http/Server/Sessions/HttpSessionCommon.h"
#include "log/LogLine.h"
#include "platform/WinError.h"

namespace Vesk::Net {

namespace net = boost::asio;

namespace {

bool WouldBlock(const boost::system::error_code& error) {
    return error == net::error::would_block || error == net::error::try_again;
}

}  // namespace

std::string& CHttpSessionCommon::ThreadHeaderText() {
    thread_local std::string text;
    text.clear();
    return text;
}

int CHttpSessionCommon::Submit(std::shared_ptr<WriteJob> job, bool wait, const std::unique_lock<std::mutex>& sendLock) {
    if (OnSessionThread()) {
        // Made from inside a handler of this session's thread (a host callback): waiting would
        // wait on ourselves, so the job is queued at once and its write completes after it.
        {
            std::lock_guard<std::mutex> lock(submitMutex_);
            if (closing_) return 5;
        }
        return Enqueue(job);
    }
    // A stopping server may never run this session's handlers again.
    if (server_->stop.Begun()) return 5;
    if (OnServerThread()) {
        // This session's thread may be waiting for the calling one: the reply is written here
        // when the transport is free, else handed over without waiting for its write.
        if (wait && sendLock.owns_lock() && TryBorrow()) return WriteBorrowed(job);
        wait = false;
    }
    std::shared_ptr<SyncWaiter> waiter;
    if (wait) {
        waiter = std::make_shared<SyncWaiter>();
        job->waiter = waiter;
    }
    {
        std::lock_guard<std::mutex> lock(submitMutex_);
        if (closing_ || closed_.load()) return 5;
        ++pendingPosts_;
        net::post(SessionExecutor(), [self = shared_from_this(), job = std::move(job)] {
            {
                std::lock_guard<std::mutex> posted(self->submitMutex_);
                --self->pendingPosts_;
            }
            self->Enqueue(job);
        });
    }
    return waiter ? server_->stop.Wait(*waiter) : 0;
}

int CHttpSessionCommon::Admit(WriteJob& job) {
    if (closed_.load() || upgraded_ || server_->stop.Begun()) {
        job.Finish(5);
        return 5;
    }
    return 0;
}

bool CHttpSessionCommon::TakeAnswer() {
    Answer due = Answer::Due;
    return answer_.compare_exchange_strong(due, Answer::None);
}

int CHttpSessionCommon::RefuseUnasked() {
    VESK_LOG(ERROR) << "not read, don't write";
    return 5;
}

int CHttpSessionCommon::WriteOnThread(WriteJob& job) {
    {
        std::lock_guard<std::mutex> lock(submitMutex_);
        if (closing_ && job.kind != WriteJob::Kind::LibraryReply && job.kind != WriteJob::Kind::Interim) return 5;
    }
    if (const int refused = Admit(job)) return refused;
    if (writing_ || !writeQueue_.empty() || !ClaimTransport()) {
        writeQueue_.push_back(job.KeptCopy(0));
        return 0;
    }
    // Usually the socket takes the whole reply at once: it goes straight from the caller's bytes.
    boost::system::error_code error;
    std::size_t written = TryWriteBuffers(job.parts, error);
    if (WouldBlock(error)) {
        error.clear();
        written = 0;
    } else if (error || (written == job.Size() && !TransportHoldsBytes())) {
        AfterWrite(job, error);
        return job.result;
    }
    // What the socket did not take waits in bytes of its own.
    writeQueue_.push_back(job.KeptCopy(written));
    writing_ = true;
    writeOffset_ = 0;
    SetDeadline(writeDeadline_, server_->timeouts.writeProgress);
    AsyncWriteSome(writeQueue_.front()->parts, IoHandler{shared_from_this(), &CHttpSessionCommon::OnWrite});
    return 0;
}

int CHttpSessionCommon::Enqueue(const std::shared_ptr<WriteJob>& job) {
    if (const int refused = Admit(*job)) return refused;
    writeQueue_.push_back(job);
    // While the transport is lent the job waits for its return.
    if (!writing_ && ClaimTransport()) WriteNext();
    // A write that ended at once tells its result to a caller on the session's thread; one still
    // in flight reports its failure by closing the session.
    return job->finished ? job->result : 0;
}

void CHttpSessionCommon::WriteNext() {
    // A reply usually fits into the socket's buffer at once: it is written here and completed
    // without a round through the scheduler; what does not fit goes out asynchronously, each
    // part within the bound for a write to make progress.
    while (!writeQueue_.empty() && !closed_.load()) {
        writing_ = true;
        const WriteJob& job = *writeQueue_.front();
        Buffers buffers = SkipBytes(job.parts, writeOffset_);
        const std::size_t left = job.Size() - writeOffset_;
        boost::system::error_code error;
        std::size_t written = TryWriteBuffers(buffers, error);
        if (WouldBlock(error)) {
            error.clear();
            written = 0;
        } else if (error || (written == left && !TransportHoldsBytes())) {
            CompleteFront(error);
            continue;
        }
        writeOffset_ += written;
        SetDeadline(writeDeadline_, server_->timeouts.writeProgress);
        AsyncWriteSome(SkipBytes(buffers, written), IoHandler{shared_from_this(), &CHttpSessionCommon::OnWrite});
        return;
    }
    ClearDeadline(writeDeadline_);
    if (!closed_.load() && closeRequested_ && !writing_) DoClose(closeUnregister_);
    HandOverWhenWritten();
    RefreshIdle();
}

void CHttpSessionCommon::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
    writeDeadline_ = Clock::time_point::max();
    if (error) {
        CompleteFront(writeTimedOut_ ? make_error_code(net::error::timed_out) : error);
    } else {
        writeOffset_ += bytes;
        if (writeOffset_ == writeQueue_.front()->Size() && !TransportHoldsBytes()) CompleteFront(error);
    }
    WriteNext();
}

void CHttpSessionCommon::CompleteFront(const boost::system::error_code& error) {
    writing_ = false;
    writeOffset_ = 0;
    const std::shared_ptr<WriteJob> job = std::move(writeQueue_.front());
    writeQueue_.erase(writeQueue_.begin());
    AfterWrite(*job, error);
}

void CHttpSessionCommon::AfterWrite(WriteJob& job, const boost::system::error_code& error) {
    if (error) {
        FailWrite(job, error);
        return;
    }
    job.Finish(0);
    switch (job.kind) {
        case WriteJob::Kind::LibraryReply:
        case WriteJob::Kind::AsyncReply:
        case WriteJob::Kind::SyncReply:
            if (job.closeAfter) {
                DoClose(true);
            } else {
                DoRead();
            }
            break;
        case WriteJob::Kind::Raw:
            DoRead();
            break;
        case WriteJob::Kind::Interim:
        case WriteJob::Kind::Stream:
            break;
    }
}

void CHttpSessionCommon::FailWrite(WriteJob& job, const boost::system::error_code& error) {
    // A reply whose write failed answered nothing: the request still waits, and the host's next
    // reply call reports the connection's state.
    if (job.kind != WriteJob::Kind::LibraryReply && job.kind != WriteJob::Kind::Interim) answer_.store(Answer::Due);
    // A host thread that waits for the write learns of the failure itself and decides; a write
    // nobody waits for, or one the peer stopped taking, ends the session.
    if (!job.waiter || error == net::error::timed_out) {
        DoClose(true);
        HttpFail(error, WriteStep());
    }
    if (closed_.load()) {
        job.Finish(5);
    } else {
        job.Finish(job.kind == WriteJob::Kind::SyncReply ? Platform::ToWindowsError(error) : 5);
    }
}

}  // namespace Vesk::Net

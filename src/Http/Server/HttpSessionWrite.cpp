#include <boost/asio/post.hpp>

#include "Http/Server/HttpCommonMethod.h"
#include "Http/Server/HttpSessionCommon.h"
#include "log/LogLine.h"
#include "platform/WinError.h"

namespace Vesk::Net {

namespace net = boost::asio;

int CHttpSessionCommon::Submit(std::shared_ptr<WriteJob> job, bool wait) {
    if (strand_.running_in_this_thread()) {
        // Made from inside this session's own handler (the host callback): waiting would wait on
        // ourselves, so the job is queued at once and its write completes after the handler.
        {
            std::lock_guard<std::mutex> lock(submitMutex_);
            if (closing_) return 5;
        }
        return Enqueue(job);
    }
    // A stopping server may never run this session's handlers again.
    if (stop_->Begun()) return 5;
    std::shared_ptr<SyncWaiter> waiter;
    if (wait) {
        waiter = std::make_shared<SyncWaiter>();
        job->waiter = waiter;
    }
    {
        std::lock_guard<std::mutex> lock(submitMutex_);
        if (closing_ || closed_.load()) return 5;
        net::post(strand_, [self = shared_from_this(), job = std::move(job)] { self->Enqueue(job); });
    }
    return waiter ? stop_->Wait(*waiter) : 0;
}

int CHttpSessionCommon::Enqueue(const std::shared_ptr<WriteJob>& job) {
    if (closed_.load() || upgraded_ || stop_->Begun()) {
        job->Finish(5);
        return 5;
    }
    if (job->kind == WriteJob::Kind::SyncReply) {
        if (unansweredRequests_.load() < 1) {
            VESK_LOG(ERROR) << "not read, don't write";
            job->Finish(5);
            return 5;
        }
        // Taken now, so that a second synchronous reply queued behind this one sees no request;
        // given back when the write fails.
        --unansweredRequests_;
    }
    writeQueue_.push_back(job);
    if (!writing_) WriteNext();
    // A write that ended at once tells its result to a caller on the strand; one still in flight
    // reports its failure by closing the session.
    return job->finished ? job->result : 0;
}

void CHttpSessionCommon::WriteNext() {
    // A reply usually fits into the socket's buffer at once: it is written here and completed
    // without a round through the scheduler; what does not fit goes out asynchronously, each
    // part within the bound for a write to make progress.
    while (!writeQueue_.empty() && !closed_.load()) {
        writing_ = true;
        const WriteJob& job = *writeQueue_.front();
        Buffers buffers{net::buffer(job.head), net::buffer(job.body), net::buffer(job.tail)};
        std::size_t skip = writeOffset_;
        for (auto& buffer : buffers) {
            const std::size_t part = skip < buffer.size() ? skip : buffer.size();
            buffer += part;
            skip -= part;
        }
        const std::size_t left = buffers[0].size() + buffers[1].size() + buffers[2].size();
        boost::system::error_code error;
        std::size_t written = TryWriteBuffers(buffers, error);
        if (error == net::error::would_block || error == net::error::try_again) {
            error.clear();
            written = 0;
        } else if (error || written == left) {
            CompleteWrite(error);
            continue;
        }
        writeOffset_ += written;
        for (auto& buffer : buffers) {
            const std::size_t part = written < buffer.size() ? written : buffer.size();
            buffer += part;
            written -= part;
        }
        SetDeadline(writeDeadline_, timeouts_.writeProgress);
        AsyncWriteSome(buffers, IoHandler{shared_from_this(), &CHttpSessionCommon::OnWrite});
        return;
    }
    writeDeadline_ = Clock::time_point::max();
    if (!closed_.load() && closeRequested_ && !writing_) DoClose(closeUnregister_);
}

void CHttpSessionCommon::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
    writeDeadline_ = Clock::time_point::max();
    if (error) {
        CompleteWrite(writeTimedOut_ ? make_error_code(net::error::timed_out) : error);
    } else {
        const WriteJob& job = *writeQueue_.front();
        writeOffset_ += bytes;
        if (writeOffset_ == job.head.size() + job.body.size() + job.tail.size()) CompleteWrite(error);
    }
    WriteNext();
}

void CHttpSessionCommon::CompleteWrite(const boost::system::error_code& error) {
    writing_ = false;
    writeOffset_ = 0;
    const std::shared_ptr<WriteJob> job = std::move(writeQueue_.front());
    writeQueue_.pop_front();
    if (error) {
        FailWrite(*job, error);
        return;
    }
    job->Finish(0);
    switch (job->kind) {
        case WriteJob::Kind::LibraryReply:
        case WriteJob::Kind::AsyncReply:
        case WriteJob::Kind::SyncReply:
            if (job->closeAfter) {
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
    if (job.kind == WriteJob::Kind::SyncReply) ++unansweredRequests_;
    // A host thread that waits for the write learns of the failure itself and decides; a write
    // nobody waits for, or one the peer stopped taking, ends the session.
    if (!job.waiter || error == net::error::timed_out) {
        DoClose(true);
        HttpFail(error, "write");
    }
    if (closed_.load()) {
        job.Finish(5);
    } else {
        job.Finish(job.kind == WriteJob::Kind::SyncReply ? Platform::ToWindowsError(error) : 5);
    }
}

}  // namespace Vesk::Net

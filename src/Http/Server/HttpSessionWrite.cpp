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
    return waiter ? waiter->Wait() : 0;
}

int CHttpSessionCommon::Enqueue(const std::shared_ptr<WriteJob>& job) {
    if (closed_.load() || upgraded_) {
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
    return 0;
}

void CHttpSessionCommon::WriteNext() {
    // A reply usually fits into the socket's buffer at once: it is written here and completed
    // without a round through the scheduler; what does not fit goes out asynchronously.
    while (!writeQueue_.empty() && !closed_.load()) {
        writing_ = true;
        const WriteJob& job = *writeQueue_.front();
        std::array<net::const_buffer, 3> buffers{net::buffer(job.head), net::buffer(job.body), net::buffer(job.tail)};
        const std::size_t total = buffers[0].size() + buffers[1].size() + buffers[2].size();
        boost::system::error_code error;
        std::size_t written = TryWriteBuffers(buffers, error);
        if (error == net::error::would_block || error == net::error::try_again) {
            error.clear();
        } else if (error || written == total) {
            CompleteWrite(error);
            continue;
        }
        for (auto& buffer : buffers) {
            const std::size_t skip = written < buffer.size() ? written : buffer.size();
            buffer += skip;
            written -= skip;
        }
        AsyncWriteBuffers(buffers, IoHandler{shared_from_this(), &CHttpSessionCommon::OnWrite});
        return;
    }
    if (!closed_.load() && closeRequested_ && !writing_) DoClose(closeUnregister_);
}

void CHttpSessionCommon::OnWrite(const boost::system::error_code& error, std::size_t) {
    CompleteWrite(error);
    WriteNext();
}

void CHttpSessionCommon::CompleteWrite(const boost::system::error_code& error) {
    writing_ = false;
    const std::shared_ptr<WriteJob> job = std::move(writeQueue_.front());
    writeQueue_.pop_front();
    switch (job->kind) {
        case WriteJob::Kind::LibraryReply:
        case WriteJob::Kind::AsyncReply:
            if (error) {
                DoClose(true);
                HttpFail(error, "write");
            } else if (job->closeAfter) {
                DoClose(true);
            } else {
                DoRead();
            }
            break;
        case WriteJob::Kind::SyncReply:
            if (error) {
                ++unansweredRequests_;
                job->Finish(closed_.load() ? 5 : Platform::ToWindowsError(error));
                break;
            }
            job->Finish(0);
            if (job->closeAfter) {
                DoClose(true);
            } else {
                DoRead();
            }
            break;
        case WriteJob::Kind::Raw:
            job->Finish(error ? 5 : 0);
            if (!error) DoRead();
            break;
        case WriteJob::Kind::Stream:
            job->Finish(error ? 5 : 0);
            break;
    }
}

}  // namespace Vesk::Net

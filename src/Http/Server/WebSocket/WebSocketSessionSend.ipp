// The send queue of WebSocketSessionCommon: host sends handed to the session's thread, bounded
// in bytes, written one message at a time. Included by WebSocketSessionCommon.h.

namespace Vesk::Net {

template <class NextLayer>
int WebSocketSessionCommon<NextLayer>::Send(const char* data, unsigned long length, WebsocketMsgtype type) {
    if (!open_.load() || closed_.load()) {
        VESK_LOG(ERROR) << "websocket not open: " << SessionId();
        return 6;
    }
    if (type != WsMsgText && type != WsMsgBinary) {
        if constexpr (!kTls) return 1;
        VESK_LOG(ERROR) << "websocket write failed, session id:" << SessionId();
        return 5;
    }
    if (length != 0 && data == nullptr) return 5;
    if (!Reserve(length)) {
        VESK_LOG(ERROR) << "websocket write failed, session id:" << SessionId() << " error: "
                        << make_error_code(boost::asio::error::no_buffer_space);
        return 5;
    }
    if (OnSessionThread()) {
        // Made inside a callback on this thread: waiting would wait on ourselves. The message is
        // queued and written after the callback.
        std::shared_ptr<SendJob> job = SpareJob();
        job->data.assign(data, length);
        job->binary = type == WsMsgBinary;
        if (Enqueue(std::move(job))) return 0;
        VESK_LOG(ERROR) << "websocket not open: " << SessionId();
        return 6;
    }
    // A stopping server may never run this session's handlers again.
    if (server_->stop.Begun()) {
        queuedBytes_ -= length;
        return 5;
    }
    auto job = std::make_shared<SendJob>();
    job->data.assign(data, length);
    job->binary = type == WsMsgBinary;
    // Another server thread does not wait either: it would hold up the sessions that live on
    // it, and this session's thread may be waiting for it in turn.
    if (!OnServerThread()) job->waiter = std::make_shared<SyncWaiter>();
    const std::shared_ptr<SyncWaiter> waiter = job->waiter;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (closing_) {
            queuedBytes_ -= length;
            VESK_LOG(ERROR) << "websocket not open: " << SessionId();
            return 6;
        }
        boost::asio::post(executor_, [self = Self(), job]() mutable { self->Enqueue(std::move(job)); });
    }
    if (!waiter) return 0;
    int result = 0;
    if (!waiter->WaitFor(Interval(), result)) {
        // The message stays queued and may still leave; its result goes to no one.
        VESK_LOG(ERROR) << "websocket write timeout, session id:" << SessionId();
        return 5;
    }
    if (result != 0) {
        VESK_LOG(ERROR) << "websocket write failed, session id:" << SessionId() << " error: " << job->error;
        return 5;
    }
    return 0;
}

template <class NextLayer>
bool WebSocketSessionCommon<NextLayer>::Reserve(std::size_t bytes) {
    // A message alone is taken whatever its size.
    std::size_t held = queuedBytes_.load();
    do {
        if (held != 0 && held + bytes > kQueuedBytesLimit) return false;
    } while (!queuedBytes_.compare_exchange_weak(held, held + bytes));
    return true;
}

template <class NextLayer>
std::shared_ptr<typename WebSocketSessionCommon<NextLayer>::SendJob> WebSocketSessionCommon<NextLayer>::SpareJob() {
    if (spare_.empty()) return std::make_shared<SendJob>();
    std::shared_ptr<SendJob> job = std::move(spare_.back());
    spare_.pop_back();
    return job;
}

template <class NextLayer>
bool WebSocketSessionCommon<NextLayer>::Enqueue(std::shared_ptr<SendJob> job) {
    if (closed_.load()) {
        Finish(std::move(job), boost::asio::error::operation_aborted);
        return false;
    }
    queue_.push_back(std::move(job));
    if (!writing_) WriteNext();
    return true;
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::WriteNext() {
    if (queue_.empty() || closed_.load()) return;
    writing_ = true;
    SendJob& job = *queue_.front();
    job.started = true;
    ws_.binary(job.binary);
    ws_.async_write(boost::asio::buffer(job.data),
                    [self = Self()](const boost::system::error_code& error, std::size_t bytes) {
                        self->OnWrite(error, bytes);
                    });
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
    writing_ = false;
    std::shared_ptr<SendJob> job = std::move(queue_.front());
    queue_.pop_front();
    boost::system::error_code result = error;
    if (!result && bytes < job->data.size()) result = boost::asio::error::message_size;
    Finish(std::move(job), result);
    WriteNext();
}

template <class NextLayer>
void WebSocketSessionCommon<NextLayer>::Finish(std::shared_ptr<SendJob> job, const boost::system::error_code& error) {
    queuedBytes_ -= job->data.size();
    if constexpr (kTls) {
        // Messages dropped by a close never reached the stream.
        if (error && !(closed_.load() && error == boost::asio::error::operation_aborted && !job->started)) {
            VESK_LOG(ERROR) << "Write failed, error: " << error;
            if (error == boost::asio::error::operation_aborted) {
                VESK_LOG(WARNING) << "Writing data is aborted";
            } else {
                Fail(error, "OnWrite");
            }
        }
    }
    if (job->waiter) {
        job->error = error;
        job->waiter->Complete(error ? 5 : 0);
        return;
    }
    // Nobody waits for a message queued from a server thread: its failure is logged, and the
    // session, whose stream writes nothing more, ends.
    if (error && !closed_.load()) {
        VESK_LOG(ERROR) << "websocket write failed, session id:" << SessionId() << " error: " << error;
        EndOnFailure();
    }
    constexpr std::size_t kSpareJobs = 4;
    constexpr std::size_t kKeptJobBytes = 64 * 1024;
    if (spare_.size() < kSpareJobs && job->data.capacity() <= kKeptJobBytes) {
        job->data.clear();
        job->started = false;
        spare_.push_back(std::move(job));
    }
}

}  // namespace Vesk::Net

// Outgoing messages: handed over on the host's thread, queued and answered on the work thread.
#include <boost/asio/post.hpp>

#include "Http/Client/WebSocket/WebSocketImpl.h"
#include "log/LogLine.h"

namespace Vesk::Net {

bool WebSocketImpl::Send(const std::string& message, WebSocket::DataType type, std::function<void(bool)> completion) {
    if (close_requested_) return false;
    // From a callback the step runs at once, unless a host's thread has a message on its way:
    // the message goes out before the callback's caller starts its next read, instead of after
    // a turn of the loop; a small one that finds nothing ahead of it is written from here.
    const bool at_once = io_.get_executor().running_in_this_thread() && posted_messages_ == 0;
    if (at_once && !completion && WriteAtOnce(message, type)) {
        // Taken: a run of refusals has ended.
        queue_full_ = false;
        return true;
    }
    if (!TakeQueueRoom(message.size())) return false;
    auto data = std::make_shared<Data>();
    data->payload = message;
    data->type = type;
    data->completion = std::move(completion);
    if (at_once) {
        Enqueue(data);
        return true;
    }
    ++posted_messages_;
    boost::asio::post(io_, [this, self = shared_from_this(), data = std::move(data)] {
        --posted_messages_;
        Enqueue(data);
    });
    return true;
}

bool WebSocketImpl::TakeQueueRoom(std::size_t size) {
    const std::size_t waiting = queued_bytes_.fetch_add(size);
    if (waiting == 0 || waiting + size <= kQueuedBytesLimit) {
        queue_full_ = false;
        return true;
    }
    queued_bytes_ -= size;
    if (!queue_full_.exchange(true)) {
        VESK_LOG(ERROR) << "WebSocket send queue is full: " << waiting
                        << " bytes wait for the server to read them, messages are refused until there is room";
    }
    return false;
}

void WebSocketImpl::Enqueue(const DataPtr& data) {
    if (state_ != Connected) {
        GiveQueueRoom(data->payload.size());
        if (data->completion) data->completion(false);
        VESK_LOG(ERROR) << "state not connected:" << state_;
        return;
    }
    const bool idle = send_queue_.empty() && !current_;
    send_queue_.push_back(data);
    if (idle && state_ == Connected && !ping_due_) DoWriteData();
}

void WebSocketImpl::ClearSendQueue() {
    for (const auto& data : send_queue_) {
        GiveQueueRoom(data->payload.size());
        if (data->completion) data->completion(false);
    }
    send_queue_.clear();
}

void WebSocketImpl::AnswerCurrent(bool written) {
    if (!current_) return;
    const DataPtr data = std::move(current_);
    current_.reset();
    if (data->completion) data->completion(written);
}

bool WebSocketImpl::SendSync(const std::string& message, WebSocket::DataType type,
                             const std::function<void()>& handed_over) {
    const auto answer = std::make_shared<SyncAnswer>();
    const auto watch = watch_;
    auto lock = watch->Lock();
    const bool accepted =
        Send(message, type, [watch, answer](bool written) { watch->Answer(*answer, written ? 1 : 0); });
    if (handed_over) handed_over();
    if (!accepted) return false;
    return watch->Wait(lock, *answer) && answer->result != 0;
}

}  // namespace Vesk::Net

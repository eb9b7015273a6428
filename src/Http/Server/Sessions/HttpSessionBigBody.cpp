// Big-body mode: a request's header is read as usual, its body is then handed to the host as it
// arrives, in one callback up to one piece, else piece by piece, without blocking the thread.
#include <algorithm>
#include <new>

#include <boost/beast/http/field.hpp>

#include "Http/Server/Sessions/CallbackScope.h"
#include "Http/Server/Sessions/HttpSessionCommon.h"
#include "Http/Server/Records/LibraryReplies.h"
#include "log/LogLine.h"

// The body reader's lines carry the name hosts know them by.
#define VESK_BIG_BODY_LOG(level) ::Vesk::Net::LogLine((level), __FILE__, __LINE__, "Vesk::Net::handle_request_head")

namespace Vesk::Net {

namespace net = boost::asio;
namespace http = boost::beast::http;

void CHttpSessionCommon::StartBigBody() {
    RequestParser& parser = storage_->Parser();
    const StringRequest& request = parser.get();
    requestVersion_.store(request.version());
    keepAlive_.store(request.keep_alive());
    answer_.store(Answer::Due);
    // A body framed otherwise than by its length is not read: the request goes to the host
    // without it, and none of its bytes is ever taken for a next request, so the reply ends the
    // connection (and says so).
    const bool framed = request.find(http::field::transfer_encoding) == request.end();
    if (!framed) {
        closeAfterReply_ = true;
        keepAlive_.store(false);
    }
    const std::uint64_t declared = framed && parser.content_length() ? *parser.content_length() : 0;
    auto& buffered = storage_->Buffer();
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(buffered.size(), declared));
    if (taken == declared) {
        DeliverBuffered(request, taken);
        return;
    }
    const bool expectsContinue = ExpectsContinue(request);

    auto body = std::unique_ptr<BigBody>(new (std::nothrow) BigBody());
    bool ready = body && FillHttpServerRecv(body->record, request, true, body->blocks);
    if (ready) {
        body->streaming = declared > kBigPieceBytes;
        const std::size_t capacity = body->streaming ? std::max(kBigPieceBytes, taken) : declared;
        body->buffer.reset(new (std::nothrow) char[capacity + 1]);
        ready = body->buffer != nullptr;
    }
    if (!ready) {
        VESK_LOG(ERROR) << "no memory for the request body, session " << SessionId() << " closed";
        reading_ = false;
        ClearDeadline(readDeadline_);
        DoClose(true);
        return;
    }
    body->record.peerIp = peerAddress_;
    if (body->record.clientIp.empty()) body->record.clientIp = peerAddress_;
    body->declared = static_cast<std::uint32_t>(declared);
    // What arrived with the header is the body's start; anything beyond it is the next request.
    if (taken != 0) {
        net::buffer_copy(net::buffer(body->buffer.get(), taken), buffered.data());
        buffered.consume(taken);
        body->received = static_cast<std::uint32_t>(taken);
    }
    ReleaseStorage();
    bigBody_ = std::move(body);
    if (expectsContinue) QueueLibraryReply(WriteJob::Kind::Interim, kContinueReply, std::string_view(), false);
    if (bigBody_->streaming && taken != 0) DeliverBig(*bigBody_, -1, taken);
    ReadBigPiece();
}

void CHttpSessionCommon::DeliverBuffered(const StringRequest& request, std::size_t length) {
    // The whole body, or none, came with the header: it goes to the host from the thread's kept
    // record and block, as a whole-message request does, and the request is done with at once.
    reading_ = false;
    ClearDeadline(readDeadline_);
    auto& buffered = storage_->Buffer();
    if (hostCallback_ == nullptr || server_->stop.Begun()) {
        buffered.consume(length);
        ReleaseStorage();
        return;
    }
    RecordLease lease;
    HttpServerRecv& record = lease.Record();
    char* const block = length != 0 ? lease.Blocks().Body(length) : nullptr;
    if ((length != 0 && block == nullptr) || !FillHttpServerRecv(record, request, true, lease.Blocks())) {
        VESK_LOG(ERROR) << "no memory for the request record, session " << SessionId() << " closed";
        DoClose(true);
        return;
    }
    if (length != 0) {
        net::buffer_copy(net::buffer(block, length), buffered.data());
        block[length] = '\0';
        record.body = block;
        record.bodyLen = static_cast<std::uint32_t>(length);
    }
    // Anything beyond the body is the next request.
    buffered.consume(length);
    record.status = 0;
    record.peerIp = peerAddress_;
    if (record.clientIp.empty()) record.clientIp = peerAddress_;
    CallHost(record);
    if (readAfterHandling_) {
        readAfterHandling_ = false;
        DoRead();
    }
}

void CHttpSessionCommon::ReadBigPiece() {
    if (closed_.load()) {
        FailBigBody(net::error::operation_aborted);
        return;
    }
    BigBody& body = *bigBody_;
    // A single delivery gathers the whole body; streaming reads each piece to the buffer's start.
    const std::size_t offset = body.streaming ? 0 : body.received;
    const std::size_t wanted = std::min<std::size_t>(kBigPieceBytes, body.declared - body.received);
    SetDeadline(readDeadline_, kBigBodyWait);
    AsyncReadBodyBytes(net::buffer(body.buffer.get() + offset, wanted),
                       IoHandler{shared_from_this(), &CHttpSessionCommon::OnBigPiece});
}

void CHttpSessionCommon::OnBigPiece(const boost::system::error_code& error, std::size_t bytes) {
    if (error || closed_.load()) {
        FailBigBody(error);
        return;
    }
    BigBody& body = *bigBody_;
    body.received += static_cast<std::uint32_t>(bytes);
    if (body.received == body.declared) {
        if (body.streaming) {
            FinishBigBody(-2, bytes);
        } else {
            FinishBigBody(0, body.declared);
        }
        return;
    }
    if (body.streaming) DeliverBig(body, -1, bytes);
    ReadBigPiece();
}

void CHttpSessionCommon::FailBigBody(const boost::system::error_code& error) {
    reading_ = false;
    readAfterBody_ = false;
    ClearDeadline(readDeadline_);
    const std::unique_ptr<BigBody> body = std::move(bigBody_);
    if (readTimedOut_) {
        // No byte came within the wait (the deadline closed the connection): the wait's result
        // is 0.
        VESK_BIG_BODY_LOG(ERROR) << "read error:" << 0 << ", read size:" << body->received
                                 << ",total size:" << body->declared;
    } else if (!closed_.load()) {
        VESK_BIG_BODY_LOG(ERROR) << "read big request body failed, error: " << error;
    } else {
        // The host or the server's stop closed the session on purpose: nothing to tell.
        return;
    }
    DoClose(true);
    // A host that streams the body's pieces somewhere learns that no more follow.
    if (body->streaming) DeliverBig(*body, 1, 0);
}

void CHttpSessionCommon::FinishBigBody(int status, std::size_t length) {
    reading_ = false;
    ClearDeadline(readDeadline_);
    const std::unique_ptr<BigBody> body = std::move(bigBody_);
    // A reply made while the body was still arriving starts the next read now.
    bool readNext = readAfterBody_;
    readAfterBody_ = false;
    DeliverBig(*body, status, length);
    if (readAfterHandling_) {
        readAfterHandling_ = false;
        readNext = true;
    }
    if (readNext) DoRead();
}

void CHttpSessionCommon::DeliverBig(BigBody& body, int status, std::size_t length) {
    // Once the server's stop has begun the host has let go of it.
    if (hostCallback_ == nullptr || server_->stop.Begun()) return;
    HttpServerRecv& record = body.record;
    record.status = status;
    record.bodyLen = static_cast<std::uint32_t>(length);
    record.body = nullptr;
    if (length != 0) {
        record.body = body.buffer.get();
        record.body[length] = '\0';
    }
    CallHost(record);
}

void CHttpSessionCommon::CallHost(HttpServerRecv& record) {
    // A read asked for while the callback runs waits for its end.
    Handling handling(*this);
    const long id = SessionId();
    CallbackScope scope(this, id);
    HostCallbackMark mark(context_->load);
    // Another server thread may answer while the callback still runs.
    RefreshIdle();
    hostCallback_(id, record);
}

}  // namespace Vesk::Net

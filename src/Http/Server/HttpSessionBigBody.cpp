// Big-body mode: a request's header is read as usual, its body is then handed to the host as it
// arrives, in one callback up to one piece, else piece by piece, without blocking the thread.
#include <algorithm>
#include <new>

#include <boost/beast/http/field.hpp>

#include "Http/Server/CallbackScope.h"
#include "Http/Server/HttpSessionCommon.h"
#include "Http/Server/LibraryReplies.h"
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
    ++unansweredRequests_;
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
    const bool expectsContinue = taken < declared && ExpectsContinue(request);

    auto body = std::unique_ptr<BigBody>(new (std::nothrow) BigBody());
    bool ready = body && FillHttpServerRecv(body->record, request, true, body->blocks);
    if (ready && declared != 0) {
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
    if (taken == declared) {
        FinishBigBody(0, 0, taken);
        return;
    }
    if (expectsContinue) QueueLibraryReply(WriteJob::Kind::Interim, kContinueReply, std::string_view(), false);
    if (bigBody_->streaming && taken != 0) DeliverBig(*bigBody_, -1, 0, taken);
    ReadBigPiece();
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
            FinishBigBody(-2, 0, bytes);
        } else {
            FinishBigBody(0, 0, body.declared);
        }
        return;
    }
    if (body.streaming) DeliverBig(body, -1, 0, bytes);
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
    if (body->streaming) DeliverBig(*body, 1, 0, 0);
}

void CHttpSessionCommon::FinishBigBody(int status, std::size_t offset, std::size_t length) {
    reading_ = false;
    ClearDeadline(readDeadline_);
    const std::unique_ptr<BigBody> body = std::move(bigBody_);
    // A reply made while the body was still arriving starts the next read now.
    bool readNext = readAfterBody_;
    readAfterBody_ = false;
    DeliverBig(*body, status, offset, length);
    if (readAfterHandling_) {
        readAfterHandling_ = false;
        readNext = true;
    }
    if (readNext) DoRead();
}

void CHttpSessionCommon::DeliverBig(BigBody& body, int status, std::size_t offset, std::size_t length) {
    // Once the server's stop has begun the host has let go of it.
    if (hostCallback_ == nullptr || server_->stop.Begun()) return;
    HttpServerRecv& record = body.record;
    record.status = status;
    record.bodyLen = static_cast<std::uint32_t>(length);
    record.body = nullptr;
    if (length != 0) {
        record.body = body.buffer.get() + offset;
        record.body[length] = '\0';
    }
    struct Handling {
        CHttpSessionCommon& session;
        explicit Handling(CHttpSessionCommon& s) : session(s) { session.handling_ = true; }
        ~Handling() { session.handling_ = false; }
    } handling(*this);
    const long id = SessionId();
    CallbackScope scope(this, id);
    hostCallback_(id, record);
}

}  // namespace Vesk::Net

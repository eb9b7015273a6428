#include <algorithm>
#include <exception>
#include <new>

#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "Http/Server/Records/HttpCommonMethod.h"
#include "Http/Server/Records/LibraryReplies.h"
#include "Http/Server/Sessions/CallbackScope.h"
#include "Http/Server/Sessions/HttpSessionCommon.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

// Feeds what the buffer holds to the parser until the header (or, with wholeMessage, the whole
// request) is complete or more bytes are needed; the error of the bytes, if they are refused.
boost::system::error_code ParseBuffered(RequestParser& parser, boost::beast::flat_buffer& buffer, bool wholeMessage) {
    boost::system::error_code error;
    while (buffer.size() != 0 && !(wholeMessage ? parser.is_done() : parser.is_header_done())) {
        const std::size_t used = parser.put(buffer.data(), error);
        buffer.consume(used);
        if (error || used == 0) break;
    }
    if (error == http::error::need_more) error.clear();
    return error;
}

}  // namespace

void CHttpSessionCommon::DoRead() {
    if (closed_.load() || upgraded_) return;
    if (bigBody_) {
        // Answered before the whole body was read: the next request begins after the body.
        readAfterBody_ = true;
        return;
    }
    if (reading_) return;
    if (handling_) {
        // A reply made inside the callback: the next read starts once the request is done with.
        readAfterHandling_ = true;
        return;
    }
    if (closeAfterReply_) {
        DoClose(true);
        return;
    }
    if (!ClaimTransport()) {
        // Another server thread writes a reply: the read follows its return.
        readAfterLend_ = true;
        return;
    }
    reading_ = true;
    // The header bound also limits how long a kept connection waits for its next request.
    SetDeadline(readDeadline_, server_->timeouts.requestHeader);
    if (storage_ && storage_->Buffer().size() != 0) {
        // The next request is already here: it is read after what runs now, as any read is.
        net::post(SessionExecutor(), [self = shared_from_this()] {
            if (self->ReadGoesOn(boost::system::error_code())) self->StartRequest();
        });
        return;
    }
    ReleaseStorage();
    idleWaiting_ = true;
    context_->probes.Schedule(idleProbe_, Clock::now() + kIdleProbeDelay);
    AsyncReadBytes(IoHandler{shared_from_this(), &CHttpSessionCommon::OnIdleRead});
}

net::mutable_buffer CHttpSessionCommon::TakeReceiveArea() noexcept {
    try {
        if (!storage_) storage_ = RequestStorage::Acquire();
        auto& buffer = storage_->Buffer();
        const net::mutable_buffer area = buffer.prepare(std::max(kIdleReadBytes, buffer.capacity() - buffer.size()));
        // The receive writes into the storage until it completes: a close meanwhile keeps it.
        storageReading_ = true;
        return area;
    } catch (const std::exception&) {
        // The receive then completes with no_memory, and the session ends.
        ReleaseStorage();
        return net::mutable_buffer();
    }
}

void CHttpSessionCommon::ReturnReceiveArea() noexcept {
    storageReading_ = false;
    ReleaseStorage();
}

void CHttpSessionCommon::OnIdleProbe() {
    if (closed_.load() || !idleWaiting_) return;
    ReleaseIdleMemory();
    if (!PeerHasEnded()) return;
    // Closing ends the outstanding read, whose completion logs the end as a read of it would.
    peerEnded_ = true;
    DoClose(true);
}

void CHttpSessionCommon::OnIdleRead(const boost::system::error_code& error, std::size_t bytes) {
    idleWaiting_ = false;
    context_->probes.Remove(idleProbe_);
    storageReading_ = false;
    if (error == net::error::no_memory) {
        VESK_LOG(ERROR) << "no memory for the request, session " << SessionId() << " closed: " << error.message();
        reading_ = false;
        DoClose(true);
        return;
    }
    // No byte of a request had come: the peer ended the connection between requests.
    if (!ReadGoesOn(error == net::error::eof ? make_error_code(http::error::end_of_stream) : error)) return;
    // The bytes are in the room the receive took in the storage.
    storage_->Buffer().commit(bytes);
    StartRequest();
}

void CHttpSessionCommon::StartRequest() {
    storage_->NewParser().body_limit(bigBodyMode_ ? kBigBodyLimit : kBodyLimit);
    ContinueHeader();
}

void CHttpSessionCommon::ContinueHeader() {
    RequestParser& parser = storage_->Parser();
    auto& buffer = storage_->Buffer();
    // What has arrived is parsed here; the transport reads only what is still missing.
    const boost::system::error_code error = ParseBuffered(parser, buffer, false);
    if (error || parser.is_header_done()) {
        OnReadHeader(error, 0);
        return;
    }
    storageReading_ = true;
    AsyncReadHeader(parser, buffer, IoHandler{shared_from_this(), &CHttpSessionCommon::OnReadHeader});
}

bool CHttpSessionCommon::ReadGoesOn(const boost::system::error_code& error) {
    if (error) {
        FailRead(error);
        return false;
    }
    if (closed_.load()) {
        reading_ = false;
        ReleaseStorage();
        return false;
    }
    return true;
}

void CHttpSessionCommon::OnReadHeader(const boost::system::error_code& error, std::size_t) {
    storageReading_ = false;
    if (!ReadGoesOn(error)) return;
    if (bigBodyMode_) {
        StartBigBody();
        return;
    }
    const RequestParser& parser = storage_->Parser();
    const StringRequest& request = parser.get();
    const std::string_view refusal = !FramingAcceptable(request) ? "Illegal Transfer-Encoding"
                                     : !HostAcceptable(request)  ? "Illegal Host"
                                                                 : std::string_view();
    if (!refusal.empty()) {
        // The body's end (so the next request's start) or the request's host cannot be told for
        // sure: the request is refused and the connection ends.
        reading_ = false;
        ClearDeadline(readDeadline_);
        std::string& head = ThreadHeaderText();
        const LibraryReply reply = BadRequest(request, refusal, head, true);
        QueueLibraryReply(WriteJob::Kind::LibraryReply, head, reply.body, reply.closeAfter);
        return;
    }
    if (!parser.is_done() && ExpectsContinue(request) && TargetAcceptable(request.target())) {
        QueueLibraryReply(WriteJob::Kind::Interim, kContinueReply, std::string_view(), false);
    }
    ReadBody();
}

void CHttpSessionCommon::ReadBody() {
    if (closed_.load()) {
        reading_ = false;
        return;
    }
    RequestParser& parser = storage_->Parser();
    auto& buffer = storage_->Buffer();
    // What arrived with the header is parsed here; the transport reads the rest.
    const boost::system::error_code error = ParseBuffered(parser, buffer, true);
    if (error) {
        FailRead(error);
        return;
    }
    if (parser.is_done()) {
        OnRequest();
        return;
    }
    SetDeadline(readDeadline_, server_->timeouts.bodyRead);
    storageReading_ = true;
    AsyncReadSome(parser, buffer, IoHandler{shared_from_this(), &CHttpSessionCommon::OnReadBody});
}

void CHttpSessionCommon::OnReadBody(const boost::system::error_code& error, std::size_t) {
    storageReading_ = false;
    if (ReadGoesOn(error)) ReadBody();
}

void CHttpSessionCommon::FailRead(const boost::system::error_code& error) {
    reading_ = false;
    ClearDeadline(readDeadline_);
    DoClose(true);
    HttpFail(readTimedOut_ ? make_error_code(net::error::timed_out)
             : peerEnded_  ? make_error_code(http::error::end_of_stream)
                           : error,
             ReadStep());
}

void CHttpSessionCommon::OnRequest() {
    reading_ = false;
    ClearDeadline(readDeadline_);
    StringRequest& request = storage_->Parser().get();
    if (boost::beast::websocket::is_upgrade(request)) {
        upgraded_ = true;
        auto copy = std::make_unique<StringRequest>(request);
        ReleaseStorage();
        // What the hand-over moves must have nothing outstanding on it: a 100 Continue still
        // being written waits for its end.
        pendingUpgrade_ = std::move(copy);
        HandOverWhenWritten();
        return;
    }
    requestVersion_.store(request.version());
    keepAlive_.store(request.keep_alive());
    {
        Handling handling(*this);
        HandleRequest(request);
    }
    if (readAfterHandling_) {
        readAfterHandling_ = false;
        DoRead();
    }
}

void CHttpSessionCommon::HandOverWhenWritten() {
    if (!pendingUpgrade_ || writing_ || !writeQueue_.empty() || closed_.load()) return;
    const std::unique_ptr<StringRequest> request = std::move(pendingUpgrade_);
    HandOverUpgrade(std::move(*request));
    // The WebSocket session counts the connection from here on (or it has been closed).
    ReleaseCount();
}

void CHttpSessionCommon::HandleRequest(StringRequest& request) {
    if (!TargetAcceptable(request.target())) {
        std::string& head = ThreadHeaderText();
        const LibraryReply reply = BadRequest(request, "Illegal request-target", head);
        QueueLibraryReply(WriteJob::Kind::LibraryReply, head, reply.body, reply.closeAfter);
        return;
    }
    if (request.method() == http::verb::head) {
        std::string& head = ThreadHeaderText();
        const LibraryReply reply = HeadReply(request, head);
        QueueLibraryReply(WriteJob::Kind::LibraryReply, head, reply.body, reply.closeAfter);
        return;
    }
    // From here on the request waits for the host's answer, also when no callback takes it.
    answer_.store(Answer::Due);
    // Once the server's stop has begun the host has let go of it: what is still drained from the
    // stopped server's queue never calls into the host.
    if (hostCallback_ == nullptr || server_->stop.Begun()) return;
    RecordLease lease;
    HttpServerRecv& record = lease.Record();
    if (!FillHttpServerRecv(record, request, false, lease.Blocks())) {
        VESK_LOG(ERROR) << "no memory for the request record, session " << SessionId() << " closed";
        DoClose(true);
        return;
    }
    record.peerIp = peerAddress_;
    if (record.clientIp.empty()) record.clientIp = peerAddress_;
    // The parser's copy of the body is no longer needed while the host holds the record.
    std::string().swap(request.body());
    const long id = SessionId();
    CallbackScope scope(this, id);
    HostCallbackMark mark(context_->load);
    // Another server thread may answer while the callback still runs.
    RefreshIdle();
    hostCallback_(id, record);
}

void CHttpSessionCommon::QueueLibraryReply(WriteJob::Kind kind, std::string_view head, std::string_view body,
                                           bool closeAfter) {
    WriteJob job(kind);
    job.parts = {net::buffer(head.data(), head.size()), net::buffer(body.data(), body.size()), net::const_buffer()};
    job.closeAfter = closeAfter;
    WriteOnThread(job);
}

}  // namespace Vesk::Net

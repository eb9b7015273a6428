#include <boost/beast/websocket/rfc6455.hpp>

#include "Http/Server/CallbackScope.h"
#include "Http/Server/HttpCommonMethod.h"
#include "Http/Server/HttpSessionCommon.h"
#include "Http/Server/LibraryReplies.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;
namespace http = boost::beast::http;

void CHttpSessionCommon::DoRead() {
    if (closed_.load() || reading_ || upgraded_) return;
    reading_ = true;
    requestParser_ = std::make_shared<RequestParser>();
    requestParser_->body_limit(kBodyLimit);
    // The header bound also limits how long a kept connection waits for its next request.
    SetDeadline(readDeadline_, timeouts_.requestHeader);
    AsyncReadHeader(*requestParser_, readBuffer_, IoHandler{shared_from_this(), &CHttpSessionCommon::OnReadHeader});
}

bool CHttpSessionCommon::ReadGoesOn(const boost::system::error_code& error) {
    if (error) {
        FailRead(error);
        return false;
    }
    if (closed_.load()) {
        reading_ = false;
        return false;
    }
    return true;
}

void CHttpSessionCommon::OnReadHeader(const boost::system::error_code& error, std::size_t) {
    if (!ReadGoesOn(error)) return;
    const RequestParser& parser = *requestParser_;
    const StringRequest& request = parser.get();
    if (!FramingAcceptable(request, parser.chunked())) {
        // The body's end cannot be told, so neither can the next request's start.
        reading_ = false;
        readDeadline_ = Clock::time_point::max();
        QueueLibraryReply(BadRequest(request, "Illegal Transfer-Encoding", true));
        return;
    }
    if (!parser.is_done() && ExpectsContinue(request) && TargetAcceptable(std::string(request.target()))) {
        QueueLibraryReply(ContinueReply());
    }
    ReadBody();
}

void CHttpSessionCommon::ReadBody() {
    if (requestParser_->is_done()) {
        OnRequest();
        return;
    }
    SetDeadline(readDeadline_, timeouts_.bodyRead);
    AsyncReadSome(*requestParser_, readBuffer_, IoHandler{shared_from_this(), &CHttpSessionCommon::OnReadBody});
}

void CHttpSessionCommon::OnReadBody(const boost::system::error_code& error, std::size_t) {
    if (ReadGoesOn(error)) ReadBody();
}

void CHttpSessionCommon::FailRead(const boost::system::error_code& error) {
    reading_ = false;
    readDeadline_ = Clock::time_point::max();
    DoClose(true);
    HttpFail(readTimedOut_ ? make_error_code(net::error::timed_out) : error, "read");
}

void CHttpSessionCommon::OnRequest() {
    reading_ = false;
    readDeadline_ = Clock::time_point::max();
    // Held here: a reply made inside the callback may start the next read, which replaces the
    // session's parser while this request is still being handled.
    const std::shared_ptr<RequestParser> parser = requestParser_;
    StringRequest& request = parser->get();
    if (boost::beast::websocket::is_upgrade(request)) {
        upgraded_ = true;
        HandOverUpgrade(parser->release());
        return;
    }
    requestVersion_.store(request.version());
    keepAlive_.store(request.keep_alive());
    ++unansweredRequests_;
    HandleRequest(request);
}

void CHttpSessionCommon::HandleRequest(StringRequest& request) {
    if (!TargetAcceptable(std::string(request.target()))) {
        QueueLibraryReply(BadRequest(request, "Illegal request-target"));
        return;
    }
    if (request.method() == http::verb::head) {
        QueueLibraryReply(HeadReply(request));
        return;
    }
    HttpServerRecv record;
    RecordBlocks blocks;
    if (!FillHttpServerRecv(record, request, false, blocks)) {
        VESK_LOG(ERROR) << "no memory for the request record, session " << SessionId() << " closed";
        DoClose(true);
        return;
    }
    record.peerIp = peerAddress_;
    if (record.clientIp.empty()) record.clientIp = peerAddress_;
    // The parser's copy of the body is no longer needed while the host holds the record.
    request.body().clear();
    request.body().shrink_to_fit();
    // Once the server's stop has begun the host has let go of it: what is still drained from the
    // stopped server's queue never calls into the host.
    if (hostCallback_ == nullptr || stop_->Begun()) return;
    const long id = SessionId();
    CallbackScope scope(this, id);
    hostCallback_(id, record);
}

void CHttpSessionCommon::QueueLibraryReply(std::shared_ptr<WriteJob> job) { Enqueue(job); }

}  // namespace Vesk::Net

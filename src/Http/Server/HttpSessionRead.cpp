#include <boost/beast/websocket/rfc6455.hpp>

#include "Http/Server/CallbackScope.h"
#include "Http/Server/HttpCommonMethod.h"
#include "Http/Server/HttpSessionCommon.h"
#include "Http/Server/LibraryReplies.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace http = boost::beast::http;

void CHttpSessionCommon::DoRead() {
    if (closed_.load() || reading_ || upgraded_) return;
    reading_ = true;
    requestParser_ = std::make_shared<RequestParser>();
    requestParser_->body_limit(kBodyLimit);
    AsyncReadRequest(*requestParser_, readBuffer_, IoHandler{shared_from_this(), &CHttpSessionCommon::OnRead});
}

void CHttpSessionCommon::OnRead(const boost::system::error_code& error, std::size_t) {
    reading_ = false;
    if (error) {
        DoClose(true);
        HttpFail(error, "read");
        return;
    }
    if (closed_.load()) return;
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
    if (hostCallback_ == nullptr) return;
    const long id = SessionId();
    CallbackScope scope(this, id);
    hostCallback_(id, record);
}

void CHttpSessionCommon::QueueLibraryReply(std::shared_ptr<WriteJob> job) { Enqueue(job); }

}  // namespace Vesk::Net

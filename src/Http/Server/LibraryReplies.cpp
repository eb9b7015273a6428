#include "Http/Server/LibraryReplies.h"

#include <boost/beast/core/string.hpp>

#include "Http/Server/ResponseFields.h"

namespace Vesk::Net {

namespace http = boost::beast::http;

namespace {

std::shared_ptr<WriteJob> LibraryJob(const StringRequest& request, HeaderResponse& res, std::string body) {
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::LibraryReply);
    res.content_length(body.size());
    job->closeAfter = res.need_eof();
    job->head = SerializeHeader(res);
    // A reply to HEAD announces its length and carries no body.
    if (request.method() != http::verb::head) job->body = std::move(body);
    return job;
}

}  // namespace

std::shared_ptr<WriteJob> BadRequest(const StringRequest& request, const std::string& reason, bool close) {
    HeaderResponse res{http::status::bad_request, request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "text/html");
    res.keep_alive(!close && request.keep_alive());
    return LibraryJob(request, res, reason);
}

std::shared_ptr<WriteJob> HeadReply(const StringRequest& request) {
    HeaderResponse res{http::status::ok, request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "text/html");
    res.keep_alive(request.keep_alive());
    return LibraryJob(request, res, std::string());
}

std::shared_ptr<WriteJob> ContinueReply() {
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::Interim);
    job->head = "HTTP/1.1 100 Continue\r\n\r\n";
    return job;
}

bool TargetAcceptable(const std::string& target) {
    if (target.empty() || target[0] != '/' || target.find("..") != std::string::npos) return false;
    // An escaped dot must not get a ".." past the check once the path is decoded; without an
    // escape the decoded path holds no ".." that the target does not. The check decodes the
    // whole path, whatever its length, and looks past escaped zero bytes too.
    if (target.find('%') == std::string::npos) return true;
    std::string path;
    std::string query;
    SplitTarget(target, path, query);
    return DecodeEscapes(path).find("..") == std::string::npos;
}

bool FramingAcceptable(const StringRequest& header, bool chunked) {
    if (header.find(http::field::transfer_encoding) == header.end()) return true;
    return chunked && header.version() >= 11;
}

bool ExpectsContinue(const StringRequest& header) {
    const auto expect = header.find(http::field::expect);
    return header.version() >= 11 && expect != header.end() && boost::beast::iequals(expect->value(), "100-continue");
}

}  // namespace Vesk::Net

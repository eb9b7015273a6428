#include "Http/Server/LibraryReplies.h"

#include "Http/Server/ResponseFields.h"

namespace Vesk::Net {

namespace http = boost::beast::http;

namespace {

std::shared_ptr<WriteJob> LibraryJob(HeaderResponse& res, std::string body) {
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::LibraryReply);
    res.content_length(body.size());
    job->closeAfter = res.need_eof();
    job->head = SerializeHeader(res);
    job->body = std::move(body);
    return job;
}

}  // namespace

std::shared_ptr<WriteJob> BadRequest(const StringRequest& request, const std::string& reason) {
    HeaderResponse res{http::status::bad_request, request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "text/html");
    res.keep_alive(request.keep_alive());
    return LibraryJob(res, reason);
}

std::shared_ptr<WriteJob> HeadReply(const StringRequest& request) {
    HeaderResponse res{http::status::ok, request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "text/html");
    res.keep_alive(request.keep_alive());
    return LibraryJob(res, std::string());
}

bool TargetAcceptable(const std::string& target) {
    if (target.empty() || target[0] != '/' || target.find("..") != std::string::npos) return false;
    // An escaped dot must not get a ".." past the check once the path is decoded; without an
    // escape the decoded path holds no ".." that the target does not.
    if (target.find('%') == std::string::npos) return true;
    std::string path;
    std::string query;
    SplitTarget(target, path, query);
    std::string decoded;
    if (!UrlDecode(decoded, path)) return true;
    return decoded.find("..") == std::string::npos;
}

}  // namespace Vesk::Net

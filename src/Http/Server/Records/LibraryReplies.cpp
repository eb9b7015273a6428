#include "Http/Server/Records/LibraryReplies.h"

#include <iterator>

#include <boost/beast/core/string.hpp>

#include "Http/Server/Records/ReplyHeader.h"

namespace Vesk::Net {

namespace http = boost::beast::http;

LibraryReply BadRequest(const StringRequest& request, std::string_view reason, std::string& head, bool close) {
    LibraryReply reply;
    reply.closeAfter = AppendLibraryHeader(head, 400, request.version(), reason.size(), !close && request.keep_alive());
    // A reply to HEAD announces its length and carries no body.
    if (request.method() != http::verb::head) reply.body = reason;
    return reply;
}

LibraryReply HeadReply(const StringRequest& request, std::string& head) {
    LibraryReply reply;
    reply.closeAfter = AppendLibraryHeader(head, 200, request.version(), 0, request.keep_alive());
    return reply;
}

bool TargetAcceptable(std::string_view target) {
    if (target.empty() || target[0] != '/' || target.find("..") != std::string_view::npos) return false;
    // An escaped dot must not get a ".." past the check once the path is decoded; without an
    // escape the decoded path holds no ".." that the target does not. The check decodes the
    // whole path, whatever its length, and looks past escaped zero bytes too.
    if (target.find('%') == std::string_view::npos) return true;
    return DecodeEscapes(target.substr(0, target.find('?'))).find("..") == std::string::npos;
}

bool FramingAcceptable(const StringRequest& header) {
    const auto codings = header.equal_range(http::field::transfer_encoding);
    if (codings.first == codings.second) return true;
    if (header.version() < 11 || std::next(codings.first) != codings.second) return false;
    std::string_view value = codings.first->value();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return boost::beast::iequals(value, "chunked");
}

bool HostAcceptable(const StringRequest& header) { return header.count(http::field::host) <= 1; }

bool ExpectsContinue(const StringRequest& header) {
    const auto expect = header.find(http::field::expect);
    return header.version() >= 11 && expect != header.end() && boost::beast::iequals(expect->value(), "100-continue");
}

}  // namespace Vesk::Net

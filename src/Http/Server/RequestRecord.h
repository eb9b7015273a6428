#pragma once

#include <map>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

using StringRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The two heap blocks of a request record. The library frees them through its own pointers, so
// a host that changes the record's fields cannot make it free something else.
class RecordBlocks {
public:
    RecordBlocks() = default;
    ~RecordBlocks();
    RecordBlocks(const RecordBlocks&) = delete;
    RecordBlocks& operator=(const RecordBlocks&) = delete;
    char* body = nullptr;
    char* rawRequest = nullptr;
};

// Fills a fresh record from a parsed request. In big-body mode the request carries the header
// only and the body fields are left to the caller. False when a heap block cannot be allocated.
bool FillHttpServerRecv(HttpServerRecv& recv, const StringRequest& req, bool bigBody, RecordBlocks& blocks);

// Path before the first "?", query after it.
void SplitTarget(const std::string& target, std::string& path, std::string& query);

// Percent-decoding of a request path: "+" becomes a space, escapes of letters and digits stay as
// written. Inputs longer than 4096 bytes are refused; the buffer form needs 4097 bytes of room.
constexpr int kUrlDecodeMax = 4096;
bool UrlDecode(char* out, const char* in, int length);
bool UrlDecode(std::string& out, const std::string& in);
// The same decoding of the whole input, whatever its length, escaped zero bytes included.
std::string DecodeEscapes(const std::string& in);

// Header fields by name as received; the first of repeated names is kept.
void CopyHeaders(std::map<std::string, std::string>& headers, const StringRequest& req);
// The whole request as text in a library-owned block. False when the block cannot be allocated.
bool BuildRawRequest(HttpServerRecv& recv, const StringRequest& req, RecordBlocks& blocks);
// Splits a multipart/form-data body into its parts.
void ParseMultipart(HttpServerRecv& recv, const StringRequest& req);

}  // namespace Vesk::Net

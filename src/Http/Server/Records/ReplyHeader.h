#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

// Appends the header of an ordinary reply to out: status line, the record's fields (as
// SetResponseFields sets them), Content-Length and the keep-alive of the request. closeAfter
// tells whether the reply ends the connection. Throws what the HTTP library throws for a status
// above 999 or a field too large for its header.
void AppendReplyHeader(std::string& out, const HttpResponse& rsp, unsigned version, std::uint64_t contentLength,
                       bool keepAlive, bool& closeAfter);
std::string BuildReplyHeader(const HttpResponse& rsp, unsigned version, std::uint64_t contentLength, bool keepAlive,
                             bool& closeAfter);
// The same header built entirely by the HTTP library's message type; the reference the direct
// form must match, and the form taken for replies whose fields touch framing or keep-alive.
std::string LibraryReplyHeader(const HttpResponse& rsp, unsigned version, std::uint64_t contentLength, bool keepAlive,
                               bool& closeAfter);

// The header of one of the library's own replies: Server, Content-Type text/html, the
// keep-alive of the request and Content-Length, as the HTTP library writes them. Returns
// whether the reply ends the connection.
bool AppendLibraryHeader(std::string& out, unsigned status, unsigned version, std::uint64_t contentLength,
                         bool keepAlive);

}  // namespace Vesk::Net

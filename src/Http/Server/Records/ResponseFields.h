#pragma once

#include <string>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

using HeaderResponse = boost::beast::http::response<boost::beast::http::empty_body>;

// The "Server" value of every reply the library builds.
extern const char* const kServerName;

// True when every field name of the reply is a token and no name or value holds CR, LF or NUL,
// so nothing a host passes can split the header.
bool ReplyFieldsValid(const HttpResponse& rsp);

// Server, Content-Type, Cache-Control, the host's own fields in order, then Content-Disposition
// when a file name is given; each replaces earlier fields of the same name.
void SetResponseFields(const HttpResponse& rsp, HeaderResponse& res);

// The header as it goes on the wire, ending with the blank line.
std::string SerializeHeader(HeaderResponse& res);

}  // namespace Vesk::Net

#pragma once

#include <string>
#include <string_view>

#include "Http/Server/Records/RequestRecord.h"

namespace Vesk::Net {

// One of the library's own replies: its header goes to the string the caller gives, its body
// (for HEAD none) follows it.
struct LibraryReply {
    std::string_view body;
    // The connection ends once it is written.
    bool closeAfter = false;
};

// The 400 reply to a request the library refuses, with the reason as its body; with close the
// connection ends after it.
LibraryReply BadRequest(const StringRequest& request, std::string_view reason, std::string& head, bool close = false);
// The library's own answer to HEAD: 200, no body.
LibraryReply HeadReply(const StringRequest& request, std::string& head);
// The interim answer to a request that expects it before it sends its body.
constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";
// A target the host may see: starts with "/" and holds no "..", neither as written nor decoded.
bool TargetAcceptable(std::string_view target);
// False for a request whose body's end cannot be told for sure: any Transfer-Encoding but one
// field of chunked alone (case aside, blanks around it allowed), since another spelling may be
// framed otherwise by a server in front (request smuggling), or any Transfer-Encoding in
// HTTP/1.0.
bool FramingAcceptable(const StringRequest& header);
// False for a request with more than one Host field: its host cannot be told for sure.
bool HostAcceptable(const StringRequest& header);
// An HTTP/1.1 request with "Expect: 100-continue".
bool ExpectsContinue(const StringRequest& header);

}  // namespace Vesk::Net

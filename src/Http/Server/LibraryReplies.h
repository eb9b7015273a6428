#pragma once

#include <memory>

#include "Http/Server/RequestRecord.h"
#include "Http/Server/WriteJob.h"

namespace Vesk::Net {

// The 400 reply to a request the library refuses, with the reason as its body; with close the
// connection ends after it.
std::shared_ptr<WriteJob> BadRequest(const StringRequest& request, const std::string& reason, bool close = false);
// The library's own answer to HEAD: 200, no body.
std::shared_ptr<WriteJob> HeadReply(const StringRequest& request);
// The interim answer to a request that expects it before it sends its body.
std::shared_ptr<WriteJob> ContinueReply();
// A target the host may see: starts with "/" and holds no "..", neither as written nor decoded.
bool TargetAcceptable(const std::string& target);
// False for a request whose body's end cannot be told for sure: a Transfer-Encoding that does
// not end in chunked (the HTTP library then reads no body, and the body would be taken as the
// next request), or any Transfer-Encoding in HTTP/1.0.
bool FramingAcceptable(const StringRequest& header, bool chunked);
// An HTTP/1.1 request with "Expect: 100-continue".
bool ExpectsContinue(const StringRequest& header);

}  // namespace Vesk::Net

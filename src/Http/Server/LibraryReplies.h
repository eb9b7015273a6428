#pragma once

#include <memory>

#include "Http/Server/RequestRecord.h"
#include "Http/Server/WriteJob.h"

namespace Vesk::Net {

// The 400 reply to a request the library refuses, with the reason as its body.
std::shared_ptr<WriteJob> BadRequest(const StringRequest& request, const std::string& reason);
// The library's own answer to HEAD: 200, no body.
std::shared_ptr<WriteJob> HeadReply(const StringRequest& request);
// A target the host may see: starts with "/" and holds no "..", neither as written nor decoded.
bool TargetAcceptable(const std::string& target);

}  // namespace Vesk::Net

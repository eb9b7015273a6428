#pragma once

#include <boost/system/error_code.hpp>

namespace Vesk::Net {

// Logs a failed asynchronous step of a listener or session: "exec <what> failed, error: <ec>".
void HttpFail(const boost::system::error_code& error, const char* what);

}  // namespace Vesk::Net

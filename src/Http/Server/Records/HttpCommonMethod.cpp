/*
 * Only logs at error level; stopping or retrying is left to the caller.
 */
#include "Http/Server/Records/HttpCommonMethod.h"

#include "log/LogLine.h"

namespace Vesk::Net {

void HttpFail(const boost::system::error_code& error, const char* what) {
    VESK_LOG(ERROR) << "exec " << what << " failed, error: " << error;
}

}  // namespace Vesk::Net

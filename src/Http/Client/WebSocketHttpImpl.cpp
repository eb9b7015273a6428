#include "Http/Client/WebSocketHttpImpl.h"

#include "log/LogLine.h"

namespace Vesk::Net {

WebSocketHttpImpl::WebSocketHttpImpl(boost::asio::io_context& io) : WebSocketBase(io) { Reset(); }

void WebSocketHttpImpl::Reset() {
    stream_ = std::make_shared<PlainWebSocketStream>(io_.get_executor());
    InitStream();
}

void WebSocketHttpImpl::DoCloseConnection() {
    try {
        CloseSocket("Shutdown raise exception: ");
        Reset();
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoCloseConnection error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "DoCloseConnection error, unkow exception ";
    }
}

}  // namespace Vesk::Net

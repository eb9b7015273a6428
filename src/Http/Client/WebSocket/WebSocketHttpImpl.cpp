/*
 * Builds the plain transport's stream, first on construction and again through DropConnection, so
 * that a later attempt starts on an unused socket.
 */
#include "Http/Client/WebSocket/WebSocketHttpImpl.h"

#include "log/LogLine.h"

namespace Vesk::Net {

WebSocketHttpImpl::WebSocketHttpImpl(boost::asio::io_context& io) : WebSocketBase(io) { Reset(); }

void WebSocketHttpImpl::Reset() {
    stream_ = std::make_shared<PlainWebSocketStream>(io_.get_executor());
    InitStream();
}

void WebSocketHttpImpl::DoCloseConnection() {
    DropConnection("Shutdown raise exception: ", [this] { Reset(); });
}

}  // namespace Vesk::Net

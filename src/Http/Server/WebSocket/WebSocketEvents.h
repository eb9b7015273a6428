#pragma once

#include <cstddef>

#include <boost/system/error_code.hpp>

#include "Http/Server/Sessions/CallbackScope.h"
#include "Http/Server/WebSocket/WebSocketSessionBase.h"
#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

// Log a failed step of a plain or TLS WebSocket session.
void WebSocketFail(const boost::system::error_code& error, const char* what);
void WebSSLSocketFail(const boost::system::error_code& error, const char* what);

// Hands one event to the host's WebSocket callback on the calling thread: a record whose data
// is the payload followed by a zero byte (null when empty), or, for WsMsgOpened, whose target is
// the payload. data must have room for that zero byte after size. An exception from the
// callback is logged and goes no further.
void CallWebsocketCallBack(int sessionId, WebsocketMsgtype type, WebSocketServerCallBack callback, char* data,
                           std::size_t size);

// The WebSocket session whose callback runs on this thread, so that a send or close made from
// inside it finds the session without the registry's lock.
using WebSocketCallbackScope = SessionCallbackScope<CWebsocketSessionBase>;

}  // namespace Vesk::Net

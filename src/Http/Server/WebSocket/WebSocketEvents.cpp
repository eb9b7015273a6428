/*
 * Builds one event record from a session's payload and runs the host's callback with it
 * synchronously, so the caller continues only once the callback has returned or thrown.
 */
#include "Http/Server/WebSocket/WebSocketEvents.h"

#include <exception>

#include "log/LogLine.h"

namespace Vesk::Net {

void CallWebsocketCallBack(int sessionId, WebsocketMsgtype type, WebSocketServerCallBack callback, char* data,
                           std::size_t size) {
    if (callback == nullptr) return;
    WebsocketRecv record;
    record.type = type;
    if (type == WsMsgOpened) {
        record.target.assign(data == nullptr ? "" : data, size);
    } else if (size != 0) {
        // The terminator is not counted: for "hello" data[5] becomes zero and dataLen is 5.
        data[size] = '\0';
        record.data = data;
        record.dataLen = static_cast<std::uint32_t>(size);
    }
    try {
        callback(sessionId, record);
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "websocket callback failed, session id:" << sessionId << " error: " << e.what();
    } catch (...) {
        // What is thrown here need not derive from std::exception, so there is no text to log.
        VESK_LOG(ERROR) << "websocket callback failed, session id:" << sessionId << " error: unknown exception";
    }
}

}  // namespace Vesk::Net

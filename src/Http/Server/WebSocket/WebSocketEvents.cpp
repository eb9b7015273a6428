#include "Http/Server/WebSocket/WebSocketEvents.h"

#include <exception>

#include "log/LogLine.h"

namespace Vesk::Net {

namespace {
thread_local CWebsocketSessionBase* currentSession = nullptr;
thread_local long currentId = 0;
}  // namespace

void CallWebsocketCallBack(int sessionId, WebsocketMsgtype type, WebSocketServerCallBack callback, char* data,
                           std::size_t size) {
    if (callback == nullptr) return;
    WebsocketRecv record;
    record.type = type;
    if (type == WsMsgOpened) {
        record.target.assign(data == nullptr ? "" : data, size);
    } else if (size != 0) {
        data[size] = '\0';
        record.data = data;
        record.dataLen = static_cast<std::uint32_t>(size);
    }
    try {
        callback(sessionId, record);
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "websocket callback failed, session id:" << sessionId << " error: " << e.what();
    } catch (...) {
        VESK_LOG(ERROR) << "websocket callback failed, session id:" << sessionId << " error: unknown exception";
    }
}

WebSocketCallbackScope::WebSocketCallbackScope(CWebsocketSessionBase* session, long id)
    : previousSession_(currentSession), previousId_(currentId) {
    currentSession = session;
    currentId = id;
}

WebSocketCallbackScope::~WebSocketCallbackScope() {
    currentSession = previousSession_;
    currentId = previousId_;
}

CWebsocketSessionBase* WebSocketCallbackScope::Current(long id) {
    return currentSession != nullptr && currentId == id ? currentSession : nullptr;
}

}  // namespace Vesk::Net

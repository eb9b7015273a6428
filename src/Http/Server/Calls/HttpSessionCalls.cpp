// The exported per-session calls: replies and closes of HTTP sessions, sends and queries of
// WebSocket sessions, each found by id in its registry.
#include <cstdlib>

#include "Http/Server/Sessions/CallbackScope.h"
#include "Http/Server/Calls/ExportGuard.h"
#include "Http/Server/Sessions/HttpSessionBase.h"
#include "Http/Server/Calls/SessionRegistry.h"
#include "Http/Server/WebSocket/WebSocketEvents.h"
#include "Http/Server/WebSocket/WebSocketSessionBase.h"

namespace Vesk::Net {

namespace {

// Looks the HTTP session up and runs the operation on it while holding a reference of its own.
template <class Operation>
int OnHttpSession(long sessionId, Operation&& operation) {
    return Guarded(5, [&] {
        if (CHttpSessionBase* current = CallbackScope::Current(sessionId)) return operation(*current);
        std::shared_ptr<CHttpSessionBase> session;
        if (!HttpSessions().FindSession(sessionId, session)) return 2;
        return operation(*session);
    });
}

}  // namespace

int CHttpServer::HttpServerAsyncSend(long sessionId, const HttpResponse& response, unsigned long length,
                                     const char* body) {
    return OnHttpSession(sessionId,
                         [&](CHttpSessionBase& session) { return session.SendRspMsg(response, length, body, false); });
}

int CHttpServer::HttpServerSyncSend(long sessionId, const HttpResponse& response, unsigned long length,
                                    const char* body) {
    return OnHttpSession(sessionId,
                         [&](CHttpSessionBase& session) { return session.SendRspMsg(response, length, body, true); });
}

int CHttpServer::HttpServerSyncSendBigRsp(long sessionId, const HttpResponse& response, unsigned long length,
                                          const char* data, unsigned long long total) {
    return OnHttpSession(
        sessionId, [&](CHttpSessionBase& session) { return session.SendBigRspMsg(response, data, length, total); });
}

int CHttpServer::HttpServerSyncChunkRsp(long sessionId, unsigned long length, const char* data, bool last) {
    return OnHttpSession(sessionId,
                         [&](CHttpSessionBase& session) { return session.SendChunkRspMsg(data, length, last); });
}

int CHttpServer::HttpServerResponseTransmission(long sessionId, const char* data, unsigned long length) {
    return OnHttpSession(sessionId, [&](CHttpSessionBase& session) { return session.SendRawMsg(data, length); });
}

int CHttpServer::CloseHttpLink(long sessionId) {
    return OnHttpSession(sessionId, [&](CHttpSessionBase& session) { return session.CloseSession(true); });
}

int CHttpServer::SendWebSocketMsg(long sessionId, WebsocketMsgtype type, const char* data, unsigned long length, bool) {
    return Guarded(5, [&] {
        if (length != 0 && data == nullptr) return 5;
        // The session copies the bytes into the message it queues.
        const char* const bytes = data == nullptr ? "" : data;
        if (CWebsocketSessionBase* current = WebSocketCallbackScope::Current(sessionId)) {
            return current->Send(bytes, length, type);
        }
        std::shared_ptr<CWebsocketSessionBase> session;
        if (!WebSocketSessions().FindSession(sessionId, session)) return 2;
        return session->Send(bytes, length, type);
    });
}

int CHttpServer::CloseWebSocket(long sessionId) {
    return Guarded(0, [&] {
        if (CWebsocketSessionBase* current = WebSocketCallbackScope::Current(sessionId)) {
            return current->CloseSession(true);
        }
        std::shared_ptr<CWebsocketSessionBase> session;
        if (!WebSocketSessions().FindSession(sessionId, session)) return 0;
        return session->CloseSession(true);
    });
}

void CHttpServer::GetWebSocketClientIp(std::string& ip, long sessionId) {
    GuardedVoid([&] {
        std::shared_ptr<CWebsocketSessionBase> session;
        if (WebSocketSessions().FindSession(sessionId, session)) ip = session->GetClientIp();
    });
}

void CHttpServer::GetWebSocketLocalEndpoint(std::string& ip, unsigned short& port, long sessionId) {
    GuardedVoid([&] {
        std::shared_ptr<CWebsocketSessionBase> session;
        if (!WebSocketSessions().FindSession(sessionId, session)) return;
        const std::string key = session->GetServerKey();
        const auto colon = key.rfind(':');
        if (colon == std::string::npos) return;
        ip = key.substr(0, colon);
        port = static_cast<unsigned short>(std::atoi(key.c_str() + colon + 1));
    });
}

int HttpServerAsyncSend(long sessionId, const HttpResponse& response, unsigned long length, const char* body) {
    return CHttpServer::HttpServerAsyncSend(sessionId, response, length, body);
}

int HttpServerSyncSend(long sessionId, const HttpResponse& response, unsigned long length, const char* body) {
    return CHttpServer::HttpServerSyncSend(sessionId, response, length, body);
}

int CloseHttpLink(long sessionId) { return CHttpServer::CloseHttpLink(sessionId); }

int SendWebSocketMsg(long sessionId, WebsocketMsgtype type, const char* data, unsigned long length, bool unused) {
    return CHttpServer::SendWebSocketMsg(sessionId, type, data, length, unused);
}

int CloseWebSocket(long sessionId) { return CHttpServer::CloseWebSocket(sessionId); }

void GetWebSocketClientIp(std::string& ip, long sessionId) { CHttpServer::GetWebSocketClientIp(ip, sessionId); }

void GetWebSocketLocalEndpoint(std::string& ip, unsigned short& port, long sessionId) {
    CHttpServer::GetWebSocketLocalEndpoint(ip, port, sessionId);
}

}  // namespace Vesk::Net

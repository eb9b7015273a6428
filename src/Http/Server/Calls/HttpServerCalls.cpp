// The exported start, stop, callback and lookup calls of CHttpServer.
#include "Http/Server/Calls/ExportGuard.h"
#include "Http/Server/Calls/HttpServerInternal.h"
#include "Http/Server/Sessions/HttpSessionBase.h"
#include "Http/Server/Calls/RunningServer.h"
#include "Http/Server/Calls/SessionRegistry.h"
#include "Http/Server/WebSocket/WebSocketSessionBase.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace {

// The handle of a server that has just started; 3 when a stop of the same key came in between.
int ReportHandle(const char* kind, int started, long& handle, const std::string& ip, unsigned short port) {
    if (started != 0) return started;
    auto& registry = HttpServerInternal::Instance();
    long found = 0;
    if (!registry.GetHandleByKey(found, HttpServerInternal::MakeKey(ip, port))) {
        VESK_LOG(ERROR) << "start " << kind << " server failed, the server on " << ip << " port " << port
                        << " was stopped before its handle could be read";
        registry.StopServerByAddress(ip, port);
        return 3;
    }
    handle = found;
    return 0;
}

}  // namespace

int CHttpServer::StartHttpServer(long& handle, const std::string& ip, unsigned short port,
                                 HttpServerCallBack callback) {
    return StartHttpServer(handle, ip, port, callback, false);
}

int CHttpServer::StartHttpServer(long& handle, const std::string& ip, unsigned short port, HttpServerCallBack callback,
                                 bool bigBody) {
    return Guarded(1, [&] {
        return ReportHandle("http", HttpServerInternal::Instance().StartHttpServer(ip, port, callback, bigBody), handle,
                            ip, port);
    });
}

int CHttpServer::StartHttpsServer(long& handle, const std::string& ip, unsigned short port, const HttpsServer& settings,
                                  HttpServerCallBack callback) {
    return Guarded(1, [&] {
        return ReportHandle("https", HttpServerInternal::Instance().StartHttpsServer(ip, port, settings, callback),
                            handle, ip, port);
    });
}

int CHttpServer::StopServer(long handle) {
    return Guarded(0, [&] { return HttpServerInternal::Instance().StopServerByHandle(handle); });
}

int CHttpServer::SetWebSocketServerCallBack(long handle, WebSocketServerCallBack callback) {
    return Guarded(3, [&] {
        auto& registry = HttpServerInternal::Instance();
        std::shared_ptr<RunningServer> server;
        std::string key;
        if (!registry.FindServerByHandle(server, key, handle)) return 3;
        registry.SetWsCallBack(key, callback);
        return 0;
    });
}

int CHttpServer::SetWebSocketServerPingInfo(int pingInterval, int maxPingFailures) {
    if (pingInterval < 1 || maxPingFailures < 1) return 1;
    WebSocketSessions().pingInterval.store(pingInterval);
    WebSocketSessions().maxPingFailures.store(maxPingFailures);
    return 0;
}

int CHttpServer::GetHandleBySession(long& handle, long sessionId, int sessionType) {
    return Guarded(1, [&] {
        std::string key;
        if (sessionType == 1) {
            std::shared_ptr<CHttpSessionBase> session;
            if (!HttpSessions().FindSession(sessionId, session)) return 1;
            key = session->GetServerKey();
        } else if (sessionType == 2) {
            std::shared_ptr<CWebsocketSessionBase> session;
            if (!WebSocketSessions().FindSession(sessionId, session)) return 1;
            key = session->GetServerKey();
        } else {
            return 1;
        }
        return HttpServerInternal::Instance().GetHandleByKey(handle, key) ? 0 : 1;
    });
}

int StartHttpServer(const std::string& ip, unsigned short port, HttpServerCallBack callback) {
    return Guarded(1, [&] { return HttpServerInternal::Instance().StartHttpServer(ip, port, callback, false); });
}

int StartHttpsServer(const std::string& ip, unsigned short port, const HttpsServer& settings,
                     HttpServerCallBack callback) {
    return Guarded(1, [&] { return HttpServerInternal::Instance().StartHttpsServer(ip, port, settings, callback); });
}

int StopServer(const std::string& ip, unsigned short port) {
    return Guarded(0, [&] { return HttpServerInternal::Instance().StopServerByAddress(ip, port); });
}

int SetWebSocketServerCallBack(const std::string& ip, unsigned short port, WebSocketServerCallBack callback) {
    return Guarded(0, [&] {
        HttpServerInternal::Instance().SetWsCallBack(HttpServerInternal::MakeKey(ip, port), callback);
        return 0;
    });
}

}  // namespace Vesk::Net

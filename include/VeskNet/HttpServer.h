#pragma once

// Embedded HTTP servers: each request goes to a host callback with a session id, and the host
// answers later, from any thread, by that id.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VeskNet/Export.h"

namespace Vesk::Net {

// One part of a multipart/form-data body.
struct VESKNET_API FormItem {
    std::string contentType;
    std::string contentDisposition;
    std::string name;
    std::string fileName;
    std::string reserved1;
    std::string reserved2;
    std::string body;
};

// One request as the host's callback sees it. The body and rawRequest blocks belong to the
// library and are valid only during the callback.
struct VESKNET_API HttpServerRecv {
    std::int32_t status = 0;
    std::string method;
    std::string path;
    std::string query;
    std::string appendInfo;
    std::string peerIp;
    std::string clientIp;
    std::string accept;
    std::uint32_t contentLength = 0;
    std::uint32_t contentKind = 0;
    std::uint32_t bodyLen = 0;
    char* body = nullptr;
    std::vector<FormItem> formItems;
    std::map<std::string, std::string> headers;
    char* rawRequest = nullptr;
    std::uint32_t rawRequestLen = 0;
};

// The host's description of an ordinary reply; read only during the reply call.
struct VESKNET_API HttpResponse {
    std::uint32_t status = 200;
    alignas(8) unsigned char reserved[8] = {};
    std::string contentType;
    std::string dispositionType;
    std::string fileName;
    std::string cacheControl;
    std::vector<std::pair<std::string, std::string>> headers;
};

// TLS settings of an HTTPS server.
struct VESKNET_API HttpsServer {
    bool certFlag1 = false;
    bool certFlag2 = false;
    bool certFlag3 = false;
    std::string certFile;
    std::string keyFile;
    std::string reserved;
};

// Kinds of WebSocket server events and messages.
enum WebsocketMsgtype : std::int32_t {
    WsMsgText = 1,
    WsMsgBinary = 2,
    WsMsgClosed = 8,
    WsMsgOpened = 12,
};

// One WebSocket server event; data belongs to the library and is valid only during the callback.
struct VESKNET_API WebsocketRecv {
    bool flag = true;
    WebsocketMsgtype type = WsMsgText;
    std::uint32_t reserved = 0;
    std::uint32_t dataLen = 0;
    char* data = nullptr;
    std::string target;
    std::uint32_t fixedValue = 20000;
};

using HttpServerCallBack = void (*)(long sessionId, HttpServerRecv& recv);
using WebSocketServerCallBack = void (*)(long sessionId, const WebsocketRecv& recv);

// Result codes: 0 success, 1 failed start or refused argument, 2 unknown session id, 3 unknown
// server handle, 4 certificate or key not loadable, 5 reply not written, 6 not open,
// 7 close timed out; a failed synchronous reply returns the write's error number.
class VESKNET_API CHttpServer {
public:
    static int StartHttpServer(long& handle, const std::string& ip, unsigned short port, HttpServerCallBack callback);
    static int StartHttpServer(long& handle, const std::string& ip, unsigned short port, HttpServerCallBack callback,
                               bool bigBody);
    static int StartHttpsServer(long& handle, const std::string& ip, unsigned short port, const HttpsServer& settings,
                                HttpServerCallBack callback);
    static int StopServer(long handle);
    static int SetWebSocketServerCallBack(long handle, WebSocketServerCallBack callback);
    static int SetWebSocketServerPingInfo(int pingInterval, int maxPingFailures);
    static int GetHandleBySession(long& handle, long sessionId, int sessionType);

    static int HttpServerAsyncSend(long sessionId, const HttpResponse& response, unsigned long length,
                                   const char* body);
    static int HttpServerSyncSend(long sessionId, const HttpResponse& response, unsigned long length, const char* body);
    static int HttpServerSyncSendBigRsp(long sessionId, const HttpResponse& response, unsigned long length,
                                        const char* data, unsigned long long total);
    static int HttpServerSyncChunkRsp(long sessionId, unsigned long length, const char* data, bool last);
    static int HttpServerResponseTransmission(long sessionId, const char* data, unsigned long length);
    static int CloseHttpLink(long sessionId);

    static int SendWebSocketMsg(long sessionId, WebsocketMsgtype type, const char* data, unsigned long length,
                                bool unused);
    static int CloseWebSocket(long sessionId);
    static void GetWebSocketClientIp(std::string& ip, long sessionId);
    static void GetWebSocketLocalEndpoint(std::string& ip, unsigned short& port, long sessionId);
};

// Address-and-port forms of the start, stop and callback calls, and the per-session calls.
VESKNET_API int StartHttpServer(const std::string& ip, unsigned short port, HttpServerCallBack callback);
VESKNET_API int StartHttpsServer(const std::string& ip, unsigned short port, const HttpsServer& settings,
                                 HttpServerCallBack callback);
VESKNET_API int StopServer(const std::string& ip, unsigned short port);
VESKNET_API int SetWebSocketServerCallBack(const std::string& ip, unsigned short port,
                                           WebSocketServerCallBack callback);
VESKNET_API int HttpServerAsyncSend(long sessionId, const HttpResponse& response, unsigned long length,
                                    const char* body);
VESKNET_API int HttpServerSyncSend(long sessionId, const HttpResponse& response, unsigned long length,
                                   const char* body);
VESKNET_API int CloseHttpLink(long sessionId);
VESKNET_API int SendWebSocketMsg(long sessionId, WebsocketMsgtype type, const char* data, unsigned long length,
                                 bool unused);
VESKNET_API int CloseWebSocket(long sessionId);
VESKNET_API void GetWebSocketClientIp(std::string& ip, long sessionId);
VESKNET_API void GetWebSocketLocalEndpoint(std::string& ip, unsigned short& port, long sessionId);

}  // namespace Vesk::Net

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Http/Server/Calls/KeyedCallbacks.h"
#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

class HttpListenerCommon;
class RunningServer;
class ServerContexts;
struct ServerState;

// The process-wide registry of servers (by key "ip:port" and by handle 1..65536) and of the
// host's HTTP and WebSocket callbacks per key, plus the start and stop operations.
class HttpServerInternal {
public:
    static constexpr int kThreadCount = 8;
    static constexpr std::size_t kMaxServers = 0x10000;
    static constexpr int kMaxHandle = 0x10000;

    static HttpServerInternal& Instance();

    bool AddServer(const std::string& key, const std::shared_ptr<RunningServer>& server);
    // With a server given, removes the key only while it still names that server.
    bool RemoveServer(const std::string& key, const RunningServer* only = nullptr);
    bool FindServerByHandle(std::shared_ptr<RunningServer>& server, std::string& key, long handle);
    bool FindServerByKey(std::shared_ptr<RunningServer>& server, const std::string& key);
    bool GetHandleByKey(long& handle, const std::string& key);

    bool SetHttpCallBack(const std::string& key, HttpServerCallBack callback);
    bool GetHttpCallBack(const std::string& key, HttpServerCallBack& callback);
    bool EraseHttpCallBack(const std::string& key);
    bool SetWsCallBack(const std::string& key, WebSocketServerCallBack callback);
    bool GetWsCallBack(const std::string& key, WebSocketServerCallBack& callback);
    bool EraseWsCallBack(const std::string& key);

    // Start and stop; 0 on success, else the failure code.
    int StartHttpServer(const std::string& ip, unsigned short port, HttpServerCallBack callback, bool bigBody);
    int StartHttpsServer(const std::string& ip, unsigned short port, const HttpsServer& settings,
                         HttpServerCallBack callback);
    int StopServerByHandle(long handle);
    int StopServerByAddress(const std::string& ip, unsigned short port);

    // "address:port" with the address in the form the listener prints it.
    static std::string MakeKey(const std::string& ip, unsigned short port);

    HttpServerInternal(const HttpServerInternal&) = delete;
    HttpServerInternal& operator=(const HttpServerInternal&) = delete;

private:
    HttpServerInternal();
    ~HttpServerInternal();

    int HttpStart(std::string ip, unsigned short port, HttpServerCallBack callback, bool bigBody);
    int HttpsStart(std::string ip, unsigned short port, HttpsServer settings, HttpServerCallBack callback);
    // Registers a server whose listener is open, records its callback and starts its threads;
    // kind ("http" or "https") names the server in the log lines.
    int Run(const char* kind, const std::string& ip, unsigned short port,
            const std::shared_ptr<ServerContexts>& contexts, const std::shared_ptr<ServerState>& state,
            const std::shared_ptr<HttpListenerCommon>& listener, HttpServerCallBack callback);
    void StopServer(const std::string& key, const std::shared_ptr<RunningServer>& server);

    KeyedCallbacks<HttpServerCallBack> httpCallbacks_;
    KeyedCallbacks<WebSocketServerCallBack> wsCallbacks_;
    std::map<std::string, std::shared_ptr<RunningServer>> servers_;
    int nextHandle_ = 1;
    std::map<int, std::string> handles_;
    // The handle of each registered key, so lookups by key need no walk.
    std::map<std::string, int> handleOfKey_;
    std::mutex serverMutex_;
};

}  // namespace Vesk::Net

#include "Http/Server/Calls/HttpServerInternal.h"

#include <cstdio>

#include "Http/Server/Calls/RunningServer.h"
#include "Http/Server/Calls/SessionRegistry.h"

namespace Vesk::Net {

HttpServerInternal& HttpServerInternal::Instance() {
    static HttpServerInternal registry;
    return registry;
}

HttpServerInternal::HttpServerInternal() {
    // Whatever the servers' threads touch while they wind down at exit must outlive this
    // registry: statics made before it are destroyed after it.
    HttpSessions();
    WebSocketSessions();
    (void)boost::beast::http::make_error_code(boost::beast::http::error::end_of_stream).message();
    (void)boost::asio::error::get_misc_category().name();
}

HttpServerInternal::~HttpServerInternal() {
    // Servers still running when the process exits are stopped here, so that no server thread
    // outlives the statics it uses.
    std::map<std::string, std::shared_ptr<RunningServer>> running;
    {
        std::lock_guard<std::mutex> lock(serverMutex_);
        running.swap(servers_);
        handles_.clear();
        handleOfKey_.clear();
    }
    for (auto& entry : running) entry.second->Stop();
    httpCallbacks_.Clear();
    wsCallbacks_.Clear();
}

std::string HttpServerInternal::MakeKey(const std::string& ip, unsigned short port) {
    // The address as the listener prints it, so that every spelling of one address names the
    // key its sessions carry; a text that is no address stays as written.
    std::string address = ip;
    boost::system::error_code error;
    const auto v6 = boost::asio::ip::make_address_v6(ip, error);
    if (!error) {
        address = v6.to_string();
    } else {
        const auto v4 = boost::asio::ip::make_address_v4(ip, error);
        if (!error) address = v4.to_string();
    }
    char suffix[10];
    std::snprintf(suffix, sizeof(suffix), ":%d", static_cast<int>(port));
    return address + suffix;
}

bool HttpServerInternal::AddServer(const std::string& key, const std::shared_ptr<RunningServer>& server) {
    std::lock_guard<std::mutex> lock(serverMutex_);
    if (servers_.count(key) != 0 || handles_.size() >= kMaxServers) return false;
    servers_.emplace(key, server);
    while (handles_.count(nextHandle_) != 0) {
        ++nextHandle_;
        if (nextHandle_ > kMaxHandle) nextHandle_ = 1;
    }
    handles_.emplace(nextHandle_, key);
    handleOfKey_.emplace(key, nextHandle_);
    return true;
}

bool HttpServerInternal::RemoveServer(const std::string& key, const RunningServer* only) {
    std::lock_guard<std::mutex> lock(serverMutex_);
    auto found = servers_.find(key);
    if (found == servers_.end()) return true;
    if (only != nullptr && found->second.get() != only) return true;
    servers_.erase(found);
    auto handle = handleOfKey_.find(key);
    if (handle != handleOfKey_.end()) {
        handles_.erase(handle->second);
        handleOfKey_.erase(handle);
    }
    return true;
}

bool HttpServerInternal::FindServerByHandle(std::shared_ptr<RunningServer>& server, std::string& key, long handle) {
    if (handle < 1 || handle > kMaxHandle) return false;
    std::lock_guard<std::mutex> lock(serverMutex_);
    auto it = handles_.find(static_cast<int>(handle));
    if (it == handles_.end()) return false;
    key = it->second;
    auto found = servers_.find(key);
    if (found == servers_.end()) return false;
    server = found->second;
    return true;
}

bool HttpServerInternal::FindServerByKey(std::shared_ptr<RunningServer>& server, const std::string& key) {
    std::lock_guard<std::mutex> lock(serverMutex_);
    auto found = servers_.find(key);
    if (found == servers_.end()) return false;
    server = found->second;
    return true;
}

bool HttpServerInternal::GetHandleByKey(long& handle, const std::string& key) {
    std::lock_guard<std::mutex> lock(serverMutex_);
    auto found = handleOfKey_.find(key);
    if (found == handleOfKey_.end()) return false;
    handle = found->second;
    return true;
}

bool HttpServerInternal::SetHttpCallBack(const std::string& key, HttpServerCallBack callback) {
    httpCallbacks_.Set(key, std::move(callback));
    return true;
}

bool HttpServerInternal::GetHttpCallBack(const std::string& key, HttpServerCallBack& callback) {
    return httpCallbacks_.Get(key, callback);
}

bool HttpServerInternal::EraseHttpCallBack(const std::string& key) {
    httpCallbacks_.Erase(key);
    return true;
}

bool HttpServerInternal::SetWsCallBack(const std::string& key, WebSocketServerCallBack callback) {
    wsCallbacks_.Set(key, std::move(callback));
    return true;
}

bool HttpServerInternal::GetWsCallBack(const std::string& key, WebSocketServerCallBack& callback) {
    return wsCallbacks_.Get(key, callback);
}

bool HttpServerInternal::EraseWsCallBack(const std::string& key) {
    wsCallbacks_.Erase(key);
    return true;
}

}  // namespace Vesk::Net

#include "synctcp/SyncTcpServerManager.h"

#include <atomic>

#include "synctcp/SyncTcpOutput.h"
#include "synctcp/SyncTcpServer.h"

namespace Vesk::Net {
namespace {

std::mutex creationMutex;
std::atomic<SyncTcpServerManager*> instance{nullptr};

// Destroys the registry at unload.
struct InstanceOwner {
    // Declared after the mutex and the pointer, this object is destroyed before them, so both
    // still exist while the servers are being closed.
    ~InstanceOwner() { delete instance.exchange(nullptr); }
} instanceOwner;

}  // namespace

SyncTcpServerManager& SyncTcpServerManager::Instance() {
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // the constructed object.
    SyncTcpServerManager* current = instance.load(std::memory_order_acquire);
    if (current != nullptr) return *current;
    std::lock_guard<std::mutex> lock(creationMutex);
    // Another thread may have created the instance while this one waited; the mutex already gives
    // the ordering, so relaxed is enough.
    current = instance.load(std::memory_order_relaxed);
    if (current == nullptr) {
        current = new SyncTcpServerManager();
        instance.store(current, std::memory_order_release);
    }
    return *current;
}

SyncTcpServerManager::~SyncTcpServerManager() {
    std::map<long, std::shared_ptr<CSyncTcpServer>> servers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        servers.swap(servers_);
    }
    for (auto& entry : servers) entry.second->Close();
}

long SyncTcpServerManager::StartServer(const std::string& ip, unsigned short port, SyncTcpServerCallBack callback,
                                       void* user) {
    // Held throughout, so concurrent starts get distinct handles and every server carries the
    // handle it is registered under.
    std::lock_guard<std::mutex> lock(mutex_);
    const long handle = lastHandle_ + 1;
    auto server = std::make_shared<CSyncTcpServer>(handle, ip, port, callback, user);
    const int started = server->StartListen();
    // A failed start returns its negative code and uses up no handle: after handle 4, a failure
    // and then a success give 5.
    if (started != 0) return started;
    lastHandle_ = handle;
    servers_.emplace(handle, std::move(server));
    return handle;
}

int SyncTcpServerManager::StopServer(long handle) {
    std::shared_ptr<CSyncTcpServer> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = servers_.find(handle);
        if (found != servers_.end()) {
            server = std::move(found->second);
            servers_.erase(found);
        }
    }
    if (!server) {
        SyncTcpOutput::Line("Vesk::Net::SyncTcpStopServer, no server has handle " + std::to_string(handle));
        return -7;
    }
    // Outside the registry lock: the server's threads may be starting or stopping servers.
    server->Close();
    return 0;
}

long SyncTcpStartServer(const std::string& ip, unsigned short port, SyncTcpServerCallBack callback, void* user) {
    return SyncTcpServerManager::Instance().StartServer(ip, port, callback, user);
}

int SyncTcpStopServer(long handle) { return SyncTcpServerManager::Instance().StopServer(handle); }

}  // namespace Vesk::Net

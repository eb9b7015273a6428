#pragma once

// The process-wide registry of synchronous TCP servers, by handle. Handles count up from 1 in
// the order of successful starts and are never given twice.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "VeskNet/SyncTcp.h"

namespace Vesk::Net {

class CSyncTcpServer;

class SyncTcpServerManager {
public:
    // Created on first use; destroyed when the library is unloaded.
    static SyncTcpServerManager& Instance();

    long StartServer(const std::string& ip, unsigned short port, SyncTcpServerCallBack callback, void* user);
    int StopServer(long handle);

    SyncTcpServerManager() = default;
    // Stops the servers a host left running, so no thread outlives the library's code.
    ~SyncTcpServerManager();
    SyncTcpServerManager(const SyncTcpServerManager&) = delete;
    SyncTcpServerManager& operator=(const SyncTcpServerManager&) = delete;

private:
    std::map<long, std::shared_ptr<CSyncTcpServer>> servers_;
    long lastHandle_ = 0;
    std::mutex mutex_;
};

}  // namespace Vesk::Net

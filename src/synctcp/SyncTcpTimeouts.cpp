/*
 * Holds the process's one set of bounds behind a mutex and passes whole copies, so a reader never
 * sees half of an update.
 */
#include "synctcp/SyncTcpTimeouts.h"

#include <mutex>

namespace Vesk::Net {

namespace {

std::mutex timeoutsMutex;
SyncTcpTimeouts current;

}  // namespace

SyncTcpTimeouts GetSyncTcpTimeouts() {
    std::lock_guard<std::mutex> lock(timeoutsMutex);
    return current;
}

void SetSyncTcpTimeouts(const SyncTcpTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(timeoutsMutex);
    current = timeouts;
}

}  // namespace Vesk::Net

/*
 * Keeps one process-wide set of timeouts behind a mutex and passes it as whole copies, so no
 * reader sees half an update.
 */
#include "Http/Server/Sessions/ServerTimeouts.h"

#include <mutex>

namespace Vesk::Net {

namespace {

std::mutex timeoutsMutex;
ServerTimeouts current;

}  // namespace

ServerTimeouts GetServerTimeouts() {
    std::lock_guard<std::mutex> lock(timeoutsMutex);
    return current;
}

void SetServerTimeouts(const ServerTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(timeoutsMutex);
    current = timeouts;
}

}  // namespace Vesk::Net

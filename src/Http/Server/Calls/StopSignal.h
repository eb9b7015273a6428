#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "Http/Server/Calls/SyncWaiter.h"

namespace Vesk::Net {

// The stop of one server, shared by the server and its sessions. Once it has begun no request
// reaches the host, and every reply call that waits on one of the server's sessions returns 5:
// the handlers it waits for may never run again, and the thread that waits may be one the stop
// has to join.
class StopSignal {
public:
    // True for the call that began it.
    bool Begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (begun_.exchange(true)) return false;
        for (SyncWaiter* waiter : waiters_) waiter->Complete(5);
        waiters_.clear();
        return true;
    }

    bool Begun() const { return begun_.load(); }

    // How many reply calls wait on the server's sessions now.
    std::size_t Waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiters_.size();
    }

    // The result of the write the waiter stands for, or 5 once the stop has begun.
    int Wait(SyncWaiter& waiter) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (begun_.load()) return 5;
            waiters_.push_back(&waiter);
        }
        const int result = waiter.Wait();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (*it == &waiter) {
                waiters_.erase(it);
                break;
            }
        }
        return result;
    }

private:
    std::atomic<bool> begun_{false};
    std::mutex mutex_;
    std::vector<SyncWaiter*> waiters_;
};

}  // namespace Vesk::Net

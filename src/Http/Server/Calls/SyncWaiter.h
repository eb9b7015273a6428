#pragma once

#include <condition_variable>
#include <mutex>

namespace Vesk::Net {

// A host thread waiting for the result of a write that runs on a session's thread. Shared by the
// waiter and the write, so either may go first; the first result given wins.
class SyncWaiter {
public:
    void Complete(int result) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        result_ = result;
        cv_.notify_all();
    }

    int Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
        return result_;
    }

    // False when no result came within the time.
    template <class Duration>
    bool WaitFor(Duration timeout, int& result) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [this] { return done_; })) return false;
        result = result_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    int result_ = 0;
};

}  // namespace Vesk::Net

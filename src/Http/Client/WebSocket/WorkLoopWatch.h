#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Vesk::Net {

// One blocking call's answer from the work thread. Shared by the waiter and the step that
// answers, so a step that runs late finds it still there.
struct SyncAnswer {
    bool done = false;
    int result = 0;
};

// What the host threads waiting on one work thread wait on. The loop's end releases every
// wait, so no call waits for a thread that is gone.
class WorkLoopWatch {
public:
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

    // Under the lock taken before the work was posted; true when answered, false when the
    // loop ended first.
    bool Wait(std::unique_lock<std::mutex>& lock, const SyncAnswer& answer) {
        cv_.wait(lock, [&] { return answer.done || ended_; });
        return answer.done;
    }

    void Answer(SyncAnswer& answer, int result) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answer.done) return;
        answer.done = true;
        answer.result = result;
        cv_.notify_all();
    }

    void End() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }

    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
};

}  // namespace Vesk::Net

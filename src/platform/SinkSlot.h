#pragma once

#include <atomic>
#include <deque>
#include <mutex>

namespace Vesk::Platform {

// A replaceable output (function and context) that emitting threads read without a lock.
// Replaced entries are kept, not freed: a line being emitted on another thread may still
// use one. Instances live for the whole process (see Instance).
template <class Sink>
class SinkSlot {
public:
    struct Entry {
        Sink sink;
        void* context;
    };

    // Never destroyed, so threads that log during exit still find it.
    static SinkSlot& Instance() {
        static SinkSlot* slot = new SinkSlot;
        return *slot;
    }

    const Entry* Get() const { return current_.load(std::memory_order_acquire); }

    void Set(Sink sink, void* context) {
        const Entry* entry = nullptr;
        if (sink != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            kept_.push_back(Entry{sink, context});  // a deque never moves its elements
            entry = &kept_.back();
        }
        current_.store(entry, std::memory_order_release);
    }

private:
    SinkSlot() = default;
    std::atomic<const Entry*> current_{nullptr};
    std::mutex mutex_;
    std::deque<Entry> kept_;
};

}  // namespace Vesk::Platform

#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace Vesk::Net {

// Memory for the hand-overs of accepted connections to one server thread. The accepting thread
// takes a block per connection and the server thread gives it back once the hand-over has run
// (or was dropped with the thread's queue): a hand-over then allocates nothing, and no block
// made by one thread's allocator is freed by another's, which takes that allocator's lock and
// so meets the accepting thread's next allocation. At most kKept blocks wait for reuse.
class HandoverPool {
public:
    static constexpr std::size_t kBlockSize = 192;
    static constexpr int kKept = 256;

    HandoverPool() = default;
    HandoverPool(const HandoverPool&) = delete;
    HandoverPool& operator=(const HandoverPool&) = delete;
    ~HandoverPool() {
        FreeList(ready_);
        FreeList(given_.exchange(nullptr));
    }

    // On the accepting thread only (one per server).
    void* Take() {
        if (ready_ == nullptr) ready_ = given_.exchange(nullptr, std::memory_order_acquire);
        if (ready_ == nullptr) return ::operator new(kBlockSize);
        Block* block = ready_;
        ready_ = block->next;
        kept_.fetch_sub(1, std::memory_order_relaxed);
        return block;
    }

    // On any thread.
    void Give(void* memory) noexcept {
        if (kept_.fetch_add(1, std::memory_order_relaxed) >= kKept) {
            kept_.fetch_sub(1, std::memory_order_relaxed);
            ::operator delete(memory);
            return;
        }
        Block* block = new (memory) Block;
        block->next = given_.load(std::memory_order_relaxed);
        // A push is safe against any interleaving, and the accepting thread takes the whole list
        // in one exchange, never a single block, so no block can be taken twice.
        while (!given_.compare_exchange_weak(block->next, block, std::memory_order_release,
                                             std::memory_order_relaxed)) {
        }
    }

private:
    struct Block {
        Block* next;
    };

    static void FreeList(Block* block) noexcept {
        while (block != nullptr) {
            Block* next = block->next;
            ::operator delete(block);
            block = next;
        }
    }

    std::atomic<Block*> given_{nullptr};
    std::atomic<int> kept_{0};
    // The accepting thread's own: blocks taken from the given ones and not yet used.
    Block* ready_ = nullptr;
};

// Hands the hand-overs' memory to the pool: the allocator that the hand-over's handler names,
// which Asio uses for the operation it queues.
template <class T>
class HandoverAllocator {
public:
    using value_type = T;

    explicit HandoverAllocator(HandoverPool& pool) noexcept : pool_(&pool) {}
    template <class U>
    HandoverAllocator(const HandoverAllocator<U>& other) noexcept : pool_(other.Pool()) {}

    T* allocate(std::size_t count) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "pool blocks are only so aligned");
        if (count * sizeof(T) > HandoverPool::kBlockSize) return static_cast<T*>(::operator new(count * sizeof(T)));
        return static_cast<T*>(pool_->Take());
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        if (count * sizeof(T) > HandoverPool::kBlockSize) {
            ::operator delete(memory);
            return;
        }
        pool_->Give(memory);
    }

    HandoverPool* Pool() const noexcept { return pool_; }
    template <class U>
    bool operator==(const HandoverAllocator<U>& other) const noexcept {
        return pool_ == other.Pool();
    }
    template <class U>
    bool operator!=(const HandoverAllocator<U>& other) const noexcept {
        return pool_ != other.Pool();
    }

private:
    HandoverPool* pool_;
};

}  // namespace Vesk::Net

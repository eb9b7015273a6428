#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace Vesk::Net {

// Memory for the header fields of one request: handed out from a block the request's storage
// keeps and taken back all at once before the next request, so parsing a header costs no heap
// allocation per field. What does not fit comes from the heap and goes back to it one by one.
class FieldArena {
public:
    static constexpr std::size_t kBytes = 3072;

    FieldArena() = default;
    FieldArena(const FieldArena&) = delete;
    FieldArena& operator=(const FieldArena&) = delete;

    void* Allocate(std::size_t bytes, std::size_t alignment) {
        const std::size_t at = (used_ + alignment - 1) & ~(alignment - 1);
        if (at + bytes <= kBytes) {
            used_ = at + bytes;
            return block_ + at;
        }
        return ::operator new(bytes);
    }

    void Deallocate(void* pointer, std::size_t bytes) {
        const auto at = reinterpret_cast<std::uintptr_t>(pointer) - reinterpret_cast<std::uintptr_t>(block_);
        if (at < kBytes) {
            // The most recent allocation can be given back at once (a field replaced while the
            // header is parsed); anything else waits for Reset.
            if (at + bytes == used_) used_ = at;
            return;
        }
        ::operator delete(pointer);
    }

    // Only once nothing allocated here is in use any more.
    void Reset() { used_ = 0; }

private:
    alignas(std::max_align_t) unsigned char block_[kBytes];
    std::size_t used_ = 0;
};

// A standard allocator over a field arena; without one it is the plain heap. A copy of a message
// whose fields live in an arena owns its memory: copies always take the heap.
template <class T>
class FieldAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    FieldAllocator() noexcept = default;
    explicit FieldAllocator(FieldArena* arena) noexcept : arena_(arena) {}
    template <class U>
    FieldAllocator(const FieldAllocator<U>& other) noexcept : arena_(other.Arena()) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        return static_cast<T*>(arena_ != nullptr ? arena_->Allocate(bytes, alignof(T)) : ::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena_ != nullptr) {
            arena_->Deallocate(p, n * sizeof(T));
        } else {
            ::operator delete(p);
        }
    }
    FieldAllocator select_on_container_copy_construction() const noexcept { return FieldAllocator(); }

    FieldArena* Arena() const noexcept { return arena_; }

    template <class U>
    bool operator==(const FieldAllocator<U>& other) const noexcept {
        return arena_ == other.Arena();
    }
    template <class U>
    bool operator!=(const FieldAllocator<U>& other) const noexcept {
        return arena_ != other.Arena();
    }

private:
    FieldArena* arena_ = nullptr;
};

}  // namespace Vesk::Net

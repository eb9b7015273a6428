#include "Http/Server/Records/RequestStorage.h"

#include <tuple>
#include <vector>

namespace Vesk::Net {

namespace {

// Enough for the requests a thread has in progress at once; more are freed when given back.
constexpr std::size_t kKeptStorages = 32;
// A buffer that grew for a large body is not kept at that size.
constexpr std::size_t kKeptBufferBytes = 16 * 1024;

std::vector<std::unique_ptr<RequestStorage>>& ThreadStorages() {
    thread_local std::vector<std::unique_ptr<RequestStorage>> kept;
    return kept;
}

}  // namespace

std::unique_ptr<RequestStorage> RequestStorage::Acquire() {
    auto& kept = ThreadStorages();
    if (kept.empty()) return std::make_unique<RequestStorage>();
    std::unique_ptr<RequestStorage> storage = std::move(kept.back());
    kept.pop_back();
    return storage;
}

void RequestStorage::Release(std::unique_ptr<RequestStorage> storage) noexcept {
    if (!storage) return;
    storage->DropParser();
    if (storage->buffer_.size() != 0) return;  // not reusable as it is: freed
    if (storage->buffer_.capacity() > kKeptBufferBytes) storage->buffer_.shrink_to_fit();
    auto& kept = ThreadStorages();
    if (kept.size() >= kKeptStorages) return;
    try {
        if (kept.capacity() == 0) kept.reserve(kKeptStorages);
        kept.push_back(std::move(storage));
    } catch (...) {
        // Not kept, then: freed.
    }
}

RequestParser& RequestStorage::NewParser() {
    DropParser();
    parser_.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(FieldAllocator<char>(&arena_)));
    return *parser_;
}

void RequestStorage::DropParser() noexcept {
    parser_.reset();
    arena_.Reset();
}

}  // namespace Vesk::Net

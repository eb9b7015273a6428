// The memory behind the request records: the blocks and header nodes a record keeps for the
// next one, and the record each server thread keeps.
#include "Http/Server/Records/RequestRecord.h"

#include <cstdlib>
#include <utility>

namespace Vesk::Net {

namespace {

// Blocks and field strings above these sizes are let go of after a request instead of kept.
constexpr std::size_t kKeptBlock = 64 * 1024;
constexpr std::size_t kKeptFieldText = 256;
constexpr std::size_t kKeptNodes = 64;

}  // namespace

RecordBlocks::~RecordBlocks() {
    std::free(body_);
    std::free(raw_);
}

char* RecordBlocks::Block(char*& block, std::size_t& capacity, std::size_t size) {
    if (block != nullptr && capacity > size) return block;
    char* bigger = static_cast<char*>(std::malloc(size + 1));
    if (bigger == nullptr) return nullptr;
    std::free(block);
    block = bigger;
    capacity = size + 1;
    return block;
}

RecordBlocks::HeaderNode RecordBlocks::TakeNode(std::string_view name, std::string_view value) {
    if (nodes_.empty()) return HeaderNode();
    HeaderNode node = std::move(nodes_.back());
    nodes_.pop_back();
    node.key().assign(name.data(), name.size());
    node.mapped().assign(value.data(), value.size());
    return node;
}

void RecordBlocks::KeepNode(HeaderNode node) {
    if (nodes_.size() >= kKeptNodes || node.key().capacity() > kKeptFieldText ||
        node.mapped().capacity() > kKeptFieldText) {
        return;
    }
    if (nodes_.capacity() == 0) nodes_.reserve(kKeptNodes);
    nodes_.push_back(std::move(node));
}

void RecordBlocks::Recycle(HttpServerRecv& recv) {
    while (!recv.headers.empty()) KeepNode(recv.headers.extract(recv.headers.begin()));
    if (bodyCapacity_ > kKeptBlock) {
        std::free(body_);
        body_ = nullptr;
        bodyCapacity_ = 0;
    }
    if (rawCapacity_ > kKeptBlock) {
        std::free(raw_);
        raw_ = nullptr;
        rawCapacity_ = 0;
    }
}

struct RecordLease::Storage {
    HttpServerRecv record;
    RecordBlocks blocks;
    bool inUse = false;
};

namespace {

// The texts of a record kept for its next use: short ones keep their room, long ones go.
void ClearText(std::string& text) {
    if (text.capacity() > kKeptFieldText) {
        std::string().swap(text);
    } else {
        text.clear();
    }
}

void Clear(HttpServerRecv& recv, RecordBlocks& blocks) {
    blocks.Recycle(recv);
    recv.status = 0;
    for (std::string* text :
         {&recv.method, &recv.path, &recv.query, &recv.appendInfo, &recv.peerIp, &recv.clientIp, &recv.accept}) {
        ClearText(*text);
    }
    recv.contentLength = 0;
    recv.contentKind = 0;
    recv.bodyLen = 0;
    recv.body = nullptr;
    std::vector<FormItem>().swap(recv.formItems);
    recv.rawRequest = nullptr;
    recv.rawRequestLen = 0;
}

}  // namespace

RecordLease::Storage& RecordLease::ThreadStorage() {
    thread_local const std::unique_ptr<Storage> kept = std::make_unique<Storage>();
    return *kept;
}

RecordLease::RecordLease() : storage_(&ThreadStorage()) {
    if (storage_->inUse) {
        own_ = std::make_unique<Storage>();
        storage_ = own_.get();
    }
    storage_->inUse = true;
}

RecordLease::~RecordLease() {
    Clear(storage_->record, storage_->blocks);
    storage_->inUse = false;
}

HttpServerRecv& RecordLease::Record() { return storage_->record; }
RecordBlocks& RecordLease::Blocks() { return storage_->blocks; }

}  // namespace Vesk::Net

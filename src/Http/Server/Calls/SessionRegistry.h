#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Http/Server/Sessions/HttpSessionBase.h"
#include "Http/Server/WebSocket/WebSocketSessionBase.h"
#include "platform/AdaptiveMutex.h"

namespace Vesk::Net {

// Live sessions by numeric id (1..65536). Ids advance by one per registration, wrapping after
// 65536 and skipping ids still in use, so a released id is not handed out again at once.
//
// The sessions sit in pages of consecutive ids, made when a page gets its first session and
// freed when it loses its last: registering, finding and removing are a few steps under the
// lock whatever the number of sessions, and since ids advance, few pages exist at a time.
template <class Session>
class SessionRegistry {
public:
    static constexpr std::size_t kMaxSessions = 0x10000;
    static constexpr int kMaxId = 0x10000;

    bool AddSession(const std::shared_ptr<Session>& session, int& id) {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        if (size_ >= kMaxSessions) return false;
        do {
            lastId_ = lastId_ >= kMaxId ? 1 : lastId_ + 1;
        } while (Slot(lastId_) != nullptr && *Slot(lastId_));
        Page*& page = pages_[PageOf(lastId_)];
        if (page == nullptr) page = new Page();
        page->slots[IndexOf(lastId_)] = session;
        ++page->used;
        ++size_;
        id = lastId_;
        return true;
    }

    // Removes the entry only while it still names this very session: a late removal never drops a
    // newer session that was given the same id.
    void RemoveSession(int id, const Session* session) {
        if (id < 1 || id > kMaxId || session == nullptr) return;
        std::shared_ptr<Session> released;
        {
            std::lock_guard<AdaptiveMutex> lock(mutex_);
            std::shared_ptr<Session>* slot = Slot(id);
            if (slot == nullptr || slot->get() != session || session == nullptr) return;
            released = std::move(*slot);
            Release(id);
        }
    }

    // Ids handed in by a host arrive as long; anything outside the registry's range is unknown.
    bool FindSession(long id, std::shared_ptr<Session>& session) {
        if (id < 1 || id > kMaxId) return false;
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        std::shared_ptr<Session>* slot = Slot(static_cast<int>(id));
        if (slot == nullptr || !*slot) return false;
        session = *slot;
        return true;
    }

    // Takes every session of the server out under the lock, then closes them outside it, since a
    // close takes the session's own lock and sessions take theirs before this one.
    void CloseSessionsOfServer(const std::string& serverKey) {
        std::vector<std::shared_ptr<Session>> closing;
        {
            std::lock_guard<AdaptiveMutex> lock(mutex_);
            for (int id = 1; id <= kMaxId; ++id) {
                // On to the next page's first id: a page emptied by this loop is left from the
                // middle, and a step of a page's size from there would pass over the next one's
                // first sessions.
                if (pages_[PageOf(id)] == nullptr) {
                    id = static_cast<int>(PageOf(id) + 1) * kPageSize;
                    continue;
                }
                std::shared_ptr<Session>& slot = *Slot(id);
                if (slot && slot->GetServerKey() == serverKey) {
                    closing.push_back(std::move(slot));
                    Release(id);
                }
            }
        }
        for (auto& session : closing) session->CloseSession(false);
    }

    std::size_t Size() {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        return size_;
    }

    SessionRegistry() = default;
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;
    ~SessionRegistry() {
        // At unload: a stopped server's thread may have been the last to change the pages.
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        for (Page* page : pages_) delete page;
    }

private:
    static constexpr int kPageSize = 256;
    struct Page {
        std::array<std::shared_ptr<Session>, kPageSize> slots;
        int used = 0;
    };

    static std::size_t PageOf(int id) { return static_cast<std::size_t>(id - 1) / kPageSize; }
    static std::size_t IndexOf(int id) { return static_cast<std::size_t>(id - 1) % kPageSize; }
    std::shared_ptr<Session>* Slot(int id) {
        Page* page = pages_[PageOf(id)];
        return page == nullptr ? nullptr : &page->slots[IndexOf(id)];
    }
    // The slot of the id has just been emptied.
    void Release(int id) {
        --size_;
        Page*& page = pages_[PageOf(id)];
        if (--page->used == 0) {
            delete page;
            page = nullptr;
        }
    }

    std::array<Page*, kMaxId / kPageSize> pages_{};
    std::size_t size_ = 0;
    int lastId_ = 0;
    // Every server thread registers and removes a session per connection: the sections are short.
    AdaptiveMutex mutex_;
};

// The WebSocket registry also carries the keep-alive settings of every WebSocket server session.
class WebSocketSessionRegistry : public SessionRegistry<CWebsocketSessionBase> {
public:
    std::atomic<std::int32_t> pingInterval{5};
    std::atomic<std::int32_t> maxPingFailures{3};
};

SessionRegistry<CHttpSessionBase>& HttpSessions();
WebSocketSessionRegistry& WebSocketSessions();

}  // namespace Vesk::Net

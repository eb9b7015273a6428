#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Http/Server/HttpSessionBase.h"
#include "Http/Server/WebSocketSessionBase.h"

namespace Vesk::Net {

// Live sessions by numeric id (1..65536). Ids advance by one per registration, wrapping after
// 65536 and skipping ids still in use, so a released id is not handed out again at once.
template <class Session>
class SessionRegistry {
public:
    static constexpr std::size_t kMaxSessions = 0x10000;
    static constexpr int kMaxId = 0x10000;

    bool AddSession(const std::shared_ptr<Session>& session, int& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sessions_.size() >= kMaxSessions) return false;
        do {
            lastId_ = lastId_ >= kMaxId ? 1 : lastId_ + 1;
        } while (sessions_.count(lastId_) != 0);
        sessions_.emplace(lastId_, session);
        id = lastId_;
        return true;
    }

    // Removes the entry only while it still names this very session: a late removal never drops a
    // newer session that was given the same id.
    void RemoveSession(int id, const Session* session) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sessions_.find(id);
        if (it != sessions_.end() && it->second.get() == session) sessions_.erase(it);
    }

    // Ids handed in by a host arrive as long; anything outside the registry's range is unknown.
    bool FindSession(long id, std::shared_ptr<Session>& session) {
        if (id < 1 || id > kMaxId) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sessions_.find(static_cast<int>(id));
        if (it == sessions_.end()) return false;
        session = it->second;
        return true;
    }

    // Takes every session of the server out under the lock, then closes them outside it, since a
    // close takes the session's own lock and sessions take theirs before this one.
    void CloseSessionsOfServer(const std::string& serverKey) {
        std::vector<std::shared_ptr<Session>> closing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                if (it->second->GetServerKey() == serverKey) {
                    closing.push_back(std::move(it->second));
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& session : closing) session->CloseSession(false);
    }

    std::size_t Size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sessions_.size();
    }

private:
    std::map<int, std::shared_ptr<Session>> sessions_;
    int lastId_ = 0;
    std::mutex mutex_;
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

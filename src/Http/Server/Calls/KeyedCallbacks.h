#pragma once

#include <map>
#include <mutex>
#include <string>

namespace Vesk::Net {

// The host's callbacks of one kind by server key, under a mutex of their own.
template <class Callback>
class KeyedCallbacks {
public:
    void Set(const std::string& key, Callback callback) {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_[key] = std::move(callback);
    }
    bool Get(const std::string& key, Callback& callback) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = callbacks_.find(key);
        if (it == callbacks_.end()) return false;
        callback = it->second;
        return true;
    }
    void Erase(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.erase(key);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.clear();
    }

private:
    std::map<std::string, Callback> callbacks_;
    std::mutex mutex_;
};

}  // namespace Vesk::Net

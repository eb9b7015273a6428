#pragma once

// What server tests hand from a callback to host threads: session ids, or ids with the token a
// request carried, and the counts a peer script prints at its end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace VeskTest {

// Session ids handed out by the callback, for a host thread to answer.
class IdQueue {
public:
    void Push(long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        ids_.push_back(id);
        cv_.notify_all();
    }
    // 0 when no id came within 20 seconds.
    long Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !ids_.empty(); })) return 0;
        const long id = ids_.front();
        ids_.pop_front();
        return id;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<long> ids_;
};

struct Pending {
    long id;
    std::string token;
};

// Requests waiting for a host thread, until Stop.
class PendingQueue {
public:
    void Push(Pending p) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(p));
        cv_.notify_one();
    }
    bool Pop(Pending& p) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !items_.empty(); });
        if (items_.empty()) return false;
        p = std::move(items_.front());
        items_.pop_front();
        return true;
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Pending> items_;
    bool stop_ = false;
};

// "ok=3 wrong=0 ..." as a map.
inline std::map<std::string, int> ParseCounts(const std::string& line) {
    std::map<std::string, int> counts;
    std::istringstream in(line);
    std::string item;
    while (in >> item) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) counts[item.substr(0, eq)] = std::atoi(item.c_str() + eq + 1);
    }
    return counts;
}

// The token clients' verdict: every one of the total requests got its own reply or saw its
// connection closed, none got another's, and most were answered.
inline void ExpectOnlyOwnReplies(const std::string& out, int total) {
    const auto counts = ParseCounts(out);
    EXPECT_EQ(counts.at("wrong"), 0) << out;
    EXPECT_EQ(counts.at("failed"), 0) << out;
    EXPECT_EQ(counts.at("ok") + counts.at("closed"), total) << out;
    EXPECT_GT(counts.at("ok"), total / 2) << out;
}

}  // namespace VeskTest

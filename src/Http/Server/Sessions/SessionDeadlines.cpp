#include "Http/Server/Sessions/SessionDeadlines.h"

namespace Vesk::Net {

SessionDeadlines::SessionDeadlines(boost::asio::io_context& io) : timer_(io.get_executor()) {}

SessionDeadlines::~SessionDeadlines() {
    // Sessions still listed are destroyed with their context's queued work, after this list.
    for (Entry* entry = head_; entry != nullptr; entry = entry->next_) entry->list_ = nullptr;
}

void SessionDeadlines::Schedule(Entry& entry, Clock::time_point due) {
    if (entry.list_ != nullptr) Unlink(entry);
    // Deadlines set later with the same bound fall due later: the place is found from the end.
    Entry* before = tail_;
    while (before != nullptr && before->due_ > due) before = before->prev_;
    entry.prev_ = before;
    entry.next_ = before != nullptr ? before->next_ : head_;
    if (entry.next_ != nullptr) {
        entry.next_->prev_ = &entry;
    } else {
        tail_ = &entry;
    }
    if (before != nullptr) {
        before->next_ = &entry;
    } else {
        head_ = &entry;
    }
    entry.list_ = this;
    entry.due_ = due;
    if (!armed_ || due < armedFor_) Arm(due);
}

void SessionDeadlines::Remove(Entry& entry) {
    if (entry.list_ == this) Unlink(entry);
}

void SessionDeadlines::Stop() {
    stopped_ = true;
    armed_ = false;
    ++generation_;
    timer_.cancel();
}

void SessionDeadlines::Unlink(Entry& entry) {
    if (entry.prev_ != nullptr) {
        entry.prev_->next_ = entry.next_;
    } else {
        head_ = entry.next_;
    }
    if (entry.next_ != nullptr) {
        entry.next_->prev_ = entry.prev_;
    } else {
        tail_ = entry.prev_;
    }
    entry.prev_ = entry.next_ = nullptr;
    entry.list_ = nullptr;
}

void SessionDeadlines::Arm(Clock::time_point expiry) {
    if (stopped_) return;
    armed_ = true;
    armedFor_ = expiry;
    // A wait this replaces still completes; its generation tells it apart.
    const unsigned generation = ++generation_;
    timer_.expires_at(expiry);
    timer_.async_wait([this, generation](const boost::system::error_code&) { OnTimer(generation); });
}

void SessionDeadlines::OnTimer(unsigned generation) {
    if (generation != generation_) return;
    armed_ = false;
    const auto now = Clock::now();
    while (head_ != nullptr && head_->due_ <= now) {
        Entry& due = *head_;
        Unlink(due);
        due.OnDeadline();
    }
    // Deadlines scheduled meanwhile may have armed the timer for a later one than the first.
    if (head_ != nullptr && (!armed_ || head_->due_ < armedFor_)) Arm(head_->due_);
}

}  // namespace Vesk::Net

#pragma once

#include <chrono>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>

namespace Vesk::Net {

// The read and write deadlines of the sessions on one server thread, in the order they fall
// due, and one timer for the earliest. A session sets its deadline afresh for every request:
// that moves its entry to the end of the list and costs no timer operation, since the timer,
// armed for the earliest deadline, finds entries that moved on when it fires and then waits for
// the new earliest. Used on the context's own thread only.
class SessionDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    class Entry {
    public:
        Entry() = default;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    protected:
        ~Entry() {
            if (list_ != nullptr) list_->Remove(*this);
        }
        // The deadline has passed; the entry is already off the list.
        virtual void OnDeadline() = 0;

    private:
        friend class SessionDeadlines;
        SessionDeadlines* list_ = nullptr;
        Entry* prev_ = nullptr;
        Entry* next_ = nullptr;
        Clock::time_point due_{};
    };

    explicit SessionDeadlines(boost::asio::io_context& io);
    ~SessionDeadlines();
    SessionDeadlines(const SessionDeadlines&) = delete;
    SessionDeadlines& operator=(const SessionDeadlines&) = delete;

    // Places the entry at its due time, taking it from where it was.
    void Schedule(Entry& entry, Clock::time_point due);
    void Remove(Entry& entry);
    // The server stops: the timer no longer waits, so the context can run out of work; no
    // deadline fires any more.
    void Stop();

private:
    void Unlink(Entry& entry);
    void Arm(Clock::time_point expiry);
    void OnTimer(unsigned generation);

    boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, boost::asio::io_context::executor_type>
        timer_;
    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
    Clock::time_point armedFor_{};
    unsigned generation_ = 0;
    bool armed_ = false;
    bool stopped_ = false;
};

}  // namespace Vesk::Net

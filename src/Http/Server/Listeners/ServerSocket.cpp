/*
 * Lets synchronous socket writes behave differently per thread without passing a mode through the
 * TLS layer. Constructing a guard puts it in a thread-local pointer, which the socket's write_some
 * consults: a spilling write is looked up first, a foreign one only after a write that would
 * block. Adopt prepares the descriptor state that these non-blocking writes rely on.
 */
#include "Http/Server/Listeners/ServerSocket.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/error.hpp>

namespace Vesk::Net {

namespace {

thread_local ForeignWrite* currentForeignWrite = nullptr;
thread_local SpillingWrite* currentSpillingWrite = nullptr;
// How often a waiting write looks whether it was abandoned.
constexpr std::chrono::milliseconds kAbandonCheck(50);

}  // namespace

ForeignWrite::ForeignWrite(std::chrono::milliseconds progress, std::function<bool()> abandoned)
    : progress_(progress), abandoned_(std::move(abandoned)), previous_(currentForeignWrite) {
    currentForeignWrite = this;
}

// Puts the outer guard back, so nested guards must end in reverse order on the thread that made
// them.
ForeignWrite::~ForeignWrite() { currentForeignWrite = previous_; }

SpillingWrite::SpillingWrite(std::string& spill) : spill_(spill), previous_(currentSpillingWrite) {
    currentSpillingWrite = this;
}

SpillingWrite::~SpillingWrite() { currentSpillingWrite = previous_; }

SpillingWrite* SpillingWrite::Current() { return currentSpillingWrite; }

bool ForeignWrite::WaitForRoom(int descriptor, boost::system::error_code& error,
                               std::chrono::steady_clock::time_point& deadline) {
    namespace net = boost::asio;
    using Clock = std::chrono::steady_clock;
    const ForeignWrite* const write = currentForeignWrite;
    // Any other error stays untouched and goes back to the writer as its result.
    if (write == nullptr || (error != net::error::would_block && error != net::error::try_again)) return false;
    // The bound runs from the write's start: every write that takes bytes starts afresh.
    if (deadline == Clock::time_point{}) deadline = Clock::now() + write->progress_;
    for (;;) {
        if (write->abandoned_ && write->abandoned_()) {
            error = net::error::operation_aborted;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error = net::error::timed_out;
            return false;
        }
        pollfd entry{descriptor, POLLOUT, 0};
        // Waits in slices: with 120 ms left, about 50, 50 and 20 ms, looking for abandonment
        // before each. A slice without room, or one cut short by a signal, loops without extending
        // the deadline.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kAbandonCheck).count()));
        if (ready > 0) {
            // Room, or an error that the next write reports.
            error.clear();
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return false;
        }
    }
}

void ServerSocket::Adopt(const boost::asio::ip::tcp& protocol, int descriptor, boost::system::error_code& error) {
    namespace ops = boost::asio::detail::socket_ops;
    assign(protocol, descriptor, error);
    if (error) return;
    auto& state = impl_.get_implementation().state_;
    // Must follow assign, which sets the state anew. With the user's non-blocking flag, Asio
    // returns would_block from a synchronous write instead of polling without a bound itself.
    state = static_cast<ops::state_type>((state & ~ops::possible_dup) | ops::user_set_non_blocking);
}

}  // namespace Vesk::Net

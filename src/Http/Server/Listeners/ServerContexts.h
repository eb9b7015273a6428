#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
// After the context: the reactor's header needs the scheduler that io_context.hpp declares.
#include <boost/asio/detail/reactor.hpp>

#include "Http/Server/Listeners/ContextLoad.h"
#include "Http/Server/Listeners/HandoverPool.h"
#include "Http/Server/Sessions/SessionDeadlines.h"

namespace Vesk::Net {

// One server thread's I/O context and the deadlines of the sessions that live on it. Exactly
// one thread runs the context, so its handlers never run at the same time as each other and
// a session's completions, its replies and its host callback all stay on that one thread.
struct ServerContext {
    ServerContext()
        : io(1),
          reactor(boost::asio::use_service<boost::asio::detail::reactor>(io)),
          deadlines(io),
          probes(io),
          keepRunning(io.get_executor()) {}
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    // What the accepting thread weighs when it places a new connection. Before the context, so
    // that a hand-over destroyed with the context's queue still finds it.
    ContextLoad load;
    // Before the context too: the hand-overs destroyed with its queue give their memory back here.
    HandoverPool handoverPool;
    boost::asio::io_context io;
    // The context's reactor, for the sessions' own receive operations.
    boost::asio::detail::reactor& reactor;
    SessionDeadlines deadlines;
    // Idle connections due for a look at whether their peer has already ended them.
    SessionDeadlines probes;
    // Keeps the thread running while the context has no connection; dropped when the server
    // winds down, so that the context then runs out of work.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keepRunning;
};

// The contexts of one server, one per server thread.
class ServerContexts {
public:
    explicit ServerContexts(std::size_t count) {
        contexts_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) contexts_.push_back(std::make_shared<ServerContext>());
    }

    std::size_t Size() const { return contexts_.size(); }
    const std::shared_ptr<ServerContext>& At(std::size_t index) const { return contexts_[index]; }

    // Every run of every context returns after the handler it is executing.
    void Stop() {
        for (const auto& context : contexts_) context->io.stop();
    }

private:
    std::vector<std::shared_ptr<ServerContext>> contexts_;
};

}  // namespace Vesk::Net

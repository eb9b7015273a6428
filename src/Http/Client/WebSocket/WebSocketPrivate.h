#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "Http/Client/WebSocket/WebSocketHttpsImpl.h"
#include "Http/Client/WebSocket/WebSocketImpl.h"
#include "Http/Client/WebSocket/WorkLoopWatch.h"
#include "VeskNet/URL.h"
#include "VeskNet/WebSocket.h"

namespace Vesk::Net::detail {

// What a WebSocket keeps: the host's settings, one I/O context reused by every start, the work
// thread that runs it and the transport of the current start. Started exactly when the
// transport and the loop thread both exist.
class WebSocketPrivate {
public:
    explicit WebSocketPrivate(const URL& url);

    bool Started() const { return transport != nullptr && loop_thread != nullptr; }
    // True on this object's work thread, where a call that waits for that thread would never
    // be answered.
    bool OnWorkThread() const { return work_thread_id.load() == std::this_thread::get_id(); }

    // With the api mutex held. Makes and configures the transport of a new start; false (logged)
    // when it cannot be set up.
    bool CreateTransport();
    void StartLoopThread();
    // Hands the URL's host, port and target to the new transport, which starts resolving.
    void RunTransport();
    // Closes the connection (unless the work thread is gone), stops the loop and joins it.
    void CloseLocked();
    // The destructor called inside a callback: the close goes on without anyone waiting, and
    // the work thread deletes this when its loop has ended.
    void Abandon();

    std::mutex api_mutex;
    std::shared_ptr<WebSocketImpl> transport;
    std::unique_ptr<std::thread> loop_thread;
    boost::asio::io_context io{1};
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_guard;
    URL url;
    std::size_t write_size = 1048576;
    std::size_t receive_size = 67108864;
    WebSocketImpl::Settings settings;
    WebSocket::ReceiveMessageCallback receive_callback;
    WebSocket::ErrorMessageCallback error_callback;
    WebSocketTlsSettings tls;

private:
    void LoopThreadBody(const std::shared_ptr<WorkLoopWatch>& watch);

    std::shared_ptr<WorkLoopWatch> watch_;
    std::atomic<std::thread::id> work_thread_id{};
    bool abandoned_ = false;
};

}  // namespace Vesk::Net::detail

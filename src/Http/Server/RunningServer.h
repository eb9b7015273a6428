#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace Vesk::Net {

class CHttpListenerBase;
class StopSignal;

// One started server: its I/O context, its listener and its starter thread, which runs the
// context with seven workers and, once the context has stopped, winds the server down.
class RunningServer : public std::enable_shared_from_this<RunningServer> {
public:
    RunningServer(std::shared_ptr<boost::asio::io_context> ioc, std::shared_ptr<StopSignal> stop,
                  std::shared_ptr<CHttpListenerBase> listener);
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    // Starts the starter thread; false when it cannot be made or the server was stopped first.
    bool Launch(int threadCount);
    // Begins the stop: no request reaches the host any more, every reply call waiting on a
    // session of this server returns 5, and the I/O context stops. Returns at once.
    void BeginStop();
    // Stops the I/O context and waits until the server's threads have ended, its sessions are
    // closed and its port is free again; from one of the server's own threads it cannot wait.
    void Stop();

    const std::shared_ptr<boost::asio::io_context>& IoContext() const { return ioc_; }

private:
    void StarterMain(int threadCount);
    // Once no thread runs the context: closes the listener and the sessions and runs what that
    // leaves queued, so no socket stays open and no waiting reply call waits for ever.
    void WindDown();

    std::shared_ptr<boost::asio::io_context> ioc_;
    std::shared_ptr<StopSignal> stop_;
    std::shared_ptr<CHttpListenerBase> listener_;
    std::mutex mutex_;
    std::thread starter_;
    bool stopped_ = false;
    bool launched_ = false;
};

// Runs an I/O context until it stops. An exception that escapes a handler or a host callback is
// logged and the loop goes on, so one bad request never ends the process.
void RunIoContext(boost::asio::io_context& ioc);

}  // namespace Vesk::Net

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace Vesk::Net {

class CHttpListenerBase;
class ServerContexts;
struct ServerState;

// One started server: its I/O contexts, its listener and its starter thread, which runs the
// first context and starts one worker for each of the others; once the contexts have stopped,
// it winds the server down.
class RunningServer : public std::enable_shared_from_this<RunningServer> {
public:
    RunningServer(std::shared_ptr<ServerContexts> contexts, std::shared_ptr<ServerState> server,
                  std::shared_ptr<CHttpListenerBase> listener);
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    // Starts the starter thread; false when it cannot be made or the server was stopped first.
    bool Launch();
    // Begins the stop: no request reaches the host any more, every reply call waiting on a
    // session of this server returns 5, and the I/O contexts stop. Returns at once.
    void BeginStop();
    // Stops the I/O contexts and waits until the server's threads have ended, its sessions are
    // closed and its port is free again; from one of the server's own threads it cannot wait.
    void Stop();
    // How many reply calls wait on this server's sessions.
    std::size_t WaitingReplyCalls() const;

private:
    void StarterMain();
    // Once no thread runs the contexts: closes the listener and the sessions and runs what that
    // leaves queued, so no socket stays open and no waiting reply call waits for ever.
    void WindDown();

    std::shared_ptr<ServerContexts> contexts_;
    std::shared_ptr<ServerState> server_;
    std::shared_ptr<CHttpListenerBase> listener_;
    std::mutex mutex_;
    std::thread starter_;
    bool stopped_ = false;
    bool launched_ = false;
};

// Whether the calling thread is one of a server's own (it runs one of its I/O contexts), where
// a call must not wait for another server thread: that thread may be waiting for this one.
bool OnServerThread();

// Runs an I/O context until it stops. An exception that escapes a handler or a host callback is
// logged and the loop goes on, so one bad request never ends the process.
void RunIoContext(boost::asio::io_context& ioc);

}  // namespace Vesk::Net

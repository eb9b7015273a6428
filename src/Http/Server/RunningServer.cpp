#include "Http/Server/RunningServer.h"

#include <chrono>
#include <exception>
#include <vector>

#include "Http/Server/HttpListenerBase.h"
#include "Http/Server/StopSignal.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace {
// The server whose I/O context the current thread runs, if any.
thread_local const RunningServer* currentServer = nullptr;
}  // namespace

void RunIoContext(boost::asio::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const boost::system::system_error& e) {
            VESK_LOG(ERROR) << "start server failed:" << e.code();
        } catch (const std::exception& e) {
            VESK_LOG(ERROR) << "exception in server thread: " << e.what();
        } catch (...) {
            VESK_LOG(ERROR) << "exception in server thread, unknown exception";
        }
    }
}

RunningServer::RunningServer(std::shared_ptr<boost::asio::io_context> ioc, std::shared_ptr<StopSignal> stop,
                             std::shared_ptr<CHttpListenerBase> listener)
    : ioc_(std::move(ioc)), stop_(std::move(stop)), listener_(std::move(listener)) {}

RunningServer::~RunningServer() {
    // Only the starter itself can drop the last reference while it is still joinable.
    if (starter_.joinable()) starter_.detach();
}

bool RunningServer::Launch(int threadCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    try {
        starter_ = std::thread(&RunningServer::StarterMain, shared_from_this(), threadCount);
        launched_ = true;
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "start server failed:" << e.what();
        return false;
    }
    return true;
}

void RunningServer::BeginStop() {
    // The waiters first: a thread that runs this context may be one of them.
    stop_->Begin();
    ioc_->stop();
}

void RunningServer::Stop() {
    BeginStop();
    std::thread starter;
    bool windDownHere = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Never launched: nothing else will wind the server down.
        windDownHere = !launched_ && !stopped_;
        stopped_ = true;
        starter = std::move(starter_);
    }
    if (windDownHere) WindDown();
    if (!starter.joinable()) return;
    if (currentServer == this) {
        starter.detach();
    } else {
        starter.join();
    }
}

void RunningServer::StarterMain(int threadCount) {
    currentServer = this;
    std::vector<std::thread> workers;
    workers.reserve(threadCount > 1 ? threadCount - 1 : 0);
    for (int i = 1; i < threadCount; ++i) {
        try {
            workers.emplace_back([this] {
                currentServer = this;
                RunIoContext(*ioc_);
            });
        } catch (const std::exception& e) {
            VESK_LOG(ERROR) << "start server failed:" << e.what();
        }
    }
    RunIoContext(*ioc_);
    for (auto& worker : workers) worker.join();
    WindDown();
}

void RunningServer::WindDown() {
    // No handler of this server runs any more: close the acceptor and the server's sessions,
    // then let the completions of those closes run here, so every socket is closed now and no
    // session keeps waiting on a context that never runs again.
    listener_->Stop();
    ioc_->restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ioc_->stopped() && std::chrono::steady_clock::now() < deadline) {
        try {
            ioc_->run_until(deadline);
        } catch (const std::exception& e) {
            VESK_LOG(ERROR) << "exception in server thread: " << e.what();
        } catch (...) {
            VESK_LOG(ERROR) << "exception in server thread, unknown exception";
        }
    }
}

}  // namespace Vesk::Net

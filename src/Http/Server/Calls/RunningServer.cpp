#include "Http/Server/Calls/RunningServer.h"

#include <chrono>
#include <exception>
#include <vector>

#include "Http/Server/Calls/ServerState.h"
#include "Http/Server/Listeners/HttpListenerBase.h"
#include "Http/Server/Listeners/ServerContexts.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace {
// The server one of whose contexts the current thread runs, if any.
thread_local const RunningServer* currentServer = nullptr;

void LogThreadException(const std::exception* e) {
    if (e != nullptr) {
        VESK_LOG(ERROR) << "exception in server thread: " << e->what();
    } else {
        VESK_LOG(ERROR) << "exception in server thread, unknown exception";
    }
}
}  // namespace

bool OnServerThread() { return currentServer != nullptr; }

void RunIoContext(boost::asio::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const boost::system::system_error& e) {
            VESK_LOG(ERROR) << "start server failed:" << e.code();
        } catch (const std::exception& e) {
            LogThreadException(&e);
        } catch (...) {
            LogThreadException(nullptr);
        }
    }
}

RunningServer::RunningServer(std::shared_ptr<ServerContexts> contexts, std::shared_ptr<ServerState> server,
                             std::shared_ptr<CHttpListenerBase> listener)
    : contexts_(std::move(contexts)), server_(std::move(server)), listener_(std::move(listener)) {}

RunningServer::~RunningServer() {
    // Only the starter itself can drop the last reference while it is still joinable.
    if (starter_.joinable()) starter_.detach();
}

bool RunningServer::Launch() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    try {
        starter_ = std::thread(&RunningServer::StarterMain, shared_from_this());
        launched_ = true;
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "start server failed:" << e.what();
        return false;
    }
    return true;
}

std::size_t RunningServer::WaitingReplyCalls() const { return server_->stop.Waiting(); }

void RunningServer::BeginStop() {
    // The waiters first: a thread that runs one of these contexts may be one of them. Only once:
    // the starter thread may already be winding the server down on the restarted contexts,
    // which a second stop would end before the sessions' closes have run.
    if (server_->stop.Begin()) contexts_->Stop();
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

void RunningServer::StarterMain() {
    currentServer = this;
    // Each context has a thread of its own: the workers run the others, this thread the first.
    std::vector<std::thread> workers;
    workers.reserve(contexts_->Size() - 1);
    for (std::size_t i = 1; i < contexts_->Size(); ++i) {
        try {
            workers.emplace_back([this, context = contexts_->At(i)] {
                currentServer = this;
                RunIoContext(context->io);
            });
        } catch (const std::exception& e) {
            VESK_LOG(ERROR) << "start server failed:" << e.what();
        }
    }
    // A context whose thread could not be made is run here as well, between the first's work.
    if (workers.size() + 1 == contexts_->Size()) {
        RunIoContext(contexts_->At(0)->io);
    } else {
        while (!contexts_->At(0)->io.stopped()) {
            for (std::size_t i = workers.size() + 1; i < contexts_->Size(); ++i) {
                contexts_->At(i)->io.poll();
            }
            contexts_->At(0)->io.run_for(std::chrono::milliseconds(1));
        }
    }
    for (auto& worker : workers) worker.join();
    WindDown();
}

void RunningServer::WindDown() {
    // No handler of this server runs any more: close the acceptor and the server's sessions,
    // then let the completions of those closes run here, so every socket is closed now and no
    // session keeps waiting on a context that never runs again.
    listener_->Stop();
    for (std::size_t i = 0; i < contexts_->Size(); ++i) {
        contexts_->At(i)->keepRunning.reset();
        contexts_->At(i)->deadlines.Stop();
        contexts_->At(i)->probes.Stop();
        contexts_->At(i)->io.restart();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (bool pending = true; pending && std::chrono::steady_clock::now() < deadline;) {
        pending = false;
        for (std::size_t i = 0; i < contexts_->Size(); ++i) {
            auto& io = contexts_->At(i)->io;
            if (io.stopped()) continue;
            try {
                io.run_for(std::chrono::milliseconds(10));
            } catch (const std::exception& e) {
                LogThreadException(&e);
            } catch (...) {
                LogThreadException(nullptr);
            }
            pending = pending || !io.stopped();
        }
    }
}

}  // namespace Vesk::Net

#include "synctcp/SyncTcpServer.h"

#include <exception>

#include "synctcp/CloexecSocket.h"
#include "synctcp/SyncTcpOutput.h"

namespace Vesk::Net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

CSyncTcpServer::CSyncTcpServer(long handle, const std::string& address, unsigned short port,
                               SyncTcpServerCallBack callback, void* user)
    : io_(kThreads),
      work_(io_.get_executor()),
      handle_(handle),
      address_(address),
      port_(port),
      callback_(callback),
      user_(user) {}

CSyncTcpServer::~CSyncTcpServer() {
    // Only a server whose start or stop failed part-way still has threads here.
    io_.stop();
    ShutdownConnections();
    const auto self = std::this_thread::get_id();
    for (std::thread& thread : threads_) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == self) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

int CSyncTcpServer::StartListen() {
    try {
        // Only the numeric dotted IPv4 form: no name lookup, no IPv6.
        const tcp::endpoint endpoint(net::ip::make_address_v4(address_), port_);
        acceptor_ = std::make_unique<Acceptor>(io_.get_executor());
        OpenCloexec(*acceptor_, endpoint.protocol());
        acceptor_->set_option(net::socket_base::reuse_address(true));
        acceptor_->bind(endpoint);
        acceptor_->listen(net::socket_base::max_listen_connections);
        StartAccept();
        for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { RunThread(); });
        return 0;
    } catch (const std::exception& e) {
        SyncTcpOutput::Text(std::string("Vesk::Net::CSyncTcpServer::StartListen281, socket err:") + e.what());
        StopAndJoin();
        return -6;
    }
}

void CSyncTcpServer::RunThread() {
    for (;;) {
        try {
            io_.run();
            break;
        } catch (...) {
            // Completions catch their own failures; anything else must not end serving.
            if (io_.stopped()) break;
        }
    }
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 != kThreads || !keepAlive_) return;

    // The last thread of a server that was stopped from its own callback finishes the stop.
    std::shared_ptr<CSyncTcpServer> self = std::move(keepAlive_);
    const auto me = std::this_thread::get_id();
    for (std::thread& thread : threads_) {
        if (thread.get_id() == me) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    try {
        CloseSockets();
    } catch (const std::exception& e) {
        SyncTcpOutput::Line(std::string("Vesk::Net::CSyncTcpServer::Close310, socket err:") + e.what());
    }
    self.reset();  // may destroy this server: nothing of it is touched after
}

bool CSyncTcpServer::OnOwnThread() const {
    const auto me = std::this_thread::get_id();
    for (const std::thread& thread : threads_) {
        if (thread.get_id() == me) return true;
    }
    return false;
}

void CSyncTcpServer::StopAndJoin() {
    io_.stop();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void CSyncTcpServer::ShutdownConnections() {
    // Wakes a thread blocked writing a reply; unlike a close it frees no descriptor number that
    // a new connection could take while that thread still uses it.
    std::lock_guard<std::mutex> lock(connectionMutex_);
    for (const Record& record : connections_) {
        boost::system::error_code ignored;
        record->socket.shutdown(tcp::socket::shutdown_both, ignored);
    }
}

void CSyncTcpServer::CloseSockets() {
    std::list<Record> connections;
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connections.swap(connections_);
        for (const Record& record : connections) record->listed = false;
    }
    for (const Record& record : connections) record->CloseSocket();
    if (acceptor_ && acceptor_->is_open()) acceptor_->close();
}

int CSyncTcpServer::Close() {
    try {
        io_.stop();
        ShutdownConnections();
        if (OnOwnThread()) {
            // Called from this server's callback: the threads finish on their own and the last
            // of them joins the others and closes the sockets.
            keepAlive_ = shared_from_this();
            return 0;
        }
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        CloseSockets();
        return 0;
    } catch (const std::exception& e) {
        SyncTcpOutput::Line(std::string("Vesk::Net::CSyncTcpServer::Close310, socket err:") + e.what());
        return -6;
    }
}

}  // namespace Vesk::Net

#include "synctcp/SyncTcpServer.h"

#include <exception>
#include <stdexcept>

#include "synctcp/CloexecSocket.h"
#include "synctcp/SyncTcpOutput.h"

namespace Vesk::Net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

CSyncTcpServer::CSyncTcpServer(long handle, const std::string& address, unsigned short port,
                               SyncTcpServerCallBack callback, void* user)
    : timeouts_(GetSyncTcpTimeouts()), handle_(handle), address_(address), port_(port), callback_(callback), user_(user) {}

CSyncTcpServer::~CSyncTcpServer() {
    // Only a server whose start or stop failed part-way still has threads here.
    StopAll();
    ShutdownConnections();
    const auto self = std::this_thread::get_id();
    for (Lane& lane : lanes_) {
        if (!lane.thread.joinable()) continue;
        if (lane.thread.get_id() == self) {
            lane.thread.detach();
        } else {
            lane.thread.join();
        }
    }
    // The acceptors and the sockets go before the contexts they are registered with.
    for (Lane& lane : lanes_) {
        lane.acceptor.reset();
        lane.connections.clear();
    }
}

int CSyncTcpServer::StartListen() {
    try {
        // Only the numeric dotted IPv4 form: no name lookup, no IPv6. Said in words, since the
        // system's own "Invalid argument" names neither the address nor the rule.
        boost::system::error_code notNumeric;
        const net::ip::address_v4 address = net::ip::make_address_v4(address_, notNumeric);
        if (notNumeric) throw std::invalid_argument("address \"" + address_ + "\" is not a numeric IPv4 address");
        const tcp::endpoint endpoint(address, port_);
        Acceptor& listener = *(lanes_[0].acceptor = std::make_unique<Acceptor>(lanes_[0].io.get_executor()));
        OpenCloexec(listener, endpoint.protocol());
        listener.set_option(net::socket_base::reuse_address(true));
        listener.bind(endpoint);
        listener.listen(net::socket_base::max_listen_connections);
        // The threads take connections by hand when the listening socket is readable; they
        // must find it empty rather than wait. Its duplicates share that mode.
        listener.non_blocking(true);
        for (std::size_t i = 1; i < lanes_.size(); ++i) {
            lanes_[i].acceptor = std::make_unique<Acceptor>(lanes_[i].io.get_executor());
            AssignDuplicate(*lanes_[i].acceptor, listener, endpoint.protocol());
        }
        for (Lane& lane : lanes_) StartAccept(lane);
        for (Lane& lane : lanes_) lane.thread = std::thread([this, &lane] { RunThread(lane); });
        return 0;
    } catch (const std::exception& e) {
        SyncTcpOutput::Text(std::string("Vesk::Net::CSyncTcpServer::StartListen281, socket err:") + e.what());
        StopAndJoin();
        return -6;
    }
}

void CSyncTcpServer::RunThread(Lane& lane) {
    for (;;) {
        try {
            lane.io.run();
            break;
        } catch (...) {
            // Completions catch their own failures; anything else must not end serving.
            if (lane.io.stopped()) break;
        }
    }
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 != kThreads || !keepAlive_) return;

    // The last thread of a server that was stopped from its own callback finishes the stop.
    std::shared_ptr<CSyncTcpServer> self = std::move(keepAlive_);
    const auto me = std::this_thread::get_id();
    for (Lane& other : lanes_) {
        if (other.thread.get_id() == me) {
            other.thread.detach();
        } else if (other.thread.joinable()) {
            other.thread.join();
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
    for (const Lane& lane : lanes_) {
        if (lane.thread.get_id() == me) return true;
    }
    return false;
}

void CSyncTcpServer::StopAll() {
    for (Lane& lane : lanes_) lane.io.stop();
}

void CSyncTcpServer::StopAndJoin() {
    StopAll();
    for (Lane& lane : lanes_) {
        if (lane.thread.joinable()) lane.thread.join();
    }
}

void CSyncTcpServer::ShutdownConnections() {
    // Wakes a thread blocked writing a reply; unlike a close it frees no descriptor number that
    // a new connection could take while that thread still uses it.
    for (Lane& lane : lanes_) {
        std::lock_guard<std::mutex> lock(lane.connectionMutex);
        for (const Record& record : lane.connections) {
            boost::system::error_code ignored;
            record->socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
    }
}

void CSyncTcpServer::CloseSockets() {
    for (Lane& lane : lanes_) {
        std::list<Record> connections;
        {
            std::lock_guard<std::mutex> lock(lane.connectionMutex);
            connections.swap(lane.connections);
            for (const Record& record : connections) record->listed = false;
        }
        for (const Record& record : connections) record->CloseSocket();
        if (lane.acceptor && lane.acceptor->is_open()) lane.acceptor->close();
    }
}

int CSyncTcpServer::Close() {
    try {
        StopAll();
        ShutdownConnections();
        if (OnOwnThread()) {
            // Called from this server's callback: the threads finish on their own and the last
            // of them joins the others and closes the sockets.
            keepAlive_ = shared_from_this();
            return 0;
        }
        for (Lane& lane : lanes_) {
            if (lane.thread.joinable()) lane.thread.join();
        }
        CloseSockets();
        return 0;
    } catch (const std::exception& e) {
        SyncTcpOutput::Line(std::string("Vesk::Net::CSyncTcpServer::Close310, socket err:") + e.what());
        return -6;
    }
}

}  // namespace Vesk::Net

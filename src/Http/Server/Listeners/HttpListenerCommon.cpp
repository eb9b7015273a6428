#include "Http/Server/Listeners/HttpListenerCommon.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <utility>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include "Http/Server/Records/HttpCommonMethod.h"
#include "Http/Server/Calls/SessionRegistry.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

boost::system::error_code SystemError(int value) {
    return boost::system::error_code(value, boost::system::system_category());
}

// Errors after which an accept at once would fail the same way: descriptors or memory short,
// or a listening socket that no longer accepts.
bool IsLasting(int value) {
    switch (value) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EOPNOTSUPP:
        case EFAULT:
            return true;
        default:
            return false;
    }
}

// A connection given up before it was taken, or a signal: nothing to report.
bool IsUnremarkable(int value) {
    return value == EAGAIN || value == EWOULDBLOCK || value == EINTR || value == ECONNABORTED || value == EPROTO;
}

constexpr std::chrono::milliseconds kFailurePause(100);

// The peer's address as the networking library prints it; IPv4, the common case, written here.
std::string PeerText(const tcp::endpoint& peer) {
    if (!peer.address().is_v4()) return peer.address().to_string();
    const auto bytes = peer.address().to_v4().to_bytes();
    char text[16];
    char* at = text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) *at++ = '.';
        const unsigned value = bytes[i];
        if (value >= 100) *at++ = static_cast<char>('0' + value / 100);
        if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
        *at++ = static_cast<char>('0' + value % 10);
    }
    return std::string(text, static_cast<std::size_t>(at - text));
}

// The context for a new connection: the one with the fewest connections, ties taken in turn
// from the one after the last chosen; a context whose host callback holds its thread only when
// every other one's does too.
std::size_t PlaceConnection(const ServerContexts& contexts, std::size_t& next) {
    const std::size_t count = contexts.Size();
    const std::int64_t now = ContextLoad::NowMs();
    std::size_t best = count;
    std::size_t bestHeld = count;
    int bestLoad = 0;
    int bestHeldLoad = 0;
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t index = (next + step) % count;
        const ContextLoad& load = contexts.At(index)->load;
        const int connections = load.Connections();
        if (load.Stalled(now)) {
            if (bestHeld == count || connections < bestHeldLoad) {
                bestHeld = index;
                bestHeldLoad = connections;
            }
        } else if (best == count || connections < bestLoad) {
            best = index;
            bestLoad = connections;
        }
    }
    if (best == count) best = bestHeld;
    next = (best + 1) % count;
    return best;
}

}  // namespace

// A connection on its way to its context's thread. Until it starts there it is counted as one
// of the context's, and a hand-over that never runs (its context stops first) closes it.
class HttpListenerCommon::Handover {
public:
    // The operation that carries it is made in the context's hand-over pool.
    using allocator_type = HandoverAllocator<void>;

    Handover(std::weak_ptr<HttpListenerCommon> listener, std::size_t index, ServerContext& context, int descriptor,
             const tcp::endpoint& peer)
        : listener_(std::move(listener)),
          index_(index),
          pool_(&context.handoverPool),
          load_(&context.load),
          descriptor_(descriptor),
          peer_(peer),
          peerAddress_(PeerText(peer)) {
        load_->handovers.fetch_add(1, std::memory_order_relaxed);
    }
    Handover(Handover&& other) noexcept
        : listener_(std::move(other.listener_)),
          index_(other.index_),
          pool_(other.pool_),
          load_(std::exchange(other.load_, nullptr)),
          descriptor_(std::exchange(other.descriptor_, -1)),
          peer_(other.peer_),
          peerAddress_(std::move(other.peerAddress_)) {}
    Handover& operator=(Handover&&) = delete;
    // The context the connection came to counts it from its session on: this lives until the
    // session has been made.
    ~Handover() {
        if (descriptor_ >= 0) ::close(descriptor_);
        if (load_ != nullptr) load_->handovers.fetch_sub(1, std::memory_order_relaxed);
    }

    allocator_type get_allocator() const noexcept { return allocator_type(*pool_); }

    void operator()() {
        const std::shared_ptr<HttpListenerCommon> listener = listener_.lock();
        if (!listener) return;
        listener->StartHandedOver(listener->contexts_->At(index_), std::exchange(descriptor_, -1), peer_,
                                  std::move(peerAddress_));
    }

private:
    std::weak_ptr<HttpListenerCommon> listener_;
    std::size_t index_;
    HandoverPool* pool_;
    ContextLoad* load_;
    int descriptor_;
    tcp::endpoint peer_;
    std::string peerAddress_;
};

std::string HttpListenerCommon::KeyOf(const tcp::endpoint& endpoint) {
    char suffix[10];
    std::snprintf(suffix, sizeof(suffix), ":%d", static_cast<int>(endpoint.port()));
    return endpoint.address().to_string() + suffix;
}

HttpListenerCommon::HttpListenerCommon(std::shared_ptr<ServerContexts> contexts, std::shared_ptr<ServerState> server,
                                       const tcp::endpoint& endpoint)
    : contexts_(std::move(contexts)), server_(std::move(server)), endpoint_(endpoint) {}

HttpListenerCommon::~HttpListenerCommon() { Stop(); }

int HttpListenerCommon::Init() {
    const bool v6 = endpoint_.address().is_v6();
    // Close-on-exec: a process the host starts must not keep the server's port. Blocking: the
    // accepting thread waits in the accept itself.
    descriptor_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor_ < 0) {
        HttpFail(SystemError(errno), "open");
        return 1;
    }
    const int on = 1;
    if (::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        HttpFail(SystemError(errno), "set_option");
        return 1;
    }
    // Not reported: the bind that follows decides.
    if (v6) ::setsockopt(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    if (::bind(descriptor_, endpoint_.data(), static_cast<socklen_t>(endpoint_.size())) != 0) {
        HttpFail(SystemError(errno), "bind");
        return 1;
    }
    if (::listen(descriptor_, 0x7FFFFFFF) != 0) {
        HttpFail(SystemError(errno), "listen");
        return 1;
    }
    return 0;
}

bool HttpListenerCommon::DoAccept() {
    // A stop of the server's key may come between its registration and this start.
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    if (!IsOpen() || stopping_.load()) return false;
    if (acceptThread_.joinable()) return true;
    try {
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "exec accept failed, no accepting thread: " << e.what();
        return false;
    }
    return true;
}

void HttpListenerCommon::AcceptLoop() {
    pthread_setname_np(pthread_self(), "vesknet-accept");
    while (!stopping_.load()) {
        tcp::endpoint peer;
        socklen_t peerLength = static_cast<socklen_t>(peer.capacity());
        const int descriptor = ::accept4(descriptor_, peer.data(), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            peer.resize(peerLength);
            HandOver(descriptor, peer);
            continue;
        }
        const int value = errno;
        // The stop shuts the socket down, which ends the accept with an error.
        if (stopping_.load()) return;
        if (IsUnremarkable(value)) continue;
        if (LogFailureNow()) HttpFail(SystemError(value), "accept");
        if (IsLasting(value)) Pause();
    }
}

void HttpListenerCommon::HandOver(int descriptor, const tcp::endpoint& peer) {
    const std::size_t index = PlaceConnection(*contexts_, nextContext_);
    const std::shared_ptr<ServerContext>& context = contexts_->At(index);
    try {
        net::post(context->io, Handover(weak_from_this(), index, *context, descriptor, peer));
    } catch (const std::exception& e) {
        // The hand-over has closed the connection; the next one may fare better.
        VESK_LOG(ERROR) << "exec accept failed, connection not handed over: " << e.what();
    }
}

void HttpListenerCommon::StartHandedOver(const std::shared_ptr<ServerContext>& context, int descriptor,
                                         const tcp::endpoint& peer, std::string peerAddress) {
    // Once the stop has begun no new session is made; the connection closes.
    if (stopping_.load() || server_->stop.Begun()) {
        ::close(descriptor);
        return;
    }
    ServerSocket socket(context->io.get_executor());
    boost::system::error_code error;
    socket.Adopt(peer.protocol(), descriptor, error);
    if (error) {
        ::close(descriptor);
        HttpFail(error, "accept");
        return;
    }
    // A session that cannot be made (no memory, say) costs that one connection, which closes
    // with the socket; the listener goes on accepting.
    try {
        StartSession(context, std::move(socket), std::move(peerAddress));
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "exec accept failed, session not made: " << e.what();
    } catch (...) {
        VESK_LOG(ERROR) << "exec accept failed, session not made: unknown exception";
    }
}

void HttpListenerCommon::Pause() {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    pauseWake_.wait_for(lock, kFailurePause, [this] { return stopping_.load(); });
}

bool HttpListenerCommon::LogFailureNow() {
    const auto now = std::chrono::steady_clock::now();
    if (lastFailureLog_ != std::chrono::steady_clock::time_point{} && now - lastFailureLog_ < kFailurePause) {
        return false;
    }
    lastFailureLog_ = now;
    return true;
}

int HttpListenerCommon::Stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (!IsOpen()) return 6;
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        stopping_.store(true);
    }
    pauseWake_.notify_all();
    if (acceptThread_.joinable()) {
        // Ends a blocked accept (with EINVAL) and every later one.
        ::shutdown(descriptor_, SHUT_RDWR);
        acceptThread_.join();
    }
    if (registered_) {
        HttpSessions().CloseSessionsOfServer(server_->key);
        WebSocketSessions().CloseSessionsOfServer(server_->key);
    }
    const int result = ::close(descriptor_) == 0 ? 0 : 1;
    descriptor_ = -1;
    return result;
}

}  // namespace Vesk::Net

#include "Http/Server/Listeners/HttpListenerCommon.h"

#include <cerrno>
#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include "Http/Server/Records/HttpCommonMethod.h"
#include "Http/Server/Calls/SessionRegistry.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Asio opens sockets without close-on-exec; a process the host starts must not keep the
// server's port.
void CloseOnExec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

// Errors after which an immediate new accept would fail the same way and spin.
bool IsResourceShortage(int value) { return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM; }

constexpr std::chrono::milliseconds kShortagePause(100);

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

}  // namespace

// The accept loop of one context, on its own descriptor of the listening socket.
class HttpListenerCommon::ContextAcceptor : public std::enable_shared_from_this<ContextAcceptor> {
public:
    ContextAcceptor(HttpListenerCommon& listener, std::shared_ptr<ServerContext> context)
        : listener_(listener), context_(std::move(context)), acceptor_(context_->io), retryTimer_(context_->io) {}

    tcp::acceptor& Acceptor() { return acceptor_; }

    void Wait() {
        // Accepting only once the reactor reports a connection waiting: no accept that finds none.
        acceptor_.async_wait(
            tcp::acceptor::wait_read,
            [self = shared_from_this()](const boost::system::error_code& error) { self->OnReadable(error); });
    }

    int Close() {
        boost::system::error_code cancelError;
        boost::system::error_code closeError;
        retryTimer_.cancel();
        acceptor_.cancel(cancelError);
        acceptor_.close(closeError);
        return cancelError || closeError ? 1 : 0;
    }

private:
    void OnReadable(const boost::system::error_code& waitError) {
        if (waitError == net::error::operation_aborted || !acceptor_.is_open()) return;
        if (waitError) {
            HttpFail(waitError, "accept");
            Wait();
            return;
        }
        // One connection per report: the wait that follows reports the next one at once if it
        // is already there. Another thread may have taken this one first, or the peer given it
        // up before it was taken.
        tcp::endpoint peer;
        socklen_t peerLength = static_cast<socklen_t>(peer.capacity());
        const int descriptor =
            ::accept4(acceptor_.native_handle(), peer.data(), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            const int value = errno;
            if (value == EAGAIN || value == EWOULDBLOCK || value == EINTR || value == ECONNABORTED || value == EPROTO) {
                Wait();
                return;
            }
            if (listener_.LogFailureNow()) {
                HttpFail(boost::system::error_code(value, boost::system::system_category()), "accept");
            }
            if (IsResourceShortage(value)) {
                retryTimer_.expires_after(kShortagePause);
                retryTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
                    if (!waited && self->acceptor_.is_open()) self->Wait();
                });
                return;
            }
            Wait();
            return;
        }
        peer.resize(peerLength);
        Start(descriptor, peer);
        Wait();
    }

    void Start(int descriptor, const tcp::endpoint& peer) {
        ServerSocket socket(context_->io.get_executor());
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
            listener_.StartSession(context_, std::move(socket), PeerText(peer));
        } catch (const std::exception& e) {
            VESK_LOG(ERROR) << "exec accept failed, session not made: " << e.what();
        } catch (...) {
            VESK_LOG(ERROR) << "exec accept failed, session not made: unknown exception";
        }
    }

    // The listener outlives its accept loops: it closes them before it goes, and every pending
    // wait holds the listener (Stop runs only when no thread runs the contexts).
    HttpListenerCommon& listener_;
    const std::shared_ptr<ServerContext> context_;
    tcp::acceptor acceptor_;
    net::steady_timer retryTimer_;
};

std::string HttpListenerCommon::KeyOf(const tcp::endpoint& endpoint) {
    char suffix[10];
    std::snprintf(suffix, sizeof(suffix), ":%d", static_cast<int>(endpoint.port()));
    return endpoint.address().to_string() + suffix;
}

HttpListenerCommon::HttpListenerCommon(std::shared_ptr<ServerContexts> contexts, std::shared_ptr<ServerState> server,
                                       const tcp::endpoint& endpoint)
    : contexts_(std::move(contexts)), server_(std::move(server)), endpoint_(endpoint) {
    acceptors_.reserve(contexts_->Size());
    for (std::size_t i = 0; i < contexts_->Size(); ++i) {
        acceptors_.push_back(std::make_shared<ContextAcceptor>(*this, contexts_->At(i)));
    }
}

HttpListenerCommon::~HttpListenerCommon() { Stop(); }

bool HttpListenerCommon::IsOpen() const { return acceptors_.front()->Acceptor().is_open(); }

int HttpListenerCommon::Init() {
    tcp::acceptor& acceptor = acceptors_.front()->Acceptor();
    boost::system::error_code error;
    acceptor.open(endpoint_.protocol(), error);
    if (error) {
        HttpFail(error, "open");
        return 1;
    }
    CloseOnExec(acceptor.native_handle());
    acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (error) {
        HttpFail(error, "set_option");
        return 1;
    }
    if (endpoint_.address().is_v6()) {
        boost::system::error_code ignored;
        acceptor.set_option(net::ip::v6_only(true), ignored);
    }
    acceptor.bind(endpoint_, error);
    if (error) {
        HttpFail(error, "bind");
        return 1;
    }
    acceptor.listen(0x7FFFFFFF, error);
    if (error) {
        HttpFail(error, "listen");
        return 1;
    }
    // The other threads' descriptors of the same socket: no second socket is bound.
    for (std::size_t i = 1; i < acceptors_.size(); ++i) {
        const int copy = ::fcntl(acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) acceptors_[i]->Acceptor().assign(endpoint_.protocol(), copy, error);
        if (copy < 0 || error) {
            if (copy >= 0) ::close(copy);
            HttpFail(copy < 0 ? boost::system::error_code(errno, boost::system::system_category()) : error, "listen");
            return 1;
        }
    }
    return 0;
}

void HttpListenerCommon::DoAccept() {
    for (const auto& acceptor : acceptors_) {
        if (acceptor->Acceptor().is_open()) acceptor->Wait();
    }
}

bool HttpListenerCommon::LogFailureNow() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = lastFailureLog_.load();
    const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kShortagePause).count();
    if (last != 0 && now - last < pause) return false;
    return lastFailureLog_.compare_exchange_strong(last, now);
}

int HttpListenerCommon::Stop() {
    if (!IsOpen()) return 6;
    if (registered_) {
        HttpSessions().CloseSessionsOfServer(server_->key);
        WebSocketSessions().CloseSessionsOfServer(server_->key);
    }
    int result = 0;
    for (const auto& acceptor : acceptors_) result |= acceptor->Close();
    return result;
}

}  // namespace Vesk::Net

/*
 * Opens a listening TCP socket and runs the accept loop on the server's I/O context, handing each
 * connection to the derived class's StartSession. Init has to succeed before DoAccept; from then
 * on each OnAccept starts the next accept itself, at once or after a short pause, until the
 * acceptor is closed. The pending handlers hold a shared pointer to the listener, so it must be
 * owned by one. The key built from address and port ties the listener to its sessions in both
 * registries, and Stop uses it to close them.
 */
#include "Http/Server/HttpListenerCommon.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>

#include <fcntl.h>

#include "Http/Server/HttpCommonMethod.h"
#include "Http/Server/SessionRegistry.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Asio opens and accepts sockets without close-on-exec; a process the host starts must not keep
// the server's port or its connections.
void CloseOnExec(int descriptor) {
    // Reads the flags first so that the others are kept; if that fails, the descriptor stays as it
    // is.
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

// Errors after which an immediate new accept would fail the same way and spin.
bool IsResourceShortage(const boost::system::error_code& error) {
    // The errno values below have their meaning in the system category; the same number in another
    // category is a different error.
    if (error.category() != boost::system::system_category()) return false;
    const int value = error.value();
    return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

}  // namespace

HttpListenerCommon::HttpListenerCommon(const std::shared_ptr<net::io_context>& ioc, std::shared_ptr<StopSignal> stop,
                                       const tcp::endpoint& endpoint)
    : ioc_(ioc), stop_(std::move(stop)), acceptor_(*ioc), retryTimer_(*ioc), endpoint_(endpoint) {
    char suffix[10];
    std::snprintf(suffix, sizeof(suffix), ":%d", static_cast<int>(endpoint.port()));
    serverKey_ = endpoint.address().to_string() + suffix;
}

HttpListenerCommon::~HttpListenerCommon() { Stop(); }

int HttpListenerCommon::Init() {
    boost::system::error_code error;
    acceptor_.open(endpoint_.protocol(), error);
    if (error) {
        HttpFail(error, "open");
        return 1;
    }
    CloseOnExec(acceptor_.native_handle());
    // Must come before the bind, which could otherwise fail while old connections of the port
    // linger in TIME_WAIT.
    acceptor_.set_option(net::socket_base::reuse_address(true), error);
    if (error) {
        HttpFail(error, "set_option");
        return 1;
    }
    if (endpoint_.address().is_v6()) {
        boost::system::error_code ignored;
        acceptor_.set_option(net::ip::v6_only(true), ignored);
    }
    acceptor_.bind(endpoint_, error);
    if (error) {
        HttpFail(error, "bind");
        return 1;
    }
    acceptor_.listen(0x7FFFFFFF, error);
    if (error) {
        HttpFail(error, "listen");
        return 1;
    }
    return 0;
}

void HttpListenerCommon::DoAccept() {
    acceptor_.async_accept(ioc_->get_executor(),
                           [self = shared_from_this()](const boost::system::error_code& error, ServerSocket socket) {
                               self->OnAccept(error, std::move(socket));
                           });
}

void HttpListenerCommon::OnAccept(const boost::system::error_code& error, ServerSocket socket) {
    // An accept may have completed just before the close; its socket is then dropped here, which
    // closes the connection.
    if (error == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) {
        HttpFail(error, "accept");
        if (IsResourceShortage(error)) {
            retryTimer_.expires_after(std::chrono::milliseconds(100));
            retryTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
                // Cancelling the timer cannot recall a handler that is already queued with
                // success, hence the second check.
                if (!waited && self->acceptor_.is_open()) self->DoAccept();
            });
            return;
        }
        DoAccept();
        return;
    }
    CloseOnExec(socket.native_handle());
    // A session that cannot be made (no memory, say) costs that one connection, which closes
    // with the socket; the listener goes on accepting.
    try {
        StartSession(std::move(socket));
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "exec accept failed, session not made: " << e.what();
    } catch (...) {
        VESK_LOG(ERROR) << "exec accept failed, session not made: unknown exception";
    }
    DoAccept();
}

int HttpListenerCommon::CloseAcceptor() {
    boost::system::error_code cancelError;
    boost::system::error_code closeError;
    retryTimer_.cancel();
    acceptor_.cancel(cancelError);
    acceptor_.close(closeError);
    return cancelError || closeError ? 1 : 0;
}

int HttpListenerCommon::Stop() {
    if (!acceptor_.is_open()) return 6;
    // Without this check, a listener that failed to bind a port in use would close the running
    // server's sessions, since both have the same key.
    if (registered_) {
        HttpSessions().CloseSessionsOfServer(serverKey_);
        WebSocketSessions().CloseSessionsOfServer(serverKey_);
    }
    return CloseAcceptor();
}

}  // namespace Vesk::Net

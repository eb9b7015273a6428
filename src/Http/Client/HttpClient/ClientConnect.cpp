#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "Http/Client/HttpClient/ClientConnection.h"
#include "Http/Client/HttpClient/HttpClientError.h"
#include "log/LogLine.h"

namespace Vesk::Net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Keeps the connection alive for as long as its connect runs.
struct ConnectContextData {
    std::shared_ptr<ClientConnection> connection;
    tcp::resolver::results_type results;
};

// What the two handlers of one connect share; it lives exactly as long as the call, so a
// handler that still reaches it may touch it and one that does not touches nothing.
struct ConnectState {
    bool done = false;
    bool timed_out = false;
    boost::system::error_code result;
};

// Drives the context one handler at a time until the connect completes or the deadline
// passes; whatever happens, no handler is left queued on return.
bool ConnectWithTimeOut(asio::io_context& context, const std::shared_ptr<ConnectContextData>& data, tcp::socket& socket,
                        int timeout_ms, HttpClient::Error* error) {
    auto state = std::make_shared<ConnectState>();
    std::weak_ptr<ConnectState> weak = state;
    asio::steady_timer timer(context);
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([weak](const boost::system::error_code& result) {
        if (result == asio::error::operation_aborted) return;
        const auto shared = weak.lock();
        if (!shared) return;
        if (result) {
            VESK_LOG(VERBOSE) << "wait connection timer error: " << result;
            return;
        }
        if (!shared->done) shared->timed_out = true;
    });
    asio::async_connect(socket, data->results,
                        [weak, data](const boost::system::error_code& result, const tcp::endpoint&) {
                            if (const auto shared = weak.lock()) {
                                shared->result = result;
                                shared->done = true;
                            }
                        });

    context.restart();
    while (!state->done && !state->timed_out) {
        if (context.run_one() == 0) break;  // nothing left to run: cannot happen with both pending
    }

    const bool connected = state->done && !state->timed_out && !state->result;
    timer.cancel();
    if (!connected) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    // Drain the aborted handlers so that nothing refers to this call any more.
    context.restart();
    context.run();
    context.restart();

    if (connected) return true;
    if (state->timed_out || !state->done) {
        SetError(error, kHttpClientConnectDeadline);
    } else {
        SetError(error, ToHttpClientError(state->result));
    }
    return false;
}
}  // namespace

bool ClientConnection::OpenSocket(const CHttpClientRequestPrivate& request, TimedSocket& socket,
                                  HttpClient::Error* error) {
    socket.ForgetOptions();
    tcp::resolver resolver(*context_);
    boost::system::error_code ignored;  // an empty list fails the connect with "not found"
    auto data = std::make_shared<ConnectContextData>();
    data->connection = shared_from_this();
    data->results = resolver.resolve(request.url.GetHost(), std::to_string(EffectivePort(request.url)), ignored);
    return ConnectWithTimeOut(*context_, data, socket.socket(), request.connect_timeout, error);
}

}  // namespace Vesk::Net

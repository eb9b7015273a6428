#include "Http/Client/HttpClient/ClientConnection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <exception>

#include "Http/Client/HttpClient/HttpClientError.h"
#include "log/LogLine.h"
#include "url/URLPrivate.h"

namespace Vesk::Net {

ClientConnection::ClientConnection(std::shared_ptr<boost::asio::io_context> context) : context_(std::move(context)) {}

ClientConnection::~ClientConnection() = default;

bool ClientConnection::NeedsNewSocket(boost::asio::ip::tcp::socket& socket, const URL& url, bool* retry) {
    if (socket.is_open() && !IsSameEndpoint(*this, url)) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    if (socket.is_open()) return false;
    if (retry != nullptr) *retry = false;
    return true;
}

void ClientConnection::CloseSocket(boost::asio::ip::tcp::socket& socket) noexcept {
    if (!socket.is_open()) return;
    boost::system::error_code error;
    socket.close(error);
    if (!error) alive_ = false;
}

bool ClientConnection::OnSendException(const char* function, HttpClient::Error* error) noexcept {
    Close();
    try {
        throw;
    } catch (const boost::system::system_error& e) {
        LogLine(VERBOSE, __FILE__, __LINE__, function) << "Raise Exception: " << e.code();
        SetError(error, ToHttpClientError(e.code()));
    } catch (const std::exception& e) {
        LogLine(VERBOSE, __FILE__, __LINE__, function) << "Raise Exception: " << e.what();
        SetError(error, kHttpClientException);
    } catch (...) {
        LogLine(ERROR, __FILE__, __LINE__, function) << "Raise Exception, unkow exception ";
        SetError(error, kHttpClientException);
    }
    return false;
}

void SaveEndpoint(ClientConnection& connection, const URL& url) {
    connection.endpoint_.SetSchema(url.GetSchema());
    connection.endpoint_.SetHost(url.GetHost());
    connection.endpoint_.SetHostPort(EffectivePort(url));
}

bool IsSameEndpoint(const ClientConnection& connection, const URL& url) {
    const URL& endpoint = connection.endpoint_;
    if (endpoint.GetSchema().empty() || endpoint.GetHost().empty()) return false;
    return endpoint.GetSchema() == url.GetSchema() && endpoint.GetHost() == url.GetHost() &&
           EffectivePort(endpoint) == EffectivePort(url);
}

int BoundSocketTimeout(int ms) { return ms >= 1 && ms <= 600000 ? ms : 15000; }

void SetSocketTimeouts(TimedSocket& socket, int send_ms, int receive_ms) {
    send_ms = BoundSocketTimeout(send_ms);
    receive_ms = BoundSocketTimeout(receive_ms);
    socket.SetWaitLimits(send_ms, receive_ms);
    if (!socket.socket().is_open() || socket.OptionsApplied(send_ms, receive_ms)) return;
    socket.MarkOptionsApplied(send_ms, receive_ms);
    const int fd = socket.socket().native_handle();
    const timeval send_value{send_ms / 1000, (send_ms % 1000) * 1000};
    const timeval receive_value{receive_ms / 1000, (receive_ms % 1000) * 1000};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_value, sizeof(send_value));
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_value, sizeof(receive_value));
}

}  // namespace Vesk::Net

#include "Http/Client/HttpClient/HttpClientConnection.h"

#include "Http/Client/ClientCommon.h"
#include "Http/Client/HttpClient/ClientExchange.h"

namespace Vesk::Net {

HttpClientConnection::HttpClientConnection(std::shared_ptr<boost::asio::io_context> context)
    : ClientConnection(std::move(context)), socket_(*context_) {}

HttpClientConnection::~HttpClientConnection() { HttpClientConnection::Close(); }

void HttpClientConnection::Close() { CloseSocket(socket_.socket()); }

bool HttpClientConnection::HoldsUnreadInput() { return socket_.socket().is_open() && socket_.Readable(); }

bool HttpClientConnection::Send(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response,
                                bool* retry, HttpClient::Error* error) {
    try {
        auto& tcp_socket = socket_.socket();
        const bool fresh = NeedsNewSocket(tcp_socket, request.url, retry);
        if (fresh) {
            if (!OpenSocket(request, socket_, error)) return false;
            SaveEndpoint(*this, request.url);
        }
        SetSocketOptionForForbidenTimeWait(tcp_socket);
        SetSocketTimeouts(socket_, request.send_timeout, request.receive_timeout);
        static const ExchangeTexts texts{
            VESK_FUNCTION_NAME, "Send msg, write msg failed, error: ", "Send msg, read response failed, error: "};
        return Exchange(socket_, request, response, fresh, retry, error, texts);
    } catch (...) {
        return OnSendException(VESK_FUNCTION_NAME, error);
    }
}

}  // namespace Vesk::Net

#include "Http/Client/HttpClient/HttpsClientConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <cerrno>

#include "Http/Client/ClientCommon.h"
#include "Http/Client/HttpClient/ClientExchange.h"

namespace Vesk::Net {
namespace ssl = boost::asio::ssl;

std::string ServerHostOf(const CHttpClientRequestPrivate& request) {
    const auto it = request.message.find(boost::beast::http::field::host);
    if (it == request.message.end()) return request.url.GetHost();
    std::string host(it->value());
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        host = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        // One colon separates a port; more than one is a bare IPv6 address.
        const auto colon = host.find(':');
        if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) host.erase(colon);
    }
    // A field without a host (empty, or a port only) names no server: the URL's host does,
    // so that the certificate is still checked against a name.
    return host.empty() ? request.url.GetHost() : host;
}

HttpsClientConnection::HttpsClientConnection(std::shared_ptr<boost::asio::io_context> context)
    : ClientConnection(std::move(context)), ssl_context_(ssl::context::tls_client), stream_(*context_, ssl_context_) {}

HttpsClientConnection::~HttpsClientConnection() { HttpsClientConnection::Close(); }

void HttpsClientConnection::Close() { CloseSocket(stream_.next_layer().socket()); }

bool HttpsClientConnection::HoldsUnreadInput() {
    TimedSocket& socket = stream_.next_layer();
    if (!socket.socket().is_open()) return false;
    // Bytes may wait in the socket, in Asio's input buffer or inside OpenSSL: one read that
    // may not wait passes through every layer. An idle connection answers "timed out" at once
    // (after taking in any session ticket or other record that carries no data).
    const int send_limit = socket.send_limit();
    const int receive_limit = socket.receive_limit();
    socket.SetWaitLimits(send_limit, 0);
    char byte = 0;
    boost::system::error_code code;
    const std::size_t n = stream_.read_some(boost::asio::buffer(&byte, 1), code);
    socket.SetWaitLimits(send_limit, receive_limit);
    if (n != 0 || code != boost::system::error_code(ETIMEDOUT, boost::system::system_category())) return true;
    // Part of a record arrived: the rest is on its way.
    return SSL_has_pending(stream_.native_handle()) == 1;
}

bool HttpsClientConnection::PrepareServerName(const std::string& host, bool verify, HttpClient::Error* error) {
    SSL* ssl = stream_.native_handle();
    // A stream that carried an earlier connection starts clean.
    SSL_clear(ssl);
    refusal_.Clear();
    // An empty name would switch the name check off.
    if (verify && host.empty()) {
        SetError(error, kHttpClientCertVerifyFailed);
        return false;
    }
    if (const unsigned long failure = PrepareTlsPeerName(ssl, host, verify); failure != 0) {
        SetError(error, HttpClient::Error{2, static_cast<std::int32_t>(failure)});
        return false;
    }
    return true;
}

bool HttpsClientConnection::Send(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response,
                                 bool* retry, HttpClient::Error* error) {
    try {
        auto& tcp_socket = stream_.next_layer().socket();
        const bool fresh = NeedsNewSocket(tcp_socket, request.url, retry);
        if (fresh) {
            opened_verify_ = request.verify;
            opened_root_cert_path_ = request.root_cert_path;
            opened_server_host_ = ServerHostOf(request);
            if (!PrepareServerName(opened_server_host_, request.verify, error)) return false;
            if (!OpenSocket(request, stream_.next_layer(), error)) return false;
            if (request.verify && !SetVerifyInfo(true, request.root_cert_path, error)) {
                VESK_LOG(ERROR) << "Send https msg, prepare cert failed";
                return false;
            }
            SetSocketOptionForForbidenTimeWait(tcp_socket);
            SetSocketTimeouts(stream_.next_layer(), request.send_timeout, request.receive_timeout);
            boost::system::error_code code;
            stream_.handshake(ssl::stream_base::client, code);
            if (code) {
                VESK_LOG(ERROR) << "Send https msg, ssl hand shake failed, error: " << code;
                // The handshake's error reads "certificate verify failed" whatever the reason.
                if (refusal_.refused())
                    VESK_LOG(ERROR) << "Send https msg, certificate refused: " << refusal_.Describe();
                SetError(error, ToHttpClientError(code));
                return false;
            }
            SaveEndpoint(*this, request.url);
        }
        SetSocketTimeouts(stream_.next_layer(), request.send_timeout, request.receive_timeout);
        static const ExchangeTexts texts{VESK_FUNCTION_NAME, "Send https msg, write msg failed, error: ",
                                         "Send https msg, read response failed, error: "};
        return Exchange(stream_, request, response, fresh, retry, error, texts);
    } catch (...) {
        return OnSendException(VESK_FUNCTION_NAME, error);
    }
}

}  // namespace Vesk::Net

#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/ssl/verify_context.hpp>

#include <openssl/x509.h>

#include <string>

#include "Http/Client/HttpClient/ClientConnection.h"
#include "Http/Client/HttpClient/TimedSocket.h"
#include "Http/Client/TlsPeerName.h"
#include "tls/CertificateRefusal.h"

namespace Vesk::Net {

// The TLS twin: OpenSSL's general client method over the timed socket, the server name from
// the request, and verification of the server certificate (chain and name) when asked.
class HttpsClientConnection : public ClientConnection {
public:
    // Throws the networking library's system error when OpenSSL cannot make the context.
    explicit HttpsClientConnection(std::shared_ptr<boost::asio::io_context> context);
    ~HttpsClientConnection() override;

    bool Send(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response, bool* retry,
              HttpClient::Error* error) override;
    void Close() override;
    // Also counts what the TLS layer holds (records already read from the socket).
    bool HoldsUnreadInput() override;

    TimedSocket& socket() { return stream_.next_layer(); }

    // Prepares the verification of the next handshake against the file or the system stores.
    bool SetVerifyInfo(bool enable, const std::string& root_cert_path, HttpClient::Error* error);
    bool AddSystemCert(bool enable);
    bool ReadAndLoadSystemCert(X509_STORE* store, const std::string& name);
    // Writes the subject, the verdict and the depth of each checked certificate to standard
    // output and keeps OpenSSL's verdict.
    static bool VerifyCallback(bool preverified, boost::asio::ssl::verify_context& context);

    // The settings of the exchange that opened the socket: the owner reuses the connection
    // for a verifying request only when they match.
    bool opened_verified() const { return opened_verify_; }
    const std::string& opened_root_cert_path() const { return opened_root_cert_path_; }
    const std::string& opened_server_host() const { return opened_server_host_; }

private:
    // Server name and, when verifying, the name or address the certificate must carry.
    bool PrepareServerName(const std::string& host, bool verify, HttpClient::Error* error);

    boost::asio::ssl::context ssl_context_;
    boost::asio::ssl::stream<TimedSocket> stream_;
    bool opened_verify_ = false;
    std::string opened_root_cert_path_;
    std::string opened_server_host_;
    // What the verification refused in the last handshake, for its failure line.
    CertificateRefusal refusal_;
};

// The host that names the server: the first "Host" field without its port and brackets,
// else the URL's host.
std::string ServerHostOf(const CHttpClientRequestPrivate& request);

}  // namespace Vesk::Net

#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <string>

#include "tls/CertificateRefusal.h"
#include "Http/Client/WebSocket/WebSocketHttpImpl.h"

namespace Vesk::Net {

using TlsWebSocketStream =
    boost::beast::websocket::stream<boost::asio::ssl::stream<WatchedSocket<boost::asio::any_io_executor>>>;

// How the TLS transport checks the server.
struct WebSocketTlsSettings {
    // Chain and name; without it the handshake proceeds whatever the check found.
    bool verify_peer = true;
    // PEM roots used instead of the system store.
    std::string root_certificate_file;
};

// The TLS transport: TLS 1.2 only, then the upgrade handshake. Every stream of the transport
// shares its one TLS context.
class WebSocketHttpsImpl : public WebSocketBase<TlsWebSocketStream> {
public:
    // Throws the networking library's system error when the TLS context cannot be made or the
    // root file cannot be loaded.
    WebSocketHttpsImpl(boost::asio::io_context& io, const WebSocketTlsSettings& tls);

    void DoCloseConnection() override;
    void Reset();
    void DoSSLHandleShake();
    // Logs each certificate that the TLS library checks and keeps its verdict.
    bool VerifyCertificate(bool preverified, boost::asio::ssl::verify_context& context);

protected:
    bool CanWriteAtOnce() const override { return false; }
    void OnConnected() override { DoSSLHandleShake(); }

private:
    void LoadTrustedRoots(const std::string& root_certificate_file);
    // The stage, the peer and OpenSSL's reason of a failed TLS handshake.
    void LogHandshakeFailure(const boost::system::error_code& ec, const StreamPtr& stream) const;

    boost::asio::ssl::context ssl_context_;
    bool verify_peer_;
    // Why the current handshake's verification failed, if it did.
    CertificateRefusal certificate_refusal_;
};

}  // namespace Vesk::Net

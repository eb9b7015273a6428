/*
 * Carries a connection from the TCP connect through TLS to the WebSocket upgrade. The constructor
 * prepares the shared context, and Reset puts a new stream with the verify callback on it.
 * DoSSLHandleShake runs the handshake against a stage timer, while VerifyCertificate records the
 * verdicts that LogHandshakeFailure later puts into words. Dropping the connection ends in Reset
 * again, ready for another attempt.
 */
#include "Http/Client/WebSocket/WebSocketHttpsImpl.h"

#include <boost/asio/ssl/error.hpp>

#include "Http/Client/TlsPeerName.h"
#include "tls/TlsFailure.h"
#include "log/LogLine.h"
#include "platform/SystemCertStore.h"

namespace Vesk::Net {
namespace ssl = boost::asio::ssl;

WebSocketHttpsImpl::WebSocketHttpsImpl(boost::asio::io_context& io, const WebSocketTlsSettings& tls)
    : WebSocketBase(io), ssl_context_(ssl::context::tlsv12_client), verify_peer_(tls.verify_peer) {
    // Must come before Reset: the SSL object of a stream copies the verify mode from the context
    // when it is created.
    ssl_context_.set_verify_mode(verify_peer_ ? ssl::verify_peer : ssl::verify_none);
    if (verify_peer_) LoadTrustedRoots(tls.root_certificate_file);
    Reset();
}

// A given file replaces the system store and is not added to it. A file that cannot be loaded
// throws out of the constructor, whereas a system store that cannot be opened is only logged and
// the transport is still built.
void WebSocketHttpsImpl::LoadTrustedRoots(const std::string& root_certificate_file) {
    if (!root_certificate_file.empty()) {
        ssl_context_.load_verify_file(root_certificate_file);
        return;
    }
    const auto store = Platform::SystemCertStore::Open("ROOT");
    if (!store) {
        // Nothing to verify against: every handshake will fail its check.
        VESK_LOG(ERROR) << "Read and load system cert failed, cert:ROOT handle is null.";
        return;
    }
    // The getter adds no reference: the context keeps ownership of the store, which must not be
    // freed here.
    store->AddTo(SSL_CTX_get_cert_store(ssl_context_.native_handle()));
}

void WebSocketHttpsImpl::Reset() {
    stream_ = std::make_shared<TlsWebSocketStream>(io_.get_executor(), ssl_context_);
    boost::system::error_code ec;
    // Captures a bare this. Reset also runs in the constructor, where shared_from_this would
    // throw, and a strong reference inside the object's own stream would keep both alive for good.
    stream_->next_layer().set_verify_callback(
        [this](bool preverified, ssl::verify_context& context) { return VerifyCertificate(preverified, context); }, ec);
    if (ec) {
        VESK_LOG(VERBOSE) << "set_verify_callback raise exception: " << ec;
    }
    InitStream();
}

bool WebSocketHttpsImpl::VerifyCertificate(bool preverified, ssl::verify_context& context) {
    X509_STORE_CTX* store_context = context.native_handle();
    VESK_LOG(INFO) << "Verifying " << OneLineSubject(X509_STORE_CTX_get_current_cert(store_context));
    certificate_refusal_.Observe(preverified, store_context);
    // Passed on unchanged, so that recording never alters the verdict.
    return preverified;
}

void WebSocketHttpsImpl::LogHandshakeFailure(const boost::system::error_code& ec, const StreamPtr& stream) const {
    if (IsCertificateRefused(ec)) {
        // Without a refusal seen by the callback, the connection's verify result says why.
        const std::string reason =
            certificate_refusal_.refused()
                ? certificate_refusal_.Describe()
                : VerifyErrorText(SSL_get_verify_result(stream->next_layer().native_handle()));
        VESK_LOG(ERROR) << "certificate verification of " << PeerText() << " failed: " << reason;
        return;
    }
    VESK_LOG(ERROR) << "TLS handshake with " << PeerText() << " failed: " << TlsFailureWords(ec);
}

// The timer and the handshake completion share one claim flag and both go through ClaimStage; the
// one turned away returns without touching the connection. If the server stays silent for 15000
// ms, the timer reports HandshakeError and the completion that follows is ignored.
void WebSocketHttpsImpl::DoSSLHandleShake() {
    auto self = shared_from_this();
    StreamPtr stream = stream_;
    auto claim = std::make_shared<bool>(false);
    // Clears the verdict of the previous attempt, which would otherwise be given as the reason for
    // this one's failure.
    certificate_refusal_.Clear();
    StartTimeoutCheckTimer(kTlsStageMs, [this, self, stream, claim](const boost::system::error_code& ec) {
        if (IsOperationAborted(ec)) {
            VESK_LOG(VERBOSE) << "SSL Handshark timeout is aborted";
            return;
        }
        if (!ClaimStage(stream, *claim)) return;
        VESK_LOG(ERROR) << "SSL Handshark is timeout";
        VESK_LOG(ERROR) << "TLS handshake with " << PeerText() << " timed out after " << kTlsStageMs << " ms";
        HandleError(WebSocket::HandshakeError);
    });
    SetState(Connecting);
    busy_ = true;
    auto on_handshake = [this, self, stream, claim](const boost::system::error_code& ec) {
        if (!ClaimStage(stream, *claim)) return;
        CancelTimeoutCheckTimer();
        if (ec) {
            VESK_LOG(ERROR) << "SSL response failed, error: " << ec;
            // Logged before HandleError, whose close may replace the stream and its verify result.
            LogHandshakeFailure(ec, stream);
            HandleError(WebSocket::HandshakeError);
            return;
        }
        // A close requested during the handshake ends the attempt here, before an upgrade request
        // goes out.
        if (close_requested_) {
            DoClose();
            return;
        }
        DoWebSocketHandShake();
    };
    try {
        // Has to precede the handshake, since the server name travels in its first message. A
        // failure is fed to on_handshake as an SSL error, so it cancels the timer and is reported
        // just like a failed handshake.
        if (const unsigned long failure =
                PrepareTlsPeerName(stream_->next_layer().native_handle(), host_, verify_peer_);
            failure != 0) {
            on_handshake(boost::system::error_code(static_cast<int>(failure), boost::asio::error::get_ssl_category()));
            return;
        }
        stream_->next_layer().async_handshake(ssl::stream_base::client, on_handshake);
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "DoSSLHandleShake error" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "DoSSLHandleShake error";
    }
}

void WebSocketHttpsImpl::DoCloseConnection() {
    DropConnection("Shutdown socket raise exception: ", [this] {
        // Fails at once on the closed socket: no close alert goes out for a dropped connection.
        boost::system::error_code ignored;
        // Needs the old stream, so it stands before Reset, which installs a new one.
        stream_->next_layer().shutdown(ignored);
        Reset();
    });
}

}  // namespace Vesk::Net

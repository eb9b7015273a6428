#include "Http/Server/Sessions/HttpsSession.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "Http/Server/Records/HttpCommonMethod.h"
#include "Http/Server/WebSocket/WebSocketSSLSession.h"
#include "Http/Server/WebSocket/WebSocketSession.h"

namespace Vesk::Net {

namespace net = boost::asio;
namespace http = boost::beast::http;

CHttpsSession::CHttpsSession(std::shared_ptr<ServerContext> context, std::shared_ptr<ServerState> server,
                             ServerSocket socket, net::ssl::context& tlsContext, std::string peerAddress)
    : CHttpSessionCommon(std::move(context), std::move(server), std::move(peerAddress)),
      stream_(std::make_unique<TlsStream>(std::move(socket), tlsContext)),
      handshakeTimer_(SessionExecutor()) {
    // A busy connection keeps its record buffers from one request to the next instead of
    // allocating and freeing them for every read and write; a kept connection that waits for a
    // while gives them back (ReleaseIdleMemory).
    SSL_clear_mode(stream_->native_handle(), SSL_MODE_RELEASE_BUFFERS);
}

void CHttpsSession::ReleaseIdleMemory() {
    // Frees nothing of a record still in progress.
    if (stream_) static_cast<void>(SSL_free_buffers(stream_->native_handle()));
}

void CHttpsSession::BeginSession() {
    // A peer that connects and never completes the handshake is not held until the server stops.
    handshakeTimer_.expires_after(Timeouts().tlsHandshake);
    handshakeTimer_.async_wait([self = Self()](const boost::system::error_code& error) {
        if (error || self->Closed()) return;
        self->handshakeTimedOut_ = true;
        self->DoClose(true);
    });
    stream_->async_handshake(net::ssl::stream_base::server,
                             [self = Self()](const boost::system::error_code& error) { self->OnHandShake(error); });
}

void CHttpsSession::OnHandShake(const boost::system::error_code& error) {
    handshakeTimer_.cancel();
    if (error || handshakeTimedOut_) {
        DoClose(true);
        HttpFail(handshakeTimedOut_ ? make_error_code(net::error::timed_out) : error, "OnHandShake");
        return;
    }
    DoRead();
}

void CHttpsSession::AsyncReadBytes(IoHandler handler) {
    stream_->async_read_some(net::buffer(idleBytes_), [this, handler = std::move(handler)](
                                                          const boost::system::error_code& error, std::size_t bytes) {
        if (error) {
            handler(error, 0);
            return;
        }
        // The area is at least as large as idleBytes_, or empty when there is no memory for it.
        const net::mutable_buffer area = handler.ReceiveArea();
        if (area.size() < bytes) {
            handler(make_error_code(net::error::no_memory), 0);
            return;
        }
        handler(error, net::buffer_copy(area, net::buffer(idleBytes_.data(), bytes)));
    });
}

void CHttpsSession::AsyncReadBodyBytes(net::mutable_buffer buffer, IoHandler handler) {
    stream_->async_read_some(buffer, std::move(handler));
}

void CHttpsSession::AsyncReadHeader(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) {
    http::async_read_header(*stream_, buffer, parser, std::move(handler));
}

void CHttpsSession::AsyncReadSome(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) {
    http::async_read_some(*stream_, buffer, parser, std::move(handler));
}

void CHttpsSession::AsyncWriteSome(const Buffers& buffers, IoHandler handler) {
    if (spill_.empty()) {
        stream_->async_write_some(buffers, std::move(handler));
        return;
    }
    // What an earlier write encrypted goes first, straight to the socket: its records are
    // complete. The caller's buffers wait for the next write.
    stream_->next_layer().async_write_some(
        net::buffer(spill_) + spillSent_,
        [this, handler = std::move(handler)](const boost::system::error_code& error, std::size_t bytes) mutable {
            OnSpillSent(error, bytes, handler);
        });
}

void CHttpsSession::OnSpillSent(const boost::system::error_code& error, std::size_t bytes, IoHandler& handler) {
    spillSent_ += bytes;
    if (error || spillSent_ == spill_.size()) {
        // A spill is rare and may be large: its memory goes.
        std::string().swap(spill_);
        spillSent_ = 0;
    }
    // None of the caller's bytes were written by this step.
    handler(error, 0);
}

std::size_t CHttpsSession::TryWriteBuffers(const Buffers& buffers, boost::system::error_code& error) {
    // A read in progress may have the stream write on its own (a TLS record the protocol
    // sends), which must not meet a spill sent past the stream: while one is, writes go through
    // the stream, asynchronously. So does anything behind a spill.
    if (!stream_ || !spill_.empty() || ReadOutstanding()) {
        error = net::error::would_block;
        return 0;
    }
    // Encrypted and written at once: once the socket takes no more, the rest of the record in
    // hand waits in the spill (sent first by AsyncWriteSome) and the bytes not yet encrypted
    // stay the caller's.
    const std::size_t size = net::buffer_size(buffers);
    std::size_t written = 0;
    SpillingWrite spilling(spill_);
    while (written < size && spill_.empty()) {
        const std::size_t bytes = stream_->write_some(SkipBytes(buffers, written), error);
        written += bytes;
        if (error || bytes == 0) break;
    }
    spillSent_ = 0;
    // A failed connection sends nothing more.
    if (error) std::string().swap(spill_);
    return written;
}

void CHttpsSession::WriteBorrowedBuffers(const Buffers& buffers, boost::system::error_code& error) {
    // The stream's writes go to the socket, whose writes wait for room as the borrower's
    // ForeignWrite allows, so each record leaves whole.
    net::write(*stream_, buffers, error);
}

void CHttpsSession::HandOverUpgrade(StringRequest&& request) {
    // The stream goes over whole, its TLS handshake done; this session keeps nothing of it. A
    // WebSocket session gives its record buffers back after every record, as Asio sets it up.
    SSL_set_mode(stream_->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    TlsStream stream(std::move(*stream_));
    stream_.reset();
    if (StartWebsocketSSLSession(context_, Server(), std::move(stream), SessionId(), this, WebSocketTarget(request),
                                 PeerAddress(), std::move(request)) == 0) {
        DoClose(true);
    }
}

void CHttpsSession::CloseTransport() {
    handshakeTimer_.cancel();
    if (!stream_) return;
    // No close alert: the connection just ends, as on a plain session.
    boost::system::error_code ignored;
    stream_->next_layer().shutdown(ServerSocket::shutdown_send, ignored);
    stream_->next_layer().close(ignored);
}

}  // namespace Vesk::Net

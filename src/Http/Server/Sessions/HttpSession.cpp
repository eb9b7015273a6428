#include "Http/Server/Sessions/HttpSession.h"

#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "Http/Server/WebSocket/WebSocketSession.h"

namespace Vesk::Net {

namespace net = boost::asio;
namespace http = boost::beast::http;

CHttpSession::CHttpSession(std::shared_ptr<ServerContext> context, std::shared_ptr<ServerState> server,
                           ServerSocket socket, std::string peerAddress)
    : CHttpSessionCommon(std::move(context), std::move(server), std::move(peerAddress)), socket_(std::move(socket)) {}

void CHttpSession::BeginSession() {
    // The socket came from accept4 already non-blocking, so writes made on the session's
    // thread never wait for the peer.
    DoRead();
}

void CHttpSession::AsyncReadBytes(IoHandler handler) {
    // The first read of a connection started in the handler that accepted it waits for the
    // reactor: the request has rarely arrived that soon.
    socket_.AsyncReceive(receive_, context_->reactor, std::move(handler), FirstReadAfterAccept());
}

void CHttpSession::AsyncReadBodyBytes(net::mutable_buffer buffer, IoHandler handler) {
    // Asio's own receive: a receive that returns less than it asked for does not count the
    // socket as drained, so a close that came with the last bytes is read by the next one.
    socket_.async_read_some(buffer, std::move(handler));
}

void CHttpSession::AsyncReadHeader(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) {
    http::async_read_header(socket_, buffer, parser, std::move(handler));
}

void CHttpSession::AsyncReadSome(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) {
    http::async_read_some(socket_, buffer, parser, std::move(handler));
}

void CHttpSession::AsyncWriteSome(const Buffers& buffers, IoHandler handler) {
    socket_.async_write_some(buffers, std::move(handler));
}

std::size_t CHttpSession::TryWriteBuffers(const Buffers& buffers, boost::system::error_code& error) {
    return socket_.write_some(buffers, error);
}

void CHttpSession::WriteBorrowedBuffers(const Buffers& buffers, boost::system::error_code& error) {
    // The socket's writes wait for room as the borrower's ForeignWrite allows.
    net::write(socket_, buffers, error);
}

void CHttpSession::HandOverUpgrade(StringRequest&& request) {
    // The HTTP session stays registered until the WebSocket session ends and releases both ids.
    if (StartWebsocketSession(context_, Server(), std::move(socket_), SessionId(), this, WebSocketTarget(request),
                              PeerAddress(), std::move(request)) == 0) {
        // A refused connection is closed; this session has nothing left to carry.
        DoClose(true);
    }
}

bool CHttpSession::PeerHasEnded() {
    char byte;
    return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void CHttpSession::CloseTransport() {
    boost::system::error_code ignored;
    socket_.shutdown(ServerSocket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace Vesk::Net

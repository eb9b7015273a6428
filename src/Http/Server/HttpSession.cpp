/*
 * Supplies the plain TCP transport for the session logic in CHttpSessionCommon, which calls these
 * overrides to read, write and close. BeginSession switches the socket to non-blocking and starts
 * the first read.
 */
#include "Http/Server/HttpSession.h"

#include <boost/beast/http/read.hpp>

namespace Vesk::Net {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

std::string PeerAddressOf(const ServerSocket& socket) {
    boost::system::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    return error ? std::string() : peer.address().to_string();
}

// The base is initialised before socket_, so the peer's address is read while the parameter still
// owns the connection.
CHttpSession::CHttpSession(const std::shared_ptr<net::io_context>& ioc, std::shared_ptr<StopSignal> stop,
                           ServerSocket socket, const std::string& serverKey)
    : CHttpSessionCommon(ioc, std::move(stop), serverKey, PeerAddressOf(socket)), socket_(std::move(socket)) {}

void CHttpSession::BeginSession() {
    // Writes made on the strand must never wait for the peer.
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    DoRead();
}

// Can read past the header: body bytes that came with it stay in the buffer, where StartBigBody
// picks them up.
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
    // Relies on the non-blocking mode: with a full send buffer it reports would_block instead of
    // waiting, and it may write only part of the data.
    return socket_.write_some(buffers, error);
}

void CHttpSession::CloseTransport() {
    boost::system::error_code ignored;
    socket_.shutdown(ServerSocket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace Vesk::Net

#pragma once

#include "Http/Server/ServerSocket.h"

#include <boost/asio/ip/tcp.hpp>

#include "Http/Server/HttpSessionCommon.h"

namespace Vesk::Net {

// One connection of a plain HTTP server.
class CHttpSession : public CHttpSessionCommon {
public:
    CHttpSession(const std::shared_ptr<boost::asio::io_context>& ioc, std::shared_ptr<StopSignal> stop,
                 ServerSocket socket, const std::string& serverKey);

protected:
    void BeginSession() override;
    void AsyncReadHeader(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) override;
    void AsyncReadSome(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) override;
    void AsyncWriteSome(const Buffers& buffers, IoHandler handler) override;
    std::size_t TryWriteBuffers(const Buffers& buffers, boost::system::error_code& error) override;
    void CloseTransport() override;

private:
    ServerSocket socket_;
};

// The peer's address without the port; empty when it cannot be read.
std::string PeerAddressOf(const ServerSocket& socket);

}  // namespace Vesk::Net

#pragma once

#include "Http/Server/Listeners/ServerSocket.h"

#include <boost/asio/ip/tcp.hpp>

#include "Http/Server/Sessions/HttpSessionCommon.h"

namespace Vesk::Net {

// One connection of a plain HTTP server.
class CHttpSession : public CHttpSessionCommon {
public:
    CHttpSession(std::shared_ptr<ServerContext> context, std::shared_ptr<ServerState> server, ServerSocket socket,
                 std::string peerAddress);

protected:
    void BeginSession() override;
    void AsyncReadBytes(IoHandler handler) override;
    void AsyncReadBodyBytes(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    void AsyncReadHeader(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) override;
    void AsyncReadSome(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) override;
    void AsyncWriteSome(const Buffers& buffers, IoHandler handler) override;
    std::size_t TryWriteBuffers(const Buffers& buffers, boost::system::error_code& error) override;
    void WriteBorrowedBuffers(const Buffers& buffers, boost::system::error_code& error) override;
    void CloseTransport() override;
    bool PeerHasEnded() override;
    void HandOverUpgrade(StringRequest&& request) override;

private:
    ServerSocket socket_;
    DrainingReceive<IoHandler> receive_;
};

}  // namespace Vesk::Net

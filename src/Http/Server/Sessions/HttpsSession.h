#pragma once

#include "Http/Server/Listeners/ServerSocket.h"

#include <array>
#include <chrono>
#include <memory>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "Http/Server/Sessions/HttpSessionCommon.h"

namespace Vesk::Net {

// One connection of an HTTPS server: the TLS handshake, bounded in time, then the plain
// session's behaviour with every byte going through the TLS stream. Like the socket of a plain
// session, the stream is only ever touched on the session's thread.
class CHttpsSession : public CHttpSessionCommon {
public:
    using TlsStream = boost::asio::ssl::stream<ServerSocket>;

    CHttpsSession(std::shared_ptr<ServerContext> context, std::shared_ptr<ServerState> server, ServerSocket socket,
                  boost::asio::ssl::context& tlsContext, std::string peerAddress);

protected:
    void BeginSession() override;
    void AsyncReadBytes(IoHandler handler) override;
    void AsyncReadBodyBytes(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    void AsyncReadHeader(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) override;
    void AsyncReadSome(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) override;
    void AsyncWriteSome(const Buffers& buffers, IoHandler handler) override;
    std::size_t TryWriteBuffers(const Buffers& buffers, boost::system::error_code& error) override;
    bool TransportHoldsBytes() const override { return !spill_.empty(); }
    void WriteBorrowedBuffers(const Buffers& buffers, boost::system::error_code& error) override;
    void CloseTransport() override;
    void HandOverUpgrade(StringRequest&& request) override;
    void ReleaseIdleMemory() override;
    // A TLS session names its failed reads and writes after its completions.
    const char* ReadStep() const override { return "OnRead"; }
    const char* WriteStep() const override { return "OnWrite"; }

private:
    using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                    boost::asio::wait_traits<std::chrono::steady_clock>,
                                                    boost::asio::io_context::executor_type>;

    void OnHandShake(const boost::system::error_code& error);
    std::shared_ptr<CHttpsSession> Self() { return std::static_pointer_cast<CHttpsSession>(shared_from_this()); }

    void OnSpillSent(const boost::system::error_code& error, std::size_t bytes, IoHandler& handler);

    // Held by pointer: an upgraded connection moves it to its WebSocket session.
    std::unique_ptr<TlsStream> stream_;
    // Encrypted bytes of a reply written at once that the socket did not take, and how many of
    // them have been sent since: they go out before anything else is written.
    std::string spill_;
    std::size_t spillSent_ = 0;
    // The stream decrypts a waiting connection's next bytes into memory given before it waits:
    // they come here, and then go to the request's storage (the stream keeps what does not fit).
    std::array<char, 128> idleBytes_;
    Timer handshakeTimer_;
    bool handshakeTimedOut_ = false;
};

}  // namespace Vesk::Net

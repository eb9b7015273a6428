// A WebSocket session whose handshake has not run yet: the host's send is refused as not open.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/field.hpp>

#include "Http/Server/Calls/SessionRegistry.h"
#include "Http/Server/WebSocket/WebSocketSession.h"
#include "WsServerTestUtil.h"

namespace ServerTest {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;

// Opens a session on a real loopback connection before anything in the test runs the io context,
// so the host's send meets a session that is registered but not yet open. The send must return 6
// and log the id. A close must still return 0, and running the context afterwards must empty the
// session registry.
TEST(WsHandshakeTest, SendBeforeTheHandshakeIsRefusedAsNotOpen) {
    VeskTest::LogCapture log;
    auto context = std::make_shared<Vesk::Net::ServerContext>();
    auto server = std::make_shared<Vesk::Net::ServerState>("127.0.0.1:1");
    // Port 0 lets the system pick a free port. The blocking connect finishes from the listen
    // backlog, so it can come before the accept on this one thread.
    net::ip::tcp::acceptor acceptor(context->io, {net::ip::make_address("127.0.0.1"), 0});
    net::ip::tcp::socket client(context->io);
    client.connect(acceptor.local_endpoint());
    Vesk::Net::ServerSocket accepted(context->io);
    acceptor.accept(accepted);

    Vesk::Net::StringRequest request{http::verb::get, "/early", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    // The session's thread has not run: the handshake is still to come.
    const int id = Vesk::Net::StartWebsocketSession(context, server, std::move(accepted), 0, nullptr, "early",
                                                    "127.0.0.1", std::move(request));
    ASSERT_NE(id, 0);
    EXPECT_EQ(CHttpServer::SendWebSocketMsg(id, Vesk::Net::WsMsgText, "x", 1, false), 6);
    EXPECT_TRUE(ErrorLogged(log, "websocket not open: " + std::to_string(id)));
    EXPECT_EQ(CHttpServer::CloseWebSocket(id), 0);
    // The test drives the context itself, in at most 100 rounds of 10 ms, and stops once the
    // registry is empty.
    for (int i = 0; i < 100 && Vesk::Net::WebSocketSessions().Size() != 0; ++i) {
        context->io.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Vesk::Net::WebSocketSessions().Size(), 0u);
}

}  // namespace
}  // namespace ServerTest

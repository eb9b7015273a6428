// The peer of the WebSocket client benchmark: a small Beast server on 127.0.0.1 that echoes
// every message. A text message "flood N" makes it count the next N messages instead and
// answer "done" after the last one.
//
// usage: ws_echo_server PORT
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket socket) : ws_(std::move(socket)) {
        // As the clients do: no write waits for the acknowledgement of the one before.
        ws_.next_layer().set_option(tcp::no_delay(true));
        ws_.read_message_max(0);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    }
    void Start() {
        ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->Read();
        });
    }

private:
    void Read() {
        buffer_.clear();
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }
    void OnRead(beast::error_code ec) {
        if (ec) return;
        if (remaining_ > 0) {
            if (--remaining_ == 0) return Write("done", true);
            return Read();
        }
        if (ws_.got_text()) {
            const std::string text = beast::buffers_to_string(buffer_.data());
            if (text.rfind("flood ", 0) == 0) {
                remaining_ = std::strtol(text.c_str() + 6, nullptr, 10);
                return Read();
            }
        }
        ws_.text(ws_.got_text());
        ws_.async_write(buffer_.data(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->Read();
        });
    }
    void Write(const char* text, bool as_text) {
        reply_ = text;
        ws_.text(as_text);
        ws_.async_write(net::buffer(reply_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->Read();
        });
    }

    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
    long remaining_ = 0;
    std::string reply_;
};

void Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<Session>(std::move(socket))->Start();
        Accept(acceptor);
    });
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    net::io_context io(1);
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))});
    Accept(acceptor);
    io.run();
}

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "Http/Client/HttpClient/ClientExchange.h"

namespace Vesk::Net {

std::string SerializeRequest(const ClientRequestMessage& message) {
    namespace http = boost::beast::http;
    std::string wire;
    wire.reserve(256 + message.body().size());
    http::request_serializer<http::string_body> serializer(message);
    boost::system::error_code code;
    do {
        serializer.next(code, [&](boost::system::error_code&, const auto& buffers) {
            std::size_t taken = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
                 ++it) {
                const boost::asio::const_buffer piece(*it);
                wire.append(static_cast<const char*>(piece.data()), piece.size());
                taken += piece.size();
            }
            serializer.consume(taken);
        });
        if (code) boost::throw_exception(boost::system::system_error(code));
    } while (!serializer.is_done());
    return wire;
}

}  // namespace Vesk::Net

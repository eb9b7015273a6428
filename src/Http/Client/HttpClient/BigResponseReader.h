#pragma once

// Streams a response body of any size to the host's callback in pieces of 1 MiB. Shared by
// the plain and the TLS connection.

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "Http/Client/HttpClient/FinalResponseHeader.h"
#include "Http/Client/HttpClient/HttpClientError.h"
#include "Http/Client/HttpClient/HttpClientMessages.h"
#include "log/LogLine.h"

namespace Vesk::Net {

constexpr std::size_t kBigResponsePiece = 1048576;

// The announced length of a big response, and whether it has one: a "Content-Length"
// field read as an unsigned decimal (text that is no number gives 0), and no chunked
// transfer coding (in any case).
bool AnnouncedLength(const ClientResponseMessage& message, std::uint64_t* length);

class BigResponseReader {
public:
    BigResponseReader(const BigResponseCallback& callback, HttpClient::Error& error, const char* function)
        : callback_(callback), error_(error), function_(function) {}

    // Reads the final response's header (past interim ones) and streams its body.
    template <class Stream>
    bool Run(Stream& stream, boost::beast::flat_buffer& buffer);

private:
    void Deliver(const char* data, std::size_t length, bool finished) {
        callback_(response_, data, static_cast<std::uint32_t>(length), error_, finished);
    }
    bool Fail(const char* text, const boost::system::error_code& code) {
        LogLine(ERROR, __FILE__, __LINE__, function_) << text << code;
        return Refuse(code);
    }
    // The one call that ends a sequence that went wrong carries the reason.
    bool Refuse(const boost::system::error_code& code) {
        error_ = ToHttpClientError(code);
        Deliver(nullptr, 0, true);
        return false;
    }

    const BigResponseCallback& callback_;
    HttpClient::Error& error_;
    const char* function_;
    CHttpClientResponse response_;
};

template <class Stream>
bool BigResponseReader::Run(Stream& stream, boost::beast::flat_buffer& buffer) {
    namespace http = boost::beast::http;
    using Parser = http::response_parser<http::dynamic_body>;
    boost::system::error_code code;
    std::optional<Parser> parser;
    ReadFinalHeader(
        stream, buffer, parser,
        [](Parser& p) {
            // The largest value, not boost::none: Beast 1.74 compares a header's length
            // against an empty limit as if it were exceeded.
            p.body_limit(std::numeric_limits<std::uint64_t>::max());
            p.eager(false);
        },
        code);
    if (code) return Fail("Send msg, read big response failed, error: ", code);

    ClientResponseMessage& message = HttpClientAccess::Of(response_)->message;
    message.base() = parser->get().base();

    if (message.result_int() == 101) {
        return Fail("Send msg, read big response failed, error: ", http::error::bad_status);
    }
    // A response without a body by its status (204, 304) has none, whatever length it names.
    if (parser->is_done()) {
        Deliver(nullptr, 0, true);
        return true;
    }
    std::uint64_t announced = 0;
    if (parser->chunked() || !AnnouncedLength(message, &announced)) {
        LogLine(ERROR, __FILE__, __LINE__, function_) << "Send msg, read big response failed, error: no content-length";
        return Refuse(parser->chunked() ? http::error::bad_transfer_encoding : http::error::bad_content_length);
    }
    if (announced == 0) {
        Deliver(nullptr, 0, true);
        return true;
    }

    // Body bytes that came with the header; never more than the announced length.
    std::uint64_t received = 0;
    if (buffer.size() > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), announced));
        const std::string buffered(static_cast<const char*>(buffer.data().data()), take);
        received = take;
        Deliver(buffered.data(), buffered.size(), received >= announced);
    }
    if (received >= announced) {
        error_ = kHttpClientOk;
        return true;
    }

    std::unique_ptr<char[]> piece(new char[kBigResponsePiece + 1]);
    while (received < announced) {
        std::memset(piece.get(), 0, kBigResponsePiece + 1);
        const std::size_t n = received + kBigResponsePiece < announced ? kBigResponsePiece
                                                                       : static_cast<std::size_t>(announced - received);
        boost::asio::read(stream, boost::asio::buffer(piece.get(), n), code);
        if (code) return Fail("Send msg, read big response body failed, error: ", code);
        received += n;
        Deliver(piece.get(), n, received >= announced);
    }
    error_ = kHttpClientOk;
    return true;
}

}  // namespace Vesk::Net

#pragma once

// Streams a response body of any size to the host's callback in pieces of 1 MiB. Shared by
// the plain and the TLS connection.

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "Http/Client/HttpClientError.h"
#include "Http/Client/HttpClientMessages.h"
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

    template <class Stream, class Buffer, class Parser>
    bool Run(Stream& stream, Buffer& buffer, Parser& parser);

private:
    void Deliver(const char* data, std::size_t length, bool finished) {
        callback_(response_, data, static_cast<std::uint32_t>(length), error_, finished);
    }
    bool Fail(const char* text, const boost::system::error_code& code) {
        LogLine(ERROR, __FILE__, __LINE__, function_) << text << code;
        error_ = ToHttpClientError(code);
        Deliver(nullptr, 0, true);
        return false;
    }

    const BigResponseCallback& callback_;
    HttpClient::Error& error_;
    const char* function_;
    CHttpClientResponse response_;
};

template <class Stream, class Buffer, class Parser>
bool BigResponseReader::Run(Stream& stream, Buffer& buffer, Parser& parser) {
    boost::system::error_code code;
    // The largest value, not boost::none: Beast 1.74 compares a header's length against an
    // empty limit as if it were exceeded.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    boost::beast::http::read_header(stream, buffer, parser, code);
    if (code) return Fail("Send msg, read big response failed, error: ", code);

    ClientResponseMessage& message = HttpClientAccess::Of(response_)->message;
    message.base() = parser.get().base();

    std::uint64_t announced = 0;
    if (parser.chunked() || !AnnouncedLength(message, &announced)) {
        LogLine(ERROR, __FILE__, __LINE__, function_) << "Send msg, read big response failed, error: no content-length";
        Deliver(nullptr, 0, true);
        return false;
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

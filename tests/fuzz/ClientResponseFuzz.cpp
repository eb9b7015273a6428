// The HTTP client's response reading: what a server sends on one connection, read as whole
// responses one after another (as on a kept connection) and streamed to a big-response
// callback, both through the readers the connections use.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Http/Client/HttpClient/BigResponseReader.h"
#include "Http/Client/HttpClient/ClientExchange.h"
#include "Http/Client/HttpClient/FinalResponseHeader.h"
#include "Http/Client/HttpClient/HttpClientMessages.h"
#include "Http/Client/HttpClient/ThrowingStreamCalls.h"
#include "VeskNet/HttpClient.h"

namespace {
using namespace Vesk::Net;

// A connection whose peer has sent the bytes and then closed: each read takes at most one
// piece of the given size; writes go nowhere.
class ReplayStream : public ThrowingStreamCalls<ReplayStream> {
public:
    using ThrowingStreamCalls::read_some;
    using ThrowingStreamCalls::write_some;
    ReplayStream(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& error) {
        error.clear();
        if (bytes_.empty()) {
            error = boost::asio::error::eof;
            return 0;
        }
        const std::size_t n =
            boost::asio::buffer_copy(buffers, boost::asio::buffer(bytes_.data(), std::min(piece_, bytes_.size())));
        bytes_.remove_prefix(n);
        return n;
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& error) {
        error.clear();
        return boost::asio::buffer_size(buffers);
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
};

void ReadWhole(std::string_view wire, std::size_t piece) {
    ReplayStream stream(wire, piece);
    boost::beast::flat_buffer buffer;
    for (int exchange = 0; exchange < 8; ++exchange) {
        CHttpClientResponse response;
        ClientResponseMessage& message = HttpClientAccess::Of(response)->message;
        boost::system::error_code code;
        ReadWholeResponse(stream, buffer, message, code);
        if (code) {
            // A failed read leaves the response as it was.
            FUZZ_CHECK(message.result_int() == 200 && message.begin() == message.end());
            return;
        }
        FUZZ_CHECK(!IsInterimStatus(message.result_int()));
        std::string data;
        FUZZ_CHECK(response.GetResponseData(&data));
        FUZZ_CHECK(response.GetContentLength() == data.size());
        FUZZ_CHECK(data.size() <= kClientBodyLimit);
        std::map<std::string, std::string> headers;
        response.GetAllHeaders(headers);
        std::string text;
        FUZZ_CHECK(HttpClient::TransferResponse2Str(text, response));
        FUZZ_CHECK(text.size() >= data.size());
        // The connection ends with such a response.
        if (!message.keep_alive() || message.result_int() == 101) return;
    }
}

void ReadBig(std::string_view wire, std::size_t piece) {
    ReplayStream stream(wire, piece);
    boost::beast::flat_buffer buffer;
    HttpClient::Error error{0, 0};
    bool finished = false;
    bool all_ok = true;
    HttpClient::Error last{0, 0};
    std::uint64_t total = 0;
    std::string length_field;
    bool has_length = false;
    const BigResponseCallback callback = [&](const CHttpClientResponse& response, const char* data,
                                             std::uint32_t length, HttpClient::Error result, bool last_call) {
        FUZZ_CHECK(!finished);  // nothing after the last call
        FUZZ_CHECK((data == nullptr) == (length == 0));
        if (data != nullptr) FUZZ_CHECK(data[length] == '\0');
        FUZZ_CHECK(response.GetContentLength() == 0);
        has_length = response.GetHeaderField("Content-Length", &length_field);
        total += length;
        if (result.module != 0 || result.code != 0) all_ok = false;
        last = result;
        finished = last_call;
    };
    BigResponseReader reader(callback, error, "ClientResponseFuzz");
    const bool ok = reader.Run(stream, buffer);
    FUZZ_CHECK(finished);  // every sequence ends with a finished call
    if (ok) {
        FUZZ_CHECK(all_ok);
        // Never more than the announced length; nothing without one (a 204 or 304).
        FUZZ_CHECK(total <= (has_length ? std::strtoull(length_field.c_str(), nullptr, 10) : 0));
    } else {
        // A refused or failed response never looks like an empty success.
        FUZZ_CHECK(last.module != 0 || last.code != 0);
    }
}
}  // namespace

// The first byte chooses how the bytes arrive: in reads of that many bytes, or all at once
// for 0; the rest is what the server sends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
    ReadWhole(wire, piece);
    ReadBig(wire, piece);
    return 0;
}

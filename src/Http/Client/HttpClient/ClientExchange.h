#pragma once

// The exchange shared by the plain and the TLS connection; included by both twins only.

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>

#include <optional>
#include <string>

#include "Http/Client/HttpClient/BigResponseReader.h"
#include "Http/Client/HttpClient/ClientConnection.h"
#include "Http/Client/HttpClient/FinalResponseHeader.h"
#include "Http/Client/HttpClient/HttpClientError.h"
#include "log/LogLine.h"

namespace Vesk::Net {

// Largest body read whole into a response.
constexpr std::uint64_t kClientBodyLimit = 67108864;

// The whole request as it goes on the wire: start line, fields, empty line, body.
std::string SerializeRequest(const ClientRequestMessage& message);

// Reads the final response, past interim ones, whole (up to the body limit); out is written
// only on success.
template <class Stream>
void ReadWholeResponse(Stream& stream, boost::beast::flat_buffer& buffer, ClientResponseMessage& out,
                       boost::system::error_code& code) {
    namespace http = boost::beast::http;
    using Parser = http::response_parser<http::dynamic_body>;
    std::optional<Parser> parser;
    // The header first: Beast's eager parsing skips the body-limit check of a header that
    // arrives together with body bytes.
    ReadFinalHeader(
        stream, buffer, parser, [](Parser& p) { p.body_limit(kClientBodyLimit); }, code);
    if (!code && !parser->is_done()) {
        parser->eager(true);
        http::read(stream, buffer, *parser, code);
    }
    if (!code) out = parser->release();
}

template <class Stream>
bool ClientConnection::Exchange(Stream& stream, const CHttpClientRequestPrivate& request,
                                CHttpClientResponsePrivate* response, bool fresh, bool* retry, HttpClient::Error* error,
                                const ExchangeTexts& texts) {
    boost::system::error_code code;
    const std::string wire = SerializeRequest(request.message);
    boost::asio::write(stream, boost::asio::buffer(wire), code);
    if (code) {
        LogLine(ERROR, __FILE__, __LINE__, texts.function) << texts.write_failed << code;
        SetError(error, ToHttpClientError(code));
        return false;  // retry stays as the owner set it
    }
    if (retry != nullptr) *retry = false;

    boost::beast::flat_buffer buffer;
    if (big_response_) return ReadBigResponse(stream, buffer, error, texts.function);

    ReadWholeResponse(stream, buffer, response->message, code);
    if (code) {
        LogLine(ERROR, __FILE__, __LINE__, texts.function) << texts.read_failed << code;
        SetError(error, ToHttpClientError(code));
        if (!fresh && retry != nullptr && IsStaleConnectionError(code)) *retry = true;
        return false;
    }
    // After "101 Switching Protocols" the connection speaks another protocol.
    if (!response->message.keep_alive() || response->message.result_int() == 101) Close();
    SetError(error, kHttpClientOk);
    return true;
}

template <class Stream>
bool ClientConnection::ReadBigResponse(Stream& stream, boost::beast::flat_buffer& buffer, HttpClient::Error* error,
                                       const char* function) {
    HttpClient::Error local = kHttpClientOk;
    HttpClient::Error* result = error != nullptr ? error : &local;
    BigResponseReader reader(callback_, *result, function);
    const bool ok = reader.Run(stream, buffer);
    Close();
    return ok;
}

}  // namespace Vesk::Net

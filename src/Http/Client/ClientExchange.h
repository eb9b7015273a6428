#pragma once

// The exchange shared by the plain and the TLS connection; included by both twins only.

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>

#include <string>

#include "Http/Client/BigResponseReader.h"
#include "Http/Client/ClientConnection.h"
#include "Http/Client/HttpClientError.h"
#include "log/LogLine.h"

namespace Vesk::Net {

// Largest body read whole into a response.
constexpr std::uint64_t kClientBodyLimit = 67108864;

// The whole request as it goes on the wire: start line, fields, empty line, body.
std::string SerializeRequest(const ClientRequestMessage& message);

template <class Stream>
bool ClientConnection::Exchange(Stream& stream, const CHttpClientRequestPrivate& request,
                                CHttpClientResponsePrivate* response, bool fresh, bool* retry, HttpClient::Error* error,
                                const ExchangeTexts& texts) {
    namespace http = boost::beast::http;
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
    http::response_parser<http::dynamic_body> parser;
    parser.body_limit(kClientBodyLimit);

    if (big_response_) {
        return ReadBigResponse(stream, buffer, parser, error, texts.function);
    }

    // The header first: Beast's eager parsing skips the body-limit check of a header that
    // arrives together with body bytes.
    http::read_header(stream, buffer, parser, code);
    if (!code && !parser.is_done()) {
        parser.eager(true);
        http::read(stream, buffer, parser, code);
    }
    if (code) {
        LogLine(ERROR, __FILE__, __LINE__, texts.function) << texts.read_failed << code;
        SetError(error, ToHttpClientError(code));
        if (!fresh && retry != nullptr && IsStaleConnectionError(code)) *retry = true;
        return false;
    }
    response->message = parser.release();
    if (!response->message.keep_alive()) Close();
    SetError(error, kHttpClientOk);
    return true;
}

template <class Stream, class Buffer, class Parser>
bool ClientConnection::ReadBigResponse(Stream& stream, Buffer& buffer, Parser& parser, HttpClient::Error* error,
                                       const char* function) {
    HttpClient::Error local = kHttpClientOk;
    HttpClient::Error* result = error != nullptr ? error : &local;
    BigResponseReader reader(callback_, *result, function);
    const bool ok = reader.Run(stream, buffer, parser);
    Close();
    return ok;
}

}  // namespace Vesk::Net

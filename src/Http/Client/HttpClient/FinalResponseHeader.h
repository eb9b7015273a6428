#pragma once

// Reading past interim responses to the final one; shared by the whole-response read and
// the big-response streaming of both connection twins.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <optional>

namespace Vesk::Net {

// A server that sends more interim responses than this is not answering.
constexpr int kMaxInterimResponses = 64;

// 1xx responses but "101 Switching Protocols" only announce the final response, which
// follows on the same connection (RFC 9110, section 15.2).
constexpr bool IsInterimStatus(unsigned status) { return status >= 100 && status < 200 && status != 101; }

// Reads headers until one is not interim, each into a fresh parser made ready by prepare;
// parser then holds the final header (or the header that failed). Past the last interim
// response the buffer holds what followed it.
template <class Stream, class Parser, class Prepare>
void ReadFinalHeader(Stream& stream, boost::beast::flat_buffer& buffer, std::optional<Parser>& parser,
                     const Prepare& prepare, boost::system::error_code& code) {
    for (int interim = 0;; ++interim) {
        parser.emplace();
        prepare(*parser);
        boost::beast::http::read_header(stream, buffer, *parser, code);
        if (code || !IsInterimStatus(parser->get().result_int())) return;
        if (interim == kMaxInterimResponses) {
            code = boost::beast::http::error::header_limit;
            return;
        }
    }
}

}  // namespace Vesk::Net

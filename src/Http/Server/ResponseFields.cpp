/*
 * Validates the host's reply fields, sets them on a Beast header message and lets Beast's
 * serializer produce the text. The check and the setting are separate steps: SetResponseFields
 * does not validate, so ReplyFieldsValid has to run first.
 */
#include "Http/Server/ResponseFields.h"

#include <boost/beast/http/serializer.hpp>

namespace Vesk::Net {

namespace http = boost::beast::http;

const char* const kServerName = "Boost.Beast/167";

namespace {

bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower: "A" (0x41) becomes 0x61. Bytes from 0x80 up
    // stay above "z" and are refused.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool IsToken(const std::string& name) {
    // The loop below would accept an empty name, which would produce a line starting with the
    // colon.
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!IsTokenChar(c)) return false;
    }
    return true;
}

bool SafeValue(const std::string& value) {
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

}  // namespace

bool ReplyFieldsValid(const HttpResponse& rsp) {
    if (!SafeValue(rsp.contentType) || !SafeValue(rsp.cacheControl) || !SafeValue(rsp.dispositionType) ||
        !SafeValue(rsp.fileName)) {
        return false;
    }
    for (const auto& field : rsp.headers) {
        if (!IsToken(field.first) || !SafeValue(field.second)) return false;
    }
    return true;
}

void SetResponseFields(const HttpResponse& rsp, HeaderResponse& res) {
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, rsp.contentType);
    res.set(http::field::cache_control, rsp.cacheControl);
    for (const auto& field : rsp.headers) res.set(field.first, field.second);
    // Comes last, so it replaces a Content-Disposition among the host's fields.
    if (!rsp.fileName.empty()) {
        res.set(http::field::content_disposition, rsp.dispositionType + "; filename=" + rsp.fileName);
    }
}

std::string SerializeHeader(HeaderResponse& res) {
    http::response_serializer<http::empty_body> serializer(res);
    // Keeps header and body in separate steps, so the buffers gathered here hold header bytes
    // only.
    serializer.split(true);
    std::string out;
    boost::system::error_code error;
    while (!error && !serializer.is_header_done()) {
        // Each round hands over the buffers that are ready, possibly several, and they are copied
        // in order.
        serializer.next(error, [&](boost::system::error_code& ec, const auto& buffers) {
            ec = {};
            std::size_t total = 0;
            for (const auto& buffer : boost::beast::buffers_range_ref(buffers)) {
                out.append(static_cast<const char*>(buffer.data()), buffer.size());
                total += buffer.size();
            }
            // Tells the serializer how much was taken; without it the header would never count as
            // done and the loop would not end.
            serializer.consume(total);
        });
    }
    return out;
}

}  // namespace Vesk::Net

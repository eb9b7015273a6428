/*
 * Checks a reply's fields, loads them into a Beast header message and turns that message into wire
 * text. SetResponseFields copies the values as they are given, so ReplyFieldsValid belongs before
 * it; SerializeHeader then writes whatever the message holds at that moment.
 */
#include "Http/Server/Records/ResponseFields.h"

#include "Http/Common/FieldRules.h"

namespace Vesk::Net {

namespace http = boost::beast::http;

const char* const kServerName = "Boost.Beast/167";

namespace {

// An empty value passes; only a field name has to be non-empty, as a token is.
bool SafeValue(const std::string& value) { return !HasLineBreakOrNul(value); }

}  // namespace

bool ReplyFieldsValid(const HttpResponse& rsp) {
    if (!SafeValue(rsp.contentType) || !SafeValue(rsp.cacheControl) || !SafeValue(rsp.dispositionType) ||
        !SafeValue(rsp.fileName)) {
        return false;
    }
    for (const auto& field : rsp.headers) {
        if (!IsHttpToken(field.first) || !SafeValue(field.second)) return false;
    }
    return true;
}

void SetResponseFields(const HttpResponse& rsp, HeaderResponse& res) {
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, rsp.contentType);
    res.set(http::field::cache_control, rsp.cacheControl);
    for (const auto& field : rsp.headers) res.set(field.first, field.second);
    // Set after the host's fields, so a file name wins over a Content-Disposition the host
    // supplied; without one the host's field stays.
    if (!rsp.fileName.empty()) {
        res.set(http::field::content_disposition, rsp.dispositionType + "; filename=" + rsp.fileName);
    }
}

std::string SerializeHeader(HeaderResponse& res) {
    // The status line and the fields in order, as the HTTP library's serializer writes them;
    // written directly, since the serializer's buffer machinery costs more than the rest of a
    // small reply together.
    const auto reason = res.reason();
    std::string out;
    out.reserve(128);
    out += "HTTP/";
    // The version is one number, major times ten plus minor: 11 gives "1" and "1".
    out += std::to_string(res.version() / 10);
    out += '.';
    out += std::to_string(res.version() % 10);
    out += ' ';
    // The number as it was set, even when the library has no name for that status.
    out += std::to_string(res.result_int());
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& field : res) {
        const auto name = field.name_string();
        const auto value = field.value();
        out.append(name.data(), name.size());
        out += ": ";
        out.append(value.data(), value.size());
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

}  // namespace Vesk::Net

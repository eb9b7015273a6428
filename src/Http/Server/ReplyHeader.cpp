/*
 * Builds a reply's header text along one of two paths and tells the caller through closeAfter
 * whether the connection ends with this reply. BuildReplyHeader first asks NeedsLibraryPath:
 * framing fields, oversized values and unusual status codes go through a Beast message, the rest
 * through a FieldList that is joined directly. That list holds views, so the strings behind it
 * must live until the text is complete.
 */
#include "Http/Server/ReplyHeader.h"

#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include "Http/Server/ResponseFields.h"

namespace Vesk::Net {

namespace http = boost::beast::http;

namespace {

// The HTTP library's largest field name or value.
constexpr std::size_t kFieldLimit = 0xFFFF - 2;

// A host field that takes part in the library's own framing or keep-alive handling; such a
// reply is built by the HTTP library itself.
bool FramingField(const std::string& name) {
    // Field names compare without regard to case, so "connection" counts as well.
    return boost::beast::iequals(name, "Connection") || boost::beast::iequals(name, "Transfer-Encoding") ||
           boost::beast::iequals(name, "Content-Length");
}

bool NeedsLibraryPath(const HttpResponse& rsp) {
    if (rsp.status > 999) return true;
    // The 11 is the length of "; filename=". With the type "attachment" (10), a file name of up to
    // 65512 bytes stays on the direct path, as 10 + 65512 + 11 is exactly the limit of 65533.
    if (rsp.contentType.size() > kFieldLimit || rsp.cacheControl.size() > kFieldLimit ||
        rsp.dispositionType.size() + rsp.fileName.size() + 11 > kFieldLimit) {
        return true;
    }
    for (const auto& field : rsp.headers) {
        if (FramingField(field.first) || field.first.size() > kFieldLimit || field.second.size() > kFieldLimit) {
            return true;
        }
    }
    return false;
}

// The fields in order, each set replacing earlier fields of the same name.
class FieldList {
public:
    // Erases every match and then appends, so a replaced field moves to the end: a host's
    // "content-type" set after Server, Content-Type and Cache-Control leaves Server,
    // Cache-Control, content-type.
    void Set(std::string_view name, std::string_view value) {
        for (auto it = fields_.begin(); it != fields_.end();) {
            it = boost::beast::iequals(it->first, name) ? fields_.erase(it) : it + 1;
        }
        fields_.emplace_back(name, value);
    }
    const std::vector<std::pair<std::string_view, std::string_view>>& Fields() const { return fields_; }

private:
    // Views into the caller's strings, not copies; a temporary passed to Set would dangle.
    std::vector<std::pair<std::string_view, std::string_view>> fields_;
};

}  // namespace

std::string LibraryReplyHeader(const HttpResponse& rsp, unsigned version, std::uint64_t contentLength, bool keepAlive,
                               bool& closeAfter) {
    HeaderResponse res;
    res.result(static_cast<unsigned>(rsp.status));
    res.version(version);
    SetResponseFields(rsp, res);
    // Length and keep-alive come after the host's fields, so they have the last word over a
    // Content-Length or Connection among them. need_eof reads the finished message and therefore
    // has to follow both.
    res.content_length(contentLength);
    res.keep_alive(keepAlive);
    closeAfter = res.need_eof();
    return SerializeHeader(res);
}

std::string BuildReplyHeader(const HttpResponse& rsp, unsigned version, std::uint64_t contentLength, bool keepAlive,
                             bool& closeAfter) {
    if (NeedsLibraryPath(rsp)) return LibraryReplyHeader(rsp, version, contentLength, keepAlive, closeAfter);

    // Written directly for the common reply, which the library's message type would spend most
    // of the reply's time on.
    FieldList fields;
    fields.Set("Server", kServerName);
    fields.Set("Content-Type", rsp.contentType);
    fields.Set("Cache-Control", rsp.cacheControl);
    for (const auto& field : rsp.headers) fields.Set(field.first, field.second);
    // Declared outside the branch because the list keeps a view of it until the output is joined.
    std::string disposition;
    if (!rsp.fileName.empty()) {
        disposition = rsp.dispositionType + "; filename=" + rsp.fileName;
        fields.Set("Content-Disposition", disposition);
    }
    const std::string length = std::to_string(contentLength);
    fields.Set("Content-Length", length);
    // HTTP/1.1 stays open by default and HTTP/1.0 closes, so the field is written only to depart
    // from that: version 11 with keepAlive set gets none, version 10 with keepAlive set gets
    // "keep-alive".
    if (version >= 11 && !keepAlive) fields.Set("Connection", "close");
    if (version < 11 && keepAlive) fields.Set("Connection", "keep-alive");
    closeAfter = !keepAlive;

    // A status the library does not know still goes out with its own number; only the phrase is
    // the library's placeholder.
    const auto reason = http::obsolete_reason(http::int_to_status(rsp.status));
    std::string out;
    out.reserve(96 + rsp.contentType.size() + rsp.cacheControl.size() + disposition.size());
    out += "HTTP/";
    out += static_cast<char>('0' + version / 10 % 10);
    out += '.';
    out += static_cast<char>('0' + version % 10);
    out += ' ';
    out += std::to_string(rsp.status);
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& field : fields.Fields()) {
        out.append(field.first.data(), field.first.size());
        out += ": ";
        out.append(field.second.data(), field.second.size());
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

}  // namespace Vesk::Net

#include "Http/Server/Records/ReplyHeader.h"

#include <array>
#include <charconv>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include "Http/Server/Records/ResponseFields.h"

namespace Vesk::Net {

namespace http = boost::beast::http;

namespace {

// The HTTP library's largest field name or value.
constexpr std::size_t kFieldLimit = 0xFFFF - 2;

// A host field that takes part in the library's own framing or keep-alive handling; such a
// reply is built by the HTTP library itself.
bool FramingField(const std::string& name) {
    return boost::beast::iequals(name, "Connection") || boost::beast::iequals(name, "Transfer-Encoding") ||
           boost::beast::iequals(name, "Content-Length");
}

bool NeedsLibraryPath(const HttpResponse& rsp) {
    if (rsp.status > 999) return true;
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

// One field of a header in the making; its value in up to three pieces.
struct Field {
    std::string_view name;
    std::array<std::string_view, 3> value;
};

// The fields a reply sets, in the order it sets them: each set replaces earlier fields of the
// same name, so a field goes out, in its place, only when no later one has its name. Nothing
// is stored on the way.
template <class FieldAt>
void AppendFields(std::string& out, std::size_t count, FieldAt&& fieldAt) {
    for (std::size_t i = 0; i < count; ++i) {
        const Field field = fieldAt(i);
        bool replaced = false;
        for (std::size_t j = i + 1; j < count && !replaced; ++j) {
            replaced = boost::beast::iequals(fieldAt(j).name, field.name);
        }
        if (replaced) continue;
        out.append(field.name.data(), field.name.size());
        out += ": ";
        for (const std::string_view piece : field.value) out.append(piece.data(), piece.size());
        out += "\r\n";
    }
    out += "\r\n";
}

void AppendStatusLine(std::string& out, unsigned version, unsigned status) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof(digits), status).ptr;
    const auto reason = http::obsolete_reason(http::int_to_status(status));
    out += "HTTP/";
    out += static_cast<char>('0' + version / 10 % 10);
    out += '.';
    out += static_cast<char>('0' + version % 10);
    out += ' ';
    out.append(digits, static_cast<std::size_t>(end - digits));
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\n";
}

// The Connection field the HTTP library sets for a keep-alive choice, if any.
std::string_view ConnectionValue(unsigned version, bool keepAlive) {
    if (version >= 11 && !keepAlive) return "close";
    if (version < 11 && keepAlive) return "keep-alive";
    return std::string_view();
}

}  // namespace

std::string LibraryReplyHeader(const HttpResponse& rsp, unsigned version, std::uint64_t contentLength, bool keepAlive,
                               bool& closeAfter) {
    HeaderResponse res;
    res.result(static_cast<unsigned>(rsp.status));
    res.version(version);
    SetResponseFields(rsp, res);
    res.content_length(contentLength);
    res.keep_alive(keepAlive);
    closeAfter = res.need_eof();
    return SerializeHeader(res);
}

void AppendReplyHeader(std::string& out, const HttpResponse& rsp, unsigned version, std::uint64_t contentLength,
                       bool keepAlive, bool& closeAfter) {
    if (NeedsLibraryPath(rsp)) {
        out += LibraryReplyHeader(rsp, version, contentLength, keepAlive, closeAfter);
        return;
    }
    // Written directly for the common reply, which the library's message type would spend most
    // of the reply's time on.
    char length[24];
    const std::string_view lengthText(
        length, static_cast<std::size_t>(std::to_chars(length, length + sizeof(length), contentLength).ptr - length));
    const std::string_view connection = ConnectionValue(version, keepAlive);
    closeAfter = !keepAlive;

    const std::size_t hostFields = rsp.headers.size();
    const bool disposition = !rsp.fileName.empty();
    const std::size_t count = 3 + hostFields + (disposition ? 1 : 0) + 1 + (connection.empty() ? 0 : 1);
    AppendStatusLine(out, version, rsp.status);
    AppendFields(out, count, [&](std::size_t i) -> Field {
        // Values end at their first zero byte, as the library's fields take them.
        auto text = [](const std::string& s) { return std::string_view(s.c_str()); };
        if (i == 0) return {"Server", {kServerName}};
        if (i == 1) return {"Content-Type", {text(rsp.contentType)}};
        if (i == 2) return {"Cache-Control", {text(rsp.cacheControl)}};
        i -= 3;
        if (i < hostFields) return {rsp.headers[i].first, {rsp.headers[i].second}};
        i -= hostFields;
        if (disposition && i-- == 0) return {"Content-Disposition", {rsp.dispositionType, "; filename=", rsp.fileName}};
        if (i == 0) return {"Content-Length", {lengthText}};
        return {"Connection", {connection}};
    });
}

std::string BuildReplyHeader(const HttpResponse& rsp, unsigned version, std::uint64_t contentLength, bool keepAlive,
                             bool& closeAfter) {
    std::string out;
    out.reserve(128);
    AppendReplyHeader(out, rsp, version, contentLength, keepAlive, closeAfter);
    return out;
}

bool AppendLibraryHeader(std::string& out, unsigned status, unsigned version, std::uint64_t contentLength,
                         bool keepAlive) {
    char length[24];
    const std::string_view lengthText(
        length, static_cast<std::size_t>(std::to_chars(length, length + sizeof(length), contentLength).ptr - length));
    const std::string_view connection = ConnectionValue(version, keepAlive);
    AppendStatusLine(out, version, status);
    // The keep-alive is set before the length here.
    const std::size_t count = connection.empty() ? 3 : 4;
    AppendFields(out, count, [&](std::size_t i) -> Field {
        if (i == 0) return {"Server", {kServerName}};
        if (i == 1) return {"Content-Type", {"text/html"}};
        if (i + 1 == count) return {"Content-Length", {lengthText}};
        return {"Connection", {connection}};
    });
    return !keepAlive;
}

}  // namespace Vesk::Net

#include <string>
#include <string_view>

#include "Http/Server/Records/RequestRecord.h"

namespace Vesk::Net {

namespace {

const std::string kBody = "body";
const std::string kContentType = "Content-Type";
const std::string kContentDisposition = "Content-Disposition";
const std::string kFileName = "filename";
const std::string kName = "name";

// Spaces, then one ":" or "=", then spaces, then one quote at the start; spaces and then one
// quote at the end.
std::string TrimValue(const std::string& raw) {
    std::size_t begin = 0;
    std::size_t end = raw.size();
    while (begin < end && raw[begin] == ' ') ++begin;
    if (begin < end && (raw[begin] == ':' || raw[begin] == '=')) ++begin;
    while (begin < end && raw[begin] == ' ') ++begin;
    if (begin < end && raw[begin] == '"') ++begin;
    while (end > begin && raw[end - 1] == ' ') --end;
    if (end > begin && raw[end - 1] == '"') --end;
    return raw.substr(begin, end - begin);
}

// The text between the first two quotes after the word.
std::string QuotedAfter(const std::string& part, const std::string& word) {
    const auto at = part.find(word);
    if (at == std::string::npos) return std::string();
    const auto open = part.find('"', at + word.size());
    if (open == std::string::npos) return std::string();
    const auto close = part.find('"', open + 1);
    if (close == std::string::npos) return std::string();
    return TrimValue(part.substr(open + 1, close - open - 1));
}

// The value after a header name, up to the nearer of ";" and the line end.
std::string HeaderValue(const std::string& part, const std::string& name) {
    const auto at = part.find(name);
    if (at == std::string::npos) return std::string();
    const auto from = at + name.size();
    const auto semicolon = part.find(';', from);
    const auto lineEnd = part.find("\r\n", from);
    const auto end = semicolon < lineEnd ? semicolon : lineEnd;
    if (end == std::string::npos) return std::string();
    return TrimValue(part.substr(from, end - from));
}

FormItem ParsePart(std::string part) {
    FormItem item;
    const auto blank = part.find("\r\n\r\n");
    if (blank != std::string::npos) {
        item.body = part.substr(blank + 4);
        part.resize(blank + 4);
    }
    item.contentType = HeaderValue(part, kContentType);
    item.contentDisposition = HeaderValue(part, kContentDisposition);
    item.fileName = QuotedAfter(part, kFileName);
    item.name = QuotedAfter(part, kName);
    return item;
}

// Calls found(start, end) for every part that names a form field: the text between two
// consecutive delimiters, less the line break ahead of the second, whose header lines carry a
// Content-Disposition. Text that carries none is no field, and a record item costs far more
// than the few bytes such a part can take.
template <class Found>
void ForEachField(const std::string& body, const std::string& delimiter, Found&& found) {
    auto at = body.find(delimiter);
    while (at != std::string::npos) {
        const auto start = at + delimiter.size();
        const auto next = body.find(delimiter, start);
        if (next == std::string::npos) break;
        // Delimiters that stand closer together than the line break give an empty part.
        const auto end = next >= start + 2 ? next - 2 : start;
        const std::string_view part(body.data() + start, end - start);
        const auto blank = part.find("\r\n\r\n");
        const auto headers = blank == std::string_view::npos ? part : part.substr(0, blank + 4);
        if (headers.find(kContentDisposition) != std::string_view::npos) found(start, end);
        at = next;
    }
}

}  // namespace

void ParseMultipart(HttpServerRecv& recv, const StringRequest& req) {
    const auto typeField = req.find(kContentType);
    if (typeField == req.end()) return;
    const std::string_view type = typeField->value();
    const auto boundaryAt = type.find("boundary=");
    if (type.find("multipart/form-data") == std::string_view::npos || boundaryAt == std::string_view::npos) return;
    // Without a boundary text every "--" would be a delimiter: that is no multipart body.
    if (boundaryAt + 9 == type.size()) return;
    const std::string delimiter = "--" + std::string(type.substr(boundaryAt + 9));
    const std::string& body = req.body();

    // Counted first, so the items take exactly the room they need.
    std::size_t count = 0;
    ForEachField(body, delimiter, [&](std::size_t, std::size_t) { ++count; });
    recv.formItems.reserve(count);
    ForEachField(body, delimiter, [&](std::size_t start, std::size_t end) {
        recv.formItems.push_back(ParsePart(body.substr(start, end - start)));
    });
    recv.contentKind = 2;
}

}  // namespace Vesk::Net

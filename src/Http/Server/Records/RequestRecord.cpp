#include "Http/Server/Records/RequestRecord.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Vesk::Net {

namespace http = boost::beast::http;

namespace {

std::string_view FieldText(const StringRequest& req, std::string_view name) {
    auto it = req.find(name);
    return it == req.end() ? std::string_view() : std::string_view(it->value());
}

// The decimal number at the start of a text, as atoi reads it: strtol's result (leading white
// space, a sign, digits, clamped to the range of long) taken as an int.
std::uint32_t AtoiValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The negative limit is one higher because LONG_MIN has no positive counterpart.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    unsigned long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Past the limit it stays there; the digits that follow cannot change that.
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tested before multiplying so nothing wraps: with a 64-bit long, a positive
        // 922337203685477580 followed by 7 gives exactly LONG_MAX, while a following 8 exceeds
        // (limit - 8) / 10 and is clamped.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    // LONG_MIN is chosen directly, since negating its magnitude as a long would overflow.
    const long value =
        negative ? (magnitude == limit ? LONG_MIN : -static_cast<long>(magnitude)) : static_cast<long>(magnitude);
    // Text without digits gives 0, "12abc" gives 12 and "-1" gives 4294967295.
    return static_cast<std::uint32_t>(static_cast<int>(value));
}

void Assign(std::string& out, std::string_view text) { out.assign(text.data(), text.size()); }

}  // namespace

// For "/a?b=1?c" the path is "/a" and the query "b=1?c".
void SplitTarget(std::string_view target, std::string& path, std::string& query) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) {
        Assign(path, target);
        query.clear();
        return;
    }
    Assign(path, target.substr(0, mark));
    Assign(query, target.substr(mark + 1));
}

// emplace leaves an existing entry alone. The map compares names by case, so "Accept" and "accept"
// are two entries.
void CopyHeaders(std::map<std::string, std::string>& headers, const StringRequest& req) {
    for (const auto& field : req.base()) {
        headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
}

void CopyHeaders(std::map<std::string, std::string>& headers, const StringRequest& req, RecordBlocks& blocks) {
    for (const auto& field : req.base()) {
        const std::string_view name = field.name_string();
        const std::string_view value = field.value();
        RecordBlocks::HeaderNode node = blocks.TakeNode(name, value);
        if (node.empty()) {
            headers.emplace(std::string(name), std::string(value));
            continue;
        }
        auto inserted = headers.insert(std::move(node));
        // A repeated name keeps its first value; the node is kept for later.
        if (!inserted.inserted) blocks.KeepNode(std::move(inserted.node));
    }
}

bool BuildRawRequest(HttpServerRecv& recv, const StringRequest& req, RecordBlocks& blocks) {
    const char version[] = {' ',
                            'H',
                            'T',
                            'T',
                            'P',
                            '/',
                            static_cast<char>('0' + req.version() / 10 % 10),
                            '.',
                            static_cast<char>('0' + req.version() % 10),
                            '\r',
                            '\n'};
    // Must add up exactly what the put calls below write, since put itself does not check for
    // room. "GET / HTTP/1.1" with no fields or body takes 3 + 1 + 1 + 11 + 2 = 18 bytes.
    std::size_t length = req.method_string().size() + 1 + req.target().size() + sizeof(version) + 2 + req.body().size();
    for (const auto& field : req.base()) length += field.name_string().size() + 2 + field.value().size() + 2;

    char* const block = blocks.Raw(length);
    if (block == nullptr) return false;
    char* at = block;
    auto put = [&at](const char* data, std::size_t size) {
        // An empty view may have a null pointer, which memcpy must not get even for size 0.
        if (size != 0) std::memcpy(at, data, size);
        at += size;
    };
    put(req.method_string().data(), req.method_string().size());
    put(" ", 1);
    put(req.target().data(), req.target().size());
    put(version, sizeof(version));
    for (const auto& field : req.base()) {
        put(field.name_string().data(), field.name_string().size());
        put(": ", 2);
        put(field.value().data(), field.value().size());
        put("\r\n", 2);
    }
    put("\r\n", 2);
    put(req.body().data(), req.body().size());
    *at = '\0';
    recv.rawRequest = block;
    recv.rawRequestLen = static_cast<std::uint32_t>(length);
    return true;
}

bool FillHttpServerRecv(HttpServerRecv& recv, const StringRequest& req, bool bigBody, RecordBlocks& blocks) {
    const std::string_view contentLength = FieldText(req, "Content-Length");
    std::string_view forwarded = FieldText(req, "Forwarded");
    // X-Forwarded-For wins over Forwarded whenever it is present, even with an empty value.
    if (req.find("X-Forwarded-For") != req.end()) forwarded = FieldText(req, "X-Forwarded-For");
    if (req.find("AppendInfo") != req.end()) Assign(recv.appendInfo, FieldText(req, "AppendInfo"));
    const std::string_view accept = FieldText(req, "Accept");

    // Split before decoding, so an escaped "?" cannot start the query. Only the path is decoded.
    SplitTarget(req.target(), recv.path, recv.query);
    UrlDecode(recv.path, recv.path);

    // Taken from the header as sent; bodyLen below is the size of the parsed body.
    recv.contentLength = AtoiValue(contentLength);
    Assign(recv.accept, accept);
    Assign(recv.clientIp, forwarded);

    if (!bigBody) {
        recv.bodyLen = static_cast<std::uint32_t>(req.body().size());
        if (recv.bodyLen != 0) {
            char* const block = blocks.Body(recv.bodyLen);
            if (block == nullptr) return false;
            std::memcpy(block, req.body().data(), recv.bodyLen);
            block[recv.bodyLen] = '\0';
            recv.body = block;
        }
    }
    CopyHeaders(recv.headers, req, blocks);
    ParseMultipart(recv, req);
    if (!bigBody && !BuildRawRequest(recv, req, blocks)) return false;

    switch (req.method()) {
        case http::verb::delete_:
            recv.method = "DELETE";
            break;
        case http::verb::get:
            recv.method = "GET";
            break;
        case http::verb::post:
            recv.method = "POST";
            break;
        case http::verb::put:
            recv.method = "PUT";
            break;
        // Other methods, such as HEAD, leave the method empty as cleared.
        default:
            break;
    }
    return true;
}

}  // namespace Vesk::Net

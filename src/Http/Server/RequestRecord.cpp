/*
 * Turns a parsed Beast request into the record a host callback sees. FillHttpServerRecv drives the
 * work: it picks out single fields, splits and decodes the target, copies the body and headers,
 * and has BuildRawRequest put the request back together as text. The body and raw text are calloc
 * blocks owned by RecordBlocks, while the record only points at them, so the blocks must outlive
 * the record's use.
 */
#include "Http/Server/RequestRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vesk::Net {

namespace http = boost::beast::http;

// Matches the calloc calls below; a block that was never made is null, which free ignores.
RecordBlocks::~RecordBlocks() {
    std::free(body);
    std::free(rawRequest);
}

namespace {

// The lookup ignores case, and a missing field reads as empty text.
std::string FieldText(const StringRequest& req, const char* name) {
    auto it = req.find(name);
    return it == req.end() ? std::string() : std::string(it->value());
}

// The decimal number at the start of a text, as atoi reads it.
std::uint32_t AtoiValue(const std::string& text) {
    // Text with no leading number gives 0, so a request without Content-Length reports 0.
    return static_cast<std::uint32_t>(static_cast<int>(std::strtol(text.c_str(), nullptr, 10)));
}

}  // namespace

// Only the first mark splits: "/a?b=1?c" gives "/a" and "b=1?c". The target must not be the same
// string as path, since it is read again after path is assigned.
void SplitTarget(const std::string& target, std::string& path, std::string& query) {
    const auto mark = target.find('?');
    if (mark == std::string::npos) {
        path = target;
        query.clear();
        return;
    }
    path = target.substr(0, mark);
    query = target.substr(mark + 1);
}

void CopyHeaders(std::map<std::string, std::string>& headers, const StringRequest& req) {
    for (const auto& field : req.base()) {
        // The map compares names exactly, so "X-A" and "x-a" each get an entry.
        headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
}

bool BuildRawRequest(HttpServerRecv& recv, const StringRequest& req, RecordBlocks& blocks) {
    const std::string version =
        " HTTP/" + std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10) + "\r\n";
    // Must count exactly what the put calls below write, since put checks no bounds. "GET /
    // HTTP/1.1" without fields or body takes 3 + 1 + 1 + 11 + 2 = 18 bytes.
    std::size_t length = req.method_string().size() + 1 + req.target().size() + version.size() + 2 + req.body().size();
    for (const auto& field : req.base()) length += field.name_string().size() + 2 + field.value().size() + 2;

    // Written straight into the zero-filled block the host sees.
    char* block = static_cast<char*>(std::calloc(length + 1, 1));
    if (block == nullptr) return false;
    char* at = block;
    auto put = [&at](const char* data, std::size_t size) {
        if (size != 0) std::memcpy(at, data, size);
        at += size;
    };
    put(req.method_string().data(), req.method_string().size());
    put(" ", 1);
    put(req.target().data(), req.target().size());
    put(version.data(), version.size());
    for (const auto& field : req.base()) {
        put(field.name_string().data(), field.name_string().size());
        put(": ", 2);
        put(field.value().data(), field.value().size());
        put("\r\n", 2);
    }
    put("\r\n", 2);
    put(req.body().data(), req.body().size());
    blocks.rawRequest = block;
    recv.rawRequest = block;
    // Leaves out the terminating zero that the extra byte of the block provides.
    recv.rawRequestLen = static_cast<std::uint32_t>(length);
    return true;
}

bool FillHttpServerRecv(HttpServerRecv& recv, const StringRequest& req, bool bigBody, RecordBlocks& blocks) {
    const std::string contentLength = FieldText(req, "Content-Length");
    std::string forwarded = FieldText(req, "Forwarded");
    // X-Forwarded-For wins over Forwarded whenever it is present, even with an empty value.
    if (req.find("X-Forwarded-For") != req.end()) forwarded = FieldText(req, "X-Forwarded-For");
    if (req.find("AppendInfo") != req.end()) recv.appendInfo = FieldText(req, "AppendInfo");
    const std::string accept = FieldText(req, "Accept");

    SplitTarget(std::string(req.target()), recv.path, recv.query);
    // Decoded after the split, so an escaped "?" stays in the path: "/a%3Fb?c" gives the path
    // "/a?b". The query is left encoded.
    UrlDecode(recv.path, recv.path);

    recv.contentLength = AtoiValue(contentLength);
    recv.accept = accept;
    recv.clientIp = forwarded;

    if (!bigBody) {
        // The size of the body actually read, whereas contentLength above repeats what the header
        // claims.
        recv.bodyLen = static_cast<std::uint32_t>(req.body().size());
        if (recv.bodyLen != 0) {
            char* block = static_cast<char*>(std::calloc(static_cast<std::size_t>(recv.bodyLen) + 1, 1));
            if (block == nullptr) return false;
            std::memcpy(block, req.body().data(), recv.bodyLen);
            // Handed to the owner at once, so a later failure return does not leak it.
            blocks.body = block;
            recv.body = block;
        }
    }
    CopyHeaders(recv.headers, req);
    ParseMultipart(recv, req);
    if (!bigBody && !BuildRawRequest(recv, req, blocks)) return false;

    // Any other method leaves the record's method field as it was.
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
        default:
            break;
    }
    return true;
}

}  // namespace Vesk::Net

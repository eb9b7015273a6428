// The server's request record: bytes from the network parsed as the session parses them,
// then the target check and the record (multipart parts included), in whole-message and in
// big-body mode.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Http/Server/Sessions/HttpSessionCommon.h"
#include "Http/Server/Records/LibraryReplies.h"
#include "Http/Server/Records/RequestRecord.h"

namespace {
namespace http = boost::beast::http;
using Vesk::Net::CHttpSessionCommon;
using Vesk::Net::HttpServerRecv;
using Vesk::Net::RecordBlocks;
using Vesk::Net::StringRequest;

std::size_t StringBytes(const std::string& text) { return sizeof(std::string) + text.capacity(); }

// What the multipart items hold.
std::size_t FormItemBytes(const HttpServerRecv& recv) {
    std::size_t bytes = recv.formItems.capacity() * sizeof(Vesk::Net::FormItem);
    for (const auto& item : recv.formItems) {
        bytes += item.contentType.capacity() + item.contentDisposition.capacity() + item.name.capacity() +
                 item.fileName.capacity() + item.body.capacity();
    }
    return bytes;
}

// What the record holds beyond its fixed size.
std::size_t RecordBytes(const HttpServerRecv& recv) {
    std::size_t bytes = FormItemBytes(recv);
    for (const auto& [name, value] : recv.headers) bytes += 64 + StringBytes(name) + StringBytes(value);
    return bytes + recv.path.capacity() + recv.query.capacity() + recv.bodyLen + recv.rawRequestLen;
}

void CheckWholeRecord(const StringRequest& request, std::size_t wire_size) {
    HttpServerRecv recv;
    RecordBlocks blocks;
    if (!Vesk::Net::FillHttpServerRecv(recv, request, false, blocks)) return;  // no memory
    const std::string& body = request.body();
    FUZZ_CHECK(recv.bodyLen == body.size());
    FUZZ_CHECK((recv.body == nullptr) == body.empty());
    if (recv.body != nullptr) {
        FUZZ_CHECK(std::memcmp(recv.body, body.data(), body.size()) == 0);
        FUZZ_CHECK(recv.body[recv.bodyLen] == '\0');
    }
    FUZZ_CHECK(recv.rawRequest != nullptr);
    FUZZ_CHECK(recv.rawRequest[recv.rawRequestLen] == '\0');
    FUZZ_CHECK(recv.rawRequestLen >= body.size());
    FUZZ_CHECK(recv.contentKind == 0 || recv.contentKind == 2);
    FUZZ_CHECK(recv.contentKind == 2 || recv.formItems.empty());
    for (const auto& item : recv.formItems) FUZZ_CHECK(item.body.size() <= body.size());
    // Linear in what came in: nothing may grow with the square of the input. The header map's
    // per-field cost is bounded by the header limit; the multipart items by a small multiple of
    // the body, whatever its content.
    FUZZ_CHECK(RecordBytes(recv) <= 512 * wire_size + 65536);
    FUZZ_CHECK(FormItemBytes(recv) <= 16 * body.size() + 4096);
}

// The record a thread keeps, filled after whatever the input before it held, equals a fresh one.
void CheckReusedRecord(const StringRequest& request) {
    HttpServerRecv fresh;
    RecordBlocks blocks;
    if (!Vesk::Net::FillHttpServerRecv(fresh, request, false, blocks)) return;
    Vesk::Net::RecordLease lease;
    HttpServerRecv& reused = lease.Record();
    if (!Vesk::Net::FillHttpServerRecv(reused, request, false, lease.Blocks())) return;
    FUZZ_CHECK(reused.method == fresh.method && reused.path == fresh.path && reused.query == fresh.query);
    FUZZ_CHECK(reused.appendInfo == fresh.appendInfo && reused.clientIp == fresh.clientIp &&
               reused.accept == fresh.accept);
    FUZZ_CHECK(reused.contentLength == fresh.contentLength && reused.contentKind == fresh.contentKind);
    FUZZ_CHECK(reused.bodyLen == fresh.bodyLen && (reused.body == nullptr) == (fresh.body == nullptr));
    FUZZ_CHECK(reused.body == nullptr || std::memcmp(reused.body, fresh.body, fresh.bodyLen + 1) == 0);
    FUZZ_CHECK(reused.headers == fresh.headers && reused.formItems.size() == fresh.formItems.size());
    FUZZ_CHECK(reused.rawRequestLen == fresh.rawRequestLen);
    FUZZ_CHECK(std::memcmp(reused.rawRequest, fresh.rawRequest, fresh.rawRequestLen + 1) == 0);
}

void CheckBigBodyRecord(const StringRequest& request) {
    HttpServerRecv recv;
    RecordBlocks blocks;
    if (!Vesk::Net::FillHttpServerRecv(recv, request, true, blocks)) return;
    // The body fields are the big-body reader's.
    FUZZ_CHECK(recv.body == nullptr && recv.bodyLen == 0);
    FUZZ_CHECK(recv.rawRequest == nullptr);
}

void CheckRequest(const StringRequest& request, std::size_t wire_size) {
    const std::string target(request.target());
    if (Vesk::Net::TargetAcceptable(target)) {
        // An accepted path holds no "..", however long it is and whatever it escapes.
        std::string path;
        std::string query;
        Vesk::Net::SplitTarget(target, path, query);
        FUZZ_CHECK(Vesk::Net::DecodeEscapes(path).find("..") == std::string::npos);
        HttpServerRecv recv;
        RecordBlocks blocks;
        if (Vesk::Net::FillHttpServerRecv(recv, request, false, blocks)) {
            // The host never sees a ".." in an accepted path.
            FUZZ_CHECK(recv.path.find("..") == std::string::npos);
        }
    }
    CheckWholeRecord(request, wire_size);
    CheckReusedRecord(request);
    CheckBigBodyRecord(request);
}
}  // namespace

// The input is what a client sends on one connection: requests one after another, each
// parsed by a fresh parser with the session's limits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        Vesk::Net::RequestParser parser;
        parser.body_limit(CHttpSessionCommon::kBodyLimit);
        parser.eager(true);
        boost::system::error_code error;
        std::size_t used = 0;
        while (!parser.is_done() && used < rest.size()) {
            const std::size_t n = parser.put(boost::asio::buffer(rest.data() + used, rest.size() - used), error);
            used += n;
            if (error || n == 0) break;
        }
        if (!parser.is_done()) break;
        CheckRequest(parser.get(), used);
        rest.remove_prefix(used);
    }
    return 0;
}

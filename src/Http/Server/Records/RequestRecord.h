#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "Http/Server/Records/FieldArena.h"
#include "VeskNet/HttpServer.h"

namespace Vesk::Net {

// A request as the sessions parse it: its header fields live in the arena of the storage that
// reads it (or on the heap when no arena is given); a copy always owns its memory.
using RequestFields = boost::beast::http::basic_fields<FieldAllocator<char>>;
using StringRequest = boost::beast::http::request<boost::beast::http::string_body, RequestFields>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body, FieldAllocator<char>>;

// The memory behind a request record: the two heap blocks the host sees (body and raw
// request), which the library frees through its own pointers, so a host that changes the
// record's fields cannot make it free something else; and the map nodes of header fields of
// earlier records. Reused, it keeps what it has, so filling a record like the last one
// allocates nothing.
class RecordBlocks {
public:
    RecordBlocks() = default;
    ~RecordBlocks();
    RecordBlocks(const RecordBlocks&) = delete;
    RecordBlocks& operator=(const RecordBlocks&) = delete;

    // A block of at least size + 1 bytes; null when it cannot be had.
    char* Body(std::size_t size) { return Block(body_, bodyCapacity_, size); }
    char* Raw(std::size_t size) { return Block(raw_, rawCapacity_, size); }

    // Takes the record's header nodes for the next record, and lets go of blocks too large
    // to keep for the next request.
    void Recycle(HttpServerRecv& recv);
    using HeaderNode = std::map<std::string, std::string>::node_type;
    // A kept node refilled with the field, or an empty handle when none is kept.
    HeaderNode TakeNode(std::string_view name, std::string_view value);
    void KeepNode(HeaderNode node);

private:
    static char* Block(char*& block, std::size_t& capacity, std::size_t size);

    char* body_ = nullptr;
    std::size_t bodyCapacity_ = 0;
    char* raw_ = nullptr;
    std::size_t rawCapacity_ = 0;
    std::vector<HeaderNode> nodes_;
};

// The record and its memory, for one request handed to the host. Each server thread keeps one
// and refills it for every request, so the host sees a freshly filled record and its strings,
// map and blocks are not made anew each time; a lease taken while the thread's own is in use
// (a callback that leads to another request being handled on the same thread) gets one of
// its own.
class RecordLease {
public:
    RecordLease();
    ~RecordLease();
    RecordLease(const RecordLease&) = delete;
    RecordLease& operator=(const RecordLease&) = delete;

    HttpServerRecv& Record();
    RecordBlocks& Blocks();

private:
    struct Storage;
    static Storage& ThreadStorage();

    Storage* storage_;
    std::unique_ptr<Storage> own_;
};

// Fills a cleared record from a parsed request. In big-body mode the request carries the header
// only and the body fields are left to the caller. False when a heap block cannot be allocated.
bool FillHttpServerRecv(HttpServerRecv& recv, const StringRequest& req, bool bigBody, RecordBlocks& blocks);

// Path before the first "?", query after it.
void SplitTarget(std::string_view target, std::string& path, std::string& query);

// Percent-decoding of a request path: "+" becomes a space, escapes of letters and digits stay as
// written. Inputs longer than 4096 bytes are refused; the buffer form needs 4097 bytes of room.
constexpr int kUrlDecodeMax = 4096;
bool UrlDecode(char* out, const char* in, int length);
bool UrlDecode(std::string& out, const std::string& in);
// The same decoding of the whole input, whatever its length, escaped zero bytes included.
std::string DecodeEscapes(std::string_view in);

// Header fields by name as received; the first of repeated names is kept.
void CopyHeaders(std::map<std::string, std::string>& headers, const StringRequest& req);
void CopyHeaders(std::map<std::string, std::string>& headers, const StringRequest& req, RecordBlocks& blocks);
// The whole request as text in a library-owned block. False when the block cannot be allocated.
bool BuildRawRequest(HttpServerRecv& recv, const StringRequest& req, RecordBlocks& blocks);
// Splits a multipart/form-data body into its parts.
void ParseMultipart(HttpServerRecv& recv, const StringRequest& req);

}  // namespace Vesk::Net

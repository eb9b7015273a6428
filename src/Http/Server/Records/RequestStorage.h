#pragma once

#include <memory>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>

#include "Http/Server/Records/FieldArena.h"
#include "Http/Server/Records/RequestRecord.h"

namespace Vesk::Net {

// What one request needs while it is read and handed over: the read buffer, the parser and the
// arena its header fields live in. A session holds one only from the moment its next request
// begins to arrive until that request has been handled (or, when the next one is already in the
// buffer, until that one has been), so a connection that waits for its next request holds none.
// Each server thread keeps the storages its sessions gave back and hands them out again, so a
// request costs no allocation for them.
class RequestStorage {
public:
    RequestStorage() = default;
    RequestStorage(const RequestStorage&) = delete;
    RequestStorage& operator=(const RequestStorage&) = delete;

    // One of the thread's kept storages, or a new one.
    static std::unique_ptr<RequestStorage> Acquire();
    // Back to the thread's kept ones; its buffer must be empty.
    static void Release(std::unique_ptr<RequestStorage> storage) noexcept;

    // A fresh parser in place of the last one, whose request is no longer used.
    RequestParser& NewParser();
    RequestParser& Parser() { return *parser_; }
    // Lets go of the parser and its request (its body may be large).
    void DropParser() noexcept;
    boost::beast::flat_buffer& Buffer() { return buffer_; }

private:
    // The parser's fields live in the arena: it goes before the arena does.
    FieldArena arena_;
    std::optional<RequestParser> parser_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace Vesk::Net

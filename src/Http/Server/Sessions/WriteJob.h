#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>

#include "Http/Server/Calls/SyncWaiter.h"

namespace Vesk::Net {

using WriteBuffers = std::array<boost::asio::const_buffer, 3>;

// The buffers less their first bytes.
inline WriteBuffers SkipBytes(WriteBuffers buffers, std::size_t bytes) {
    for (auto& buffer : buffers) {
        const std::size_t part = bytes < buffer.size() ? bytes : buffer.size();
        buffer += part;
        bytes -= part;
    }
    return buffers;
}

// One write of a session: up to three parts (header, data, trailer) that leave as one gathered
// write. A job that is handed over or has to wait owns its bytes until its write has completed;
// one written at once on the session's own thread may point at the caller's bytes, of which
// only what the socket did not take is copied (KeptCopy).
struct WriteJob {
    enum class Kind {
        LibraryReply,  // the library's own 400 and HEAD replies
        Interim,       // the library's 100 Continue ahead of a request's body
        AsyncReply,    // an ordinary reply the host does not wait for
        SyncReply,     // an ordinary reply whose result the host waits for
        Raw,           // bytes the host composed itself
        Stream,        // a piece of a big reply or one chunk: no next read
    };

    explicit WriteJob(Kind k) : kind(k) {}
    WriteJob(const WriteJob&) = delete;
    WriteJob& operator=(const WriteJob&) = delete;

    Kind kind;
    WriteBuffers parts{};
    // The job's own bytes, when it has them.
    std::string storage;
    // The reply ends the connection once it is written.
    bool closeAfter = false;
    std::shared_ptr<SyncWaiter> waiter;
    // Set on the session's thread when the write has ended, for a caller there that learns it at once.
    bool finished = false;
    int result = 0;

    std::size_t Size() const { return parts[0].size() + parts[1].size() + parts[2].size(); }

    // The storage holds all the bytes.
    void OwnStorage() {
        parts = {boost::asio::buffer(storage), boost::asio::const_buffer(), boost::asio::const_buffer()};
    }

    // A job of its own bytes: what is left of this one's from offset on.
    std::shared_ptr<WriteJob> KeptCopy(std::size_t offset) const {
        auto kept = std::make_shared<WriteJob>(kind);
        kept->closeAfter = closeAfter;
        kept->storage.reserve(Size() - offset);
        for (const auto& part : parts) {
            const std::size_t skip = offset < part.size() ? offset : part.size();
            offset -= skip;
            kept->storage.append(static_cast<const char*>(part.data()) + skip, part.size() - skip);
        }
        kept->OwnStorage();
        return kept;
    }

    void Finish(int value) {
        finished = true;
        result = value;
        if (waiter) waiter->Complete(value);
    }
};

}  // namespace Vesk::Net

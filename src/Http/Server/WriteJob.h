#pragma once

#include <memory>
#include <string>

#include "Http/Server/SyncWaiter.h"

namespace Vesk::Net {

// One write of a session: header, data and trailer bytes that leave as one gathered write. The
// job owns its bytes until its write has completed.
struct WriteJob {
    enum class Kind {
        LibraryReply,  // the library's own 400 and HEAD replies
        AsyncReply,    // an ordinary reply the host does not wait for
        SyncReply,     // an ordinary reply whose result the host waits for
        Raw,           // bytes the host composed itself
        Stream,        // a piece of a big reply or one chunk: no next read
    };

    explicit WriteJob(Kind k) : kind(k) {}

    Kind kind;
    std::string head;
    std::string body;
    std::string tail;
    // The reply ends the connection once it is written.
    bool closeAfter = false;
    std::shared_ptr<SyncWaiter> waiter;

    void Finish(int result) {
        if (waiter) waiter->Complete(result);
    }
};

}  // namespace Vesk::Net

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
        Interim,       // the library's 100 Continue ahead of a request's body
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
    // Set on the strand when the write has ended, for a caller there that learns it at once.
    bool finished = false;
    int result = 0;

    void Finish(int value) {
        finished = true;
        result = value;
        if (waiter) waiter->Complete(value);
    }
};

}  // namespace Vesk::Net

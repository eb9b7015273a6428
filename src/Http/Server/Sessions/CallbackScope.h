#pragma once

#include "Http/Server/Sessions/HttpSessionBase.h"

namespace Vesk::Net {

// Marks the session whose host callback runs on this thread. A call made from inside the
// callback names that session, which is registered and alive for the whole call, so it is
// found without the registry's lock. One mark per kind of session (HTTP, WebSocket).
template <class Session>
class SessionCallbackScope {
public:
    SessionCallbackScope(Session* session, long id) : previous_(Slot()) { Slot() = {session, id}; }
    ~SessionCallbackScope() { Slot() = previous_; }
    SessionCallbackScope(const SessionCallbackScope&) = delete;
    SessionCallbackScope& operator=(const SessionCallbackScope&) = delete;

    // The session of the running callback when it carries this id, else null.
    static Session* Current(long id) {
        const Mark& mark = Slot();
        return mark.session != nullptr && mark.id == id ? mark.session : nullptr;
    }

private:
    struct Mark {
        Session* session = nullptr;
        long id = 0;
    };
    static Mark& Slot() {
        static thread_local Mark mark;
        return mark;
    }

    Mark previous_;
};

using CallbackScope = SessionCallbackScope<CHttpSessionBase>;

}  // namespace Vesk::Net

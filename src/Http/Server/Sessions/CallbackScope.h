#pragma once

#include "Http/Server/Sessions/HttpSessionBase.h"

namespace Vesk::Net {

// Marks the session whose host callback runs on this thread. A reply made from inside the
// callback names that session, which is registered and alive for the whole call, so it is
// found without the registry's lock.
class CallbackScope {
public:
    CallbackScope(CHttpSessionBase* session, long id);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    // The session of the running callback when it carries this id, else null.
    static CHttpSessionBase* Current(long id);

private:
    CHttpSessionBase* previousSession_;
    long previousId_;
};

}  // namespace Vesk::Net

/*
 * Keeps a per-thread mark of the session whose callback is running; each scope saves the mark it
 * replaces and restores it on destruction, so nested scopes unwind in order.
 */
#include "Http/Server/Sessions/CallbackScope.h"

namespace Vesk::Net {

namespace {
thread_local CHttpSessionBase* currentSession = nullptr;
thread_local long currentId = 0;
}  // namespace

CallbackScope::CallbackScope(CHttpSessionBase* session, long id)
    : previousSession_(currentSession), previousId_(currentId) {
    currentSession = session;
    currentId = id;
}

CallbackScope::~CallbackScope() {
    currentSession = previousSession_;
    currentId = previousId_;
}

// Gives null for another id, even while a callback runs here.
CHttpSessionBase* CallbackScope::Current(long id) {
    return currentSession != nullptr && currentId == id ? currentSession : nullptr;
}

}  // namespace Vesk::Net

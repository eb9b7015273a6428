/*
 * Asks the kernel once per thread and keeps the answer in thread-local storage.
 */
#include "platform/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Vesk::Platform {

unsigned long CurrentThreadId() {
    thread_local const unsigned long id = static_cast<unsigned long>(::syscall(SYS_gettid));
    return id;
}

}  // namespace Vesk::Platform

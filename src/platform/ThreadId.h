#pragma once

namespace Vesk::Platform {

// The kernel's id of the calling thread (what gettid returns), as log lines print it.
unsigned long CurrentThreadId();

}  // namespace Vesk::Platform

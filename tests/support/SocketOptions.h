#pragma once

namespace VeskTest {

// Expects lingering on with a zero time-out (a close resets) and TCP keep-alive on.
void ExpectResetAndKeepAliveOptions(int fd);

}  // namespace VeskTest

/*
 * Reads two socket options back from the kernel; a failed getsockopt ends the check through
 * ASSERT_EQ, as the value would then mean nothing.
 */
#include "support/SocketOptions.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace VeskTest {

void ExpectResetAndKeepAliveOptions(int fd) {
    int keep_alive = 0;
    socklen_t length = sizeof(keep_alive);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep_alive, &length), 0);
    EXPECT_EQ(keep_alive, 1);
    linger value{};
    // getsockopt also writes to length, so it is set again for the larger structure.
    length = sizeof(value);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &length), 0);
    EXPECT_EQ(value.l_onoff, 1);
    EXPECT_EQ(value.l_linger, 0);
}

}  // namespace VeskTest

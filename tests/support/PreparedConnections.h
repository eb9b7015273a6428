#pragma once

#include <cstddef>
#include <vector>

namespace VeskTest {

// Client sockets made while the process still has descriptors, connected later on demand: a test
// that uses up every descriptor can still bring connections to a server at the moment it wants,
// without waiting for another process to start.
class PreparedConnections {
public:
    explicit PreparedConnections(std::size_t count);
    ~PreparedConnections();
    PreparedConnections(const PreparedConnections&) = delete;
    PreparedConnections& operator=(const PreparedConnections&) = delete;

    // False when a socket could not be made.
    bool Ready() const { return ready_; }
    // Connects every socket to the loopback port; the number that connected.
    std::size_t ConnectAll(unsigned short port);

private:
    std::vector<int> fds_;
    bool ready_ = true;
};

}  // namespace VeskTest

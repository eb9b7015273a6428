#pragma once

#include <chrono>
#include <string>

namespace VeskTest {

// A plain TCP client on the loopback address for tests that need the exact bytes on the wire:
// pipelined requests, interim responses, peers that reset or stop in the middle.
class RawClient {
public:
    RawClient() = default;
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connect(unsigned short port);
    bool Send(const std::string& bytes);
    // Reads until what has arrived holds the marker, the peer closes or the time is up; returns
    // everything read so far (also what came after the marker).
    std::string ReadUntil(const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until the peer closes or resets the connection; false when it is still open after
    // the time-out. What arrived before goes to received.
    bool WaitForClose(std::string& received, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends the sending side (the peer reads the end), still reading what comes back.
    void ShutdownWrite();
    // Closes with a reset instead of the orderly end.
    void Reset();
    void Close();
    // Shrinks the receive buffer before connecting, so that a peer's writes stall sooner.
    void SetReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }

private:
    // One read of whatever is there, waiting at most until the deadline: >0 bytes, 0 closed,
    // -1 timed out or failed.
    long ReadSome(std::string& into, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    int receiveBuffer_ = 0;
};

}  // namespace VeskTest

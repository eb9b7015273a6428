#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace VeskTest {

// A port that was free on the loopback address a moment ago (IPv4, or IPv6 with v6).
unsigned short FreePort(bool v6 = false);

// True once something accepts TCP connections at host:port.
bool WaitForAccept(const std::string& host, unsigned short port, std::chrono::milliseconds timeout);

// A peer program (python script, nginx, openssl, ...) started for one test and always
// stopped by its pid, whatever the test does.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { Stop(); }

    // Starts argv[0] (looked up on PATH when it has no slash) with its standard output and
    // error in log_file (or inherited when empty).
    bool Start(const std::vector<std::string>& argv, const std::string& log_file = std::string());
    // Start, then wait until host:port accepts; stops the peer again when it does not.
    bool StartAndWait(const std::vector<std::string>& argv, const std::string& host, unsigned short port,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15),
                      const std::string& log_file = std::string());
    // SIGTERM, then SIGKILL after a grace period; reaps the child.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    bool Running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Runs a command to completion and returns its standard output; status gets the exit code.
std::string RunCommand(const std::vector<std::string>& argv, int* status = nullptr,
                       const std::string& stdin_text = std::string());

// A fresh directory under /tmp, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

// Debian's own python, which carries websockets and aiosmtpd.
constexpr const char* kPython = "/usr/bin/python3";
// Scripts shipped with the tests.
std::string PeerScript(const std::string& name);

}  // namespace VeskTest

/*
 * Picks ports, runs helper processes and handles scratch files for the tests. StartAndWait spawns
 * a peer through Start, then alternates Running with short WaitForAccept probes until the peer
 * accepts a connection, exits or runs out of time. The PeerProcess methods share pid_, which is
 * above zero while there is a child still to be reaped and -1 otherwise. RunCommand is the
 * separate one-shot path: it feeds standard input, collects standard output and waits for the
 * exit, and TempDir uses it to delete its directory.
 */
#include "support/Peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace VeskTest {

// Returns 0 when no socket could be opened or bound. The socket is closed again before returning,
// so the port is not reserved and should be used soon.
unsigned short FreePort(bool v6) {
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    unsigned short port = 0;
    if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof(address);
        // The port in address is still 0 here, which makes the kernel choose a free one;
        // getsockname then writes that choice back into address.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin6_port);
        }
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ::close(fd);
    return port;
}

bool WaitForAccept(const std::string& host, unsigned short port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool v6 = host.find(':') != std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt gets a new socket, since the state of a socket after a failed connect is
        // unspecified.
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int rc = -1;
        if (v6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            ::inet_pton(AF_INET6, host.c_str(), &address.sin6_addr);
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            ::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &address.sin_addr);
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        ::close(fd);
        if (rc == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& log_file) {
    // One object owns at most one child. Without this, a second Start would overwrite pid_ and the
    // first child could no longer be stopped or reaped.
    Stop();
    // The pointers borrow from argv, which outlives the spawn call. argv must hold at least the
    // program name, because args[0] is what gets looked up.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!log_file.empty()) {
        // The order matters: standard output is opened on the log first, then standard error is
        // duplicated from it, so both go to the same file. O_APPEND keeps what an earlier start
        // wrote there.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t child = -1;
    const int rc = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. pid_ is still -1 on this path, so a later Stop
    // does nothing.
    if (rc != 0) return false;
    pid_ = child;
    return true;
}

bool PeerProcess::StartAndWait(const std::vector<std::string>& argv, const std::string& host, unsigned short port,
                               std::chrono::milliseconds timeout, const std::string& log_file) {
    if (!Start(argv, log_file)) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The wait is cut into probes of 100 ms so that an early exit is noticed. A peer that dies on
    // a bad argument fails the start after roughly one probe instead of the full 15 seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Running()) return false;
        if (WaitForAccept(host, port, std::chrono::milliseconds(100))) return true;
    }
    Stop();
    return false;
}

bool PeerProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    // With WNOHANG, waitpid gives 0 while the child lives and its pid once it has ended, which
    // also reaps it. pid_ must then be cleared, because the system may give that number to another
    // process and Stop would signal it.
    if (rc == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void PeerProcess::Stop(std::chrono::milliseconds grace) {
    // Makes repeated calls harmless, and keeps -1 away from kill, where it would address every
    // process we may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    // Polls every 10 ms, so a peer that obeys SIGTERM costs little of the grace period. SIGKILL
    // cannot be caught, so the blocking waitpid after the loop can be used without a time limit.
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string RunCommand(const std::vector<std::string>& argv, int* status, const std::string& stdin_text) {
    int out_pipe[2];
    int in_pipe[2];
    // Close-on-exec leaves the child only the copies made by dup2 below. If it also inherited the
    // write end of its own input pipe, it would never see the end of its input.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::string();
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::string();
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    pid_t child = -1;
    const int rc = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    // After the spawn our copies of the child's pipe ends must go too: the read loop below sees
    // the end of output only when no write end is left open.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        if (status != nullptr) *status = -1;
        return std::string();
    }
    // Feed stdin from a thread so a large output cannot block the child against us.
    std::thread feeder([fd = in_pipe[1], stdin_text] {
        // The thread works on its own copies of the descriptor and the text. Closing the
        // descriptor at the end is what tells the child its input is over; with an empty text that
        // happens at once.
        std::size_t offset = 0;
        while (offset < stdin_text.size()) {
            const ssize_t n = ::write(fd, stdin_text.data() + offset, stdin_text.size() - offset);
            if (n <= 0) break;
            offset += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    std::string output;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof(buffer));
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(out_pipe[0]);
    feeder.join();
    // The exit is awaited only after the output has been drained, since a child blocked on a full
    // pipe would never get to exit.
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    // An exit with code 3 gives 3; a child ended by a signal has no exit code and gives -1.
    if (status != nullptr) *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return output;
}

TempDir::TempDir() {
    // mkdtemp fills in the X characters in place, so this must be a writable array. It creates the
    // directory with mode 0700, hence the chmod below.
    char pattern[] = "/tmp/vesknet-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
    // Peers such as nginx workers run as another user and must read what we write here.
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // path_ is "/tmp" when mkdtemp failed, and that shared directory must not be deleted.
    if (path_ != "/tmp" && !path_.empty()) RunCommand({"rm", "-rf", path_});
}

void TempDir::Write(const std::string& name, const std::string& content) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string PeerScript(const std::string& name) { return std::string(VESKNET_TEST_PEERS_DIR) + "/" + name; }

}  // namespace VeskTest

#pragma once

// One server: a listening socket and its connections, served by four I/O threads. Each thread
// runs an I/O context of its own, so no handler waits on a lock of another thread, and accepts
// on a duplicate of the listening descriptor: a connection is served by the thread that took
// it, until it ends, and a thread busy in a callback leaves new connections to the others.
//
// Completions hold the server by a plain pointer; it outlives them because stopping joins its
// threads, or, when the stop came from one of them, the last of them to finish releases it.
//
// A reply that the socket does not take at once is written asynchronously, so a peer that does
// not read holds its own connection only; that connection reads its next request once the reply
// is out. A frame that has begun to arrive and a reply being written each end their connection
// when they make no progress within the bounds of SyncTcpTimeouts.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VeskNet/SyncTcp.h"
#include "synctcp/AccecptSocket.h"
#include "synctcp/SyncTcpTimeouts.h"

namespace Vesk::Net {

class CSyncTcpServer : public std::enable_shared_from_this<CSyncTcpServer> {
public:
    static constexpr int kThreads = 4;

    CSyncTcpServer(long handle, const std::string& address, unsigned short port, SyncTcpServerCallBack callback,
                   void* user);
    ~CSyncTcpServer();
    CSyncTcpServer(const CSyncTcpServer&) = delete;
    CSyncTcpServer& operator=(const CSyncTcpServer&) = delete;

    // 0 when listening with its threads running, else -6.
    int StartListen();
    // Stops the threads and closes the acceptor and every connection: 0, or -6 when that failed.
    int Close();

private:
    using Acceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using Record = std::shared_ptr<AccecptSocket>;

    // One I/O thread, its context (run by it alone: concurrency hint 1) and the connections it
    // serves, whose list its mutex guards.
    struct Lane {
        Lane() : io(1), work(io.get_executor()), acceptPause(io.get_executor()) {}
        boost::asio::io_context io;
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
        std::unique_ptr<Acceptor> acceptor;
        // Holds the next accept back while the process is short of descriptors.
        AccecptSocket::Timer acceptPause;
        std::mutex connectionMutex;
        std::list<Record> connections;
        std::thread thread;
    };

    // Waits until the lane's listening descriptor is readable.
    void StartAccept(Lane& lane);
    // Takes a waiting connection, unless another thread was first.
    void OnAccecpt(Lane& lane, const boost::system::error_code& error);
    void Take(Lane& lane, int descriptor);
    // Out of descriptors or memory: an accept now would fail the same way, so wait a little.
    void PauseAccept(Lane& lane, const boost::system::error_code& failure);
    bool ShortageLineNow();
    // Reads into the connection's empty read-ahead; OnReceive goes on with what came.
    void StartReceive(const Record& record);
    void OnReceive(const Record& record, const boost::system::error_code& error, std::size_t received);
    // Runs the connection's state machine over what has been received, until it needs more
    // from the socket or ends.
    void Serve(const Record& record);
    // What the connection does after a chunk.
    enum class Step { Next, Writing, End };
    Step OnChunk(const Record& record, const char* chunk, std::size_t size);
    bool OnHeaderChunk(AccecptSocket& connection, const char* chunk, std::size_t size);
    Step OnBodyChunk(const Record& record, const char* chunk, std::size_t size);
    Step Answer(const Record& record);
    void OnReceiveFailed(const Record& record, const boost::system::error_code& error);
    void Forget(const Record& record);

    // Writes what the socket takes now; the rest goes out asynchronously.
    Step StartReply(const Record& record, std::string frame);
    void WriteRest(const Record& record);
    void OnWritten(const Record& record, const boost::system::error_code& error, std::size_t written);
    // Progress on a wait that is bounded (a frame or a reply): the bound counts from now.
    void Progressed(const Record& record, AccecptSocket::Waiting waiting);
    std::chrono::milliseconds Bound(AccecptSocket::Waiting waiting) const;
    void Watch(const Record& record, AccecptSocket::Clock::time_point due);
    void OnWatch(const std::weak_ptr<AccecptSocket>& weak, const boost::system::error_code& error);

    void RunThread(Lane& lane);
    bool OnOwnThread() const;
    void StopAll();
    void StopAndJoin();
    // With no thread left to run a completion: the acceptor and the connections are closed.
    void CloseSockets();
    void ShutdownConnections();

    std::array<Lane, kThreads> lanes_;
    const SyncTcpTimeouts timeouts_;
    // When the latest line about a shortage of descriptors was written (steady clock ticks).
    std::atomic<AccecptSocket::Clock::rep> lastShortageLine_{0};
    long handle_;
    std::string address_;
    unsigned short port_;
    SyncTcpServerCallBack callback_;
    void* user_;
    // Threads whose run has returned; the one that makes it kThreads is the last.
    std::atomic<int> finished_{0};
    // Set by a stop made on one of the server's own threads, which cannot join itself.
    std::shared_ptr<CSyncTcpServer> keepAlive_;
};

}  // namespace Vesk::Net

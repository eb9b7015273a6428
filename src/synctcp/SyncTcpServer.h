#pragma once

// One server: a listening socket and its connections on an I/O context run by four threads.
// Completions hold the server by a plain pointer; it outlives them because stopping joins its
// threads, or, when the stop came from one of them, the last of them to finish releases it.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VeskNet/SyncTcp.h"
#include "synctcp/AccecptSocket.h"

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

    void StartAccept();
    void OnAccecpt(const Record& record, const boost::system::error_code& error);
    void StartReceive(const Record& record, std::size_t wanted);
    void OnReceive(const Record& record, const boost::system::error_code& error, std::size_t received);
    // The next step after a chunk; false when the connection is to end.
    bool OnHeaderChunk(const Record& record, const char* chunk, std::size_t size);
    bool OnBodyChunk(const Record& record, const char* chunk, std::size_t size);
    bool Answer(const Record& record);
    void Forget(const Record& record);

    void RunThread();
    bool OnOwnThread() const;
    void StopAndJoin();
    // With no thread left to run a completion: the acceptor and the connections are closed.
    void CloseSockets();
    void ShutdownConnections();

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<Acceptor> acceptor_;
    long handle_;
    std::string address_;
    unsigned short port_;
    SyncTcpServerCallBack callback_;
    void* user_;
    std::mutex connectionMutex_;
    std::list<Record> connections_;
    std::vector<std::thread> threads_;
    // Threads whose run has returned; the one that makes it kThreads is the last.
    std::atomic<int> finished_{0};
    // Set by a stop made on one of the server's own threads, which cannot join itself.
    std::shared_ptr<CSyncTcpServer> keepAlive_;
};

}  // namespace Vesk::Net

#pragma once

// The state of one server connection, or of the connection the next accept delivers.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <list>
#include <memory>

#include "VeskNet/SyncTcp.h"
#include "synctcp/TcpFrame.h"

namespace Vesk::Net {

struct AccecptSocket {
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    static constexpr std::size_t kBufferSize = 2048;

    explicit AccecptSocket(boost::asio::io_context& io) : socket(io.get_executor()) {}
    ~AccecptSocket();
    AccecptSocket(const AccecptSocket&) = delete;
    AccecptSocket& operator=(const AccecptSocket&) = delete;

    // Ready for the next request's header; type and flag stay until the next header.
    void Reset();
    // Closes the socket, ignoring a failure.
    void CloseSocket();

    Socket socket;
    char buffer[kBufferSize] = {};
    // The request being read: head.bodyLength is -1 until its header is complete.
    SyncTcpServerRecv request;
    // The header bytes gathered so far, which may come in several receives.
    char headBytes[kSyncTcpHeadSize] = {};
    std::size_t headLength = 0;
    // Its place in the server's list of open connections, under the server's connection mutex.
    std::list<std::shared_ptr<AccecptSocket>>::iterator place;
    bool listed = false;
};

}  // namespace Vesk::Net

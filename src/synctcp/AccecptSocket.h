#pragma once

// The state of one server connection, or of the connection the next accept delivers.
//
// The connection reads ahead: one receive takes whatever has arrived, up to kBufferSize bytes,
// and the state machine takes it in the chunks that receives of the sizes it wants would have
// given at that moment. So a request whose header and body came together costs one receive,
// and a connection whose last receive emptied the socket waits for readiness before it reads.

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "VeskNet/SyncTcp.h"
#include "synctcp/TcpFrame.h"

namespace Vesk::Net {

struct AccecptSocket {
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using Clock = std::chrono::steady_clock;
    using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>,
                                                    boost::asio::io_context::executor_type>;
    // The largest chunk of a body, and what one receive reads ahead.
    static constexpr std::size_t kBufferSize = 2048;

    explicit AccecptSocket(boost::asio::io_context& io) : socket(io.get_executor()), watch(io.get_executor()) {}
    ~AccecptSocket();
    AccecptSocket(const AccecptSocket&) = delete;
    AccecptSocket& operator=(const AccecptSocket&) = delete;

    // Ready for the next request's header; type and flag stay until the next header.
    void Reset();
    // Closes the socket, ignoring a failure.
    void CloseSocket();

    // Whether part of a request has come: its header begun, or its body awaited.
    bool InFrame() const { return headLength > 0 || request.head.bodyLength >= 0; }

    // The size of the next receive: the header's missing bytes, or the body's up to kBufferSize.
    std::size_t Wanted() const;

    enum class Take { Chunk, Empty, Failed };
    // The chunk that a receive of at most wanted bytes gives now: from what was read ahead,
    // topped up from the socket without waiting when that is less than wanted. Empty when
    // nothing has arrived (and wanted is not 0); Failed, with the error, when the stream ended
    // or failed and everything that came before was taken.
    Take TakeChunk(std::size_t wanted, const char*& data, std::size_t& size, boost::system::error_code& error);
    // Where a receive into an empty read-ahead puts its bytes, and how many it got.
    char* ReadInto() { return readAhead; }
    void Received(std::size_t size) {
        begin = 0;
        end = size;
    }

    Socket socket;
    // The request being read: head.bodyLength is -1 until its header is complete.
    SyncTcpServerRecv request;
    // The header bytes gathered so far, which may come in several receives.
    char headBytes[kSyncTcpHeadSize] = {};
    std::size_t headLength = 0;
    // The server thread that serves it, and its place in that thread's list of open
    // connections, under that list's mutex.
    std::size_t lane = 0;
    std::list<std::shared_ptr<AccecptSocket>>::iterator place;
    bool listed = false;

    // What the connection waits for. Between requests it may wait for ever; a frame that has
    // begun, and a reply being written, must make progress within their bounds.
    enum class Waiting { Request, Frame, Reply };
    Waiting waiting = Waiting::Request;
    Clock::time_point lastProgress{};
    // Wakes when the bound of the wait could have run out; it looks at the time of the last
    // progress only then, so progress costs no timer operation.
    Timer watch;
    bool watchArmed = false;
    // Set when the bound ran out: the operation it cancelled ends the connection.
    bool stalled = false;
    // The reply frame while it is written, and how much of it has gone.
    std::string reply;
    std::size_t replyWritten = 0;

private:
    void TopUp();

    // Received bytes not yet taken: readAhead[begin, end).
    char readAhead[kBufferSize];
    std::size_t begin = 0;
    std::size_t end = 0;
    // The end or failure that a top-up met; reported once the bytes before it are taken.
    boost::system::error_code pending;
};

}  // namespace Vesk::Net

// Accepting connections and the per-connection state machine: header (gathered from as many
// receives as it takes), body in receives of at most 2048 bytes, callback, then the reply
// (SyncTcpServerReply.cpp).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "synctcp/CloexecSocket.h"
#include "synctcp/SyncTcpOutput.h"
#include "synctcp/SyncTcpServer.h"

namespace Vesk::Net {

namespace net = boost::asio;

namespace {

const std::string kOnReceive = "Vesk::Net::CSyncTcpServer::OnReceive";
const std::string kAcceptFailed = "Vesk::Net::CSyncTcpServer::OnAccecpt226, socket err:";

// A large chunk is shown by its start and its size, so a big body does not flood the output.
std::string ChunkText(const char* data, std::size_t size) {
    // A chunk of exactly 256 bytes is still shown whole; one of 2048 bytes becomes its first 256
    // and " ... (2048 bytes)".
    constexpr std::size_t kShown = 256;
    if (size <= kShown) return std::string(data, size);
    return std::string(data, kShown) + " ... (" + std::to_string(size) + " bytes)";
}

// The connection stays waiting, so an accept at once would fail again and spin.
bool IsShortage(const boost::system::error_code& failure) {
    const int value = failure.value();
    return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

constexpr std::chrono::milliseconds kShortagePause(100);

}  // namespace

// Waits for readability only; the accept itself happens in OnAccecpt. The handler holds lane by
// reference, so the lane must outlive the wait.
void CSyncTcpServer::StartAccept(Lane& lane) {
    lane.acceptor->async_wait(Acceptor::wait_read,
                              [this, &lane](const boost::system::error_code& error) { OnAccecpt(lane, error); });
}

void CSyncTcpServer::OnAccecpt(Lane& lane, const boost::system::error_code& error) {
    if (error == net::error::operation_aborted) return;  // the acceptor is going
    try {
        if (error) {
            SyncTcpOutput::Text(kAcceptFailed + error.message());
        } else {
            // One connection per readiness: waiting again reports the listening socket at once
            // while more wait, and a thread that another one beat finds none.
            boost::system::error_code failure;
            const int descriptor = AcceptCloexec(lane.acceptor->native_handle(), failure);
            if (descriptor >= 0) {
                Take(lane, descriptor);
            } else if (IsShortage(failure)) {
                PauseAccept(lane, failure);
                return;
            } else if (failure != net::error::would_block) {
                SyncTcpOutput::Text(kAcceptFailed + failure.message());
            }
        }
        StartAccept(lane);
    } catch (const std::exception& e) {
        SyncTcpOutput::Text(std::string("Vesk::Net::CSyncTcpServer::OnAccecpt245, socket err:") + e.what());
    }
}

void CSyncTcpServer::PauseAccept(Lane& lane, const boost::system::error_code& failure) {
    // Every thread meets the shortage: one line per pause for the server, not one per thread.
    if (ShortageLineNow()) {
        SyncTcpOutput::Text(kAcceptFailed + failure.message());
    }
    lane.acceptPause.expires_after(kShortagePause);
    lane.acceptPause.async_wait([this, &lane](const boost::system::error_code& error) {
        if (!error) StartAccept(lane);
    });
}

bool CSyncTcpServer::ShortageLineNow() {
    const auto now = AccecptSocket::Clock::now().time_since_epoch();
    auto last = lastShortageLine_.load();
    // Of the threads that find the pause over, the one that moves the time on writes the line.
    return now - AccecptSocket::Clock::duration(last) >= kShortagePause &&
           lastShortageLine_.compare_exchange_strong(last, now.count());
}

void CSyncTcpServer::Take(Lane& lane, int descriptor) {
    Record record;
    try {
        record = std::make_shared<AccecptSocket>(lane.io);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    boost::system::error_code error;
    record->socket.assign(net::ip::tcp::v4(), descriptor, error);
    if (error) {
        ::close(descriptor);
        SyncTcpOutput::Text(kAcceptFailed + error.message());
        return;
    }
    record->lane = static_cast<std::size_t>(&lane - lanes_.data());
    {
        std::lock_guard<std::mutex> lock(lane.connectionMutex);
        record->place = lane.connections.insert(lane.connections.end(), record);
        record->listed = true;
    }
    StartReceive(record);
}

// The handler keeps its own copy of record, so the connection lives while a receive is pending
// even if the list has dropped it. A receive starts only from Take or when Serve runs out of
// chunks, so one connection has at most one pending.
void CSyncTcpServer::StartReceive(const Record& record) {
    record->socket.async_read_some(net::buffer(record->ReadInto(), AccecptSocket::kBufferSize),
                                   [this, record](const boost::system::error_code& error, std::size_t received) {
                                       OnReceive(record, error, received);
                                   });
}

void CSyncTcpServer::OnReceive(const Record& record, const boost::system::error_code& error, std::size_t received) {
    if (error) {
        // Only a frame that made no progress for its bound has its receive cancelled.
        OnReceiveFailed(record, error == net::error::operation_aborted && record->stalled
                                    ? make_error_code(net::error::timed_out)
                                    : error);
        return;
    }
    record->Received(received);
    Serve(record);
}

void CSyncTcpServer::OnReceiveFailed(const Record& record, const boost::system::error_code& error) {
    SyncTcpOutput::Line(kOnReceive + "120,socket err:" + error.message());
    Forget(record);
}

void CSyncTcpServer::Serve(const Record& record) {
    AccecptSocket& connection = *record;
    const boost::asio::io_context& io = lanes_[connection.lane].io;
    // One chunk at a time, as one receive each; a stop takes effect between two of them.
    while (!io.stopped()) {
        const char* chunk = nullptr;
        std::size_t size = 0;
        boost::system::error_code error;
        switch (connection.TakeChunk(connection.Wanted(), chunk, size, error)) {
            case AccecptSocket::Take::Empty:
                Progressed(record, connection.InFrame() ? AccecptSocket::Waiting::Frame
                                                        : AccecptSocket::Waiting::Request);
                StartReceive(record);
                return;
            case AccecptSocket::Take::Failed:
                OnReceiveFailed(record, error);
                return;
            case AccecptSocket::Take::Chunk:
                break;
        }
        switch (OnChunk(record, chunk, size)) {
            case Step::Next:
                break;
            case Step::Writing:
                return;  // the reply's completion goes on from here
            case Step::End:
                Forget(record);
                connection.CloseSocket();
                return;
        }
    }
}

CSyncTcpServer::Step CSyncTcpServer::OnChunk(const Record& record, const char* chunk, std::size_t size) {
    AccecptSocket& connection = *record;
    try {
        SyncTcpOutput::Line(kOnReceive + "134, receive socket data:" + ChunkText(chunk, size));
        if (connection.request.head.bodyLength >= 0) return OnBodyChunk(record, chunk, size);
        return OnHeaderChunk(connection, chunk, size) ? Step::Next : Step::End;
    } catch (const std::exception& e) {
        // A throwing callback or a body too large for memory ends this connection only.
        SyncTcpOutput::Line(std::string("socket error ") + e.what());
    } catch (...) {
        SyncTcpOutput::Line("socket error unknown exception");
    }
    return Step::End;
}

// Collects the header in headBytes across calls: chunks of 20 and 12 bytes make up the 32, and
// only the second call parses. The copy checks no bound, so a chunk must not be longer than what
// the header still lacks.
bool CSyncTcpServer::OnHeaderChunk(AccecptSocket& connection, const char* chunk, std::size_t size) {
    std::memcpy(connection.headBytes + connection.headLength, chunk, size);
    connection.headLength += size;
    if (connection.headLength < kSyncTcpHeadSize) return true;
    // Cleared before parsing, so that after a good or a bad header the next one is gathered from
    // the start of headBytes.
    connection.headLength = 0;
    const std::string bytes(connection.headBytes, kSyncTcpHeadSize);
    // Decoded into a local, so a rejected header leaves the connection waiting for a header. The
    // connection goes on, and the next 32 bytes are tried as one.
    SyncTcpHead head;
    if (!ParseTcpHead(head, bytes)) {
        SyncTcpOutput::Line(kOnReceive + "144, error socket data:" + bytes);
        return true;
    }
    connection.request.head = head;
    return true;
}

CSyncTcpServer::Step CSyncTcpServer::OnBodyChunk(const Record& record, const char* chunk, std::size_t size) {
    AccecptSocket& connection = *record;
    connection.request.data.append(chunk, size);
    if (connection.request.data.size() < static_cast<std::size_t>(connection.request.head.bodyLength)) {
        return Step::Next;
    }
    const Step step = Answer(record);
    if (step == Step::Next) connection.Reset();
    return step;
}

CSyncTcpServer::Step CSyncTcpServer::Answer(const Record& record) {
    AccecptSocket& connection = *record;
    SyncTcpServerRecv request;
    request.head = connection.request.head;
    request.data = std::move(connection.request.data);
    SyncTcpServerReply reply;
    if (callback_ != nullptr) callback_(handle_, reply, request, user_);
    std::string frame;
    if (!CombineTcpMsg(frame, reply)) return Step::End;
    return StartReply(record, std::move(frame));
}

// May be called more than once for a record: listed, read and cleared under the lane's lock, keeps
// place from being erased twice.
void CSyncTcpServer::Forget(const Record& record) {
    Lane& lane = lanes_[record->lane];
    std::lock_guard<std::mutex> lock(lane.connectionMutex);
    if (!record->listed) return;
    lane.connections.erase(record->place);
    record->listed = false;
}

}  // namespace Vesk::Net

// Accepting connections and the per-connection state machine: header (gathered from as many
// receives as it takes), body in receives of at most 2048 bytes, callback, reply.
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

#include "synctcp/CloexecSocket.h"
#include "synctcp/SyncTcpOutput.h"
#include "synctcp/SyncTcpServer.h"

namespace Vesk::Net {

namespace net = boost::asio;

namespace {

const std::string kOnReceive = "Vesk::Net::CSyncTcpServer::OnReceive";

// A large chunk is shown by its start and its size, so a big body does not flood the output.
std::string ChunkText(const char* data, std::size_t size) {
    constexpr std::size_t kShown = 256;
    if (size <= kShown) return std::string(data, size);
    return std::string(data, kShown) + " ... (" + std::to_string(size) + " bytes)";
}

}  // namespace

void CSyncTcpServer::StartAccept() {
    auto record = std::make_shared<AccecptSocket>(io_);
    acceptor_->async_accept(record->socket,
                            [this, record](const boost::system::error_code& error) { OnAccecpt(record, error); });
}

void CSyncTcpServer::OnAccecpt(const Record& record, const boost::system::error_code& error) {
    try {
        if (error) {
            SyncTcpOutput::Text("Vesk::Net::CSyncTcpServer::OnAccecpt226, socket err:" + error.message());
        } else {
            SetCloseOnExec(record->socket.native_handle());
            {
                std::lock_guard<std::mutex> lock(connectionMutex_);
                record->place = connections_.insert(connections_.end(), record);
                record->listed = true;
            }
            StartReceive(record, kSyncTcpHeadSize);
        }
        StartAccept();
    } catch (const std::exception& e) {
        SyncTcpOutput::Text(std::string("Vesk::Net::CSyncTcpServer::OnAccecpt245, socket err:") + e.what());
    }
}

void CSyncTcpServer::StartReceive(const Record& record, std::size_t wanted) {
    // One receive: it completes with whatever has arrived, at once for 0 bytes.
    const std::size_t size = std::min(wanted, AccecptSocket::kBufferSize);
    record->socket.async_read_some(net::buffer(record->buffer, size),
                                   [this, record](const boost::system::error_code& error, std::size_t received) {
                                       OnReceive(record, error, received);
                                   });
}

void CSyncTcpServer::OnReceive(const Record& record, const boost::system::error_code& error, std::size_t received) {
    if (error) {
        SyncTcpOutput::Line(kOnReceive + "120,socket err:" + error.message());
        Forget(record);
        return;
    }
    bool goOn = false;
    try {
        SyncTcpOutput::Line(kOnReceive + "134, receive socket data:" + ChunkText(record->buffer, received));
        goOn = record->request.head.bodyLength < 0 ? OnHeaderChunk(record, record->buffer, received)
                                                   : OnBodyChunk(record, record->buffer, received);
    } catch (const std::exception& e) {
        // A throwing callback or a body too large for memory ends this connection only.
        SyncTcpOutput::Line(std::string("socket error ") + e.what());
    } catch (...) {
        SyncTcpOutput::Line("socket error unknown exception");
    }
    if (!goOn) {
        Forget(record);
        record->CloseSocket();
    }
}

bool CSyncTcpServer::OnHeaderChunk(const Record& record, const char* chunk, std::size_t size) {
    AccecptSocket& connection = *record;
    std::memcpy(connection.headBytes + connection.headLength, chunk, size);
    connection.headLength += size;
    if (connection.headLength < kSyncTcpHeadSize) {
        StartReceive(record, kSyncTcpHeadSize - connection.headLength);
        return true;
    }
    connection.headLength = 0;
    const std::string bytes(connection.headBytes, kSyncTcpHeadSize);
    SyncTcpHead head;
    if (!ParseTcpHead(head, bytes)) {
        SyncTcpOutput::Line(kOnReceive + "144, error socket data:" + bytes);
        StartReceive(record, kSyncTcpHeadSize);
        return true;
    }
    connection.request.head = head;
    StartReceive(record, static_cast<std::size_t>(head.bodyLength));
    return true;
}

bool CSyncTcpServer::OnBodyChunk(const Record& record, const char* chunk, std::size_t size) {
    AccecptSocket& connection = *record;
    connection.request.data.append(chunk, size);
    const auto length = static_cast<std::size_t>(connection.request.head.bodyLength);
    if (connection.request.data.size() < length) {
        StartReceive(record, length - connection.request.data.size());
        return true;
    }
    if (!Answer(record)) return false;
    connection.Reset();
    StartReceive(record, kSyncTcpHeadSize);
    return true;
}

bool CSyncTcpServer::Answer(const Record& record) {
    AccecptSocket& connection = *record;
    SyncTcpServerRecv request;
    request.head = connection.request.head;
    request.data = std::move(connection.request.data);
    SyncTcpServerReply reply;
    if (callback_ != nullptr) callback_(handle_, reply, request, user_);
    std::string frame;
    if (!CombineTcpMsg(frame, reply)) return false;
    // Written on this thread before the connection's next header is read.
    boost::system::error_code error;
    net::write(connection.socket, net::buffer(frame), error);
    return !error;
}

void CSyncTcpServer::Forget(const Record& record) {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    if (!record->listed) return;
    connections_.erase(record->place);
    record->listed = false;
}

}  // namespace Vesk::Net

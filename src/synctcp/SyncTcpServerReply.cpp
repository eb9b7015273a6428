// Writing a reply without holding the thread, and the bounds on waits that make no progress.
#include <sys/socket.h>

#include <cerrno>

#include "synctcp/SyncTcpServer.h"

namespace Vesk::Net {

namespace net = boost::asio;
using Waiting = AccecptSocket::Waiting;

CSyncTcpServer::Step CSyncTcpServer::StartReply(const Record& record, std::string frame) {
    AccecptSocket& connection = *record;
    // Usually the socket takes the whole frame at once, and the next request is read right away.
    ssize_t sent;
    do {
        sent = ::send(connection.socket.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Step::End;
    if (sent == static_cast<ssize_t>(frame.size())) return Step::Next;
    connection.reply = std::move(frame);
    connection.replyWritten = sent < 0 ? 0 : static_cast<std::size_t>(sent);
    Progressed(record, Waiting::Reply);
    WriteRest(record);
    return Step::Writing;
}

void CSyncTcpServer::WriteRest(const Record& record) {
    AccecptSocket& connection = *record;
    connection.socket.async_write_some(
        net::buffer(connection.reply.data() + connection.replyWritten, connection.reply.size() - connection.replyWritten),
        [this, record](const boost::system::error_code& error, std::size_t written) {
            OnWritten(record, error, written);
        });
}

void CSyncTcpServer::OnWritten(const Record& record, const boost::system::error_code& error, std::size_t written) {
    AccecptSocket& connection = *record;
    if (error) {
        Forget(record);
        if (connection.stalled) {
            // The peer keeps its window shut: an orderly close could not even be delivered, and
            // the system would keep the unsent rest. A reset ends the connection on both sides.
            boost::system::error_code ignored;
            connection.socket.set_option(net::socket_base::linger(true, 0), ignored);
        }
        connection.CloseSocket();
        return;
    }
    connection.replyWritten += written;
    if (connection.replyWritten < connection.reply.size()) {
        Progressed(record, Waiting::Reply);
        WriteRest(record);
        return;
    }
    std::string().swap(connection.reply);
    connection.replyWritten = 0;
    connection.Reset();
    Serve(record);
}

void CSyncTcpServer::Progressed(const Record& record, Waiting waiting) {
    AccecptSocket& connection = *record;
    connection.waiting = waiting;
    connection.stalled = false;
    if (waiting == Waiting::Request) return;
    connection.lastProgress = AccecptSocket::Clock::now();
    // Usually the watch already wakes no later than this bound: it then moves on by itself.
    const auto due = connection.lastProgress + Bound(waiting);
    if (!connection.watchArmed || connection.watch.expiry() > due) Watch(record, due);
}

std::chrono::milliseconds CSyncTcpServer::Bound(Waiting waiting) const {
    return waiting == Waiting::Frame ? timeouts_.frameProgress : timeouts_.writeProgress;
}

void CSyncTcpServer::Watch(const Record& record, AccecptSocket::Clock::time_point due) {
    AccecptSocket& connection = *record;
    connection.watchArmed = true;
    // Replaces a wait still pending, which then completes as cancelled and does nothing. The
    // watch must not keep a connection that has ended.
    connection.watch.expires_at(due);
    connection.watch.async_wait([this, weak = std::weak_ptr<AccecptSocket>(record)](
                                    const boost::system::error_code& error) { OnWatch(weak, error); });
}

void CSyncTcpServer::OnWatch(const std::weak_ptr<AccecptSocket>& weak, const boost::system::error_code& error) {
    if (error) return;
    const Record record = weak.lock();
    if (!record) return;
    AccecptSocket& connection = *record;
    connection.watchArmed = false;
    if (connection.waiting == Waiting::Request || !connection.socket.is_open()) return;
    const auto due = connection.lastProgress + Bound(connection.waiting);
    if (AccecptSocket::Clock::now() < due) {
        Watch(record, due);
        return;
    }
    // The pending receive or write completes as cancelled and ends the connection.
    connection.stalled = true;
    boost::system::error_code ignored;
    connection.socket.cancel(ignored);
}

}  // namespace Vesk::Net

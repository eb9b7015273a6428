#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "Http/Server/HttpSessionBase.h"
#include "Http/Server/RequestRecord.h"
#include "Http/Server/ServerTimeouts.h"
#include "Http/Server/StopSignal.h"
#include "Http/Server/WriteJob.h"

namespace Vesk::Net {

// Everything an HTTP session does above its transport: one request at a time, the library's own
// replies, the hand-off to the host callback and the reply slots. The plain and TLS twins supply
// the reads, writes and close of their stream.
//
// A request is read header first, so that its framing is checked and an expected 100 Continue
// sent before any of its body is read. Every write goes through one queue on the session's
// strand, so only one write is in flight and each job owns its bytes until it completes; the
// socket is only ever touched on the strand. Host threads hand their replies over under the send
// mutex and, for the calls that report a write's result, wait for it, at most until the server
// stops. A peer that stops sending a request or reading a reply is given the bounds of
// ServerTimeouts, then the session is closed.
class CHttpSessionCommon : public CHttpSessionBase, public std::enable_shared_from_this<CHttpSessionCommon> {
public:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    // The completion of a read or write: a member of the session, which it keeps alive, run on
    // the session's strand. A plain type, so that handing it to the transport allocates nothing.
    struct IoHandler {
        using executor_type = Strand;

        std::shared_ptr<CHttpSessionCommon> self;
        void (CHttpSessionCommon::*step)(const boost::system::error_code&, std::size_t);

        void operator()(const boost::system::error_code& error, std::size_t bytes) const {
            (self.get()->*step)(error, bytes);
        }
        executor_type get_executor() const noexcept { return self->strand_; }
        // Every read and write of a session continues the handler that started it: a completion
        // that is known at once stays on this thread instead of waking another one.
        friend bool asio_handler_is_continuation(IoHandler*) { return true; }
    };
    using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    using Buffers = std::array<boost::asio::const_buffer, 3>;

    // Largest body of a whole-message read: 42 MiB.
    static constexpr std::uint64_t kBodyLimit = 0x2A00000;

    CHttpSessionCommon(const std::shared_ptr<boost::asio::io_context>& ioc, std::shared_ptr<StopSignal> stop,
                       const std::string& serverKey, std::string peerAddress);
    virtual ~CHttpSessionCommon();
    CHttpSessionCommon(const CHttpSessionCommon&) = delete;
    CHttpSessionCommon& operator=(const CHttpSessionCommon&) = delete;

    // Set by the listener right after registration, before Start.
    void SetSessionId(int id) { sessionId_.store(id); }
    int SessionId() const { return sessionId_.load(); }
    void SetBigBodyMode(bool bigBody) { bigBodyMode_ = bigBody; }
    // Runs the first step of the session on its strand.
    void Start();

    int SendRawMsg(const char* data, unsigned long length) override;
    int SendRspMsg(const HttpResponse& response, unsigned long length, const char* body, bool synchronous) override;
    int SendBigRspMsg(const HttpResponse& response, const char* data, unsigned long length,
                      unsigned long long total) override;
    int SendChunkRspMsg(const char* data, unsigned long length, bool last) override;
    int CloseSession(bool unregister) override;
    std::string GetServerKey() override { return serverKey_; }
    std::string GetClientIp() override;

protected:
    // Transport hooks, all called on the strand.
    virtual void BeginSession() = 0;
    // Reads until the parser holds a complete header.
    virtual void AsyncReadHeader(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) = 0;
    // Reads once and parses what arrived into the parser's body.
    virtual void AsyncReadSome(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) = 0;
    // Writes some of the buffers once the transport takes them.
    virtual void AsyncWriteSome(const Buffers& buffers, IoHandler handler) = 0;
    // Writes what the transport takes without waiting; would_block when it takes nothing now.
    virtual std::size_t TryWriteBuffers(const Buffers& buffers, boost::system::error_code& error) = 0;
    virtual void CloseTransport() = 0;
    // A request that asks for a WebSocket upgrade; the session reads nothing more afterwards.
    virtual void HandOverUpgrade(StringRequest&& request);

    // Starts the next read unless one is outstanding or the session has ended.
    void DoRead();
    void DoClose(bool unregister);
    bool Closed() const { return closed_.load(); }

    const std::shared_ptr<boost::asio::io_context> ioc_;
    Strand strand_;

private:
    using Clock = std::chrono::steady_clock;

    void OnReadHeader(const boost::system::error_code& error, std::size_t bytes);
    // Reads the body, if any, one read at a time, each within the body bound.
    void ReadBody();
    void OnReadBody(const boost::system::error_code& error, std::size_t bytes);
    // After a read step: false when the request cannot go on (the read failed or the session
    // was closed meanwhile).
    bool ReadGoesOn(const boost::system::error_code& error);
    void FailRead(const boost::system::error_code& error);
    // The whole request has been read.
    void OnRequest();
    void HandleRequest(StringRequest& request);
    void QueueLibraryReply(std::shared_ptr<WriteJob> job);

    // A deadline of the outstanding read or write. One timer serves both: it is armed for the
    // nearer deadline and, when it fires early, armed again for what is left, so moving a
    // deadline on costs no timer operation.
    void SetDeadline(Clock::time_point& deadline, Clock::duration bound);
    void ArmTimer(Clock::time_point expiry);
    void OnTimer(unsigned generation);

    // Hands a job to the strand; with wait the calling thread gets the write's result. Called
    // with the send mutex held.
    int Submit(std::shared_ptr<WriteJob> job, bool wait);
    // On the strand: checks and queues a job; the result is known at once only when refused.
    int Enqueue(const std::shared_ptr<WriteJob>& job);
    void WriteNext();
    void OnWrite(const boost::system::error_code& error, std::size_t bytes);
    // The front job's write has ended: its waiter, the next read or the close.
    void CompleteWrite(const boost::system::error_code& error);
    void FailWrite(WriteJob& job, const boost::system::error_code& error);
    void CloseWhenWritten(bool unregister);
    // The send mutex, which serialises the host's reply calls on this session.
    std::unique_lock<std::mutex> LockSend();

    std::mutex sendMutex_;
    // Guards the hand-over of jobs against a concurrent close, so that once a close has been
    // asked for nothing more is posted to the strand.
    std::mutex submitMutex_;
    bool closing_ = false;

    boost::beast::flat_buffer readBuffer_;
    std::shared_ptr<RequestParser> requestParser_;
    std::deque<std::shared_ptr<WriteJob>> writeQueue_;
    // Bytes of the front job already written.
    std::size_t writeOffset_ = 0;
    bool writing_ = false;
    bool reading_ = false;
    bool upgraded_ = false;
    bool closeRequested_ = false;
    std::shared_ptr<boost::asio::steady_timer> closeTimer_;
    bool closeUnregister_ = false;
    std::atomic<bool> closed_{false};

    const std::shared_ptr<StopSignal> stop_;
    const ServerTimeouts timeouts_;
    boost::asio::steady_timer deadlineTimer_;
    Clock::time_point readDeadline_ = Clock::time_point::max();
    Clock::time_point writeDeadline_ = Clock::time_point::max();
    Clock::time_point timerExpiry_;
    unsigned timerGeneration_ = 0;
    bool timerArmed_ = false;
    bool readTimedOut_ = false;
    bool writeTimedOut_ = false;

    std::atomic<int> sessionId_{0};
    std::atomic<unsigned> requestVersion_{11};
    std::atomic<bool> keepAlive_{true};
    std::atomic<int> unansweredRequests_{0};
    const HttpServerCallBack hostCallback_;
    const std::string serverKey_;
    const std::string peerAddress_;
    std::atomic<bool> chunkStarted_{false};
    std::atomic<bool> bigStarted_{false};
    bool bigBodyMode_ = false;
};

}  // namespace Vesk::Net

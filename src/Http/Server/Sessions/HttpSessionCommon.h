#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "Http/Server/Calls/ServerState.h"
#include "Http/Server/Listeners/ServerContexts.h"
#include "Http/Server/Records/BigBodyRequest.h"
#include "Http/Server/Records/RequestRecord.h"
#include "Http/Server/Records/RequestStorage.h"
#include "Http/Server/Sessions/HttpSessionBase.h"
#include "Http/Server/Sessions/WriteJob.h"

namespace Vesk::Net {

// Everything an HTTP session does above its transport: one request at a time, the library's own
// replies, the hand-off to the host callback and the reply slots. The plain and TLS twins supply
// the reads, writes and close of their stream.
//
// A session lives on one server thread's I/O context for its whole life, and only that one
// thread runs it: the context's executor orders the session's handlers as a strand would, and
// the socket is only ever touched there. A request is read header first, so that its framing is
// checked and an expected 100 Continue sent before any of its body is read. While a connection
// waits for its next request the session holds no memory for it (a TLS session a small area the
// stream decrypts into): the buffer, parser and field memory of a request come from the
// thread's kept storages when its first bytes arrive.
// Every write goes through one queue, so only one write is in flight; a reply made on the
// session's thread is written at once from the caller's bytes, and only what the socket does not
// take is copied. Host threads hand their replies over under the send mutex and, for the calls
// that report a write's result, wait for it, at most until the server stops. Another server
// thread never waits for this one, which may be waiting for it in turn: while the session waits
// for its answer it lends its transport to that thread, which writes the reply itself and hands
// what follows back (see TryBorrow); when the transport is busy the reply is handed over without
// waiting. A peer that stops sending a request or reading a reply is given the bounds of
// ServerTimeouts, then the session is closed. Each request takes one answer (see Answer).
class CHttpSessionCommon : public CHttpSessionBase,
                           private SessionDeadlines::Entry,
                           public std::enable_shared_from_this<CHttpSessionCommon> {
public:
    using Executor = boost::asio::io_context::executor_type;

    // The completion of a read or write: a member of the session, which it keeps alive, run on
    // the session's thread. A plain type, so that handing it to the transport allocates nothing,
    // and without an executor of its own: the transport's, on the same context, runs it directly.
    struct IoHandler {
        std::shared_ptr<CHttpSessionCommon> self;
        void (CHttpSessionCommon::*step)(const boost::system::error_code&, std::size_t);

        void operator()(const boost::system::error_code& error, std::size_t bytes) const {
            (self.get()->*step)(error, bytes);
        }
        // Where a waiting connection's receive puts the next request's first bytes, asked for
        // only once they have come (empty when there is no memory for them); handed back when
        // the receive found nothing after all.
        boost::asio::mutable_buffer ReceiveArea() const noexcept { return self->TakeReceiveArea(); }
        void ReceiveAreaUnused() const noexcept { self->ReturnReceiveArea(); }
        // Every read and write of a session continues the handler that started it.
        friend bool asio_handler_is_continuation(IoHandler*) { return true; }
    };
    using Buffers = WriteBuffers;

    // Largest body of a whole-message read: 42 MiB.
    static constexpr std::uint64_t kBodyLimit = 0x2A00000;
    // Big-body mode: the largest declared body, the most bytes handed over in one callback, and
    // the longest wait for more of a body.
    static constexpr std::uint64_t kBigBodyLimit = 0x2CFFFFFF;
    static constexpr std::size_t kBigPieceBytes = 0xA00000;
    static constexpr std::chrono::seconds kBigBodyWait{5};
    // The least a waiting connection's receive asks for: the whole of a small request, as most
    // clients send, or its start.
    static constexpr std::size_t kIdleReadBytes = 512;
    // How long a kept connection waits for its next request before the session looks whether
    // the peer ended it together with its last request (see IdleProbe).
    static constexpr std::chrono::seconds kIdleProbeDelay{1};

    CHttpSessionCommon(std::shared_ptr<ServerContext> context, std::shared_ptr<ServerState> server,
                       std::string peerAddress);
    virtual ~CHttpSessionCommon();
    CHttpSessionCommon(const CHttpSessionCommon&) = delete;
    CHttpSessionCommon& operator=(const CHttpSessionCommon&) = delete;

    // Set by the listener right after registration, before Start.
    void SetSessionId(int id) { sessionId_.store(id); }
    int SessionId() const { return sessionId_.load(); }
    void SetBigBodyMode(bool bigBody) { bigBodyMode_ = bigBody; }
    // Runs the first step of the session: at once when called on the session's thread (in the
    // handler that accepted the connection, as the listener does), else posted there.
    void Start();

    int SendRawMsg(const char* data, unsigned long length) override;
    int SendRspMsg(const HttpResponse& response, unsigned long length, const char* body, bool synchronous) override;
    int SendBigRspMsg(const HttpResponse& response, const char* data, unsigned long length,
                      unsigned long long total) override;
    int SendChunkRspMsg(const char* data, unsigned long length, bool last) override;
    int CloseSession(bool unregister) override;
    std::string GetServerKey() override { return server_->key; }
    std::string GetClientIp() override;

protected:
    // Transport hooks, all called on the session's thread.
    virtual void BeginSession() = 0;
    // Reads what has arrived, at least one byte, into the handler's ReceiveArea, which it asks for
    // once the bytes are there.
    virtual void AsyncReadBytes(IoHandler handler) = 0;
    // The same for a body read in big-body mode, where the end of the stream may come right
    // behind the last bytes and must be seen at once.
    virtual void AsyncReadBodyBytes(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
    // Reads until the parser holds a complete header.
    virtual void AsyncReadHeader(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) = 0;
    // Reads once and parses what arrived into the parser's body.
    virtual void AsyncReadSome(RequestParser& parser, boost::beast::flat_buffer& buffer, IoHandler handler) = 0;
    // Writes some of the buffers once the transport takes them.
    virtual void AsyncWriteSome(const Buffers& buffers, IoHandler handler) = 0;
    // Writes what the transport takes without waiting; would_block when it takes nothing now.
    virtual std::size_t TryWriteBuffers(const Buffers& buffers, boost::system::error_code& error) = 0;
    // True while the transport still has to send bytes it took: the write they belong to is in
    // flight until AsyncWriteSome has sent them.
    virtual bool TransportHoldsBytes() const { return false; }
    // Writes all the buffers on the calling thread, which has borrowed the transport, waiting for
    // it as the ForeignWrite in effect allows.
    virtual void WriteBorrowedBuffers(const Buffers& buffers, boost::system::error_code& error) = 0;
    virtual void CloseTransport() = 0;
    // A request that asks for a WebSocket upgrade, as a copy that owns its memory; the session
    // reads nothing more afterwards.
    virtual void HandOverUpgrade(StringRequest&& request);

    // Starts the next read unless one is outstanding or the session has ended.
    void DoRead();
    void DoClose(bool unregister);
    bool Closed() const { return closed_.load(); }
    // A read of a request is in progress on the transport.
    bool ReadOutstanding() const { return reading_; }
    // True for the first read of a session that began in the handler that accepted (and
    // registered) its connection, and only for that one.
    bool FirstReadAfterAccept() { return std::exchange(startedByAccept_, false); }
    const ServerTimeouts& Timeouts() const { return server_->timeouts; }
    // What an upgraded connection's WebSocket session carries over.
    const std::shared_ptr<ServerState>& Server() const { return server_; }
    const std::string& PeerAddress() const { return peerAddress_; }

    const std::shared_ptr<ServerContext> context_;
    // The context's executor, made from it where needed rather than kept in every session.
    Executor SessionExecutor() const { return context_->io.get_executor(); }
    // The connection counts on its thread's load until it closes or an upgrade takes it over
    // (see counted_).
    void ReleaseCount();

    // True when the peer has ended its side and nothing of a request is left to read; false
    // when it cannot be told without reading.
    virtual bool PeerHasEnded() { return false; }
    // A kept connection has waited a while for its next request: what the transport keeps
    // only for busy connections may go.
    virtual void ReleaseIdleMemory() {}
    // The step names under which failed reads and writes are logged.
    virtual const char* ReadStep() const { return "read"; }
    virtual const char* WriteStep() const { return "write"; }

private:
    using Clock = std::chrono::steady_clock;

    void OnIdleRead(const boost::system::error_code& error, std::size_t bytes);
    // The request storage's room for the next request's first bytes, taken for the receive that
    // fills it (see IoHandler::ReceiveArea).
    boost::asio::mutable_buffer TakeReceiveArea() noexcept;
    void ReturnReceiveArea() noexcept;
    // A request has begun to arrive: a fresh parser over what the buffer holds.
    void StartRequest();
    // Feeds what has arrived to the parser; reads only what is still missing.
    void ContinueHeader();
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
    // Hands an upgraded connection over once no write is outstanding on it.
    void HandOverWhenWritten();
    void HandleRequest(StringRequest& request);

    // Big-body mode: the header has been read; the body goes to the host in one callback or in
    // pieces, read asynchronously, each read within kBigBodyWait.
    using BigBody = BigBodyRequest;
    void StartBigBody();
    // The body (or none) is all in the buffer: one callback, at once.
    void DeliverBuffered(const StringRequest& request, std::size_t length);
    void ReadBigPiece();
    void OnBigPiece(const boost::system::error_code& error, std::size_t bytes);
    void FailBigBody(const boost::system::error_code& error);
    // The body has been read to its end: the last callback, then the wait for the host's reply.
    void FinishBigBody(int status, std::size_t length);
    // One callback with the buffer's first length bytes (none: no body).
    void DeliverBig(BigBody& body, int status, std::size_t length);
    void CallHost(HttpServerRecv& record);
    // Gives the request storage back unless the next request has begun to arrive in it; never
    // while a request is being handled nor while a read into it is outstanding (that read's
    // completion gives it back).
    void ReleaseStorage() noexcept;
    // A request is being handled while one lives; when it ends, whatever the callback did, the
    // request is done with.
    struct Handling {
        explicit Handling(CHttpSessionCommon& s) : session(s) { session.handling_ = true; }
        ~Handling() {
            session.handling_ = false;
            session.ReleaseStorage();
            session.RefreshIdle();
        }
        CHttpSessionCommon& session;
    };
    void QueueLibraryReply(WriteJob::Kind kind, std::string_view head, std::string_view body, bool closeAfter);

    // The read and write deadlines: the session is listed on its thread for the nearer one.
    void SetDeadline(Clock::time_point& deadline, Clock::duration bound);
    void ClearDeadline(Clock::time_point& deadline);
    void UpdateDeadlines();
    void OnDeadline() override;

    // A reply built on the session's thread, its bytes valid only during the call.
    int WriteOnThread(WriteJob& job);
    // Hands a job to the session's thread; with wait the calling thread gets the write's result.
    // Called with the send lock taken (held, or not had on a server thread; see LockSend).
    int Submit(std::shared_ptr<WriteJob> job, bool wait, const std::unique_lock<std::mutex>& sendLock);
    // Refuses a job that may not be written now: 0 when it may, else its result.
    int Admit(WriteJob& job);

    // The transport lent to another server thread. The session's thread claims the transport
    // before every read, write and close, and says when nothing uses it; a borrower takes it
    // only then, writes on its own thread and gives it back, and the session's thread then
    // does what the write leaves to do. What the session's thread was asked to do meanwhile
    // waits for the return.
    bool TryBorrow();
    // Writes the job on the calling thread, then hands the transport back; the write's result.
    int WriteBorrowed(const std::shared_ptr<WriteJob>& job);
    void OnTransportReturned(WriteJob& job, const boost::system::error_code& error);
    // On the session's thread: false while the transport is lent (the caller defers its work).
    bool ClaimTransport();
    // On the session's thread: tells borrowers whether nothing uses the transport now.
    void RefreshIdle();
    // A close while the transport is lent: the borrower gives up, and the close follows the
    // return. False when it may go on now.
    bool DeferCloseWhileLent(bool unregister);

    // The host's answer to the request it was handed: due from the callback on, taken by the
    // first reply. A big or chunked reply keeps its kind for its next pieces; the last chunk ends
    // it. Anything else is refused: the client would take it for the answer to its next request.
    enum class Answer { None, Due, Big, Chunked };
    // Takes the due answer for an ordinary reply or raw bytes.
    bool TakeAnswer();
    // A reply when no answer is due: 5.
    static int RefuseUnasked();
    // On the session's thread: checks and queues a job; the result is known at once only when
    // refused or written at once.
    int Enqueue(const std::shared_ptr<WriteJob>& job);
    void WriteNext();
    void OnWrite(const boost::system::error_code& error, std::size_t bytes);
    // The front job's write has ended.
    void CompleteFront(const boost::system::error_code& error);
    // A job's write has ended: its waiter, the next read or the close.
    void AfterWrite(WriteJob& job, const boost::system::error_code& error);
    void FailWrite(WriteJob& job, const boost::system::error_code& error);
    void CloseWhenWritten(bool unregister);
    // The send mutex, which serialises the host's reply calls on this session. Another server
    // thread only takes it when it is free: a host thread that holds it may wait for this
    // session's thread, which may be waiting for that server thread.
    std::unique_lock<std::mutex> LockSend();
    // The reply header built on the session's thread for a write made at once; cleared.
    static std::string& ThreadHeaderText();
    // True on the session's own thread, where the session's state may be touched directly.
    bool OnSessionThread() const { return SessionExecutor().running_in_this_thread(); }

    std::mutex sendMutex_;
    // Guards the hand-over of jobs against a concurrent close, so that once a close has been
    // asked for nothing more is posted to the session's thread, and the lending of the
    // transport.
    std::mutex submitMutex_;
    bool closing_ = false;
    // Nothing uses the transport and nothing waits to (set on the session's thread).
    bool transportIdle_ = false;
    bool lent_ = false;
    // Jobs posted to the session's thread and not yet queued there: a borrower would overtake them.
    unsigned pendingPosts_ = 0;
    // A close came while lent: the borrower's write gives up.
    std::atomic<bool> lendAbandoned_{false};
    // On the session's thread: what waits for the transport's return.
    bool readAfterLend_ = false;
    bool closeAfterLend_ = false;
    bool closeAfterLendUnregister_ = false;

    // A read into the storage's buffer and parser is outstanding (also a waiting connection's
    // receive once it has taken its room there): until it completes, a close must not give the
    // storage back, since the read still writes into it.
    bool storageReading_ = false;
    // The small members sit side by side, without padding between them: an idle connection
    // costs little more than its session.
    std::atomic<bool> closed_{false};
    // While a kept connection waits for its next request (see IdleProbe); the peer was found to
    // have ended it then.
    bool idleWaiting_ = false;
    bool peerEnded_ = false;
    std::unique_ptr<RequestStorage> storage_;
    // An upgrade request read while a write was still outstanding on the connection (a 100
    // Continue): the connection is handed over once nothing is written on it any more.
    std::unique_ptr<StringRequest> pendingUpgrade_;
    std::vector<std::shared_ptr<WriteJob>> writeQueue_;
    // Bytes of the front job already written.
    std::size_t writeOffset_ = 0;
    bool writing_ = false;
    bool reading_ = false;
    bool upgraded_ = false;
    // A request is being handled (its callback runs); a read asked for meanwhile waits for it.
    bool handling_ = false;
    bool readAfterHandling_ = false;
    bool closeRequested_ = false;
    bool closeUnregister_ = false;
    bool readTimedOut_ = false;
    bool writeTimedOut_ = false;
    bool bigBodyMode_ = false;
    // A reply came while a big body was still being read: the next read waits for its end.
    bool readAfterBody_ = false;
    // The request's body could not be framed (a Transfer-Encoding in big-body mode): its bytes
    // are never taken for a request, the connection ends after the reply.
    bool closeAfterReply_ = false;
    bool startedByAccept_ = false;
    // The connection counts on its thread's load (a flag rather than a CountedConnection, which
    // would keep a pointer the context already gives).
    bool counted_ = true;
    std::unique_ptr<BigBody> bigBody_;
    std::unique_ptr<boost::asio::steady_timer> closeTimer_;

    const std::shared_ptr<ServerState> server_;
    Clock::time_point readDeadline_ = Clock::time_point::max();
    Clock::time_point writeDeadline_ = Clock::time_point::max();

    std::atomic<int> sessionId_{0};
    std::atomic<unsigned> requestVersion_{11};
    std::atomic<bool> keepAlive_{true};
    std::atomic<Answer> answer_{Answer::None};
    const HttpServerCallBack hostCallback_;
    const std::string peerAddress_;

    // A kept connection's wait for its next request follows a receive that drained the socket,
    // so it waits for the reactor's next report. A peer that sent its last request and its end
    // together gives no further report: the end came before the receive. Once a wait has lasted
    // kIdleProbeDelay the session looks once (a peek, no data taken) and ends such a
    // connection as if the wait had read the end. Listed on the thread's probe list while the
    // idle read is outstanding (which keeps the session alive), after context_, so it leaves
    // that list before the context can go.
    class IdleProbe : public SessionDeadlines::Entry {
    public:
        explicit IdleProbe(CHttpSessionCommon& session) : session_(session) {}

    private:
        void OnDeadline() override { session_.OnIdleProbe(); }
        CHttpSessionCommon& session_;
    };
    void OnIdleProbe();
    IdleProbe idleProbe_{*this};
};

}  // namespace Vesk::Net

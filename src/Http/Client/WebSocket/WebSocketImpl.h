#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/buffer.hpp>  // dynamic_string_buffer
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/stream.hpp>  // frame_type
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "Http/Client/WebSocket/WorkLoopWatch.h"
#include "VeskNet/WebSocket.h"
#include "log/LogLine.h"
#include "platform/ThreadId.h"

namespace Vesk::Net {

// The core of one WebSocket client connection: its settings, state, timers, send queue and
// callbacks. It resolves, hands the stream work to its transport (the virtual operations),
// reports every outcome as one WebSocket::Errors code and reconnects at a set interval. All of
// it runs on the owner's work thread but Run, Close, BeginClose, Send and SendSync, which hand
// their work over to that thread.
class WebSocketImpl : public std::enable_shared_from_this<WebSocketImpl> {
public:
    enum State : std::int32_t {
        Idle = 0,
        Resolve = 1,
        Connecting = 2,
        Handshark = 3,
        Connected = 4,
        Closing = 5,
    };

    // One outgoing message, shared by the queue and the steps that handle it.
    struct Data {
        std::string payload;
        WebSocket::DataType type = WebSocket::Text;
        std::function<void(bool)> completion;
    };
    using DataPtr = std::shared_ptr<Data>;

    using ControlCallback = std::function<void(boost::beast::websocket::frame_type, boost::beast::string_view)>;
    using TimerHandler = std::function<void(const boost::system::error_code&)>;
    using Results = boost::asio::ip::tcp::resolver::results_type;

    // What the facade copies into each new transport.
    struct Settings {
        int reconnect_interval = -1;
        int ping_interval = -1;
        int ping_timeout = -1;
        int close_timeout = -1;
        std::map<std::string, std::string> headers;
        int keep_alive_interval = 5000;
    };

    explicit WebSocketImpl(boost::asio::io_context& io);
    virtual ~WebSocketImpl();
    WebSocketImpl(const WebSocketImpl&) = delete;
    WebSocketImpl& operator=(const WebSocketImpl&) = delete;

    // Filled by the transport template and the transports.
    virtual void SetWriteMessageMaxSize(std::size_t size) = 0;
    virtual void SetReceiveMessageMaxSize(std::size_t size) = 0;
    virtual void DoConnect(Results results) = 0;
    virtual void DoWriteData() = 0;
    virtual void DoClose() = 0;
    virtual void DoPing() = 0;
    virtual void SetControlCallback(ControlCallback callback) = 0;
    virtual void DoCloseConnection() = 0;
    virtual bool IsOpen() const = 0;
    // Whether the message write has moved bytes (started a socket write, or the server took
    // some of what the socket holds) since the last call.
    virtual bool WriteMovedSinceLastLook() = 0;
    // From a host callback on the work thread: writes a small message on the spot when nothing
    // else is queued or being written and the socket holds no byte the server has not
    // acknowledged, so the write cannot wait (true: written, or its failure reported once the
    // callback has returned). False leaves the message to the queue.
    virtual bool WriteAtOnce(const std::string& message, WebSocket::DataType type) = 0;

    // Host's thread, before the work thread runs.
    void ApplySettings(const Settings& settings);
    void SetReceiveCallback(WebSocket::ReceiveMessageCallback callback);
    void SetErrorCallback(WebSocket::ErrorMessageCallback callback);
    void SetStartResultCallback(std::function<void(WebSocket::Errors)> callback);
    // The watch that the blocking calls wait on, and the owner named in the work thread's lines.
    void SetWorkLoop(std::shared_ptr<WorkLoopWatch> watch, const void* owner);
    const std::shared_ptr<WorkLoopWatch>& LoopWatch() const { return watch_; }
    const void* Owner() const { return owner_; }
    // The transport whose host callback runs on this thread, or null. It stays alive while
    // its callback runs, whatever the host's other threads do with the facade meanwhile.
    static WebSocketImpl* InHostCallback();
    void Run(const char* host, const char* port, const char* target);

    // Host's thread. Close blocks until the connection has been closed; BeginClose posts the
    // close and runs on_closed on the work thread once it has ended.
    void Close();
    void BeginClose(std::function<void()> on_closed);
    // True when the message was handed to the work thread; the completion then gets the outcome.
    bool Send(const std::string& message, WebSocket::DataType type, std::function<void(bool)> completion);
    // Blocks until the message has been written (true) or given up (false). handed_over runs once
    // the message is on its way, before the wait.
    bool SendSync(const std::string& message, WebSocket::DataType type, const std::function<void()>& handed_over);

    // Work thread.
    void HandleError(WebSocket::Errors code);
    void DidClose(const boost::system::error_code& ec);
    void DoCloseTimeout(const boost::system::error_code& ec);
    void StartTimeoutCheckTimer(int ms, TimerHandler handler);
    void CancelTimeoutCheckTimer();
    void SetState(State state);
    void DoResolve();
    void DoReconnect();
    void CancelReconnectTimer();
    void CancelPingTimers();
    void OnControlFrame(boost::beast::websocket::frame_type kind, boost::beast::string_view payload);
    void OnPing(const boost::system::error_code& ec);
    void DoTimerPing(const boost::system::error_code& ec);
    void DoTimerPongTimeout(const boost::system::error_code& ec);
    void OnKeepAliveTimeOut(const boost::system::error_code& ec);
    void ClearSendQueue();

    // The wait for a pong: the ping time-out when it lies between 0 and the interval, else half
    // the interval; 3000 when that leaves nothing.
    static int PongTimeout(int ping_timeout, int ping_interval);
    // The fixed limits of the connect, TLS and upgrade stages.
    static constexpr int kConnectStageMs = 15000;
    static constexpr int kTlsStageMs = 15000;
    static constexpr int kUpgradeStageMs = 5000;
    // The close stage's limit: the close time-out, or 3000 when it is below 1.
    int CloseStageTimeout() const { return close_timeout_ < 1 ? 3000 : close_timeout_; }
    // The largest message WriteAtOnce takes: one that fits a single segment buffer of an empty
    // socket, which the kernel always takes whole.
    static constexpr std::size_t kWriteAtOnceMax = 4096;
    // A read buffer that grew beyond this is let go after its message.
    static constexpr std::size_t kReadBufferKept = 64 * 1024;
    // Bytes that may wait for their write beside the message being written: past them a server
    // that reads nothing makes sends fail instead of growing the queue. A message that finds
    // nothing waiting is taken whatever its size.
    static constexpr std::size_t kQueuedBytesLimit = 64 * 1024 * 1024;

protected:
    static bool IsOperationAborted(const boost::system::error_code& ec);
    // "host:port" as the failure lines name the peer ("[::1]:443" for an IPv6 address).
    std::string PeerText() const;
    // Arms a timer with ms from now; the wait's handler holds a strong reference.
    void ArmTimer(boost::asio::steady_timer& timer, int ms,
                  void (WebSocketImpl::*handler)(const boost::system::error_code&));
    static bool HasExpired(const boost::asio::steady_timer& timer);
    // Counts one pong that did not come; the fourth in a row ends the connection.
    void CountLostPong();
    // Answers the message being written, once.
    void AnswerCurrent(bool written);
    // Counts a message handed over (false: refused, the queue is full) and one that leaves
    // the queue for its write or for good.
    bool TakeQueueRoom(std::size_t size);
    void GiveQueueRoom(std::size_t size) { queued_bytes_ -= size; }
    // Calls a host callback; what it throws is logged and goes no further, and a call that
    // blocked for more than a second is reported with the warning text.
    template <class F>
    void CallHost(const char* slow_warning, F&& call);

    boost::asio::io_context& io_;
    std::string host_;
    std::string port_;
    std::string target_;
    boost::asio::ip::tcp::resolver resolver_;
    // The message being read, handed to the receive callback as it is; its memory is kept for
    // the next one unless it grew large.
    std::string read_text_;
    boost::asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>> read_buffer_{read_text_};
    int reconnect_interval_ = -1;
    boost::asio::steady_timer reconnect_timer_;
    std::size_t write_size_ = 0;
    std::size_t receive_size_ = 0;
    int ping_interval_ = -1;
    int ping_timeout_ = -1;
    int lost_pong_count_ = 0;
    int close_timeout_ = -1;
    boost::asio::steady_timer ping_timer_;
    boost::asio::steady_timer pong_timer_;
    boost::asio::steady_timer stage_timer_;
    std::map<std::string, std::string> custom_headers_;
    boost::asio::steady_timer keep_alive_timer_;
    int keep_alive_miss_count_ = 0;
    int keep_alive_interval_ = 5000;

    bool writing_ = false;
    bool ping_in_flight_ = false;
    bool close_sent_ = false;
    bool reading_ = false;
    std::atomic<bool> close_requested_{false};
    bool ping_due_ = false;
    bool busy_ = false;
    bool error_close_ = false;
    // A close waits for a write or ping; the close time-out bounds that wait.
    bool close_wait_bounded_ = false;

    State state_ = Idle;
    std::deque<DataPtr> send_queue_;
    DataPtr current_;
    std::function<void(WebSocket::Errors)> start_result_;
    std::function<void()> close_completion_;
    WebSocket::ReceiveMessageCallback receive_callback_;
    WebSocket::ErrorMessageCallback error_callback_;

    // A resolution that completes after its attempt was given up finds another number here.
    std::uint64_t resolve_generation_ = 0;
    // Every cancel of the supervision timers moves it on.
    std::uint64_t supervision_generation_ = 0;
    // Bytes handed over by Send and not yet taken up by a write; whether the last Send found
    // the queue full (one ERROR line for a run of refusals). Read on the host's threads.
    std::atomic<std::size_t> queued_bytes_{0};
    // Messages handed over by the host's threads and still on their way to the queue: a send
    // from a callback goes behind them.
    std::atomic<std::size_t> posted_messages_{0};
    std::atomic<bool> queue_full_{false};
    std::shared_ptr<WorkLoopWatch> watch_ = std::make_shared<WorkLoopWatch>();
    const void* owner_ = nullptr;

private:
    void OnResolve(std::uint64_t generation, const boost::system::error_code& ec, Results results);
    void OnCloseStep(const std::function<void()>& on_closed);
    void OnReconnectTimer(const boost::system::error_code& ec);
    void StartSupervision();
    void Enqueue(const DataPtr& data);
};

std::ostream& operator<<(std::ostream& os, WebSocketImpl::State state);

// Marks the thread as inside a host callback of one transport (see InHostCallback).
class HostCallScope {
public:
    explicit HostCallScope(WebSocketImpl* transport);
    ~HostCallScope();
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;

private:
    WebSocketImpl* previous_;
};

template <class F>
void WebSocketImpl::CallHost(const char* slow_warning, F&& call) {
    const auto start = std::chrono::steady_clock::now();
    try {
        HostCallScope scope(this);
        call();
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "WebSocket[" << owner_ << "] work thread[" << Platform::CurrentThreadId()
                        << "] exit abnormally, " << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "Raise Exception, unkow exception ";
    }
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    if (spent.count() > 1000000000LL) {
        VESK_LOG(WARNING) << slow_warning << static_cast<double>(spent.count()) / 1e9 << "s";
    }
}

}  // namespace Vesk::Net

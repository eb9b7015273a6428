/*
 * Takes an attempt from Run through name resolution to the transport's DoConnect, and turns
 * outcomes into callbacks. HandleError is the meeting point: success starts the ping or keep-alive
 * supervision, a failure starts the close, and then StartSync or the host is told. Connection
 * state is changed on the work thread without a lock, which is why Run posts its first step.
 * Cancelling cannot recall a handler that is already queued, so late resolver and supervision
 * handlers are recognised by generation numbers.
 */
#include "Http/Client/WebSocket/WebSocketImpl.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "log/LogLine.h"

namespace Vesk::Net {
namespace {

// One value per thread: a callback running on one work thread is invisible to calls made on
// others.
thread_local WebSocketImpl* in_host_callback = nullptr;

}  // namespace

// Keeps the outer value, so that when host callbacks nest on one thread, leaving the inner one
// makes the outer transport current again.
HostCallScope::HostCallScope(WebSocketImpl* transport) : previous_(in_host_callback) { in_host_callback = transport; }

HostCallScope::~HostCallScope() { in_host_callback = previous_; }

WebSocketImpl* WebSocketImpl::InHostCallback() { return in_host_callback; }

WebSocketImpl::WebSocketImpl(boost::asio::io_context& io)
    : io_(io),
      resolver_(io),
      reconnect_timer_(io),
      ping_timer_(io),
      pong_timer_(io),
      stage_timer_(io),
      keep_alive_timer_(io) {}

WebSocketImpl::~WebSocketImpl() = default;

void WebSocketImpl::ApplySettings(const Settings& settings) {
    reconnect_interval_ = settings.reconnect_interval;
    ping_interval_ = settings.ping_interval;
    ping_timeout_ = settings.ping_timeout;
    close_timeout_ = settings.close_timeout;
    custom_headers_.clear();
    custom_headers_ = settings.headers;
    keep_alive_interval_ = settings.keep_alive_interval;
}

void WebSocketImpl::SetReceiveCallback(WebSocket::ReceiveMessageCallback callback) {
    receive_callback_ = std::move(callback);
}

void WebSocketImpl::SetErrorCallback(WebSocket::ErrorMessageCallback callback) {
    error_callback_ = std::move(callback);
}

void WebSocketImpl::SetStartResultCallback(std::function<void(WebSocket::Errors)> callback) {
    start_result_ = std::move(callback);
}

void WebSocketImpl::SetWorkLoop(std::shared_ptr<WorkLoopWatch> watch, const void* owner) {
    watch_ = std::move(watch);
    owner_ = owner;
}

bool WebSocketImpl::IsOperationAborted(const boost::system::error_code& ec) {
    return ec == boost::asio::error::operation_aborted;
}

std::string WebSocketImpl::PeerText() const {
    // A host name cannot contain a colon, so one is enough to tell an IPv6 address, whose brackets
    // keep the port apart.
    const bool ipv6 = host_.find(':') != std::string::npos;
    return (ipv6 ? "[" + host_ + "]" : host_) + ":" + port_;
}

// Needs an object already owned by a shared_ptr. The strings are copied, so the caller's pointers
// have to last only for the call, and everything is written before the post that lets the work
// thread read it.
void WebSocketImpl::Run(const char* host, const char* port, const char* target) {
    VESK_LOG(VERBOSE) << "WebSocket start to connect: " << host << ":" << port << " path: " << target;
    writing_ = false;
    close_requested_ = false;
    ping_due_ = false;
    host_ = host;
    port_ = port;
    target_ = target;
    boost::asio::post(io_, [this, self = shared_from_this()] { DoResolve(); });
}

void WebSocketImpl::DoResolve() {
    SetState(Resolve);
    busy_ = true;
    // The first attempt gets 1. If a close gives it up, DidClose moves the counter to 2 and the
    // next attempt takes 3, so the late completion carrying 1 is dropped. The state alone would
    // not do, as it may be Resolve again by then.
    const std::uint64_t generation = ++resolve_generation_;
    resolver_.async_resolve(
        host_, port_,
        [this, self = shared_from_this(), generation](const boost::system::error_code& ec, Results results) {
            OnResolve(generation, ec, std::move(results));
        });
}

void WebSocketImpl::OnResolve(std::uint64_t generation, const boost::system::error_code& ec, Results results) {
    if (generation != resolve_generation_ || state_ != Resolve) {
        // The attempt was given up by a close while the resolver was still busy.
        VESK_LOG(VERBOSE) << "Resolve finished after the close, nothing to do. error: " << ec;
        return;
    }
    busy_ = false;
    if (ec) {
        VESK_LOG(ERROR) << "Resolve failed, error: " << ec;
        VESK_LOG(ERROR) << "resolve " << PeerText() << " failed: " << ec.message();
        HandleError(WebSocket::ResolveHostNameError);
        return;
    }
    if (close_requested_) {
        DoClose();
        return;
    }
    DoConnect(std::move(results));
}

// For a failure the close is begun before anyone is told, so a callback may find the connection
// already closed.
void WebSocketImpl::HandleError(WebSocket::Errors code) {
    switch (code) {
        case WebSocket::ConnectionSuccess:
            StartSupervision();
            break;
        case WebSocket::StartToReconnect:
            break;
        default:
            error_close_ = true;
            DoClose();
            break;
    }
    // The first outcome goes only to the waiting start call, not to the error callback. With
    // StartSync, a failed first resolution is its return value, while the StartToReconnect that
    // follows goes to the error callback. The function is moved out before the call, so it can
    // answer only once.
    if (start_result_ && code != WebSocket::StartToReconnect) {
        auto start_result = std::move(start_result_);
        start_result_ = nullptr;
        start_result(code);
        return;
    }
    if (!error_callback_) return;
    VESK_LOG(INFO) << "Send errorcode: " << code;
    CallHost("Receiving error code callback block too long: ", [&] { error_callback_(static_cast<int>(code)); });
    VESK_LOG(INFO) << "Send errorcode finish";
}

// Ping wins over keep-alive. With the defaults, a ping interval of -1 and a keep-alive of 5000,
// the keep-alive timer is armed for 5000 ms; with a ping interval of 1 or more it is not armed at
// all.
void WebSocketImpl::StartSupervision() {
    try {
        if (ping_interval_ >= 1) {
            ArmTimer(ping_timer_, ping_interval_, &WebSocketImpl::DoTimerPing);
        } else if (keep_alive_interval_ > 0) {
            ArmTimer(keep_alive_timer_, keep_alive_interval_, &WebSocketImpl::OnKeepAliveTimeOut);
        }
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "new steady_timer error" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "new steady_timer error";
    }
}

// Arming again cancels a pending wait but leaves the generation as it is, so the handler can still
// be called with an abort error and has to expect one.
void WebSocketImpl::ArmTimer(boost::asio::steady_timer& timer, int ms,
                             void (WebSocketImpl::*handler)(const boost::system::error_code&)) {
    timer.expires_after(std::chrono::milliseconds(ms));
    timer.async_wait([this, self = shared_from_this(), handler,
                      generation = supervision_generation_](const boost::system::error_code& ec) {
        // An expiry that was already queued when the supervision was cancelled counts nothing.
        if (generation != supervision_generation_) return;
        (this->*handler)(ec);
    });
}

// Looks at the timer's present expiry: an old expiry still queued when the timer was armed again
// finds a later time here and gets false.
bool WebSocketImpl::HasExpired(const boost::asio::steady_timer& timer) {
    return timer.expiry() <= std::chrono::steady_clock::now();
}

void WebSocketImpl::SetState(State state) {
    VESK_LOG(VERBOSE) << state_ << "->" << state;
    state_ = state;
}

// The stages share one timer, so starting a limit ends the previous one. The replaced handler
// still runs, with operation_aborted, and must test for it.
void WebSocketImpl::StartTimeoutCheckTimer(int ms, TimerHandler handler) {
    CancelTimeoutCheckTimer();
    try {
        stage_timer_.expires_after(std::chrono::milliseconds(ms));
        stage_timer_.async_wait(std::move(handler));
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "StartTimeoutCheckTimer error:" << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "StartTimeoutCheckTimer error, unkow exception ";
    }
}

// A handler whose time had already run out is not stopped by this and arrives without an error, so
// stage handlers need a check of their own, such as the claim in the TLS stage.
void WebSocketImpl::CancelTimeoutCheckTimer() {
    try {
        stage_timer_.cancel();
    } catch (const boost::system::system_error& e) {
        VESK_LOG(VERBOSE) << e.code();
    }
}

}  // namespace Vesk::Net

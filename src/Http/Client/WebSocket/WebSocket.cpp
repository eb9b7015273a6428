/*
 * Puts a thread check, a lock and an exception barrier between the host and the private object
 * behind d_. Start and StartSync create the transport, start the loop thread and run the
 * transport, in that order and under the api mutex. Setters only store values. On the work thread,
 * which is where callbacks run, calls that would block are refused and Send goes to the running
 * callback's own transport. In the guarded calls an exception ends as a log line and, where there
 * is a result, a failure value.
 */
#include "VeskNet/WebSocket.h"

#include <exception>

#include "Http/Client/WebSocket/WebSocketPrivate.h"
#include "log/LogLine.h"

namespace Vesk::Net {
namespace {

// Rethrows the exception in flight to sort it by type, so it may be called only from inside a
// catch block; elsewhere the bare throw would terminate the program. system_error derives from
// std::exception, so its handler has to stand first for the code to be logged.
void LogFailure(const char* call) {
    try {
        throw;
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << call << " error:" << e.code();
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << call << " error:" << e.what();
    } catch (...) {
        VESK_LOG(ERROR) << call << " error, unkow exception ";
    }
}

void LogRefusedInCallback(const char* call) {
    VESK_LOG(ERROR) << call
                    << " called inside a callback of the same WebSocket would wait for its own work thread, refused";
}

}  // namespace

WebSocket::WebSocket(const URL& url) : d_(new detail::WebSocketPrivate(url)) {}

WebSocket::~WebSocket() {
    // Close would be refused on this thread, so d_ is passed to Abandon and not deleted here. On
    // any other thread Close comes before the delete because it locks a mutex that lives inside
    // d_.
    if (d_->OnWorkThread()) {
        LogRefusedInCallback("~WebSocket");
        d_->Abandon();
        return;
    }
    Close();
    delete d_;
}

// The setters take no lock, so the host has to finish them before Start. A running transport works
// with its own copy of the settings and does not see a later change.
void WebSocket::SetReceiveMessageCallback(ReceiveMessageCallback callback) {
    d_->receive_callback = std::move(callback);
}
void WebSocket::SetErrorMessageCallback(ErrorMessageCallback callback) { d_->error_callback = std::move(callback); }
void WebSocket::SetReceiveMessageMaxSize(std::size_t size) { d_->receive_size = size; }
void WebSocket::SetWriteMessageMaxSize(std::size_t size) { d_->write_size = size; }
// Zero or less means no reconnection.
void WebSocket::SetAutoReconnectionInterval(int ms) { d_->settings.reconnect_interval = ms; }
void WebSocket::SetCustomeHeaders(const std::map<std::string, std::string>& headers) { d_->settings.headers = headers; }
// Used only when the ping interval is below 1.
void WebSocket::SetKeepAliveInterval(int ms) { d_->settings.keep_alive_interval = ms; }
void WebSocket::SetPingInterval(int ms) { d_->settings.ping_interval = ms; }
void WebSocket::SetPingTimeout(int ms) { d_->settings.ping_timeout = ms; }
void WebSocket::SetCloseTimeout(int ms) { d_->settings.close_timeout = ms; }
void WebSocket::SetVerifyPeer(bool verify) { d_->tls.verify_peer = verify; }
void WebSocket::SetRootCertificateFile(const std::string& path) { d_->tls.root_certificate_file = path; }

// True says that the attempt is under way, not that a connection exists; the outcome comes later
// through the error callback, ConnectionSuccess included.
bool WebSocket::Start() {
    // Inside a callback the object is started.
    if (d_->OnWorkThread()) return false;
    try {
        std::lock_guard<std::mutex> lock(d_->api_mutex);
        if (d_->transport || d_->loop_thread) return false;
        if (!d_->CreateTransport()) return false;
        d_->StartLoopThread();
        d_->RunTransport();
        return true;
    } catch (...) {
        LogFailure("WebSocket::Start");
        return false;
    }
}

// Returns the first outcome of the attempt. The api mutex stays locked during the wait, so a Close
// or Send from another thread blocks until that outcome is there.
WebSocket::Errors WebSocket::StartSync() {
    if (d_->OnWorkThread()) {
        LogRefusedInCallback("WebSocket::StartSync");
        return InvokeFunctionError;
    }
    try {
        std::lock_guard<std::mutex> lock(d_->api_mutex);
        if (d_->transport || d_->loop_thread) return InvokeFunctionError;
        if (!d_->CreateTransport()) return InvokeFunctionError;
        // Shared with the callback, so the answer's memory outlives this call if the callback is
        // still held by the transport.
        const auto answer = std::make_shared<SyncAnswer>();
        std::shared_ptr<WorkLoopWatch> watch = d_->transport->LoopWatch();
        // Held from before the loop thread starts until Wait takes it over.
        auto wait_lock = watch->Lock();
        d_->transport->SetStartResultCallback(
            [watch, answer](Errors code) { watch->Answer(*answer, static_cast<int>(code)); });
        d_->StartLoopThread();
        d_->RunTransport();
        // A work thread that ended without an answer leaves nothing to report.
        if (!watch->Wait(wait_lock, *answer)) return UnknownError;
        return static_cast<Errors>(answer->result);
    } catch (...) {
        LogFailure("WebSocket::StartSync");
        return InvokeFunctionError;
    }
}

bool WebSocket::Send(const std::string& message, DataType type) {
    try {
        // The work thread does not take the api mutex: its holder may be waiting for this very
        // thread, and may let go of the facade's transport meanwhile. The message goes to the
        // transport whose callback runs.
        if (d_->OnWorkThread()) {
            // Null when the work thread is not inside a callback. With no callback running, or one
            // of another owner's transport, the send returns false.
            WebSocketImpl* transport = WebSocketImpl::InHostCallback();
            return transport != nullptr && transport->Owner() == d_ && transport->Send(message, type, nullptr);
        }
        std::lock_guard<std::mutex> lock(d_->api_mutex);
        if (!d_->Started()) return false;
        return d_->transport->Send(message, type, nullptr);
    } catch (...) {
        LogFailure("WebSocket::Send");
        return false;
    }
}

bool WebSocket::SendSync(const std::string& message, DataType type) {
    if (d_->OnWorkThread()) {
        LogRefusedInCallback("WebSocket::SendSync");
        return false;
    }
    try {
        // Not a lock_guard, because the hand-over below unlocks it midway. If an exception comes
        // before that point, the destructor unlocks it.
        std::unique_lock<std::mutex> lock(d_->api_mutex);
        if (!d_->Started()) return false;
        // The wait holds the transport but not the api mutex, so a Close from another thread
        // can end it. The message is handed over under the mutex: a close comes after it.
        const std::shared_ptr<WebSocketImpl> transport = d_->transport;
        return transport->SendSync(message, type, [&lock] { lock.unlock(); });
    } catch (...) {
        LogFailure("WebSocket::SendSync");
        return false;
    }
}

void WebSocket::Close() {
    if (d_->OnWorkThread()) {
        LogRefusedInCallback("WebSocket::Close");
        return;
    }
    try {
        // CloseLocked counts on its caller to hold the api mutex.
        std::lock_guard<std::mutex> lock(d_->api_mutex);
        d_->CloseLocked();
    } catch (...) {
        LogFailure("WebSocket::Close");
    }
}

}  // namespace Vesk::Net

#include "Http/Client/WebSocket/WebSocketPrivate.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <string>

#include "Http/Client/WebSocket/WebSocketHttpImpl.h"
#include "Http/Common/FieldRules.h"
#include "log/LogLine.h"
#include "platform/ThreadId.h"

namespace Vesk::Net::detail {
namespace {

// Why the upgrade request of this URL and these fields could not be written safely.
const char* InvalidUpgradeRequest(const URL& url, const std::map<std::string, std::string>& headers) {
    if (HasLineBreakOrNul(url.GetHost())) return "the host holds CR, LF or NUL";
    if (HasLineBreakOrNul(url.GetContent())) return "the target holds CR, LF or NUL";
    for (const auto& [name, value] : headers) {
        if (!IsHttpToken(name)) return "a custom header name is not a token";
        if (HasLineBreakOrNul(value)) return "a custom header value holds CR, LF or NUL";
    }
    return nullptr;
}

}  // namespace

WebSocketPrivate::WebSocketPrivate(const URL& url) : url(url) {}

bool WebSocketPrivate::CreateTransport() {
    if (const char* reason = InvalidUpgradeRequest(url, settings.headers)) {
        VESK_LOG(ERROR) << "WebSocket start refused: " << reason;
        return false;
    }
    try {
        std::shared_ptr<WebSocketImpl> made;
        const std::string schema = url.GetSchema();
        if (schema == "wss" || schema == "https") {
            made = std::make_shared<WebSocketHttpsImpl>(io, tls);
        } else {
            made = std::make_shared<WebSocketHttpImpl>(io);
        }
        made->SetWriteMessageMaxSize(write_size);
        made->SetReceiveMessageMaxSize(receive_size);
        made->ApplySettings(settings);
        made->SetErrorCallback(error_callback);
        made->SetReceiveCallback(receive_callback);
        watch_ = std::make_shared<WorkLoopWatch>();
        made->SetWorkLoop(watch_, this);
        io.restart();
        transport = std::move(made);
        return true;
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "WebSocket transport cannot be set up, error: " << e.code();
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "WebSocket transport cannot be set up: " << e.what();
    }
    return false;
}

void WebSocketPrivate::StartLoopThread() {
    try {
        work_guard = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            io.get_executor());
        loop_thread = std::make_unique<std::thread>([this, watch = watch_] { LoopThreadBody(watch); });
    } catch (...) {
        // Nothing has been posted yet: the start is undone whole.
        work_guard.reset();
        transport.reset();
        throw;
    }
}

void WebSocketPrivate::RunTransport() {
    const std::string host = url.GetHost();
    const std::string port = std::to_string(url.GetHostPort());
    const std::string target = url.GetContent();
    transport->Run(host.c_str(), port.c_str(), target.c_str());
}

void WebSocketPrivate::LoopThreadBody(const std::shared_ptr<WorkLoopWatch>& watch) {
    work_thread_id = std::this_thread::get_id();
    const unsigned long id = Platform::CurrentThreadId();
    const void* self = this;
    VESK_LOG(VERBOSE) << "WebSocket[" << self << "] work thread[" << id << "] start";
    try {
        io.run();
        VESK_LOG(VERBOSE) << "WebSocket[" << self << "] work thread[" << id << "] will stop";
    } catch (const boost::system::system_error& e) {
        VESK_LOG(ERROR) << "WebSocket[" << self << "] work thread[" << id << "] exit abnormally, " << e.code();
    } catch (...) {
        VESK_LOG(ERROR) << "Raise Exception, unkow exception ";
    }
    // Whoever still waits for this thread gets its answer now.
    watch->End();
    if (abandoned_) {
        // The host's thread may still be on its way out of a call that started the loop or
        // handed it work (Start() returns after the loop began): the object goes once it is out.
        { std::lock_guard<std::mutex> callers_gone(api_mutex); }
        delete this;
    }
}

void WebSocketPrivate::CloseLocked() {
    if (!Started()) return;
    if (!watch_->Ended()) transport->Close();
    transport.reset();
    work_guard.reset();
    io.stop();
    if (loop_thread->joinable()) loop_thread->join();
    loop_thread.reset();
    work_thread_id = std::thread::id();
}

void WebSocketPrivate::Abandon() {
    abandoned_ = true;
    if (loop_thread) loop_thread->detach();
    auto finish = [this] {
        work_guard.reset();
        io.stop();
    };
    if (transport) {
        transport->BeginClose(finish);
        transport.reset();
    } else {
        boost::asio::post(io, finish);
    }
}

}  // namespace Vesk::Net::detail

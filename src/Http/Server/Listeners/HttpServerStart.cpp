#include <exception>
#include <memory>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include "Http/Server/Listeners/HttpListener.h"
#include "Http/Server/Calls/HttpServerInternal.h"
#include "Http/Server/Listeners/HttpsListener.h"
#include "Http/Server/Calls/RunningServer.h"
#include "Http/Server/Listeners/ServerCertificate.h"
#include "Http/Server/Listeners/ServerContexts.h"
#include "Http/Server/Calls/ServerState.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// kind: "http" or "https", the word of the start's log lines.
bool ParseAddress(const char* kind, const std::string& text, net::ip::address& address) {
    boost::system::error_code error;
    const auto v6 = net::ip::make_address_v6(text, error);
    if (!error) {
        address = v6;
        return true;
    }
    const auto v4 = net::ip::make_address_v4(text, error);
    if (error) {
        // No name is looked up; "localhost" is the usual first try.
        VESK_LOG(ERROR) << "start " << kind << " server failed, address \"" << text
                        << "\" is not a numeric IPv4 or IPv6 address";
        return false;
    }
    address = v4;
    return true;
}

}  // namespace

int HttpServerInternal::HttpStart(std::string ip, unsigned short port, HttpServerCallBack callback, bool bigBody) {
    net::ip::address address;
    if (!ParseAddress("http", ip, address)) return 1;
    const tcp::endpoint endpoint(address, port);
    auto contexts = std::make_shared<ServerContexts>(kThreadCount);
    auto state = std::make_shared<ServerState>(HttpListenerCommon::KeyOf(endpoint));
    auto listener = std::make_shared<HttpListener>(contexts, state, endpoint);
    // The failed step and its error are logged by the listener.
    if (listener->Init() != 0) {
        VESK_LOG(ERROR) << "start http server failed, cannot listen on " << ip << " port " << port;
        return 1;
    }
    listener->SetBigBodyMode(bigBody);
    if (!listener->IsOpen()) {
        VESK_LOG(ERROR) << "start http server failed, the listening socket on " << ip << " port " << port
                        << " is not open";
        return 1;
    }
    return Run("http", ip, port, contexts, state, listener, callback);
}

int HttpServerInternal::HttpsStart(std::string ip, unsigned short port, HttpsServer settings,
                                   HttpServerCallBack callback) {
    net::ip::address address;
    if (!ParseAddress("https", ip, address)) return 1;
    auto contexts = std::make_shared<ServerContexts>(kThreadCount);
    auto tlsContext = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
    bool loaded = false;
    try {
        loaded = load_server_certificate(*tlsContext, settings.certFile, settings.keyFile);
    } catch (const std::exception& e) {
        // Only the built-in Diffie-Hellman parameters can throw here, which cannot fail to load.
        VESK_LOG(ERROR) << "load cert failed:" << e.what();
    }
    if (!loaded) {
        // An empty path is refused before any file is read, so no line above says why.
        if (settings.certFile.empty()) {
            VESK_LOG(ERROR) << "start https server failed, the certificate file path is empty";
        } else if (settings.keyFile.empty()) {
            VESK_LOG(ERROR) << "start https server failed, the private key file path is empty";
        }
        VESK_LOG(ERROR) << "start https server failed, load cert failed";
        return 4;
    }
    const tcp::endpoint endpoint(address, port);
    auto state = std::make_shared<ServerState>(HttpListenerCommon::KeyOf(endpoint));
    auto listener = std::make_shared<HttpsListener>(contexts, state, tlsContext, endpoint);
    if (const int failed = listener->Init()) {
        VESK_LOG(ERROR) << "start https server failed, cannot listen on " << ip << " port " << port;
        return failed;
    }
    if (!listener->IsOpen()) {
        VESK_LOG(ERROR) << "start https server failed, the listening socket on " << ip << " port " << port
                        << " is not open";
        return 6;
    }
    return Run("https", ip, port, contexts, state, listener, callback);
}

int HttpServerInternal::Run(const char* kind, const std::string& ip, unsigned short port,
                            const std::shared_ptr<ServerContexts>& contexts, const std::shared_ptr<ServerState>& state,
                            const std::shared_ptr<HttpListenerCommon>& listener, HttpServerCallBack callback) {
    const std::string key = MakeKey(ip, port);
    auto server = std::make_shared<RunningServer>(contexts, state, listener);
    // Registered before anything is accepted: a refused start (the key runs already) closes only
    // its own acceptor and leaves the running server, its callback and its sessions alone.
    if (!AddServer(key, server)) {
        std::shared_ptr<RunningServer> registered;
        if (FindServerByKey(registered, key)) {
            VESK_LOG(ERROR) << "start " << kind << " server failed, a server is already registered for " << ip
                            << " port " << port;
        } else {
            VESK_LOG(ERROR) << "start " << kind << " server failed, " << kMaxServers << " servers run already";
        }
        return 1;
    }
    listener->MarkRegistered();
    // The callback is in place before the first accept, so every session finds it.
    SetHttpCallBack(key, callback);
    state->callback.store(callback);
    // The threads could not be made (the accepting thread, logged, or the server's): the
    // registration is undone, unless a stop of this key came first, when the start itself
    // succeeded.
    if (!listener->DoAccept() || !server->Launch()) {
        std::shared_ptr<RunningServer> registered;
        if (FindServerByKey(registered, key) && registered == server) {
            EraseHttpCallBack(key);
            EraseWsCallBack(key);
            RemoveServer(key, server.get());
            server->Stop();
            return 1;
        }
    }
    return 0;
}

int HttpServerInternal::StartHttpServer(const std::string& ip, unsigned short port, HttpServerCallBack callback,
                                        bool bigBody) {
    return HttpStart(ip, port, callback, bigBody);
}

int HttpServerInternal::StartHttpsServer(const std::string& ip, unsigned short port, const HttpsServer& settings,
                                         HttpServerCallBack callback) {
    if (settings.certFlag1 || settings.certFlag2 || settings.certFlag3) {
        VESK_LOG(ERROR) << "start https server failed, cert file not support";
        return 1;
    }
    return HttpsStart(ip, port, settings, callback);
}

void HttpServerInternal::StopServer(const std::string& key, const std::shared_ptr<RunningServer>& server) {
    // Begin the stop first, so no further handler of this server runs and nothing more reaches
    // the host, then drop its callbacks and registration; the wait for its threads runs with no
    // registry lock held.
    server->BeginStop();
    EraseHttpCallBack(key);
    EraseWsCallBack(key);
    RemoveServer(key, server.get());
    server->Stop();
}

int HttpServerInternal::StopServerByHandle(long handle) {
    std::shared_ptr<RunningServer> server;
    std::string key;
    if (!FindServerByHandle(server, key, handle)) {
        VESK_LOG(WARNING) << "stop server: no server has handle " << handle << ", nothing stopped";
        return 0;
    }
    StopServer(key, server);
    return 0;
}

int HttpServerInternal::StopServerByAddress(const std::string& ip, unsigned short port) {
    const std::string key = MakeKey(ip, port);
    std::shared_ptr<RunningServer> server;
    if (!FindServerByKey(server, key)) {
        VESK_LOG(WARNING) << "stop server: no server is registered for " << ip << " port " << port
                          << ", nothing stopped";
        return 0;
    }
    StopServer(key, server);
    return 0;
}

}  // namespace Vesk::Net

// A host program for the HTTP server: answers every request with its method, path, query and
// body, or, with --fixed, with a small fixed body (the benchmark target), or, with --big-body,
// runs the server in big-body mode and answers each request with the number of body bytes it
// received, once the last of them has arrived; with --https it serves HTTPS with the
// certificate and private key of the PEM files given. Runs until SIGINT or SIGTERM.
//
//   http_echo_server ADDRESS PORT [--fixed | --big-body] [--https CERT KEY]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <pthread.h>

#include "VeskNet/HttpServer.h"

namespace {

const char kFixedBody[] = "Hello, World!";

void FixedReply(long sessionId, Vesk::Net::HttpServerRecv&) {
    static const Vesk::Net::HttpResponse response = [] {
        Vesk::Net::HttpResponse r;
        r.status = 200;
        r.contentType = "text/plain";
        return r;
    }();
    Vesk::Net::HttpServerAsyncSend(sessionId, response, sizeof(kFixedBody) - 1, kFixedBody);
}

void EchoReply(long sessionId, Vesk::Net::HttpServerRecv& request) {
    std::string text = "method=" + request.method + "\npath=" + request.path + "\nquery=" + request.query + "\nbody=";
    if (request.body != nullptr) text.append(request.body, request.bodyLen);
    text += "\n";
    Vesk::Net::HttpResponse response;
    response.status = 200;
    response.contentType = "text/plain";
    Vesk::Net::HttpServerAsyncSend(sessionId, response, text.size(), text.data());
}

// Body bytes received so far, by session; a session's callbacks come one at a time, those of
// different sessions on different threads.
std::mutex receivedMutex;
std::map<long, unsigned long long> received;

void CountReply(long sessionId, Vesk::Net::HttpServerRecv& request) {
    unsigned long long total = 0;
    {
        std::lock_guard<std::mutex> lock(receivedMutex);
        total = received[sessionId] += request.bodyLen;
        // -1: more pieces follow; 1: the body was not read to its end and the session is gone.
        if (request.status != -1) received.erase(sessionId);
    }
    if (request.status == -1 || request.status == 1) return;
    const std::string text = "received=" + std::to_string(total) + "\n";
    Vesk::Net::HttpResponse response;
    response.status = 200;
    response.contentType = "text/plain";
    Vesk::Net::HttpServerAsyncSend(sessionId, response, text.size(), text.data());
}

}  // namespace

int main(int argc, char** argv) {
    const auto usage = [&] {
        std::fprintf(stderr, "usage: %s ADDRESS PORT [--fixed | --big-body] [--https CERT KEY]\n", argv[0]);
        return 2;
    };
    if (argc < 3) return usage();
    const std::string address = argv[1];
    const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
    bool fixed = false;
    bool bigBody = false;
    bool https = false;
    Vesk::Net::HttpsServer tls;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fixed") == 0) {
            fixed = true;
        } else if (std::strcmp(argv[i], "--big-body") == 0) {
            bigBody = true;
        } else if (std::strcmp(argv[i], "--https") == 0 && i + 2 < argc) {
            https = true;
            tls.certFile = argv[++i];
            tls.keyFile = argv[++i];
        } else {
            return usage();
        }
    }
    // HTTPS servers have no big-body mode.
    if ((fixed && bigBody) || (bigBody && https)) return usage();

    // The server's threads inherit the blocked signals, so only the wait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    long handle = 0;
    const auto callback = bigBody ? CountReply : fixed ? FixedReply : EchoReply;
    const int result = https     ? Vesk::Net::CHttpServer::StartHttpsServer(handle, address, port, tls, callback)
                       : bigBody ? Vesk::Net::CHttpServer::StartHttpServer(handle, address, port, callback, true)
                                 : Vesk::Net::CHttpServer::StartHttpServer(handle, address, port, callback);
    if (result != 0) {
        std::fprintf(stderr, "start failed: %d\n", result);
        return 1;
    }
    std::printf("listening on %s:%u (handle %ld)\n", address.c_str(), port, handle);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    Vesk::Net::CHttpServer::StopServer(handle);
    return 0;
}

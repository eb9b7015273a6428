// A host program for the HTTP server: answers every request with its method, path, query and
// body, or, with --fixed, with a small fixed body (the benchmark target). Runs until SIGINT or
// SIGTERM.
//
//   http_echo_server ADDRESS PORT [--fixed]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT [--fixed]\n", argv[0]);
        return 2;
    }
    const std::string address = argv[1];
    const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
    const bool fixed = argc > 3 && std::strcmp(argv[3], "--fixed") == 0;

    // The server's threads inherit the blocked signals, so only the wait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    long handle = 0;
    const int result = Vesk::Net::CHttpServer::StartHttpServer(handle, address, port, fixed ? FixedReply : EchoReply);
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

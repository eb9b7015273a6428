// A WebSocket echo server on the embedded HTTP server: every text or binary message a client
// sends comes back to it, sent from inside the callback (the send then only queues the message
// on the session's thread). Plain HTTP requests get a short text reply. Each session is known by
// its id; the callback prints when one opens and closes.
//   websocket_echo_server IP PORT        (stop it with Ctrl-C; try it with
//   python3 -m websockets ws://IP:PORT/echo)
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "VeskNet/HttpServer.h"

using namespace Vesk::Net;

namespace {

// Ordinary requests: a reply saying where to connect.
void OnRequest(long session, HttpServerRecv&) {
    static const std::string text = "connect with a WebSocket client\n";
    HttpResponse response;
    response.status = 200;
    response.contentType = "text/plain";
    HttpServerAsyncSend(session, response, text.size(), text.data());
}

// Runs on one of the server's threads. The record's bytes belong to the library and are gone
// when the callback returns; the send copies them.
void OnWebSocket(long session, const WebsocketRecv& message) {
    switch (message.type) {
        case WsMsgOpened: {
            std::string ip;
            GetWebSocketClientIp(ip, session);
            std::printf("session %ld opened from %s, target \"%s\"\n", session, ip.c_str(), message.target.c_str());
            break;
        }
        case WsMsgText:
        case WsMsgBinary:
            if (SendWebSocketMsg(session, message.type, message.data, message.dataLen, false) != 0) {
                std::printf("session %ld: echo failed\n", session);
            }
            break;
        case WsMsgClosed:
            std::printf("session %ld closed\n", session);
            break;
        default:
            break;
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IP PORT\n", argv[0]);
        return 2;
    }
    // Blocked before any thread starts, so that only the wait below takes Ctrl-C or SIGTERM.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    long handle = 0;
    const int started =
        CHttpServer::StartHttpServer(handle, argv[1], static_cast<unsigned short>(std::atoi(argv[2])), &OnRequest);
    if (started != 0) {
        std::fprintf(stderr, "start failed: %d\n", started);
        return 1;
    }
    // Sessions made from now on report to this callback.
    CHttpServer::SetWebSocketServerCallBack(handle, &OnWebSocket);
    std::printf("listening on %s:%s, server %ld\n", argv[1], argv[2], handle);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    CHttpServer::StopServer(handle);
    return 0;
}

// A framed TCP round trip: a server that answers each message in upper case, and one client call.
//   framed_tcp PORT MESSAGE
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VeskNet/SyncTcp.h"

using namespace Vesk::Net;

// Runs on one of the server's threads; the reply is written when it returns.
void Answer(long, SyncTcpServerReply& reply, const SyncTcpServerRecv& request, void*) {
    reply.type = request.head.type;
    reply.data = request.data;
    for (char& c : reply.data) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT MESSAGE\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const long server = SyncTcpStartServer("127.0.0.1", port, &Answer, nullptr);
    if (server < 0) return 1;

    SyncTcpClientSendInfo request;
    request.type = 7;
    request.data = argv[2];
    TcpClientConnectParam where;
    where.ip = "127.0.0.1";
    where.port = port;
    where.connectTimeout = 2000;
    where.sendTimeout = 2000;
    where.recvTimeout = 5000;
    SyncTcpClientReplyInfo reply;
    // 0, a small negative code or a Windows error number (10061: refused); see SyncTcp.h.
    const int result = SyncTcpClientSend(reply, request, where);
    SyncTcpStopServer(server);
    if (result != 0) {
        std::fprintf(stderr, "exchange failed: %d\n", result);
        return 1;
    }
    std::printf("reply: %s\n", reply.data.c_str());
    return 0;
}

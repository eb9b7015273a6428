// The server's calls leave the shared object under their own names, and nothing of the
// implementation does.
#include <gtest/gtest.h>

#include <sstream>

#include "support/Peer.h"

namespace {

std::vector<std::string> ExportedSymbols() {
    int status = -1;
    const std::string listing = VeskTest::RunCommand({"nm", "-DC", "--defined-only", VESKNET_SHARED_LIBRARY}, &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> names;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second != std::string::npos) names.push_back(line.substr(second + 1));
    }
    return names;
}

}  // namespace

TEST(HttpServerExports, CallFamilyIsExported) {
    const auto names = ExportedSymbols();
    auto exported = [&](const std::string& prefix) {
        for (const auto& name : names) {
            if (name.rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    for (const char* call :
         {"StartHttpServer(long&", "StartHttpsServer(long&", "StopServer(long)", "SetWebSocketServerCallBack(long",
          "SetWebSocketServerPingInfo(int, int)", "GetHandleBySession(long&, long, int)", "HttpServerAsyncSend(long",
          "HttpServerSyncSend(long", "HttpServerSyncSendBigRsp(long", "HttpServerSyncChunkRsp(long",
          "HttpServerResponseTransmission(long", "CloseHttpLink(long)", "SendWebSocketMsg(long", "CloseWebSocket(long)",
          "GetWebSocketClientIp(std::", "GetWebSocketLocalEndpoint(std::"}) {
        EXPECT_TRUE(exported(std::string("Vesk::Net::CHttpServer::") + call)) << call;
    }
    for (const char* twin : {"StartHttpServer(std::", "StartHttpsServer(std::", "StopServer(std::",
                             "SetWebSocketServerCallBack(std::", "HttpServerAsyncSend(long", "HttpServerSyncSend(long",
                             "CloseHttpLink(long)", "SendWebSocketMsg(long", "CloseWebSocket(long)",
                             "GetWebSocketClientIp(std::", "GetWebSocketLocalEndpoint(std::"}) {
        EXPECT_TRUE(exported(std::string("Vesk::Net::") + twin)) << twin;
    }
    for (const auto& name : names) {
        for (const char* hidden : {"HttpServerInternal", "CHttpSession", "HttpListener", "SessionRegistry",
                                   "RunningServer", "UrlDecode", "FillHttpServerRecv", "HttpFail"}) {
            EXPECT_EQ(name.find(hidden), std::string::npos) << name;
        }
    }
}

// The server's calls leave the shared object under their own names, and nothing of the
// implementation does.
#include <gtest/gtest.h>

#include "support/Exports.h"

using VeskTest::ExportedSymbols;

// Compares the readable names of the exported symbols with two lists that must be present and one
// that must be absent.
TEST(HttpServerExports, CallFamilyIsExported) {
    const auto names = ExportedSymbols();
    auto exported = [&](const std::string& prefix) { return VeskTest::IsExported(names, prefix); };
    // Each prefix runs into the first parameter, which tells overloads apart:
    // "StartHttpServer(long&" is the member that returns a handle, "StartHttpServer(std::" the
    // free function below.
    for (const char* call :
         {"StartHttpServer(long&", "StartHttpsServer(long&", "StopServer(long)", "SetWebSocketServerCallBack(long",
          "SetWebSocketServerPingInfo(int, int)", "GetHandleBySession(long&, long, int)", "HttpServerAsyncSend(long",
          "HttpServerSyncSend(long", "HttpServerSyncSendBigRsp(long", "HttpServerSyncChunkRsp(long",
          "HttpServerResponseTransmission(long", "CloseHttpLink(long)", "SendWebSocketMsg(long", "CloseWebSocket(long)",
          "GetWebSocketClientIp(std::", "GetWebSocketLocalEndpoint(std::"}) {
        EXPECT_TRUE(exported(std::string("Vesk::Net::CHttpServer::") + call)) << call;
    }
    // The free functions that manage a server take a string where the members take a handle; those
    // for one session take its id in both families.
    for (const char* twin :
         {"StartHttpServer(std::", "StartHttpsServer(std::", "StopServer(std::", "SetWebSocketServerCallBack(std::",
          "HttpServerAsyncSend(long", "HttpServerSyncSend(long", "CloseHttpLink(long)", "SendWebSocketMsg(long",
          "CloseWebSocket(long)", "GetWebSocketClientIp(std::", "GetWebSocketLocalEndpoint(std::"}) {
        EXPECT_TRUE(exported(std::string("Vesk::Net::") + twin)) << twin;
    }
    for (const auto& name : names) {
        for (const char* hidden : {"HttpServerInternal", "CHttpSession", "HttpListener", "SessionRegistry",
                                   "RunningServer", "UrlDecode", "FillHttpServerRecv", "HttpFail"}) {
            // Looks anywhere in the name, so an internal type that appears only as a parameter of
            // an exported function is caught too.
            EXPECT_EQ(name.find(hidden), std::string::npos) << name;
        }
    }
}

// The WebSocket client's API leaves the shared object; its internals do not.
#include <gtest/gtest.h>

#include "support/Exports.h"

TEST(WebSocketExports, ApiIsExportedAndInternalsAreNot) {
    const auto names = VeskTest::ExportedSymbols();
    // Demangled names, each with its parameter types where these are short. Entries that stop at
    // the opening parenthesis leave out longer library types. A changed parameter, such as int
    // becoming long, therefore needs a change here too.
    const char* exported[] = {
        "Vesk::Net::WebSocket::WebSocket(Vesk::Net::URL const&)",
        "Vesk::Net::WebSocket::~WebSocket()",
        "Vesk::Net::WebSocket::SetReceiveMessageCallback(",
        "Vesk::Net::WebSocket::SetErrorMessageCallback(",
        "Vesk::Net::WebSocket::SetReceiveMessageMaxSize(unsigned long)",
        "Vesk::Net::WebSocket::SetWriteMessageMaxSize(unsigned long)",
        "Vesk::Net::WebSocket::SetAutoReconnectionInterval(int)",
        "Vesk::Net::WebSocket::SetCustomeHeaders(",
        "Vesk::Net::WebSocket::SetKeepAliveInterval(int)",
        "Vesk::Net::WebSocket::SetPingInterval(int)",
        "Vesk::Net::WebSocket::SetPingTimeout(int)",
        "Vesk::Net::WebSocket::SetCloseTimeout(int)",
        "Vesk::Net::WebSocket::SetVerifyPeer(bool)",
        "Vesk::Net::WebSocket::SetRootCertificateFile(",
        "Vesk::Net::WebSocket::Start()",
        "Vesk::Net::WebSocket::StartSync()",
        "Vesk::Net::WebSocket::Send(",
        "Vesk::Net::WebSocket::SendSync(",
        "Vesk::Net::WebSocket::Close()",
        "Vesk::Net::operator<<(std::ostream&, Vesk::Net::WebSocket::Errors)",
    };
    for (const char* name : exported) EXPECT_TRUE(VeskTest::IsExported(names, name)) << name;
    const char* hidden[] = {"WebSocketImpl",    "WebSocketBase", "WebSocketHttpImpl", "WebSocketHttpsImpl",
                            "WebSocketPrivate", "WorkLoopWatch", "PrepareTlsPeerName"};
    // Searches for each name anywhere in the symbol, so a function that merely takes an internal
    // type as a parameter fails as well, and so does a type's vtable. WebSocketHttpImpl needs its
    // own entry because "WebSocketImpl" is not part of that name.
    for (const auto& listed : names) {
        for (const char* name : hidden) EXPECT_EQ(listed.find(name), std::string::npos) << listed;
    }
}

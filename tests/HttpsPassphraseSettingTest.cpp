// The server key pass phrase taken from the environment: this program sets it before the library
// first reads it, as a host's environment would.
#include "HttpsServerTestUtil.h"

#include <cstdlib>

using namespace ServerTest;

namespace {

// Set while the program's globals are initialised, so before main runs a test that could start a
// server. The 1 overwrites a value already in the environment.
const bool kPassphraseSet = ::setenv("VESKNET_SERVER_KEY_PASSPHRASE", "quince tree", 1) == 0;

// Stops only a server that did start, so a refused start leaves nothing to undo.
int StartAndStop(const std::string& keyFile) {
    long handle = 0;
    const int result = CHttpServer::StartHttpsServer(handle, "127.0.0.1", VeskTest::FreePort(),
                                                     TlsSettings("server.crt", keyFile), &Recorder::Callback);
    if (result == 0) CHttpServer::StopServer(handle);
    return result;
}

}  // namespace

TEST(HttpsPassphraseSetting, EnvironmentReplacesTheDefault) {
    ASSERT_TRUE(kPassphraseSet);
    ASSERT_TRUE(Pki().ok()) << Pki().error();
    for (const auto& [name, phrase] :
         std::vector<std::pair<std::string, std::string>>{{"set.key", "quince tree"}, {"plum.key", "plum"}}) {
        int status = -1;
        VeskTest::RunCommand({"openssl", "pkcs8", "-topk8", "-in", Pki().File("server.key"), "-out", Pki().File(name),
                              "-passout", "pass:" + phrase},
                             &status);
        ASSERT_EQ(status, 0);
    }
    VeskTest::LogCapture log;
    EXPECT_EQ(StartAndStop("set.key"), 0);
    // The environment's phrase has taken the place of "plum", so this key fails to load with 4,
    // while the unencrypted server.key needs no phrase and still starts.
    EXPECT_EQ(StartAndStop("plum.key"), 4);
    EXPECT_EQ(StartAndStop("server.key"), 0);
    EXPECT_FALSE(log.Contains("quince"));
}

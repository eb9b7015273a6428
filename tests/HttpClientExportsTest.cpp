// The HTTP client's API leaves the shared object; its internals do not.
#include <gtest/gtest.h>

#include "support/Exports.h"

// Takes the symbol list of the shared object once and checks it from both sides: the entries of
// the public API must be found in it, and no symbol may contain the name of an internal class or
// function. A new public method needs an entry in the first list, a new internal one in the
// second.
TEST(HttpClientExports, ApiIsExportedAndInternalsAreNot) {
    const auto names = VeskTest::ExportedSymbols();
    // Entries stop at the opening bracket or at "std::", because the full spelling of a standard
    // string type differs between library settings.
    const char* exported[] = {
        "Vesk::Net::CHttpClientRequest::CHttpClientRequest(std::",
        "Vesk::Net::CHttpClientRequest::CHttpClientRequest()",
        "Vesk::Net::CHttpClientRequest::~CHttpClientRequest()",
        "Vesk::Net::CHttpClientRequest::SetMethod(",
        "Vesk::Net::CHttpClientRequest::SetURL(",
        "Vesk::Net::CHttpClientRequest::SetContentType(",
        "Vesk::Net::CHttpClientRequest::AddHeaderField(",
        "Vesk::Net::CHttpClientRequest::IsHeaderExist(",
        "Vesk::Net::CHttpClientRequest::SetData(",
        "Vesk::Net::CHttpClientRequest::SetConnectionTimeout(int)",
        "Vesk::Net::CHttpClientRequest::SetSendTimeout(int)",
        "Vesk::Net::CHttpClientRequest::SetReceiveTimeout(int)",
        "Vesk::Net::CHttpClientRequest::EnableCertVerify()",
        "Vesk::Net::CHttpClientRequest::SetRootCertPath(",
        "Vesk::Net::CHttpClientResponse::CHttpClientResponse()",
        "Vesk::Net::CHttpClientResponse::GetStatusCode() const",
        "Vesk::Net::CHttpClientResponse::GetHeaderField(std::",
        "Vesk::Net::CHttpClientResponse::GetAllHeaders(",
        "Vesk::Net::CHttpClientResponse::GetContentLength() const",
        "Vesk::Net::CHttpClientResponse::GetResponseData(",
        "Vesk::Net::HttpClient::HttpClient()",
        "Vesk::Net::HttpClient::~HttpClient()",
        "Vesk::Net::HttpClient::SendRequest(",
        "Vesk::Net::HttpClient::Send(",
        "Vesk::Net::HttpClient::SendForBigRsp(",
        "Vesk::Net::HttpClient::TransferResponse2Str(",
        "Vesk::Net::operator<<(std::ostream&, Vesk::Net::HttpClient::Error const&)",
    };
    for (const char* name : exported) EXPECT_TRUE(VeskTest::IsExported(names, name)) << name;
    // Matched as substrings, so "ClientConnection" also covers longer names that contain it. The
    // "::" after CHttpClientPrivate limits that entry to members: a signature that merely mentions
    // a pointer to the class is allowed.
    const char* hidden[] = {"ClientConnection",  "HttpsClientConnection", "TimedSocket",      "CHttpClientPrivate::",
                            "ToHttpClientError", "SystemCertStore",       "BigResponseReader"};
    for (const auto& listed : names) {
        for (const char* name : hidden) EXPECT_EQ(listed.find(name), std::string::npos) << listed;
    }
}

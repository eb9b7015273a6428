// The mail sender's API leaves the shared object; its helpers and libcurl do not.
#include <gtest/gtest.h>

#include "support/Exports.h"

TEST(SmtpExports, ApiIsExportedAndInternalsAreNot) {
    // The symbols are compared in demangled form, so the names below are C++ declarations.
    const auto names = VeskTest::ExportedSymbols();
    // Several entries stop at the opening bracket and leave the parameters open. Both
    // AddAttachment overloads are written out in full, because the bare name would be satisfied by
    // either of them alone.
    const char* exported[] = {
        "Vesk::Net::CSmtpSendMail::CSmtpSendMail(std::",
        "Vesk::Net::CSmtpSendMail::CSmtpSendMail(Vesk::Net::CSmtpSendMail const&)",
        "Vesk::Net::CSmtpSendMail::operator=(Vesk::Net::CSmtpSendMail const&)",
        "Vesk::Net::CSmtpSendMail::~CSmtpSendMail()",
        "Vesk::Net::CSmtpSendMail::SetAuthEnable(bool)",
        "Vesk::Net::CSmtpSendMail::SetMailEncryptMode(Vesk::Net::EncryptMode)",
        "Vesk::Net::CSmtpSendMail::SetSmtpServer(",
        "Vesk::Net::CSmtpSendMail::SetSendName(",
        "Vesk::Net::CSmtpSendMail::SetSendMail(",
        "Vesk::Net::CSmtpSendMail::AddRecvMail(",
        "Vesk::Net::CSmtpSendMail::AddCCRecvMail(",
        "Vesk::Net::CSmtpSendMail::AddBCCRecvMail(",
        "Vesk::Net::CSmtpSendMail::SetSubject(",
        "Vesk::Net::CSmtpSendMail::SetBodyContent(",
        "Vesk::Net::CSmtpSendMail::AddAttachment(std::__cxx11::basic_string<char, std::char_traits<char>, "
        "std::allocator<char> > const&)",
        "Vesk::Net::CSmtpSendMail::AddAttachment(std::__cxx11::basic_string<char, std::char_traits<char>, "
        "std::allocator<char> > const&, char const*, unsigned int)",
        "Vesk::Net::CSmtpSendMail::SetTimeout(int, int)",
        "Vesk::Net::CSmtpSendMail::GetLastError() const",
        "Vesk::Net::CSmtpSendMail::SendMail()",
    };
    for (const char* name : exported) EXPECT_TRUE(VeskTest::IsExported(names, name)) << name;
    // These are looked for anywhere in a symbol, not just at its start. "curl_" thus covers each
    // libcurl function with that prefix, and a helper is found whatever namespace or class stands
    // before its name.
    const char* hidden[] = {"EncodedWords", "HasLineBreakOrNul", "PrintOut", "curl_"};
    for (const auto& listed : names) {
        // Prints the exported symbol itself, which tells more than the fragment it contains.
        for (const char* name : hidden) EXPECT_EQ(listed.find(name), std::string::npos) << listed;
    }
}

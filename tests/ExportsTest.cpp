/*
 * Checks the shared library from outside: first that its exported names stay within the allowed
 * namespaces, then that each expected function is among them, and last that a program can load it
 * and call one. The first two tests work on demangled names from ExportedSymbols. The last one
 * uses a mangled name, which is what the dynamic loader looks up.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "support/Exports.h"

namespace {

using VeskTest::ExportedSymbols;
using VeskTest::IsExported;

TEST(Exports, OnlyTheLibraryApiLeavesTheSharedObject) {
    const auto names = ExportedSymbols();
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        // rfind with position 0 can match only at the start, so each test is a prefix test. Type
        // information and vtables demangle with words in front of the namespace and need prefixes
        // of their own.
        const bool ours = name.rfind("Vesk::", 0) == 0 || name.rfind("kre::", 0) == 0 ||
                          name.rfind("typeinfo for Vesk::", 0) == 0 || name.rfind("typeinfo name for Vesk::", 0) == 0 ||
                          name.rfind("vtable for Vesk::", 0) == 0 || name.rfind("VTT for Vesk::", 0) == 0;
        EXPECT_TRUE(ours) << name;
        // Searched for anywhere in the name, since a function in Vesk:: may still carry a boost
        // type in its parameters or template arguments.
        EXPECT_EQ(name.find("boost::"), std::string::npos) << name;
        // These names begin with "Vesk::" and so pass the prefix test above; they need their own
        // check.
        EXPECT_EQ(name.find("Vesk::Platform::"), std::string::npos) << name;
    }
}

TEST(Exports, UrlAndEscapingApi) {
    const auto names = ExportedSymbols();
    // Each entry stops where the spelling is certain. "GetHost[" ends at the bracket of the ABI
    // tag that GCC adds to functions returning std::string, which also keeps GetHostPort from
    // matching it. Constructors run on into the parameter types to tell the overloads apart.
    const char* expected[] = {
        "Vesk::Net::EscapeQueryParamValue(",
        "Vesk::Net::EscapeUrlEncodedData(",
        "Vesk::Net::EscapePath(",
        "Vesk::Net::EscapeNonASCII(",
        "Vesk::Net::UnescapeURLComponent(std::__cxx11::basic_string<char,",
        "Vesk::Net::UnescapeURLComponent(std::__cxx11::basic_string<wchar_t,",
        "Vesk::Net::UnescapeRule::operator=(Vesk::Net::UnescapeRule const&)",
        "Vesk::Net::UnescapeRule::operator=(Vesk::Net::UnescapeRule&&)",
        "kre::kre_string::operator=(kre::kre_string const&)",
        "kre::kre_string::operator=(kre::kre_string&&)",
        "Vesk::Net::URL::URL()",
        "Vesk::Net::URL::URL(std::",
        "Vesk::Net::URL::URL(Vesk::Net::URL const&)",
        "Vesk::Net::URL::URL(Vesk::Net::URL&&)",
        "Vesk::Net::URL::~URL()",
        "Vesk::Net::URL::operator=(Vesk::Net::URL const&)",
        "Vesk::Net::URL::operator=(Vesk::Net::URL&&)",
        "Vesk::Net::URL::operator==(",
        "Vesk::Net::URL::operator!=(",
        "Vesk::Net::URL::ParseURLFromStdString(",
        "Vesk::Net::URL::FromStdString(",
        "Vesk::Net::URL::ParseCompatDovrinUtilURL(",
        "Vesk::Net::URL::ToStdString",
        "Vesk::Net::URL::GetQueryParamsString",
        "Vesk::Net::URL::GetContent",
        "Vesk::Net::URL::GetSchema",
        "Vesk::Net::URL::SetSchema(",
        "Vesk::Net::URL::IsSameSchema(",
        "Vesk::Net::URL::GetHost[",
        "Vesk::Net::URL::SetHost(",
        "Vesk::Net::URL::IsSameHost(",
        "Vesk::Net::URL::GetHostPort()",
        "Vesk::Net::URL::SetHostPort(",
        "Vesk::Net::URL::IsSamePort(",
        "Vesk::Net::URL::IsSameOrigin(",
        "Vesk::Net::URL::IsValid()",
        "Vesk::Net::URL::IsHttpSchema()",
        "Vesk::Net::URL::IsHttpsSchema()",
        "Vesk::Net::URL::IsWsSchema()",
        "Vesk::Net::URL::IsWssSchema()",
        "Vesk::Net::URL::GetUsername",
        "Vesk::Net::URL::SetUsername(",
        "Vesk::Net::URL::GetPassword",
        "Vesk::Net::URL::SetPassword(",
        "Vesk::Net::URL::GetPath",
        "Vesk::Net::URL::SetPath(",
        "Vesk::Net::URL::Reset()",
        "Vesk::Net::URL::AppendQueryParam(",
        "Vesk::Net::URL::AppendEncodeQueryParam(",
        "Vesk::Net::URL::AppendQueryString(",
        "Vesk::Net::URL::RemoveParam(",
        "Vesk::Net::URL::HasQueryParam(",
        "Vesk::Net::URL::GetQueryParamValue(",
        "Vesk::Net::URL::GetQueryParamSize() const",
        "Vesk::Net::URL::ClearQueryParams()",
        "Vesk::Net::URL::begin()",
        "Vesk::Net::URL::end()",
        "Vesk::Net::URL::begin() const",
        "Vesk::Net::URL::end() const",
        "Vesk::Net::URL::SetPathAndQueryParams(",
    };
    for (const char* prefix : expected) EXPECT_TRUE(IsExported(names, prefix)) << prefix;
}

TEST(Exports, AHostCanLoadTheLibraryAndCallIt) {
    // RTLD_NOW resolves every function at load time, so a missing dependency fails here and not at
    // a later call. RTLD_LOCAL keeps the names out of the global scope, so the lookup has to go
    // through the handle.
    void* handle = ::dlopen(VESKNET_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    // The escaping function by its mangled name, as a host's import would bind it.
    using Escape = std::string (*)(const std::string&);
    // The mangled name fixes the parameter types, including the __cxx11 string, but not the return
    // type, so the alias above must state that correctly.
    auto escape = reinterpret_cast<Escape>(
        ::dlsym(handle, "_ZN4Vesk3Net10EscapePathERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
    ASSERT_NE(escape, nullptr) << ::dlerror();
    // The returned string is a temporary that is destroyed within this statement, before the
    // library is unloaded.
    EXPECT_EQ(escape("/a b"), "/a%20b");
    ::dlclose(handle);
}

}  // namespace

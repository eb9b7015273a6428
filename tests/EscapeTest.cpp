/*
 * Checks the escaping functions against Python's urllib as an independent reference, and the
 * unescaping function against tables of input, rules and result. The reference covers each byte
 * value alone and then all of them in one string. EscapeUrlEncodedData has no quote of its own to
 * match, so it is compared with EscapeQueryParamValue, which has been checked that way. The rules
 * are written as plain numbers that add up single bits.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "VeskNet/URL.h"
#include "support/Peer.h"

namespace {

using namespace Vesk::Net;

std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

// The cast comes before the shift because a plain char may be negative: 0xC3 has to index 12 and
// 3, giving "c3", not a place before the table.
std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
    }
    return hex;
}

// Python's urllib quotes (printed in hex, since some safe bytes are line ends) with a safe set; three of our maps are
// exactly such a quote.
std::vector<std::string> PythonQuotes(const std::string& safe_expression) {
    // The safe set is pasted in as Python source, so a caller passes an expression, either a
    // quoted string or something like bytes(range(128)). The program prints 256 lines for the
    // single bytes and one for the whole range.
    const std::string program =
        "import sys, urllib.parse\n"
        "safe = " +
        safe_expression +
        "\n"
        "for b in range(256):\n"
        "    print(urllib.parse.quote_from_bytes(bytes([b]), safe=safe).encode('latin-1').hex())\n"
        "print(urllib.parse.quote_from_bytes(bytes(range(256)), safe=safe).encode('latin-1').hex())\n";
    int status = -1;
    const std::string output = VeskTest::RunCommand({VeskTest::kPython, "-c", program}, &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void CrossCheck(const std::string& safe_expression, std::string (*escape)(const std::string&)) {
    const auto expected = PythonQuotes(safe_expression);
    // Stops before the indexing below if Python failed or printed too little; 257 is 256 single
    // bytes plus the joined string.
    ASSERT_EQ(expected.size(), 257u);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(Hex(escape(std::string(1, static_cast<char>(b)))), expected[static_cast<std::size_t>(b)])
            << "byte " << b;
    }
    // The joined string shows that no byte's result depends on its neighbours and that the zero
    // byte does not end the text.
    EXPECT_EQ(Hex(escape(AllBytes())), expected[256]);
}

TEST(Escape, MatchesPythonQuoteOverAllBytes) {
    // CrossCheck takes a function of one argument, so a lambda without captures fixes the second
    // one to false.
    CrossCheck("\"!'()*\"", [](const std::string& s) { return EscapeQueryParamValue(s, false); });
    CrossCheck("\"!$&'()*+,/;=@\"", &EscapePath);
    // EscapeNonASCII leaves every ASCII byte alone, control characters included.
    CrossCheck("bytes(range(128))", &EscapeNonASCII);
}

TEST(Escape, UrlEncodedDataDiffersFromQueryInFourBytes) {
    EXPECT_EQ(EscapeUrlEncodedData(",/:'", false), ",/:%27");
    EXPECT_EQ(EscapeQueryParamValue(",/:'", false), "%2C%2F%3A'");
    // Otherwise the same set: compare byte by byte outside those four.
    for (int b = 0; b < 256; ++b) {
        // These four are skipped because the two functions treat them differently, as the literals
        // above show.
        if (b == ',' || b == '/' || b == ':' || b == '\'') continue;
        const std::string s(1, static_cast<char>(b));
        EXPECT_EQ(EscapeUrlEncodedData(s, false), EscapeQueryParamValue(s, false)) << b;
    }
}

TEST(Escape, Cases) {
    EXPECT_EQ(EscapeQueryParamValue("a b+c", true), "a+b%2Bc");
    EXPECT_EQ(EscapeQueryParamValue("a b+c", false), "a%20b%2Bc");
    EXPECT_EQ(EscapeUrlEncodedData("a b", true), "a+b");
    EXPECT_EQ(EscapePath("/a b?c"), "/a%20b%3Fc");
    EXPECT_EQ(EscapeNonASCII("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(EscapeNonASCII("\t% "), "\t% ");
    EXPECT_EQ(EscapePath("%"), "%25");
    // Escaping is not idempotent: the "%" of "%25" is escaped again, so text must be escaped
    // exactly once.
    EXPECT_EQ(EscapePath(EscapePath("%")), "%2525");
    // The explicit length keeps the zero byte, which would otherwise end the literal at once.
    EXPECT_EQ(EscapeQueryParamValue(std::string("\0x", 2), false), "%00x");
    EXPECT_EQ(EscapeQueryParamValue("", true), "");
}

// Many rows sit on an edge of the spoofing table: "%D8%9C" is kept while "%D8%9D" is decoded, and
// third byte 0xAF lies just past the kept 0xAA to 0xAE. Rules 16 turns "+" into a space but leaves
// "%2B"; 20 adds the bit 4 that decodes it.
TEST(Unescape, Cases) {
    const struct {
        std::string in;
        unsigned rules;
        std::string out;
    } cases[] = {
        {"%41%2e%20", 1, "A%2e%20"},
        {"%41%2e%20", 6, "A. "},
        {"a+b", 16, "a b"},
        {"a%2Bb", 16, "a%2Bb"},
        {"a%2Bb", 20, "a+b"},
        {"a%2B+b", 0, "a%2B+b"},
        {"%", 15, "%"},
        {"%4", 15, "%4"},
        {"%G1", 15, "%G1"},
        {"x%41", 15, "xA"},
        {"x%4", 15, "x%4"},
        {"ab%", 15, "ab%"},
        {"%E2%80%8E", 7, "%E2%80%8E"},
        {"%e2%80%8e", 7, "%e2%80%8e"},
        {"%E2%80%8E", 8, "\xE2\x80\x8E"},
        {"%E2%81%A6x", 7, "%E2%81%A6x"},
        {"%E2%80%AFx", 1, "\xE2\x80\xAFx"},
        {"%D8%9C", 1, "%D8%9C"},
        {"%D8%9D", 1, "\xD8\x9D"},
        {"%F0%9F%94%92", 1, "%F0%9F%94%92"},
        {"%F0%9F%94%91", 1, "\xF0\x9F\x94\x91"},
        {"%00", 7, "%00"},
        {"%00", 8, std::string("\0", 1)},
        {"%1F%7F", 4, "%1F\x7F"},
        {"%2525", 6, "%25"},
        {"\xC3%41", 1,
         "\xC3"
         "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(UnescapeURLComponent(c.in, c.rules), c.out) << c.in << " rules " << c.rules;
}

TEST(Unescape, WideFormWritesOneUnitPerByte) {
    EXPECT_EQ(UnescapeURLComponent(std::wstring(L"%C3%A9"), 1), std::wstring(L"\u00C3\u00A9"));
    // 22 is 16 + 4 + 2, so the plus, the "%20" and the "%2e" are each converted.
    EXPECT_EQ(UnescapeURLComponent(std::wstring(L"a+%20%2e"), 22), std::wstring(L"a  ."));
    EXPECT_EQ(UnescapeURLComponent(std::wstring(L"%E2%80%8E"), 7), std::wstring(L"%E2%80%8E"));
    // A unit above "f" is no hex digit even when its low byte is one.
    const std::wstring wide_digit = std::wstring(L"%4") + wchar_t(0x0141);
    EXPECT_EQ(UnescapeURLComponent(wide_digit, 15), wide_digit);
    // The low byte of U+4E2D is 0x2D, an ordinary ASCII value, yet the unit has to come out whole.
    const std::wstring non_ascii = L"\u4E2D%41";
    EXPECT_EQ(UnescapeURLComponent(non_ascii, 1), std::wstring(L"\u4E2DA"));
}

}  // namespace

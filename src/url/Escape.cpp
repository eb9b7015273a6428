/*
 * Percent-escapes text for the parts of a URL. Each public function pairs the shared loop in
 * EscapeWithCharmap with a table, built at compile time, of the bytes to escape. The tables for
 * queries, form data and paths include '%', so text that is already escaped gets escaped again.
 */
#include "url/Escape.h"

#include <initializer_list>

#include "VeskNet/URL.h"

namespace Vesk::Net {
namespace {

// Bytes from 0x80 up are marked in every map; controls adds 0x00 to 0x1F and 0x7F.
constexpr Charmap MakeMap(bool controls, std::initializer_list<unsigned char> printable) {
    Charmap map{};
    // Byte 0x25 (37) sets bit 5 of word 1.
    auto set = [&map](unsigned b) { map.words[b >> 5] |= 1u << (b & 31); };
    for (unsigned b = 0x80; b <= 0xFF; ++b) set(b);
    if (controls) {
        for (unsigned b = 0; b < 0x20; ++b) set(b);
        set(0x7F);
    }
    for (unsigned char b : printable) set(b);
    return map;
}

constexpr Charmap kQueryCharmap =
    MakeMap(true, {0x20, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2B, 0x2C, 0x2F, 0x3A, 0x3B, 0x3C,
                   0x3D, 0x3E, 0x3F, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D});
constexpr Charmap kUrlEncodedCharmap =
    MakeMap(true, {0x20, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2B, 0x3B, 0x3C, 0x3D,
                   0x3E, 0x3F, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D});
constexpr Charmap kPathCharmap =
    MakeMap(true, {0x20, 0x22, 0x23, 0x25, 0x3A, 0x3C, 0x3E, 0x3F, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D});
// Leaves '%' alone, so existing escapes survive.
constexpr Charmap kNonASCIICharmap = MakeMap(false, {});

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string EscapeWithCharmap(const std::string& text, const Charmap& map, bool use_plus) {
    // Room for the worst case, three characters per byte.
    std::string escaped;
    escaped.reserve(text.size() * 3);
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Tested before the map, which would turn the space into %20. A real '+' becomes %2B in
        // the query and form maps and so stays distinct.
        if (use_plus && byte == ' ') {
            escaped.push_back('+');
        } else if (map.Contains(byte)) {
            escaped.push_back('%');
            escaped.push_back(kHexDigits[byte >> 4]);
            escaped.push_back(kHexDigits[byte & 0x0F]);
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

std::string EscapeQueryParamValue(const std::string& text, bool use_plus) {
    return EscapeWithCharmap(text, kQueryCharmap, use_plus);
}

std::string EscapeUrlEncodedData(const std::string& text, bool use_plus) {
    return EscapeWithCharmap(text, kUrlEncodedCharmap, use_plus);
}

// '/' is not in this map, so the segments of a path stay separate.
std::string EscapePath(const std::string& text) { return EscapeWithCharmap(text, kPathCharmap, false); }

std::string EscapeNonASCII(const std::string& text) { return EscapeWithCharmap(text, kNonASCIICharmap, false); }

// Both assignments copy nothing and leave the left side as it was.
UnescapeRule& UnescapeRule::operator=(const UnescapeRule&) { return *this; }
UnescapeRule& UnescapeRule::operator=(UnescapeRule&&) { return *this; }

}  // namespace Vesk::Net

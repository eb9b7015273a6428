#pragma once

#include <cstdint>
#include <string>

namespace Vesk::Net {

// One bit per byte value: bit b % 32 of word b / 32 marks byte b for escaping.
struct Charmap {
    std::uint32_t words[8];
    constexpr bool Contains(unsigned char byte) const { return (words[byte >> 5] >> (byte & 31)) & 1u; }
};

std::string EscapeWithCharmap(const std::string& text, const Charmap& map, bool use_plus);

}  // namespace Vesk::Net

/*
 * Decodes percent escapes in one left-to-right pass, with one template serving narrow and wide
 * text. Each position is either copied, kept as part of a spoofing sequence, or decoded if the
 * rules allow its byte. Output is never scanned again, so nothing is decoded twice. The wide form
 * writes one unit per decoded byte and does not join UTF-8 sequences into characters.
 */
#include <cstddef>
#include <string>

#include "VeskNet/URL.h"

namespace Vesk::Net {
namespace {

// Characters that every non-zero rules value unescapes: " - 0-9 < > A-Z _ a-z ~
constexpr bool InUnescapeSet(unsigned char b) {
    return b == 0x22 || b == 0x2D || (b >= 0x30 && b <= 0x39) || b == 0x3C || b == 0x3E || (b >= 0x41 && b <= 0x5A) ||
           b == 0x5F || (b >= 0x61 && b <= 0x7A) || b == 0x7E;
}

// Compares in the unit's own type; narrowing first would turn the wide unit 0x0141 into "A".
template <class Unit>
int HexValue(Unit unit) {
    if (unit >= '0' && unit <= '9') return static_cast<int>(unit - '0');
    if (unit >= 'A' && unit <= 'F') return static_cast<int>(unit - 'A' + 10);
    if (unit >= 'a' && unit <= 'f') return static_cast<int>(unit - 'a' + 10);
    return -1;
}

// Decodes "%XY" at index into out; needs both digits inside the text.
template <class String>
bool UnescapeCharAtIndex(const String& text, std::size_t index, unsigned char* out) {
    // For "x%4" at index 1 the second digit would be at 3, the size, so the text is left alone.
    if (index + 2 >= text.size() || text[index] != '%') return false;
    const int high = HexValue(text[index + 1]);
    const int low = HexValue(text[index + 2]);
    if (high < 0 || low < 0) return false;
    *out = static_cast<unsigned char>(high * 16 + low);
    return true;
}

// The escaped E2 rows of the spoofing table: U+200E, U+200F, U+202A-U+202E, U+2066-U+2069.
template <class String>
bool IsEscapedBidiControl(const String& text, unsigned char first, std::size_t index) {
    if (first != 0xE2) return false;
    unsigned char second = 0;
    unsigned char third = 0;
    // Each escape takes three units, which puts the second and third bytes at index + 3 and index
    // + 6.
    if (!UnescapeCharAtIndex(text, index + 3, &second) || !UnescapeCharAtIndex(text, index + 6, &third)) return false;
    if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
    if (second == 0x81) return third >= 0xA6 && third <= 0xA9;
    return false;
}

// Length of the escaped spoofing sequence that starts at index, or 0.
template <class String>
std::size_t SpoofingSequenceLength(const String& text, unsigned char first, std::size_t index) {
    unsigned char b1 = 0;
    unsigned char b2 = 0;
    unsigned char b3 = 0;
    // Lengths count escaped text: two bytes are 6 units, three are 9 and four are 12.
    if (first == 0xD8 && UnescapeCharAtIndex(text, index + 3, &b1) && b1 == 0x9C) return 6;
    if (IsEscapedBidiControl(text, first, index)) return 9;
    if (first == 0xF0 && UnescapeCharAtIndex(text, index + 3, &b1) && b1 == 0x9F &&
        UnescapeCharAtIndex(text, index + 6, &b2) && b2 == 0x94 && UnescapeCharAtIndex(text, index + 9, &b3) &&
        (b3 == 0x8F || b3 == 0x90 || b3 == 0x92 || b3 == 0x93)) {
        return 12;
    }
    return 0;
}

// Bytes from 0x80 up pass under any rules, with no check that they form valid UTF-8. 0x7F is above
// 0x20 and so follows UrlSpecialChars, not the control rule.
bool ShouldUnescape(unsigned char b, unsigned int rules) {
    if (b >= 0x80 || InUnescapeSet(b)) return true;
    if (b == 0x20) return (rules & UnescapeRule::Spaces) != 0;
    if (b > 0x20) return (rules & UnescapeRule::UrlSpecialChars) != 0;
    return (rules & UnescapeRule::ControlAndSpoofingChars) != 0;
}

template <class String>
String UnescapeImpl(const String& text, unsigned int rules) {
    using Unit = typename String::value_type;
    if (rules == 0) return text;
    String result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Unit unit = text[i];
        // Only the low eight bits decide; such a unit is never "%" or "+".
        if ((static_cast<unsigned long>(unit) & 0xFF) >= 0x80) {
            result.push_back(unit);
            ++i;
            continue;
        }
        unsigned char b = 0;
        if (!UnescapeCharAtIndex(text, i, &b)) {
            // Only a literal "+" becomes a space; "%2B" goes through the decoding branch and stays
            // a plus.
            result.push_back((rules & UnescapeRule::PlusToSpace) && unit == '+' ? Unit(' ') : unit);
            ++i;
            continue;
        }
        if (!(rules & UnescapeRule::ControlAndSpoofingChars)) {
            // This has to come before ShouldUnescape, which would let the lead byte through. The
            // whole sequence is copied at once, or its later bytes would be decoded on their own.
            if (const std::size_t kept = SpoofingSequenceLength(text, b, i)) {
                result.append(text, i, kept);
                i += kept;
                continue;
            }
        }
        if (ShouldUnescape(b, rules)) {
            result.push_back(static_cast<Unit>(b));
            i += 3;
        } else {
            // Only the "%" is copied; its two digits follow as ordinary text in the next rounds.
            result.push_back(Unit('%'));
            ++i;
        }
    }
    return result;
}

}  // namespace

std::string UnescapeURLComponent(const std::string& text, unsigned int rules) { return UnescapeImpl(text, rules); }

std::wstring UnescapeURLComponent(const std::wstring& text, unsigned int rules) { return UnescapeImpl(text, rules); }

}  // namespace Vesk::Net

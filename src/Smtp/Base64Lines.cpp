// Base64 for attachment data. OpenSSL's encoder spends about ten instructions on each byte and
// was two thirds of the time to compose a mail with an attachment; a table of every pair of
// output characters turns each 12 bits of input into one lookup.
#include "Smtp/Base64Lines.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace Vesk::Net {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct PairTable {
    std::array<char, 2 * 4096> pairs{};
};

constexpr PairTable MakePairs() {
    PairTable table;
    for (std::size_t i = 0; i < 4096; ++i) {
        table.pairs[2 * i] = kAlphabet[i >> 6];
        table.pairs[2 * i + 1] = kAlphabet[i & 63];
    }
    return table;
}

constexpr PairTable kPairs = MakePairs();

inline void PutPair(std::uint32_t index, char* out) { std::memcpy(out, &kPairs.pairs[2 * index], 2); }

// Eight bytes with the first in the highest bits.
inline std::uint64_t LoadBigEndian64(const unsigned char* data) {
    std::uint64_t v;
    std::memcpy(&v, data, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

}  // namespace

std::size_t EncodeBase64(const unsigned char* data, std::size_t length, std::size_t readable, char* out) {
    char* to = out;
    std::size_t i = 0;
    // Six bytes (eight characters) per step while eight bytes may be read.
    while (i + 6 <= length && i + 8 <= readable) {
        const std::uint64_t v = LoadBigEndian64(data + i);
        PutPair(static_cast<std::uint32_t>(v >> 52) & 0xFFF, to);
        PutPair(static_cast<std::uint32_t>(v >> 40) & 0xFFF, to + 2);
        PutPair(static_cast<std::uint32_t>(v >> 28) & 0xFFF, to + 4);
        PutPair(static_cast<std::uint32_t>(v >> 16) & 0xFFF, to + 6);
        to += 8;
        i += 6;
    }
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        PutPair(v >> 12, to);
        PutPair(v & 0xFFF, to + 2);
        to += 4;
    }
    if (i < length) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | (i + 1 < length ? std::uint32_t{data[i + 1]} << 8 : 0);
        to[0] = kAlphabet[v >> 18];
        to[1] = kAlphabet[(v >> 12) & 63];
        to[2] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        to[3] = '=';
        to += 4;
    }
    return static_cast<std::size_t>(to - out);
}

// Straight into the message: for a large attachment a temporary text and its copy cost a fifth
// of the composer's time.
void AppendBase64Lines(const unsigned char* data, std::size_t length, std::size_t lines, std::string* out) {
    const std::size_t full = length / kBase64LineBytes;
    const std::size_t rest = length % kBase64LineBytes;
    const std::size_t end = out->size();
    out->resize(end + Base64LinesSize(length, lines));
    char* to = out->data() + end;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t n = i < full ? kBase64LineBytes : (i == full ? rest : 0);
        // A line may read ahead into the next one's bytes, never past the data.
        if (n != 0) to += EncodeBase64(data + i * kBase64LineBytes, n, length - i * kBase64LineBytes, to);
        *to++ = '\r';
        *to++ = '\n';
    }
}

}  // namespace Vesk::Net

// Base64 for attachment data. OpenSSL's encoder spends about ten instructions on each byte and
// was two thirds of the time to compose a mail with an attachment. With AVX2, 24 bytes are
// encoded at a time; otherwise, and for what is left over, a table of every pair of output
// characters turns each 12 bits of input into one lookup.
#include "Smtp/Base64Lines.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_BASE64_AVX2 1

// 24 bytes to 32 characters in one go (the method of Muła and Lemire): each lane takes 12
// bytes, spreads every 3 of them over 4 bytes, cuts those into 6-bit values with two
// multiplications and turns the values into characters by a table of offsets per range.
// Reads 28 bytes from `data`.
__attribute__((target("avx2"))) void EncodeBlock24(const unsigned char* data, char* out) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    in = _mm256_shuffle_epi8(in, _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 10, 11, 9, 10, 7,
                                                 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(t1, t3);
    // Offsets: 0-25 +65 ('A'), 26-51 +71 ('a'), 52-61 -4 ('0'), 62 -19 ('+'), 63 -16 ('/').
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                                             -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    __m256i indices = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    indices = _mm256_sub_epi8(indices, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, indices));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
}

// Asked once, when the library is loaded; libgcc's processor model may not be filled in yet then.
bool DetectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = DetectAvx2();
#endif

}  // namespace

std::size_t EncodeBase64(const unsigned char* data, std::size_t length, std::size_t readable, char* out) {
    char* to = out;
    std::size_t i = 0;
#ifdef VESK_BASE64_AVX2
    if (kHasAvx2) {
        for (; i + 24 <= length && i + 28 <= readable; i += 24, to += 32) EncodeBlock24(data + i, to);
    }
#endif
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

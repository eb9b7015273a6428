#include <cstring>

#include "Http/Server/Records/RequestRecord.h"
#include "platform/kre.h"

namespace Vesk::Net {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsAlnum(int v) { return (v >= '0' && v <= '9') || (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z'); }

template <class Put>
void DecodeInto(const char* in, std::size_t length, Put&& put) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = in[i];
        if (c != '%') {
            put(c == '+' ? ' ' : c);
            continue;
        }
        if (i + 2 < length && IsHex(in[i + 1]) && IsHex(in[i + 2])) {
            const char digits[3] = {in[i + 1], in[i + 2], 0};
            const int v = KRE_StrToi32(digits, nullptr, 16);
            if (IsAlnum(v)) {
                // An escaped letter or digit stays as written: the two digits follow as text.
                put('%');
                continue;
            }
            put(static_cast<char>(v));
            i += 2;
            continue;
        }
        put('%');
    }
}

}  // namespace

bool UrlDecode(char* out, const char* in, int length) {
    if (length > kUrlDecodeMax) return false;
    std::memset(out, 0, kUrlDecodeMax + 1);
    int o = 0;
    if (length > 0) DecodeInto(in, static_cast<std::size_t>(length), [&](char c) { out[o++] = c; });
    return true;
}

std::string DecodeEscapes(std::string_view in) {
    std::string decoded;
    decoded.reserve(in.size());
    DecodeInto(in.data(), in.size(), [&](char c) { decoded += c; });
    return decoded;
}

bool UrlDecode(std::string& out, const std::string& in) {
    if (in.size() > static_cast<std::size_t>(kUrlDecodeMax)) return false;
    if (&out != &in) out = in;
    // Decoded in place: the text never grows, so what is written never overtakes what is read.
    std::size_t o = 0;
    DecodeInto(out.data(), out.size(), [&](char c) { out[o++] = c; });
    out.resize(o);
    // The text ends at its first zero byte, as the buffer form's terminated text does.
    const auto zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    return true;
}

}  // namespace Vesk::Net

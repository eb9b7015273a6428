/*
 * Turns '+' and percent escapes into plain bytes, except that escaped letters and digits keep
 * their escape. The string overload runs the buffer overload on a heap buffer of its own and
 * assigns the result only on success.
 */
#include <cstring>
#include <memory>

#include "Http/Server/RequestRecord.h"
#include "platform/kre.h"

namespace Vesk::Net {

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlnum(int v) { return (v >= '0' && v <= '9') || (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z'); }

}  // namespace

bool UrlDecode(char* out, const char* in, int length) {
    if (length > kUrlDecodeMax) return false;
    // The whole buffer is cleared, so out needs kUrlDecodeMax + 1 bytes even for a short input;
    // this also terminates the text.
    std::memset(out, 0, kUrlDecodeMax + 1);
    int o = 0;
    for (int i = 0; i < length; ++i) {
        const char c = in[i];
        if (c != '%') {
            out[o++] = c == '+' ? ' ' : c;
            continue;
        }
        // A cut-off escape such as "%4" at the end fails the bound and keeps its '%'.
        if (i + 2 < length && IsHex(in[i + 1]) && IsHex(in[i + 2])) {
            const char digits[3] = {in[i + 1], in[i + 2], 0};
            const int v = KRE_StrToi32(digits, nullptr, 16);
            // "%2F" gives 47 and becomes '/', while "%41" gives 65, a letter, and comes out as
            // "%41".
            if (IsAlnum(v)) {
                // An escaped letter or digit stays as written: the two digits follow as text.
                out[o++] = '%';
                continue;
            }
            out[o++] = static_cast<char>(v);
            i += 2;
            continue;
        }
        out[o++] = '%';
    }
    return true;
}

bool UrlDecode(std::string& out, const std::string& in) {
    if (in.size() > static_cast<std::size_t>(kUrlDecodeMax)) return false;
    std::unique_ptr<char[]> buffer(new char[kUrlDecodeMax + 1]);
    if (!UrlDecode(buffer.get(), in.data(), static_cast<int>(in.size()))) return false;
    out.assign(buffer.get());
    return true;
}

}  // namespace Vesk::Net

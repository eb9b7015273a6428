/*
 * Encodes Base64 through OpenSSL and formats printf-style strings, sizing each buffer before it is
 * written.
 */
#include "platform/VeskBase.h"

#include <openssl/evp.h>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace Vesk::Base {

namespace Encrypt {

bool Base64Encode(const unsigned char* data, std::size_t length, std::string& out) {
    out.clear();
    // Empty input succeeds with an empty result, even when data is null.
    if (length == 0) return true;
    // Keeps the encoded length, four characters per three bytes, within the int that
    // EVP_EncodeBlock returns.
    if (data == nullptr || length > static_cast<std::size_t>(INT_MAX / 4 * 3)) return false;
    // Four bytes need 4 * (6 / 3) = 8 characters, plus one for the terminating zero
    // EVP_EncodeBlock writes; the resize below drops it.
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data, static_cast<int>(length));
    if (written < 0) return false;
    encoded.resize(static_cast<std::size_t>(written));
    out.swap(encoded);
    return true;
}

bool Base64Encode(const std::string& data, std::string& out) {
    return Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
}

}  // namespace Encrypt

std::string UTF8ToLocal(const std::string& utf8) { return utf8; }

namespace StringUtil {

std::string str_fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measuring consumes the copy, leaving args for the second pass; an empty or failed result
    // returns an empty string.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace StringUtil

}  // namespace Vesk::Base

#include "Smtp/Base64Lines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <openssl/evp.h>

namespace Vesk::Net {

std::size_t EncodeBase64(const unsigned char* data, std::size_t length, char* out) {
    auto* to = reinterpret_cast<unsigned char*>(out);
    // EVP_EncodeBlock ends its text with a zero byte: the last group goes through a small buffer
    // so that nothing is written past Base64Size(length).
    const std::size_t head = length == 0 ? 0 : (length - 1) / 3 * 3;
    if (head != 0) EVP_EncodeBlock(to, data, static_cast<int>(head));
    if (head < length) {
        unsigned char last[5];
        EVP_EncodeBlock(last, data + head, static_cast<int>(length - head));
        std::memcpy(to + Base64Size(head), last, 4);
    }
    return Base64Size(length);
}

void AppendBase64Lines(const unsigned char* data, std::size_t length, std::size_t lines, std::string* out) {
    length = std::min(length, lines * kBase64LineBytes);  // never more text than the lines hold
    const std::size_t full = length / kBase64LineBytes;
    const std::size_t rest = length % kBase64LineBytes;
    const std::size_t end = out->size();
    out->resize(end + Base64LinesSize(length, lines));
    auto* to = reinterpret_cast<unsigned char*>(out->data() + end);
    // One call per line, straight into the message: the zero byte EVP_EncodeBlock puts after
    // its text lands where the line's CR goes next.
    for (std::size_t i = 0; i < full; ++i, data += kBase64LineBytes) {
        to += EVP_EncodeBlock(to, data, static_cast<int>(kBase64LineBytes));
        *to++ = '\r';
        *to++ = '\n';
    }
    for (std::size_t i = full; i < lines; ++i) {
        if (i == full && rest != 0) to += EVP_EncodeBlock(to, data, static_cast<int>(rest));
        *to++ = '\r';
        *to++ = '\n';
    }
}

}  // namespace Vesk::Net

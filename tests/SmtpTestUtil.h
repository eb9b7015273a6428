// Helpers of the mail sender's tests: the expected pieces of a composed message, built
// independently of the library.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace SmtpTest {

inline std::string Base64(const std::string& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline std::string Word(const std::string& text, const std::string& charset = "utf-8") {
    return "=?" + charset + "?B?" + Base64(text) + "?=";
}

// size / 54 + 1 lines of Base64, each ended by CR LF.
inline std::string DataLines(const std::string& data) {
    std::string out;
    for (std::size_t begin = 0; begin <= data.size(); begin += 54) out += Base64(data.substr(begin, 54)) + "\r\n";
    return out;
}

// Pseudo-random bytes (zero bytes included), the same for the same seed.
inline std::string Bytes(std::size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

}  // namespace SmtpTest

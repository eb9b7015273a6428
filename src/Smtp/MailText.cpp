#include "Smtp/MailText.h"

#include <iostream>

#include "platform/VeskBase.h"

namespace Vesk::Net {
namespace {

constexpr std::size_t kMaxEncodedWord = 75;
constexpr const char* kFold = "\r\n ";

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool AppendWord(const std::string& charset, const char* data, std::size_t length, std::string* out) {
    std::string base64;
    if (!Vesk::Base::Encrypt::Base64Encode(reinterpret_cast<const unsigned char*>(data), length, base64)) return false;
    out->append("=?").append(charset).append("?B?").append(base64).append("?=");
    return true;
}

}  // namespace

bool HasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool EncodedWords(const std::string& charset, const std::string& text, std::string* out) {
    const std::size_t overhead = charset.size() + 7;  // "=?" "?B?" "?="
    const std::size_t room = overhead < kMaxEncodedWord ? kMaxEncodedWord - overhead : 0;
    const std::size_t whole = (text.size() + 2) / 3 * 4;
    std::string words;
    if (whole <= room) {
        if (!AppendWord(charset, text.data(), text.size(), &words)) return false;
        out->swap(words);
        return true;
    }
    // As many whole characters per word as fit; a single character that does not fit still
    // makes a word of its own.
    const std::size_t chunk = room / 4 * 3;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = std::min(begin + chunk, text.size());
        while (end > begin && end < text.size() && IsContinuationByte(text[end])) --end;
        if (end == begin) {
            end = begin + 1;
            while (end < text.size() && IsContinuationByte(text[end])) ++end;
        }
        if (begin != 0) words += kFold;
        if (!AppendWord(charset, text.data() + begin, end - begin, &words)) return false;
        begin = end;
    }
    out->swap(words);
    return true;
}

void AppendWithCrLf(const std::string& text, std::string* out) {
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos) {
            out->append(text, begin, std::string::npos);
            return;
        }
        out->append(text, begin, end - begin).append("\r\n");
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        begin = end + (crlf ? 2 : 1);
    }
}

void PrintOut(const std::string& text) { std::cout << text << std::flush; }

}  // namespace Vesk::Net

#pragma once

#include <cstddef>
#include <string>

namespace Vesk::Net {

// Room for the Base64 of `length` bytes: (length + 2) / 3 * 4 characters.
constexpr std::size_t Base64Size(std::size_t length) { return (length + 2) / 3 * 4; }

// Writes the Base64 of `length` bytes at `data` to `out` (standard alphabet, padded with "=",
// no line breaks, no terminating zero) and returns the number of characters written,
// Base64Size(length).
std::size_t EncodeBase64(const unsigned char* data, std::size_t length, char* out);

// Data bytes per line of an attachment: lines of 72 characters.
constexpr std::size_t kBase64LineBytes = 54;

// The length of `lines` lines, each ended by CR LF, for `length` bytes (lines * 54 >= length).
constexpr std::size_t Base64LinesSize(std::size_t length, std::size_t lines) {
    return length / kBase64LineBytes * Base64Size(kBase64LineBytes) + Base64Size(length % kBase64LineBytes) +
           2 * lines;
}

// Appends exactly `lines` lines for the bytes given (lines * 54 >= length): line i holds the
// Base64 of bytes 54 i up to the smaller of 54 i + 54 and length, which is empty past the data.
void AppendBase64Lines(const unsigned char* data, std::size_t length, std::size_t lines, std::string* out);

}  // namespace Vesk::Net

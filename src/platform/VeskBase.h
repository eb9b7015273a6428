#pragma once

#include <cstddef>
#include <string>

// The few calls of the family's base library that this library uses.
namespace Vesk::Base {

namespace Encrypt {
// Standard Base64 with "=" padding on one line; false when the encoder fails.
bool Base64Encode(const unsigned char* data, std::size_t length, std::string& out);
bool Base64Encode(const std::string& data, std::string& out);
}  // namespace Encrypt

// A UTF-8 path in the local code page; Linux paths are UTF-8 bytes already.
std::string UTF8ToLocal(const std::string& utf8);

namespace StringUtil {
// printf-style formatting into a string.
std::string str_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace StringUtil

}  // namespace Vesk::Base

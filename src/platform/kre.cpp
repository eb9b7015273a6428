/*
 * Parses text into a clamped 32-bit integer, and defines string assignments that leave their
 * target as it was.
 */
#include "platform/kre.h"

#include <cerrno>
#include <cstdlib>

std::int32_t KRE_StrToi32(const char* text, char** end, int base) {
    if (text == nullptr) {
        if (end != nullptr) *end = nullptr;
        return 0;
    }
    errno = 0;
    const long long value = std::strtoll(text, end, base);
    // The parse is 64 bits wide, so 3000000000 arrives whole and is cut to 2147483647 here.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

namespace kre {

kre_string& kre_string::operator=(const kre_string&) { return *this; }
kre_string& kre_string::operator=(kre_string&&) { return *this; }

}  // namespace kre
